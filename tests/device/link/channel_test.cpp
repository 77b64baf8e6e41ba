// Login keys and PIN commands of the secure channel: golden values computed
// independently (tests/emulator/vectors), then logins against an emulated
// partition on firmware 7 (no key agreement on such firmware).
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "device/channel.h"
#include "device/commands.h"
#include "device/device.h"
#include "emulator/emu_test_util.h"
#include "tcp_server.h"

namespace {
using namespace tolvex::emu;

TEST(ChannelKeys, PinDigestAndVerifierMatchTheGoldenValues) {
  for (std::string p : {"pin0", "pin1", "pin2", "pin3"}) {
    const Bytes pin = test::golden(p);
    uint8_t d[64], v[32];
    dev_pin_digest(pin.data(), pin.size(), d);
    dev_pin_verifier(pin.data(), pin.size(), v);
    EXPECT_EQ(test::to_hex(test::golden(p + "_digest")), test::to_hex(Bytes(d, d + 64))) << p;
    EXPECT_EQ(test::to_hex(test::golden(p + "_verifier")), test::to_hex(Bytes(v, v + 32))) << p;
  }
}

class ChannelLogin : public ::testing::Test {
 protected:
  std::unique_ptr<TcpDevice> hsm;
  device_t *dev = nullptr;
  void start(DeviceConfig cfg) {
    cfg.kind = DeviceKind::HsmNet;
    cfg.fw_major = 7;
    cfg.frame_log = true;
    std::string addr = test::test_loopback();
    hsm = std::make_unique<TcpDevice>(cfg, addr);
    dev = dev_open_tcp(addr.c_str(), 1);
    ASSERT_NE(nullptr, dev);
  }
  void TearDown() override {
    dev_close(dev);
    hsm.reset();
  }
  FrameRecord last_request() {
    auto log = hsm->device().frame_log().snapshot();
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
      if (it->direction == Direction::Request) return *it;
    }
    return {};
  }
  dev_status_t login(int type, const std::string &pin) {
    return dev_login(dev, type, (const uint8_t *)pin.data(), pin.size());
  }
};

TEST_F(ChannelLogin, UserLoginEncryptsAndLogoutKeepsTheKey) {
  DeviceConfig cfg;
  cfg.user_pin = "123456";
  start(cfg);
  ASSERT_EQ(DEV_OK, login(DEV_LOGIN_USER, "123456"));
  EXPECT_EQ(DEV_LOGIN_USER, dev->login_state);
  FrameRecord req = last_request();
  EXPECT_EQ(cmd::LOGIN_USER, req.code);
  EXPECT_EQ(20u, req.plain.size()) << "user logins on an HSM carry the partition";
  EXPECT_EQ(1, req.plain[16]);
  // Encrypted exchanges on the login keys, in both directions.
  EXPECT_EQ(DEV_OK, dev_read_info(dev));
  EXPECT_TRUE(hsm->device().frame_log().snapshot().back().encrypted);
  EXPECT_EQ(DEV_OK, dev_read_info(dev)) << "one keystream across frames";
  EXPECT_EQ(DEV_ERR_ARGUMENT, login(3, "123456"));
  ASSERT_EQ(DEV_OK, dev_logout(dev));
  EXPECT_EQ(DEV_LOGIN_NONE, dev->login_state);
  EXPECT_EQ(DEV_OK, dev_read_info(dev)) << "MACed under the kept login key";
  EXPECT_FALSE(hsm->device().frame_log().snapshot().back().encrypted);
  EXPECT_EQ(DEV_OK, dev_logout(dev)) << "nobody logged in: nothing sent";
}

TEST_F(ChannelLogin, SecurityOfficerSendsSixteenBytes) {
  start(DeviceConfig{});
  ASSERT_EQ(DEV_OK, login(DEV_LOGIN_SO, "87654321"));
  FrameRecord req = last_request();
  EXPECT_EQ(cmd::LOGIN_SO, req.code);
  EXPECT_EQ(16u, req.plain.size());
  EXPECT_EQ(DEV_LOGIN_SO, dev->login_state);
}

