// Real PKCS#11 hosts load the module by path and see the emulated devices:
// a token in a vpcd reader of a private pcscd and two network partitions.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "emulator/emu_test_util.h"
#include "host/p11_host.h"
#include "pcscd_fixture.h"
#include "tcp_server.h"
#include "vpcd_card.h"
#include "wait_until.h"

namespace {
using namespace tolvex::emu;

// Output (stdout and stderr) of a shell command; "" when it cannot run.
std::string run(const std::string &command) {
  std::string out;
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool have_program(const char *name) {
  return run(std::string("command -v ") + name).find(name) != std::string::npos;
}

class HostTools : public ::testing::Test {
 protected:
  std::unique_ptr<PrivatePcscd> pcscd;
  std::unique_ptr<VpcdDevice> card;
  std::unique_ptr<TcpDevice> hsm;
  std::string list_path;

  void SetUp() override {
    if (!have_program("p11tool")) GTEST_SKIP() << "p11tool is not installed";
    std::string error;
    pcscd = PrivatePcscd::start({{"VARNELTOKSIMARA TORVALE token H", 41200}}, &error);
    if (!pcscd) GTEST_SKIP() << "no private pcscd: " << error;
    pcscd->export_socket();
    DeviceConfig token;
    token.serial = 4242;
    card = std::make_unique<VpcdDevice>(token, *pcscd, 41200);
    DeviceConfig net;
    net.kind = DeviceKind::HsmNet;
    net.serial = 777;
    hsm = std::make_unique<TcpDevice>(net, test::test_loopback());
    list_path = testing::TempDir() + "host-tools-" + hsm->server().address() + ".json";
    FILE *fp = fopen(list_path.c_str(), "wb");
    ASSERT_NE(nullptr, fp);
    fprintf(fp, "[{\"address\":\"%s\",\"partition\":0},{\"address\":\"%s\",\"partition\":1}]",
            hsm->server().address().c_str(), hsm->server().address().c_str());
    fclose(fp);
    setenv("TOLVEX_NEVRA_HSM_CONFIG", list_path.c_str(), 1);
  }
  void TearDown() override {
    card.reset();
    pcscd.reset();
    hsm.reset();
    if (!list_path.empty()) remove(list_path.c_str());
    unsetenv("TOLVEX_NEVRA_HSM_CONFIG");
  }
  std::string p11tool(const std::string &args) {
    return run(std::string(TOLVEX_HOST_TOOL_ENV) + " p11tool --provider " + TOLVEX_MODULE_PATH + " " +
               args);
  }
};

// p11tool makes its first C_GetSlotList call with a buffer: the module
// must look for devices on that call too.
TEST_F(HostTools, P11toolListsTheTokenAndBothPartitions) {
  for (const char *args : {"--list-tokens", "--list-token-urls"}) {
    std::string out;
    // pcscd reports a new card within a fraction of a second.
    wait_until([&] { return (out = p11tool(args)).find("serial=4242") != std::string::npos; }, kEventBound,
               std::chrono::milliseconds(0));
    EXPECT_NE(std::string::npos, out.find("serial=4242")) << args << "\n" << out;
    EXPECT_NE(std::string::npos, out.find("serial=777%3A0")) << args << "\n" << out;
    EXPECT_NE(std::string::npos, out.find("serial=777%3A1")) << args << "\n" << out;
  }
}

// The mechanisms of a partition, with names p11tool knows for the
// standard numbers.
TEST_F(HostTools, P11toolListsThePartitionsMechanisms) {
  std::string out = p11tool("--list-mechanisms 'pkcs11:serial=777%3A0'");
  for (const char *name : {"CKM_SHA256", "CKM_AES_GCM", "CKM_ECDSA", "CKM_RSA_PKCS_OAEP"}) {
    EXPECT_NE(std::string::npos, out.find(name)) << name << "\n" << out;
  }
}

}  // namespace
