// IPv4 address texts of the network HSM list: the forms inet_addr reads,
// read the same way on every platform. Accepted rows are also checked
// against the C library's inet_aton where there is one.
#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <arpa/inet.h>
#endif

#include "platform/plat_net.h"

namespace {

TEST(Ipv4Text, InetAddrForms) {
  struct {
    const char *text;
    bool ok;
    uint32_t addr;
  } cases[] = {
      {"127.0.0.1", true, 0x7F000001},
      {"127.1", true, 0x7F000001},
      {"127.0.1", true, 0x7F000001},
      {"2130706433", true, 0x7F000001},
      {"0x7f.1", true, 0x7F000001},
      {"0177.0.0.01", true, 0x7F000001},
      {"0X7F000001", true, 0x7F000001},
      {"10.0x10.010.9", true, 0x0A100809},
      {"1.2.65535", true, 0x0102FFFF},
      {"1.16777215", true, 0x01FFFFFF},
      {"0", true, 0},
      {"0.0.0.0", true, 0},
      {"255.255.255.254", true, 0xFFFFFFFE},
      {"0xAb.0xcD.0Xef.0x01", true, 0xABCDEF01},
      // inet_addr's failure value.
      {"255.255.255.255", false, 0},
      {"0xffffffff", false, 0},
      {"4294967295", false, 0},
      // Parts out of range.
      {"4294967296", false, 0},
      {"256.0.0.1", false, 0},
      {"1.2.3.256", false, 0},
      {"1.2.65536", false, 0},
      {"1.16777216", false, 0},
      {"0x100.1", false, 0},
      {"99999999999999999999", false, 0},
      // Not the forms.
      {"1.2.3.4.5", false, 0},
      {"", false, 0},
      {".", false, 0},
      {"1.", false, 0},
      {".1", false, 0},
      {"1..2", false, 0},
      {"08", false, 0},
      {"1.09", false, 0},
      {"0x", false, 0},
      {"0xg", false, 0},
      {" 1.2.3.4", false, 0},
      {"1.2.3.4 ", false, 0},
      {"1.2.3.4x", false, 0},
      {"1.2.3.4\n", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"localhost", false, 0},
      {"::1", false, 0},
  };
  for (auto &c : cases) {
    uint32_t addr = 0xA5A5A5A5u;
    EXPECT_EQ(c.ok ? 0 : -1, plat_ipv4_parse(c.text, &addr)) << '"' << c.text << '"';
    EXPECT_EQ(c.ok ? c.addr : 0xA5A5A5A5u, addr) << '"' << c.text << "\": untouched on failure";
#ifndef _WIN32
    if (c.ok) {
      in_addr a{};
      ASSERT_NE(0, inet_aton(c.text, &a)) << c.text;
      EXPECT_EQ(ntohl(a.s_addr), c.addr) << c.text << ": as the C library reads it";
    }
#endif
  }
  uint32_t addr = 0;
  EXPECT_EQ(-1, plat_ipv4_parse(nullptr, &addr));
}

}  // namespace