TEST_F(ChannelLogin, WrongPinIsCountedAndReadBack) {
  DeviceConfig cfg;
  cfg.pin_retry_limit = 3;
  start(cfg);
  EXPECT_EQ(DEV_ST_PIN_INCORRECT, login(DEV_LOGIN_USER, "000000"));
  EXPECT_EQ(1, dev->info.pin_failures) << "fresh counters after a wrong PIN";
  EXPECT_EQ(DEV_LOGIN_NONE, dev->login_state);
  EXPECT_EQ(DEV_ST_PIN_INCORRECT, login(DEV_LOGIN_USER, "000000"));
  EXPECT_EQ(DEV_ST_PIN_INCORRECT, login(DEV_LOGIN_USER, "000000"));
  EXPECT_EQ(3, dev->info.pin_failures);
  EXPECT_EQ(DEV_ST_PIN_LOCKED, login(DEV_LOGIN_USER, "123456"));
}

TEST_F(ChannelLogin, PinCommandsCarryTheVerifier) {
  start(DeviceConfig{});
  ASSERT_EQ(DEV_OK, login(DEV_LOGIN_SO, "87654321"));
  const std::string pin = "24682468";
  ASSERT_EQ(DEV_OK, dev_set_user_pin(dev, (const uint8_t *)pin.data(), pin.size(), nullptr));
  uint8_t v[32];
  dev_pin_verifier((const uint8_t *)pin.data(), pin.size(), v);
  FrameRecord req = last_request();
  EXPECT_EQ(cmd::SET_USER_PIN, req.code);
  EXPECT_EQ(Bytes(v, v + 32), req.plain);
  ASSERT_EQ(DEV_OK, dev_logout(dev));
  EXPECT_EQ(DEV_OK, login(DEV_LOGIN_USER, pin)) << "the new PIN works";
  const std::string next = "13571357";
  ASSERT_EQ(DEV_OK, dev_change_pin(dev, (const uint8_t *)next.data(), next.size()));
  ASSERT_EQ(DEV_OK, dev_logout(dev));
  EXPECT_EQ(DEV_ST_PIN_INCORRECT, login(DEV_LOGIN_USER, pin));
  EXPECT_EQ(DEV_OK, login(DEV_LOGIN_USER, next));
}

// The two verifier commands that the library itself never sends: the
// same verifier under their own codes, answered by the emulated device.
TEST_F(ChannelLogin, VerifierCheckAndAlternativePinChange) {
  start(DeviceConfig{});
  const std::string pin = "123456", wrong = "000000", next = "97531975";
  uint8_t v[32];
  dev_pin_verifier((const uint8_t *)pin.data(), pin.size(), v);
  ASSERT_EQ(DEV_OK, dev_send_pin_verifier(dev, (const uint8_t *)pin.data(), pin.size()));
  FrameRecord req = last_request();
  EXPECT_EQ(cmd::SEND_PIN_VERIFIER, req.code);
  EXPECT_EQ(Bytes(v, v + 32), req.plain);
  // Before a login the check is the channel's partition's: partition 0.
  EXPECT_EQ(DEV_ST_PIN_INCORRECT,
            dev_send_pin_verifier(dev, (const uint8_t *)wrong.data(), wrong.size()));
  EXPECT_EQ(1u, hsm->device().user_pin_failures(0));
  EXPECT_EQ(DEV_OK, dev_send_pin_verifier(dev, (const uint8_t *)pin.data(), pin.size()));
  EXPECT_EQ(0u, hsm->device().user_pin_failures(0)) << "a right PIN clears the count";

  EXPECT_EQ(st::ACCESS_DENIED, dev_change_pin_alt(dev, (const uint8_t *)next.data(), next.size()))
      << "a PIN change needs a login";
  ASSERT_EQ(DEV_OK, login(DEV_LOGIN_USER, pin));
  ASSERT_EQ(DEV_OK, dev_change_pin_alt(dev, (const uint8_t *)next.data(), next.size()));
  req = last_request();
  EXPECT_EQ(cmd::CHANGE_PIN_ALT, req.code);
  dev_pin_verifier((const uint8_t *)next.data(), next.size(), v);
  EXPECT_EQ(Bytes(v, v + 32), req.plain);
  ASSERT_EQ(DEV_OK, dev_logout(dev));
  EXPECT_EQ(DEV_ST_PIN_INCORRECT, login(DEV_LOGIN_USER, pin));
  EXPECT_EQ(DEV_OK, login(DEV_LOGIN_USER, next)) << "partition 1's PIN changed";
  EXPECT_EQ(DEV_ERR_ARGUMENT, dev_send_pin_verifier(dev, nullptr, 4));
  EXPECT_EQ(DEV_ERR_ARGUMENT, dev_change_pin_alt(nullptr, (const uint8_t *)next.data(), 8));
}

}  // namespace

