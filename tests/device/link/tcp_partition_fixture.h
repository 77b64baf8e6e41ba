// An emulated network partition on a loopback address of the test's own,
// with the module's device record open on it: the shared set-up of the
// link tests that drive the command builders over TCP.
#ifndef TOLVEX_TESTS_DEVICE_LINK_TCP_PARTITION_FIXTURE_H
#define TOLVEX_TESTS_DEVICE_LINK_TCP_PARTITION_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/device.h"
#include "emulator/emu_test_util.h"
#include "tcp_server.h"

class TcpPartitionFixture : public ::testing::Test {
 protected:
  std::unique_ptr<tolvex::emu::TcpDevice> hsm;
  device_t *dev = nullptr;

  // (Re)starts the partition and opens the module's record on it; a
  // previous one is closed first, so that the address is free again.
  void start_partition(const tolvex::emu::DeviceConfig &cfg) {
    dev_close(dev);
    dev = nullptr;
    hsm.reset();
    hsm = std::make_unique<tolvex::emu::TcpDevice>(cfg, tolvex::emu::test::test_loopback());
    dev = dev_open_tcp(hsm->server().address().c_str(), 0);
    ASSERT_NE(nullptr, dev);
    hsm->device().frame_log().clear();
  }
  void TearDown() override {
    dev_close(dev);
    dev = nullptr;
    hsm.reset();
  }
  std::vector<tolvex::emu::FrameRecord> log() { return hsm->device().frame_log().snapshot(); }
  std::vector<tolvex::emu::FrameRecord> requests(uint8_t code) {
    std::vector<tolvex::emu::FrameRecord> r;
    for (auto &f : log()) {
      if (f.direction == tolvex::emu::Direction::Request && f.code == code) r.push_back(f);
    }
    return r;
  }
  // Command codes of the requests, in order.
  std::vector<uint8_t> sent_commands() {
    std::vector<uint8_t> r;
    for (auto &f : log()) {
      if (f.direction == tolvex::emu::Direction::Request) r.push_back(f.code);
    }
    return r;
  }
  // Statuses of the answers, in order.
  std::vector<uint8_t> answer_statuses() {
    std::vector<uint8_t> s;
    for (auto &f : log()) {
      if (f.direction == tolvex::emu::Direction::Answer) s.push_back(f.code);
    }
    return s;
  }
};

#endif
