// A token card in a vpcd reader of a private pcscd, reached through the
// module's own PC/SC binding: the shared set-up of the PC/SC link tests.
#ifndef TOLVEX_TESTS_DEVICE_LINK_PCSC_TOKEN_FIXTURE_H
#define TOLVEX_TESTS_DEVICE_LINK_PCSC_TOKEN_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/device.h"
#include "device/pcsc.h"
#include "device/pcsc_context.h"
#include "pcscd_fixture.h"
#include "pkcs11/library.h"
#include "vpcd_card.h"
#include "wait_until.h"

class PcscTokenFixture : public ::testing::Test {
 protected:
  std::unique_ptr<tolvex::emu::PrivatePcscd> pcscd;
  std::unique_ptr<tolvex::emu::VpcdDevice> card;
  device_t *dev = nullptr;
  std::string reader;  // the first of the entry's two readers

  // Starts pcscd with one token reader and the card in it, and waits
  // (bounded) until pcscd reports the card.
  void start(tolvex::emu::DeviceConfig cfg, const std::string &friendly_name) {
    std::string error;
    pcscd = tolvex::emu::PrivatePcscd::start({{friendly_name, 41200}}, &error);
    if (!pcscd) GTEST_SKIP() << "no private pcscd: " << error;
    pcscd->export_socket();
    reader = friendly_name + " 00 00";
    cfg.frame_log = true;
    card = std::make_unique<tolvex::emu::VpcdDevice>(cfg, *pcscd, 41200);
    pcsc_context_ensure();
    ASSERT_NE(nullptr, g_lib.pcsc_context);
    wait_until([&] { return pcsc_reader_state(g_lib.pcsc_context, reader.c_str()) == PCSC_READER_PRESENT; });
    ASSERT_EQ(PCSC_READER_PRESENT, pcsc_reader_state(g_lib.pcsc_context, reader.c_str()));
  }
  void open() {
    dev = dev_open_token_reader(reader.c_str());
    ASSERT_NE(nullptr, dev);
  }
  void TearDown() override {
    dev_close(dev);
    dev = nullptr;
    pcsc_context_release();
    card.reset();
    pcscd.reset();
  }
  std::vector<tolvex::emu::FrameRecord> requests(uint8_t code) {
    std::vector<tolvex::emu::FrameRecord> out;
    for (auto &r : card->device().frame_log().snapshot()) {
      if (r.direction == tolvex::emu::Direction::Request && r.code == code) out.push_back(r);
    }
    return out;
  }
};

#endif
