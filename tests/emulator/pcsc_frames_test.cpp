// The PC/SC side of the device without pcscd: command APDUs straight into
// the device core, in all three framings, with device sessions.
#include <gtest/gtest.h>

#include "emu_test_util.h"

namespace tolvex::emu::test {
namespace {

DeviceConfig token(Framing framing = Framing::Extended, uint8_t fw_major = 8, uint8_t fw_minor = 5) {
  DeviceConfig c;
  c.kind = DeviceKind::Token;
  c.framing = framing;
  c.fw_major = fw_major;
  c.fw_minor = fw_minor;
  c.frame_log = true;
  return c;
}

// The host side of one PC/SC device record.
struct PcscHost {
  PcscHost(Device &d, int variant = 2) : dev(d), variant(variant), ch(variant != 2) {}
  Device &dev;
  int variant;
  HostChannel ch;

  bool call(uint8_t command, const Bytes &data, size_t capacity, uint8_t *status, Bytes *answer) {
    Outcome o = dev.exchange_pcsc(ch.pcsc_request(command, data, capacity, variant));
    return ch.pcsc_answer(o.wire, status, answer);
  }
  uint8_t call(uint8_t command, const Bytes &data = {}, size_t capacity = 0, Bytes *answer = nullptr) {
    uint8_t s = 0xFF;
    Bytes a;
    EXPECT_TRUE(call(command, data, capacity, &s, &a)) << "command 0x" << std::hex << int(command);
    if (answer) *answer = a;
    return s;
  }
  uint8_t open_session() {
    Bytes id;
    uint8_t s = call(cmd::OPEN_SESSION, {}, 2, &id);
    if (s == st::OK && id.size() == 2) ch.session = {id[0], id[1]};
    return s;
  }
  int agree(uint32_t kind = 1) {
    P256Key eph = P256Key::generate();
    Bytes nonce(16, 0x5C);
    Bytes req = nonce;
    Point64 pub = eph.public_point();
    req.insert(req.end(), pub.begin(), pub.end());
    Bytes ans;
    uint8_t s = call(cmd::KEY_AGREEMENT, req, 268, &ans);
    if (s != st::OK) return 1000 + s;
    KaResult r = check_key_agreement(ans, nonce, eph, 0x00A1B2C3, kind);
    if (r.code == 0) ch.set_keys(r.key, r.counter);
    return r.code;
  }
  uint8_t login(int type, const std::string &pin, std::optional<uint32_t> partition = std::nullopt) {
    PinKeys k = pin_keys(pin);
    Block16 p = encrypted_pin_key(k.a, k.b);
    Bytes data(p.begin(), p.end());
    if (partition)
      for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(*partition >> (8 * i)));
    const uint8_t command = type == kLoginSo ? cmd::LOGIN_SO : type == kLoginUser ? cmd::LOGIN_USER : cmd::LOGIN_USER_RO;
    Bytes r;
    uint8_t s = call(command, data, 32, &r);
    if (s == st::OK && r.size() == 32) {
      ch.set_keys(aes128_encrypt(k.a, r.data()), aes128_encrypt(k.a, r.data() + 16));
      ch.login = type;
    }
    return s;
  }
};

struct GoldenFrame {
  const char *name;
  Framing framing;
  const char *request;
};

TEST(PcscFrames, GetInfoUnderDefaultKeyMatchesGoldenInEveryFraming) {
  const GoldenFrame cases[] = {
      {"extended device, short form with Le", Framing::Extended, "pcsc_get_info_request_ext_variant"},
      {"short device without Le", Framing::Short, "pcsc_get_info_request_short"},
      {"short device with Le", Framing::ShortLe, "pcsc_get_info_request_short_le"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Device dev(token(c.framing));
    Outcome o = dev.exchange_pcsc(golden(c.request));
    EXPECT_EQ(to_hex(o.wire), to_hex(golden("pcsc_get_info_answer")));
  }
}

TEST(PcscFrames, GoldenSessionWithLoginAndEncryptedData) {
  DeviceConfig cfg = token(Framing::Extended, 7, 0);
  cfg.login_answer = array_of<32>(golden("login_r"));
  cfg.user_pin = "1234";
  Device dev(cfg);
  const char *steps[][2] = {
      {"pchain_open_request", "pchain_open_answer"},
      {"pchain_login_request", "pchain_login_answer"},
      {"pchain_echo_request", "pchain_echo_answer"},
      {"pchain_info_request", "pchain_info_answer"},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s[0]);
    Outcome o = dev.exchange_pcsc(golden(s[0]));
    EXPECT_EQ(to_hex(o.wire), to_hex(golden(s[1])));
  }
  // The frame log shows the plaintext beside the wire bytes.
  auto log = dev.frame_log().snapshot();
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(std::string(log[4].plain.begin(), log[4].plain.end()), "hello world");
  EXPECT_TRUE(log[4].encrypted);
  EXPECT_FALSE(log[6].encrypted) << "a request without data uses no keystream";
  EXPECT_EQ(log[7].keystream_before, 22u);
}

struct ProbeCase {
  const char *name;
  Framing device;
  int host_variant;
  bool accepted;
  const char *bare_sw;  // the bare status word of a refused frame
};

TEST(PcscFrames, OnlyTheDevicesOwnFramingIsAccepted) {
  // The module probes extended first, then short without Le, then short with
  // Le; each device must refuse the probes that are not its own.
  const ProbeCase cases[] = {
      {"extended device, extended probe", Framing::Extended, 2, true, ""},
      {"extended device, short probe", Framing::Extended, 0, false, "6700"},
      {"short device, extended probe", Framing::Short, 2, false, "6700"},
      {"short device, short probe", Framing::Short, 0, true, ""},
      {"short device, short-Le probe", Framing::Short, 1, false, "6700"},
      {"short-Le device, extended probe", Framing::ShortLe, 2, false, "6c20"},
      {"short-Le device, short probe", Framing::ShortLe, 0, false, "6700"},
      {"short-Le device, short-Le probe", Framing::ShortLe, 1, true, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Device dev(token(c.device));
    HostChannel ch(c.host_variant != 2);
    Outcome o = dev.exchange_pcsc(ch.pcsc_request(cmd::GET_INFO, {}, 32, c.host_variant));
    uint8_t s = 0xFF;
    Bytes a;
    if (c.accepted) {
      ASSERT_TRUE(ch.pcsc_answer(o.wire, &s, &a));
      EXPECT_EQ(s, st::OK);
      EXPECT_EQ(a.size(), 32u);
    } else {
      EXPECT_EQ(to_hex(o.wire), c.bare_sw);
    }
  }
}

TEST(PcscFrames, ExtendedFramesCarryTheLargestRequestAndHonourLe) {
  Device dev(token());
  PcscHost host(dev);
  struct Case {
    size_t out, capacity, expect_answer;
    bool extended;
  } cases[] = {
      {249, 250, 249, false},   // short form, Lc 255
      {250, 250, 250, true},    // 250 data bytes need the extended form
      {10, 251, 10, true},      // so does an expected answer of 251
      {2049, 2046, 2046, true}, // the largest request; the answer cut to Le
      {300, 100, 100, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.out);
    Bytes data(c.out);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    Bytes frame = host.ch.pcsc_request(cmd::ECHO, data, c.capacity);
    EXPECT_EQ(frame[4] == 0, c.extended);
    Outcome o = dev.exchange_pcsc(frame);
    uint8_t s = 0;
    Bytes a;
    ASSERT_TRUE(host.ch.pcsc_answer(o.wire, &s, &a));
    EXPECT_EQ(s, st::OK);
    EXPECT_EQ(a, Bytes(data.begin(), data.begin() + static_cast<long>(c.expect_answer)));
  }
}

TEST(PcscFrames, SessionIdsAreGivenKeptAndChecked) {
  DeviceConfig cfg = token();
  cfg.max_sessions = 2;
  Device dev(cfg);
  PcscHost a(dev), b(dev), c(dev);
  ASSERT_EQ(a.open_session(), st::OK);
  ASSERT_EQ(b.open_session(), st::OK);
  EXPECT_NE(a.ch.session, b.ch.session);
  EXPECT_NE(a.ch.session, (std::array<uint8_t, 2>{0, 0}));
  EXPECT_EQ(c.open_session(), st::NO_SESSION);
  EXPECT_EQ(dev.open_sessions(), 2u);
  // An unknown session is answered under the default key.
  PcscHost stranger(dev);
  stranger.ch.session = {0x12, 0x34};
  EXPECT_EQ(stranger.call(cmd::GET_INFO, {}, 32), st::UNKNOWN_SESSION);
  // Reset makes room again; the host's next open succeeds.
  EXPECT_EQ(c.call(cmd::RESET_SESSIONS, {}, 2), st::OK);
  EXPECT_EQ(dev.open_sessions(), 0u);
  EXPECT_EQ(c.open_session(), st::OK);
  EXPECT_EQ(a.call(cmd::GET_INFO, {}, 32), st::UNKNOWN_SESSION);
  // Closing returns the host to session 0 under the default key.
  EXPECT_EQ(c.call(cmd::CLOSE_SESSION), st::OK);
  EXPECT_EQ(dev.open_sessions(), 0u);
  c.ch.session = {0, 0};
  c.ch.load_default_key();
  EXPECT_EQ(c.call(cmd::GET_INFO, {}, 32), st::OK);
}

TEST(PcscFrames, SessionsEndWithPowerUnlessKept) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    DeviceConfig cfg = token();
    cfg.sessions_survive_power_off = keep;
    Device dev(cfg);
    PcscHost host(dev);
    ASSERT_EQ(host.open_session(), st::OK);
    ASSERT_EQ(host.agree(), 0);
    dev.power_off();
    Outcome o = dev.exchange_pcsc(host.ch.pcsc_request(cmd::GET_INFO, {}, 32));
    uint8_t s = 0;
    Bytes a;
    if (keep) {
      ASSERT_TRUE(host.ch.pcsc_answer(o.wire, &s, &a));
      EXPECT_EQ(s, st::OK);
    } else {
      // The device no longer knows the session, so it answers under the
      // default key, which the host's MAC check refuses.
      EXPECT_FALSE(host.ch.pcsc_answer(o.wire, &s, &a));
      HostChannel fresh;
      ASSERT_TRUE(fresh.pcsc_answer(o.wire, &s, &a));
      EXPECT_EQ(s, st::UNKNOWN_SESSION);
    }
  }
}