namespace {
class KeyAgreement : public ::testing::Test {
 protected:
  std::unique_ptr<TcpDevice> hsm;
  device_t *dev = nullptr;
  void start(DeviceConfig cfg = {}) {
    cfg.kind = DeviceKind::HsmNet;
    cfg.frame_log = true;
    std::string addr = test::test_loopback();
    hsm = std::make_unique<TcpDevice>(cfg, addr);
    dev = dev_open_tcp(addr.c_str(), 0);
    ASSERT_NE(nullptr, dev);
  }
  void TearDown() override {
    dev_close(dev);
    hsm.reset();
  }
};

TEST_F(KeyAgreement, AgreedKeyThenLoginKeys) {
  start();
  ASSERT_EQ(DEV_OK, dev_open_session(dev, 1));
  EXPECT_EQ(DEV_LOGIN_NONE, dev->login_state);
  // The certificate names this device and carries its key.
  EXPECT_EQ(0, memcmp(dev->cert + 12, hsm->device().certificate().data() + 12, 64));
  EXPECT_EQ(DEV_OK, dev_read_info(dev)) << "MACed under the agreed key";
  EXPECT_FALSE(hsm->device().frame_log().snapshot().back().encrypted);
  const std::string pin = "123456";
  ASSERT_EQ(DEV_OK, dev_login(dev, DEV_LOGIN_USER, (const uint8_t *)pin.data(), pin.size()));
  EXPECT_EQ(DEV_OK, dev_read_info(dev));
  EXPECT_TRUE(hsm->device().frame_log().snapshot().back().encrypted);
}

TEST_F(KeyAgreement, RefusedCertificatesAndSignatures) {
  struct {
    const char *what;
    CertFaults faults;
    dev_status_t want;
  } cases[] = {
      {"version 2", {2, {}, {}, false, false, false}, DEV_ERR_CERT},
      {"another serial", {{}, 99, {}, false, false, false}, DEV_ERR_CERT},
      {"another kind", {{}, {}, 1, false, false, false}, DEV_ERR_CERT},
      {"signed by a rogue root", {{}, {}, {}, true, false, false}, DEV_ERR_CERT},
      {"signature over the nonce alone", {{}, {}, {}, false, true, false}, DEV_ERR_DEVICE_SIGNATURE},
      {"answer of 267 bytes", {{}, {}, {}, false, false, true}, DEV_ERR_SIZE},
  };
  for (auto &c : cases) {
    start();
    hsm->device().set_cert_faults(c.faults);
    aes_ctx_t before = dev->channel_key;
    EXPECT_EQ(c.want, dev_open_session(dev, 1)) << c.what;
    // Nothing of an unauthenticated agreement is taken: the key stays.
    EXPECT_EQ(0, memcmp(&before, &dev->channel_key, sizeof before)) << c.what;
    EXPECT_EQ(DEV_LOGIN_NONE, dev->login_state) << c.what;
    TearDown();
    dev = nullptr;
  }
}

TEST_F(KeyAgreement, FirmwareSevenKeepsTheDefaultKey) {
  DeviceConfig cfg;
  cfg.fw_major = 7;
  start(cfg);
  hsm->device().frame_log().clear();
  EXPECT_EQ(DEV_OK, dev_open_session(dev, 1));
  EXPECT_TRUE(hsm->device().frame_log().snapshot().empty()) << "no command at all";
}
}  // namespace
