// The network transport and constructor against an emulated HSM partition
// on a loopback address of the test's own.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include "device/commands.h"
#include "device/device.h"
#include "device/transport.h"
#include "emulator/emu_test_util.h"
#include "platform/plat_net.h"
#include "tcp_server.h"

namespace {
using namespace tolvex::emu;

class LinkTcp : public ::testing::Test {
 protected:
  std::string addr;
  std::unique_ptr<TcpDevice> hsm;
  device_t *dev = nullptr;

  void start(DeviceConfig cfg = {}) {
    addr = test::test_loopback();
    cfg.kind = DeviceKind::HsmNet;
    cfg.frame_log = true;
    hsm = std::make_unique<TcpDevice>(cfg, addr);
  }
  void open() {
    dev = dev_open_tcp(addr.c_str(), 2);
    ASSERT_NE(nullptr, dev);
  }
  void TearDown() override {
    dev_close(dev);
    hsm.reset();
  }
  size_t requests(uint8_t code) {
    size_t n = 0;
    for (auto &r : hsm->device().frame_log().snapshot()) {
      n += r.direction == Direction::Request && r.code == code;
    }
    return n;
  }
};

TEST_F(LinkTcp, OpenReadsInformationAndLabel) {
  DeviceConfig cfg;
  cfg.serial = 4242;
  cfg.model = 9000;
  cfg.label = "NET PARTITION";
  cfg.fw_major = 9;  // network partitions have no ATR to tell a minor version
  start(cfg);
  open();
  EXPECT_EQ(DEV_KIND_HSM_NET, dev->kind);
  EXPECT_EQ(2u, dev->partition);
  EXPECT_EQ(4242u, dev->info.serial);
  EXPECT_EQ(9000u, dev->info.model);
  EXPECT_EQ(12u, dev->file_count);
  EXPECT_EQ(DEV_LOGIN_NONE, dev->login_state);
  EXPECT_EQ("NET PARTITION", std::string(dev->label, 13));
  EXPECT_EQ(' ', dev->label[31]);
}

TEST_F(LinkTcp, UnreachableOrMalformedAddressGivesNoDevice) {
  addr = test::test_loopback();  // nobody listens there
  EXPECT_EQ(nullptr, dev_open_tcp(addr.c_str(), 0));
  EXPECT_EQ(nullptr, dev_open_tcp("not an address", 0));
  EXPECT_EQ(nullptr, dev_open_tcp("127.0.0.1.5", 0));
}

// A list written with the short or hexadecimal forms of an address reaches
// the same partition on every platform.
TEST_F(LinkTcp, AddressFormsOfInetAddrConnect) {
  start();
  unsigned a = 0, b = 0, c = 0, d = 0;
  ASSERT_EQ(4, sscanf(addr.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d));
  char text[64];
  snprintf(text, sizeof text, "%u.%u.%u", a, b, c << 8 | d);
  char hex[64];
  snprintf(hex, sizeof hex, "0x%x.0%o.0x%X.%u", a, b, c, d);
  for (const char *form : {(const char *)text, (const char *)hex}) {
    device_t *d2 = dev_open_tcp(form, 1);
    EXPECT_NE(nullptr, d2) << form;
    dev_close(d2);
  }
}

TEST_F(LinkTcp, BusyInformationIsAskedAgain) {
  DeviceConfig cfg;
  cfg.faults.push_back({FaultKind::Busy, cmd::GET_INFO, 2, 0, 0});
  start(cfg);
  open();
  EXPECT_EQ(3u, requests(cmd::GET_INFO));
}

TEST_F(LinkTcp, AnswerFaults) {
  start();
  open();
  struct {
    const char *what;
    Fault fault;
    dev_status_t want;
  } cases[] = {
      {"longer than asked", {FaultKind::Oversize, cmd::GET_INFO, 1, 0, 8}, DEV_ERR_BAD_RESPONSE},
  };
  for (auto &c : cases) {
    hsm->device().add_fault(c.fault);
    uint8_t out[32];
    memset(out, 0xA5, sizeof out);
    size_t len = sizeof out;
    EXPECT_EQ(c.want, dev->transport(dev, cmd::GET_INFO, nullptr, 0, out, &len)) << c.what;
    EXPECT_EQ(sizeof out, len) << c.what << ": length untouched";
    for (uint8_t b : out) ASSERT_EQ(0xA5, b) << c.what << ": buffer untouched";
  }
  // A device status is an answer: its (empty) data are reported.
  hsm->device().add_fault({FaultKind::Status, cmd::GET_INFO, 1, 0x87, 0});
  uint8_t out[32];
  size_t len = sizeof out;
  EXPECT_EQ(0x87u, dev->transport(dev, cmd::GET_INFO, nullptr, 0, out, &len));
  EXPECT_EQ(0u, len);
  // The link is still good afterwards.
  EXPECT_EQ(DEV_OK, dev_read_info(dev));
}

TEST_F(LinkTcp, BrokenExchangeClosesTheConnection) {
  struct {
    const char *what;
    Fault fault;
  } cases[] = {
      {"dropped", {FaultKind::Drop, cmd::GET_INFO, 1, 0, 0}},
      {"answer of 6 bytes", {FaultKind::ShortAnswer, cmd::GET_INFO, 1, 0, 6}},
      {"corrupted MAC", {FaultKind::BadMac, cmd::GET_INFO, 1, 0, 0}},
      {"answer in two segments", {FaultKind::Split, cmd::GET_INFO, 1, 0, 20}},
  };
  for (auto &c : cases) {
    start();
    open();
    hsm->device().add_fault(c.fault);
    uint8_t out[32];
    memset(out, 0x3C, sizeof out);
    size_t len = sizeof out;
    dev_status_t st = dev->transport(dev, cmd::GET_INFO, nullptr, 0, out, &len);
    EXPECT_TRUE(st == DEV_ERR_EXCHANGE || st == DEV_ERR_MAC) << c.what << ": " << st;
    EXPECT_EQ(sizeof out, len) << c.what;
    for (uint8_t b : out) ASSERT_EQ(0x3C, b) << c.what << ": nothing taken from a bad answer";
    EXPECT_EQ(PLAT_SOCKET_NONE, dev->link) << c.what;
    // Later commands fail at once: a late answer can never be taken for
    // theirs.
    EXPECT_EQ(DEV_ERR_EXCHANGE, dev_read_info(dev)) << c.what;
    dev_close(dev);
    dev = nullptr;
    hsm.reset();
  }
}

TEST_F(LinkTcp, RequestsTooLongAreRefusedBeforeSending) {
  start();
  open();
  hsm->device().frame_log().clear();
  static uint8_t big[2050];
  EXPECT_EQ(DEV_ERR_LENGTH, dev->transport(dev, cmd::ECHO, big, 2050, nullptr, nullptr));
  EXPECT_TRUE(hsm->device().frame_log().snapshot().empty());
  uint8_t back[2049];
  size_t len = sizeof back;
  EXPECT_EQ(DEV_OK, dev->transport(dev, cmd::ECHO, big, 2049, back, &len));
  EXPECT_EQ(2049u, len);
}

// The one slow test: a device that stays silent is given up after the
// receive time-out.
TEST_F(LinkTcp, SilentDeviceTimesOut) {
  start();
  open();
  hsm->device().add_fault({FaultKind::Silence, cmd::GET_INFO, 1, 0, 0});
  EXPECT_EQ(DEV_ERR_EXCHANGE, dev_read_info(dev));
}

}  // namespace