TEST(PcscFrames, KeyAgreementAndLoginInADeviceSession) {
  Device dev(token());
  PcscHost host(dev);
  ASSERT_EQ(host.open_session(), st::OK);
  ASSERT_EQ(host.agree(), 0);
  EXPECT_EQ(host.login(kLoginUserRo, "123456"), st::UNSUPPORTED) << "tokens have no read-only user";
  EXPECT_EQ(host.login(kLoginUser, "123456", 0), st::BAD_LENGTH) << "tokens take no partition";
  ASSERT_EQ(host.login(kLoginUser, "123456"), st::OK);
  Bytes r;
  EXPECT_EQ(host.call(cmd::GET_RANDOM, {32}, 32, &r), st::OK);
  auto log = dev.frame_log().snapshot();
  EXPECT_TRUE(log.back().encrypted);
  // Frames of session 0 still run on their own, unencrypted channel.
  PcscHost plain(dev);
  EXPECT_EQ(plain.call(cmd::GET_INFO, {}, 32), st::OK);
}

struct LogoutCase {
  const char *name;
  uint8_t fw_minor;
  bool default_key_after;
};

TEST(PcscFrames, TokenLogoutRestoresTheDefaultKeyOnlyOnMinorFirmwareZero) {
  const LogoutCase cases[] = {{"fw 8.0", 0, true}, {"fw 8.5", 5, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Device dev(token(Framing::Extended, 8, c.fw_minor));
    PcscHost host(dev);
    ASSERT_EQ(host.open_session(), st::OK);
    ASSERT_EQ(host.agree(), 0);
    ASSERT_EQ(host.login(kLoginUser, "123456"), st::OK);
    ASSERT_EQ(host.call(cmd::LOGOUT), st::OK);
    host.ch.login = kLoginNone;
    if (c.default_key_after) host.ch.load_default_key();
    EXPECT_EQ(host.call(cmd::GET_INFO, {}, 32), st::OK);
  }
}

TEST(PcscFrames, ShortFrameDevicesEncryptOnlyForUserLogins) {
  for (int type : {kLoginSo, kLoginUser}) {
    SCOPED_TRACE(type);
    DeviceConfig cfg = token(Framing::Short, 7, 0);
    Device dev(cfg);
    PcscHost host(dev, 0);
    ASSERT_EQ(host.open_session(), st::OK);
    EXPECT_EQ(host.agree(), 1000 + st::UNSUPPORTED) << "no key agreement before firmware 8";
    ASSERT_EQ(host.login(type, type == kLoginSo ? "87654321" : "123456"), st::OK);
    Bytes info;
    ASSERT_EQ(host.call(cmd::GET_INFO, {}, 32, &info), st::OK);
    EXPECT_EQ(dev.frame_log().snapshot().back().encrypted, type == kLoginUser);
  }
}

TEST(PcscFrames, ClockIsKeptOnTokensOfFirmwareSevenOrLater) {
  Device dev(token(Framing::Extended, 7, 0));
  PcscHost host(dev);
  EXPECT_EQ(host.call(cmd::SET_CLOCK, {0x10, 0x20, 0x30, 0x04}), st::OK);
  uint32_t v = 0;
  ASSERT_TRUE(dev.clock_set(&v));
  EXPECT_EQ(v, 0x04302010u);
  Device old(token(Framing::Extended, 6, 0));
  PcscHost host6(old);
  EXPECT_EQ(host6.call(cmd::SET_CLOCK, {0, 0, 0, 0}), st::UNSUPPORTED);
  EXPECT_EQ(host6.call(cmd::GET_LABEL, {}, 32), st::UNKNOWN_COMMAND) << "labels come with firmware 8.5";
}

TEST(PcscFrames, HsmUserLoginsNameTheirPartition) {
  DeviceConfig cfg = token();
  cfg.kind = DeviceKind::HsmPcsc;
  cfg.so_scope = HsmSoScope::ChannelPartition;
  Device dev(cfg);
  PcscHost so(dev);
  ASSERT_EQ(so.open_session(), st::OK);
  ASSERT_EQ(so.agree(2), 0);
  EXPECT_EQ(so.login(kLoginSo, "87654321", 1), st::BAD_LENGTH) << "SO logins carry no partition";
  ASSERT_EQ(so.login(kLoginSo, "87654321"), st::OK);
  auto v = pin_verifier("only-partition-0");
  EXPECT_EQ(so.call(cmd::SET_USER_PIN, Bytes(v.begin(), v.end())), st::OK);
  PcscHost user(dev);
  ASSERT_EQ(user.open_session(), st::OK);
  ASSERT_EQ(user.agree(2), 0);
  EXPECT_EQ(user.login(kLoginUser, "123456"), st::BAD_LENGTH);
  EXPECT_EQ(user.login(kLoginUser, "only-partition-0", 1), st::PIN_INCORRECT);
  EXPECT_EQ(user.login(kLoginUser, "123456", 1), st::OK);
  PcscHost user0(dev);
  ASSERT_EQ(user0.open_session(), st::OK);
  ASSERT_EQ(user0.agree(2), 0);
  EXPECT_EQ(user0.login(kLoginUser, "only-partition-0", 0), st::OK);
}

TEST(PcscFrames, AtrCarriesTheMinorDigitAtByteEleven) {
  for (uint8_t minor : {0, 4, 5, 9}) {
    SCOPED_TRACE(minor);
    Bytes atr = Device(token(Framing::Extended, 8, minor)).atr();
    ASSERT_EQ(atr.size(), 20u);
    EXPECT_EQ(atr[0], 0x3B);
    EXPECT_EQ(atr[11], '0' + minor);
    uint8_t tck = 0;
    for (size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
    EXPECT_EQ(tck, 0) << "the check byte makes the XOR from T0 zero";
  }
}

TEST(PcscFrames, DirectoryShowsEveryFileFree) {
  DeviceConfig cfg = token();
  cfg.file_capacity = 12;
  Device dev(cfg);
  PcscHost host(dev);
  Bytes dir;
  ASSERT_EQ(host.call(cmd::GET_DIRECTORY, {}, 4 * 12, &dir), st::OK);
  EXPECT_EQ(dir, Bytes(48, 0xFF));
  Device short_dev(token(Framing::Short, 7, 0));
  PcscHost short_host(short_dev, 0);
  EXPECT_EQ(short_host.call(cmd::GET_DIRECTORY, {}, 32), st::UNSUPPORTED);
}

TEST(PcscFrames, FaultKnobsOnThePcscSide) {
  struct Case {
    const char *name;
    Fault fault;
    Outcome::Action action;
    bool mac_ok;
    uint8_t status;
    size_t wire_len;
  } cases[] = {
      {"busy", {FaultKind::Busy, cmd::GET_INFO, 1}, Outcome::Action::Reply, true, st::BUSY, 8},
      {"status", {FaultKind::Status, -1, 1, 0x9C}, Outcome::Action::Reply, true, 0x9C, 8},
      {"bad MAC", {FaultKind::BadMac, cmd::GET_INFO, 1}, Outcome::Action::Reply, false, 0, 40},
      {"oversized", {FaultKind::Oversize, cmd::GET_INFO, 1, 0, 3}, Outcome::Action::Reply, true, st::OK, 43},
      {"short", {FaultKind::ShortAnswer, cmd::GET_INFO, 1, 0, 5}, Outcome::Action::Reply, false, 0, 5},
      {"silence", {FaultKind::Silence, cmd::GET_INFO, 1}, Outcome::Action::Silent, true, st::OK, 40},
      {"drop", {FaultKind::Drop, cmd::GET_INFO, 1}, Outcome::Action::Drop, false, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Device dev(token());
    dev.add_fault(c.fault);
    HostChannel ch;
    Outcome o = dev.exchange_pcsc(ch.pcsc_request(cmd::GET_INFO, {}, 32));
    EXPECT_EQ(o.action, c.action);
    EXPECT_EQ(o.wire.size(), c.wire_len);
    uint8_t s = 0xFF;
    Bytes a;
    EXPECT_EQ(ch.pcsc_answer(o.wire, &s, &a), c.mac_ok);
    if (c.mac_ok) {
      EXPECT_EQ(s, c.status);
    }
    // One-shot: the next frame is served normally.
    o = dev.exchange_pcsc(ch.pcsc_request(cmd::GET_INFO, {}, 32));
    ASSERT_TRUE(ch.pcsc_answer(o.wire, &s, &a));
    EXPECT_EQ(s, st::OK);
  }
}

TEST(PcscFrames, MalformedFramesGetBareStatusWords) {
  Device dev(token());
  const struct {
    const char *name;
    Bytes apdu;
    const char *sw;
  } cases[] = {
      {"too short", {0xFF, 0x10, 0, 0}, "6700"},
      {"wrong class", Bytes{0x00, 0x10, 0, 0, 6, 1, 2, 3, 4, 5, 6, 38}, "6e00"},
      {"Lc below the MAC", Bytes{0xFF, 0x10, 0, 0, 5, 1, 2, 3, 4, 5, 38}, "6700"},
      {"Lc beyond the frame", Bytes{0xFF, 0x10, 0, 0, 9, 1, 2, 3, 4, 5, 6, 38}, "6700"},
      {"extended without Le", Bytes{0xFF, 0x10, 0, 0, 0, 0, 6, 1, 2, 3, 4, 5, 6}, "6700"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_hex(dev.exchange_pcsc(c.apdu).wire), c.sw);
  }
}

}  // namespace
}  // namespace tolvex::emu::test
