// Login rules that only PC/SC tokens show, through a private pcscd.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <thread>

#include "device/channel.h"
#include "device/commands.h"
#include "device/device.h"
#include "device/directory.h"
#include "device/pcsc.h"
#include "device/pcsc_context.h"
#include "device/transport.h"
#include "device/link/pcsc_token_fixture.h"
#include "pcscd_fixture.h"
#include "pkcs11/library.h"
#include "protocol.h"
#include "vpcd_card.h"

namespace {
using namespace tolvex::emu;

class LoginPcsc : public PcscTokenFixture {
 protected:
  void start(DeviceConfig cfg) {
    PcscTokenFixture::start(cfg, "VARNELTOKSIMARA TORVALE token P");
    if (!IsSkipped() && !HasFatalFailure()) open();
  }
  dev_status_t login(int type, const char *pin) {
    dev_status_t st = dev_open_session(dev, 1);
    return st != DEV_OK ? st : dev_login(dev, type, (const uint8_t *)pin, strlen(pin));
  }
};

// Tokens whose ATR tells no minor version go back to the default key at
// logout; the others keep the login key.
TEST_F(LoginPcsc, LogoutKeyRuleOfTokens) {
  for (uint8_t minor : {0, 5}) {
    DeviceConfig cfg;
    cfg.fw_major = 8;
    cfg.fw_minor = minor;
    start(cfg);
    ASSERT_EQ(DEV_OK, login(DEV_LOGIN_USER, "123456")) << int(minor);
    aes_ctx_t login_key = dev->channel_key;
    ASSERT_EQ(DEV_OK, dev_logout(dev));
    aes_ctx_t def;
    memset(&def, 0, sizeof def);
    {
      device_t probe;
      memset(&probe, 0, sizeof probe);
      dev_set_default_key(&probe);
      def = probe.channel_key;
    }
    if (minor == 0) {
      EXPECT_EQ(0, memcmp(&def, &dev->channel_key, sizeof def)) << "default key back";
    } else {
      EXPECT_EQ(0, memcmp(&login_key, &dev->channel_key, sizeof def)) << "login key kept";
    }
    TearDown();
  }
}

// Short frames have no directory command: files read free without a user
// login, and after one every file that answers a header probe is private.
TEST_F(LoginPcsc, ShortFrameDirectoryAfterUserAndSoLogin) {
  DeviceConfig cfg;
  cfg.framing = Framing::Short;
  cfg.fw_major = 7;  // short-frame devices predate the key agreement
  cfg.file_capacity = 12;
  start(cfg);
  ASSERT_EQ(DEV_FRAME_SHORT, dev->frame_variant);
  EXPECT_EQ(8u, dev->file_count);
  for (uint32_t i = 0; i < dev->file_count; i++) EXPECT_EQ(0xFFFFFFFFu, dev->directory[i]);
  ASSERT_EQ(DEV_OK, login(DEV_LOGIN_SO, "87654321"));
  card->device().frame_log().clear();
  ASSERT_EQ(DEV_OK, dev_read_directory(dev));
  EXPECT_TRUE(card->device().frame_log().snapshot().empty()) << "no probe without a user login";
  for (uint32_t i = 0; i < dev->file_count; i++) EXPECT_EQ(0xFFFFFFFFu, dev->directory[i]) << i;
  EXPECT_EQ(DEV_OK, dev_read_info(dev));
  EXPECT_FALSE(card->device().frame_log().snapshot().back().encrypted)
      << "security-officer frames of short-frame devices are not encrypted";
  ASSERT_EQ(DEV_OK, dev_logout(dev));
  ASSERT_EQ(DEV_OK, login(DEV_LOGIN_USER, "123456"));
  card->device().frame_log().clear();
  ASSERT_EQ(DEV_OK, dev_read_directory(dev));
  size_t probes = 0;
  for (auto &r : card->device().frame_log().snapshot()) {
    if (r.direction != Direction::Request) continue;
    EXPECT_EQ(0x50, r.code) << "READ_HEADER";
    EXPECT_TRUE(r.encrypted) << "user frames are encrypted";
    probes++;
  }
  EXPECT_EQ(8u, probes) << "one header probe per file";
  // The emulated files are empty: every probe fails and every file reads
  // free; none is taken for an object by mistake.
  for (uint32_t i = 0; i < dev->file_count; i++) {
    EXPECT_TRUE(dir_type(dev->directory[i]) == 0xFF || dir_type(dev->directory[i]) == 0x33) << i;
  }
}

// While the framing is probed, a wrong framing fails the named information
// request and the plain one alike: that is no refusal of the named form.
// Only a plain answer on the same framing makes the record stop naming its
// partition.
TEST_F(LoginPcsc, NamedInformationRefusalCountsOnlyOnTheRightFraming) {
  for (bool knows_named : {true, false}) {
    SCOPED_TRACE(knows_named);
    DeviceConfig cfg;
    cfg.kind = DeviceKind::HsmPcsc;
    cfg.framing = Framing::Short;
    cfg.fw_major = 7;
    cfg.info_by_partition = knows_named;
    PcscTokenFixture::start(cfg, "VARNELTOKSIMARA TORVALE HSM P");
    if (IsSkipped() || HasFatalFailure()) return;
    dev = dev_open_hsm_reader(reader.c_str(), 1);
    ASSERT_NE(nullptr, dev);
    ASSERT_EQ(DEV_FRAME_SHORT, dev->frame_variant);
    card->device().frame_log().clear();
    ASSERT_EQ(DEV_OK, dev_read_info(dev));
    const auto asked = requests(DEV_CMD_GET_INFO);
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(knows_named ? 4u : 0u, asked[0].plain.size());
    TearDown();
  }
}

}  // namespace
