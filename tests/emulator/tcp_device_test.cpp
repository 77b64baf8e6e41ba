// Raw-socket tests of the TCP front end: a network HSM partition as the
// module sees it, frame by frame.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "emu_test_util.h"
#include "tcp_server.h"

namespace tolvex::emu::test {
namespace {

// A host-side session over one TCP connection.
struct TcpHost {
  explicit TcpHost(const std::string &address) : tcp(address) {}
  RawTcp tcp;
  HostChannel ch;

  // Sends a command; false when no MAC-valid answer came.
  bool call(uint8_t command, const Bytes &data, uint8_t *status, Bytes *answer) {
    Bytes wire = tcp.exchange(ch.tcp_request(command, data));
    return ch.tcp_answer(wire, status, answer);
  }
  uint8_t call(uint8_t command, const Bytes &data = {}, Bytes *answer = nullptr) {
    uint8_t s = 0xFF;
    Bytes a;
    EXPECT_TRUE(call(command, data, &s, &a)) << "command 0x" << std::hex << int(command);
    if (answer) *answer = a;
    return s;
  }
  // Key agreement with a fresh host key; returns the host-side check code.
  int agree(uint32_t serial = 0x00A1B2C3) {
    P256Key eph = P256Key::generate();
    Bytes nonce(16);
    random_bytes(nonce.data(), nonce.size());
    Bytes req = nonce;
    Point64 pub = eph.public_point();
    req.insert(req.end(), pub.begin(), pub.end());
    uint8_t s = 0xFF;
    Bytes ans;
    if (!call(cmd::KEY_AGREEMENT, req, &s, &ans)) return -1;
    if (s != st::OK) return 1000 + s;
    KaResult r = check_key_agreement(ans, nonce, eph, serial, 3);
    if (r.code == 0) ch.set_keys(r.key, r.counter);
    return r.code;
  }
  // User login on a partition with the host's own PIN keys.
  uint8_t login(int type, const std::string &pin, uint32_t partition = 0) {
    PinKeys k = pin_keys(pin);
    Block16 p = encrypted_pin_key(k.a, k.b);
    Bytes data(p.begin(), p.end());
    if (type != kLoginSo)
      for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(partition >> (8 * i)));
    const uint8_t command = type == kLoginSo ? cmd::LOGIN_SO : type == kLoginUser ? cmd::LOGIN_USER : cmd::LOGIN_USER_RO;
    Bytes r;
    uint8_t s = call(command, data, &r);
    if (s == st::OK && r.size() == 32) {
      ch.set_keys(aes128_encrypt(k.a, r.data()), aes128_encrypt(k.a, r.data() + 16));
      ch.login = type;
    }
    return s;
  }
};

DeviceConfig logged_config() {
  DeviceConfig c;
  c.frame_log = true;
  return c;
}

TEST(TcpDevice, GetInfoUnderDefaultKeyMatchesGolden) {
  TcpDevice dev(DeviceConfig{}, test_loopback());
  RawTcp tcp(test_loopback());
  ASSERT_TRUE(tcp.connected());
  EXPECT_EQ(to_hex(tcp.exchange(golden("tcp_get_info_request"))), to_hex(golden("tcp_get_info_answer")));
}

struct PlainCommand {
  const char *name;
  uint8_t command;
  Bytes data;
  uint8_t status;
  size_t answer_len;
};

TEST(TcpDevice, AnswersCarryValidMacs) {
  TcpDevice dev(DeviceConfig{}, test_loopback());
  TcpHost host(test_loopback());
  const PlainCommand cases[] = {
      {"info", cmd::GET_INFO, {}, st::OK, 32},
      {"label", cmd::GET_LABEL, {}, st::OK, 32},
      {"random 1", cmd::GET_RANDOM, {1}, st::OK, 1},
      {"random 224", cmd::GET_RANDOM, {224}, st::OK, 224},
      {"random 256", cmd::GET_RANDOM, {0}, st::OK, 256},
      {"random bad length", cmd::GET_RANDOM, {1, 2}, st::BAD_LENGTH, 0},
      {"confirm", cmd::CONFIRM_STATE, {}, st::OK, 7},
      {"clock on an HSM", cmd::SET_CLOCK, {1, 2, 3, 4}, st::UNSUPPORTED, 0},
      {"open session over TCP", cmd::OPEN_SESSION, {}, st::UNSUPPORTED, 0},
      {"unknown command", 0x99, {}, st::UNKNOWN_COMMAND, 0},
      {"logout without login", cmd::LOGOUT, {}, st::OK, 0},
      {"set PIN without SO", cmd::SET_USER_PIN, Bytes(32, 1), st::ACCESS_DENIED, 0},
      {"change PIN without login", cmd::CHANGE_PIN, Bytes(32, 1), st::ACCESS_DENIED, 0},
      {"echo", cmd::ECHO, {1, 2, 3}, st::OK, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t s = 0xFF;
    Bytes a;
    ASSERT_TRUE(host.call(c.command, c.data, &s, &a));
    EXPECT_EQ(s, c.status);
    EXPECT_EQ(a.size(), c.answer_len);
  }
}

TEST(TcpDevice, LabelIsPaddedWithSpaces) {
  DeviceConfig cfg;
  cfg.label = "demo";
  TcpDevice dev(cfg, test_loopback());
  TcpHost host(test_loopback());
  Bytes label;
  ASSERT_EQ(host.call(cmd::GET_LABEL, {}, &label), st::OK);
  EXPECT_EQ(std::string(label.begin(), label.end()), "demo" + std::string(28, ' '));
}

TEST(TcpDevice, FlippedMacByteIsRefused) {
  TcpDevice dev(logged_config(), test_loopback());
  TcpHost host(test_loopback());
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    Bytes req = host.ch.tcp_request(cmd::GET_INFO, {});
    req[req.size() - 6 + i] ^= 0x40;
    uint8_t s = 0;
    Bytes a;
    ASSERT_TRUE(host.ch.tcp_answer(host.tcp.exchange(req), &s, &a)) << "the refusal is itself MACed";
    EXPECT_EQ(s, st::BAD_MAC);
    EXPECT_TRUE(a.empty());
  }
  // A flipped data byte is refused the same way, and the channel still works.
  Bytes req = host.ch.tcp_request(cmd::GET_RANDOM, {8});
  req[1] ^= 1;
  uint8_t s = 0;
  Bytes a;
  ASSERT_TRUE(host.ch.tcp_answer(host.tcp.exchange(req), &s, &a));
  EXPECT_EQ(s, st::BAD_MAC);
  EXPECT_EQ(host.call(cmd::GET_INFO), st::OK);
  auto log = dev.device().frame_log().snapshot();
  size_t refused = 0;
  for (const auto &r : log)
    if (r.direction == Direction::Request && !r.mac_ok) ++refused;
  EXPECT_EQ(refused, 7u);
}

TEST(TcpDevice, ShortFrameIsAnsweredWithALengthStatus) {
  TcpDevice dev(DeviceConfig{}, test_loopback());
  TcpHost host(test_loopback());
  uint8_t s = 0;
  Bytes a;
  ASSERT_TRUE(host.ch.tcp_answer(host.tcp.exchange(Bytes{0x10, 1, 2, 3}), &s, &a));
  EXPECT_EQ(s, st::BAD_LENGTH);
}

TEST(TcpDevice, WrongPinCountsToLockOut) {
  DeviceConfig cfg;
  cfg.pin_retry_limit = 3;
  TcpDevice dev(cfg, test_loopback());
  TcpHost host(test_loopback());
  ASSERT_EQ(host.agree(), 0);
  Bytes info;
  // A wrong PIN, then the right one, clears the count.
  EXPECT_EQ(host.login(kLoginUser, "000000", 1), st::PIN_INCORRECT);
  ASSERT_EQ(host.call(cmd::GET_INFO, {}, &info), st::OK);
  EXPECT_EQ(info[11], 1);
  EXPECT_EQ(info[10], 3);
  EXPECT_EQ(host.login(kLoginUser, "123456", 1), st::OK);
  ASSERT_EQ(host.call(cmd::LOGOUT), st::OK);
  host.ch.login = kLoginNone;
  ASSERT_EQ(host.call(cmd::GET_INFO, {}, &info), st::OK);
  EXPECT_EQ(info[11], 0);
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(host.login(kLoginUser, "654321", 1), st::PIN_INCORRECT);
    ASSERT_EQ(host.call(cmd::GET_INFO, {}, &info), st::OK);
    EXPECT_EQ(info[11], i);
  }
  EXPECT_EQ(host.login(kLoginUser, "654321", 1), st::PIN_LOCKED);
  EXPECT_EQ(host.login(kLoginUser, "123456", 1), st::PIN_LOCKED);
  EXPECT_EQ(dev.device().user_pin_failures(1), 3);
  EXPECT_EQ(dev.device().user_pin_failures(0), 0) << "other partitions keep their count";
  // Unblocking clears the count and keeps the PIN.
  EXPECT_EQ(host.call(cmd::UNBLOCK_PIN, {1, 0, 0, 0}), st::OK);
  EXPECT_EQ(host.login(kLoginUser, "123456", 1), st::OK);
}

TEST(TcpDevice, KeyAgreementAnswerVerifiesUnderTheDevelopmentRoot) {
  TcpDevice dev(DeviceConfig{}, test_loopback());
  TcpHost host(test_loopback());
  ASSERT_EQ(host.agree(), 0);
  // The channel now runs under the agreed key, unencrypted.
  Bytes info;
  EXPECT_EQ(host.call(cmd::GET_INFO, {}, &info), st::OK);
  EXPECT_EQ(info.size(), 32u);
  auto cert = dev.device().certificate();
  Point64 pub = dev.device().device_public_key();
  EXPECT_TRUE(std::equal(pub.begin(), pub.end(), cert.begin() + 12));
}

struct CertFaultCase {
  const char *name;
  CertFaults faults;
  int code;
};

TEST(TcpDevice, CertificateFaultsAreCaughtByTheHostChecks) {
  auto with = [](auto f) {
    CertFaults c;
    f(c);
    return c;
  };
  const CertFaultCase cases[] = {
      {"version 2", with([](CertFaults &c) { c.version = 2; }), 110},
      {"other serial", with([](CertFaults &c) { c.serial = 0x00A1B2C4; }), 110},
      {"other kind", with([](CertFaults &c) { c.kind = 2; }), 110},
      {"rogue root", with([](CertFaults &c) { c.rogue_root = true; }), 110},
      {"signature over the nonce alone", with([](CertFaults &c) { c.sign_nonce_only = true; }), 111},
      {"267-byte answer", with([](CertFaults &c) { c.truncate_answer = true; }), 45},
      {"no fault", CertFaults{}, 0},
  };
  TcpDevice dev(DeviceConfig{}, test_loopback());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    dev.device().set_cert_faults(c.faults);
    TcpHost host(test_loopback());
    EXPECT_EQ(host.agree(), c.code);
  }
}

TEST(TcpDevice, GoldenChainFromKeyAgreementToEncryptedExchanges) {
  DeviceConfig cfg = logged_config();
  cfg.device_key = array_of<32>(golden("device_long_scalar"));
  cfg.ephemeral_key = array_of<32>(golden("ka_device_scalar"));
  cfg.login_answer = array_of<32>(golden("login_r"));
  TcpDevice dev(cfg, test_loopback());
  RawTcp tcp(test_loopback());
  Bytes ka = tcp.exchange(golden("chain_ka_request"));
  ASSERT_EQ(ka.size(), 1 + 268 + 6u);
  const Bytes &prefix = golden("chain_ka_answer_prefix");
  EXPECT_EQ(to_hex(Bytes(ka.begin(), ka.begin() + static_cast<long>(prefix.size()))), to_hex(prefix));
  const Bytes &body = golden("cert_body_net");
  EXPECT_EQ(to_hex(Bytes(ka.begin() + 129, ka.begin() + 129 + 76)), to_hex(body));
  EXPECT_EQ(to_hex(tcp.exchange(golden("chain_login_request"))), to_hex(golden("chain_login_answer")));
  // Two exchanges on one running keystream: 1 + 32 bytes each.
  EXPECT_EQ(to_hex(tcp.exchange(golden("chain_get_info1_request"))), to_hex(golden("chain_get_info1_answer")));
  EXPECT_EQ(to_hex(tcp.exchange(golden("chain_get_info2_request"))), to_hex(golden("chain_get_info2_answer")));
  auto log = dev.device().frame_log().snapshot();
  ASSERT_EQ(log.size(), 8u);
  const uint64_t positions[] = {0, 0, 0, 0, 0, 1, 33, 34};
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].keystream_before, positions[i]);
    EXPECT_EQ(log[i].encrypted, i >= 4);
  }
  EXPECT_EQ(log[6].code, cmd::GET_INFO);
  EXPECT_EQ(log[7].plain.size(), 32u);
}

TEST(TcpDevice, TwoEncryptedExchangesShareOneKeystream) {
  TcpDevice dev(logged_config(), test_loopback());
  TcpHost host(test_loopback());
  ASSERT_EQ(host.agree(), 0);
  ASSERT_EQ(host.login(kLoginUser, "123456", 0), st::OK);
  Bytes r1, r2;
  EXPECT_EQ(host.call(cmd::GET_RANDOM, {20}, &r1), st::OK);
  EXPECT_EQ(host.call(cmd::GET_RANDOM, {20}, &r2), st::OK);
  EXPECT_EQ(r1.size(), 20u);
  EXPECT_NE(r1, r2);
  auto log = dev.device().frame_log().snapshot();
  ASSERT_GE(log.size(), 4u);
  const auto &req1 = log[log.size() - 4], &ans1 = log[log.size() - 3], &req2 = log[log.size() - 2];
  EXPECT_TRUE(req1.encrypted);
  EXPECT_EQ(ans1.keystream_before, req1.keystream_before + 2);  // command and length byte
  EXPECT_EQ(req2.keystream_before, ans1.keystream_before + 20);
  EXPECT_EQ(ans1.plain, r1);
}

TEST(TcpDevice, LogoutKeepsTheLoginKeyOnAnHsm) {
  TcpDevice dev(logged_config(), test_loopback());
  TcpHost host(test_loopback());
  ASSERT_EQ(host.agree(), 0);
  ASSERT_EQ(host.login(kLoginUser, "123456", 3), st::OK);
  ASSERT_EQ(host.call(cmd::LOGOUT), st::OK);
  host.ch.login = kLoginNone;  // same key, no encryption
  Bytes info;
  EXPECT_EQ(host.call(cmd::GET_INFO, {}, &info), st::OK);
  auto log = dev.device().frame_log().snapshot();
  EXPECT_FALSE(log.back().encrypted);
}

TEST(TcpDevice, SecurityOfficerSetsAndUserChangesThePin) {
  TcpDevice dev(DeviceConfig{}, test_loopback());
  {
    TcpHost so(test_loopback());
    ASSERT_EQ(so.agree(), 0);
    EXPECT_EQ(so.login(kLoginSo, "wrong-so"), st::PIN_INCORRECT);
    ASSERT_EQ(so.login(kLoginSo, "87654321"), st::OK);
    auto v = pin_verifier("new-user-pin");
    Bytes data(v.begin(), v.end());
    Bytes label(32, ' ');
    std::memcpy(label.data(), "relabelled", 10);
    data.insert(data.end(), label.begin(), label.end());
    EXPECT_EQ(so.call(cmd::SET_USER_PIN, data), st::OK);
    Bytes got;
    EXPECT_EQ(so.call(cmd::GET_LABEL, {}, &got), st::OK);
    EXPECT_EQ(got, label);
  }
  TcpHost user(test_loopback());
  ASSERT_EQ(user.agree(), 0);
  EXPECT_EQ(user.login(kLoginUser, "123456", 2), st::PIN_INCORRECT);
  ASSERT_EQ(user.login(kLoginUser, "new-user-pin", 2), st::OK) << "the SO set every partition's PIN";
  auto v = pin_verifier("changed");
  EXPECT_EQ(user.call(cmd::CHANGE_PIN, Bytes(v.begin(), v.end())), st::OK);
  TcpHost again(test_loopback());
  ASSERT_EQ(again.agree(), 0);
  EXPECT_EQ(again.login(kLoginUser, "changed", 2), st::OK);
  TcpHost other(test_loopback());
  ASSERT_EQ(other.agree(), 0);
  EXPECT_EQ(other.login(kLoginUser, "new-user-pin", 1), st::OK) << "a user change stays in its partition";
}

TEST(TcpDevice, AccessRulesAreKnobs) {
  TcpDevice dev(DeviceConfig{}, test_loopback());
  TcpHost host(test_loopback());
  auto v = pin_verifier("knob-pin");
  const Bytes data(v.begin(), v.end());
  EXPECT_EQ(host.call(cmd::SET_USER_PIN, data), st::ACCESS_DENIED);
  dev.device().set_access(cmd::SET_USER_PIN, Access::None);
  EXPECT_EQ(host.call(cmd::SET_USER_PIN, data), st::OK);
  dev.device().set_access(cmd::GET_RANDOM, Access::User);
  EXPECT_EQ(host.call(cmd::GET_RANDOM, {4}), st::ACCESS_DENIED);
  ASSERT_EQ(host.agree(), 0);
  ASSERT_EQ(host.login(kLoginUser, "knob-pin", 0), st::OK);
  EXPECT_EQ(host.call(cmd::GET_RANDOM, {4}), st::OK);
}

TEST(TcpDevice, ReadOnlyUserLoginOnAnHsm) {
  TcpDevice dev(DeviceConfig{}, test_loopback());
  TcpHost host(test_loopback());
  ASSERT_EQ(host.agree(), 0);
  EXPECT_EQ(host.login(kLoginUserRo, "123456", 4), st::BAD_ARGUMENT) << "partitions are 0 to 3";
  ASSERT_EQ(host.login(kLoginUserRo, "123456", 1), st::OK);
  EXPECT_EQ(host.call(cmd::GET_INFO), st::OK);
}

TEST(TcpDevice, ConfirmAnswerIsAKnob) {
  TcpDevice dev(DeviceConfig{}, test_loopback());
  TcpHost host(test_loopback());
  for (uint8_t v : {uint8_t{1}, uint8_t{2}, uint8_t{0}, uint8_t{7}}) {
    dev.device().set_confirm_answer(v);
    Bytes a;
    ASSERT_EQ(host.call(cmd::CONFIRM_STATE, {}, &a), st::OK);
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(a[0], v);
  }
}

struct FaultCase {
  const char *name;
  Fault fault;
  // Expected outcome of the faulted GET_INFO: MAC-valid with this status and
  // answer length, or not MAC-valid, or nothing, or a closed link.
  enum { Valid, Invalid, Nothing, Closed } outcome;
  uint8_t status;
  size_t length;
};

TEST(TcpDevice, FaultKnobsHitTheChosenFrames) {
  const FaultCase cases[] = {
      {"busy", {FaultKind::Busy, cmd::GET_INFO, 1}, FaultCase::Valid, st::BUSY, 0},
      {"pending", {FaultKind::Pending, -1, 1}, FaultCase::Valid, st::PENDING, 0},
      {"chosen status", {FaultKind::Status, cmd::GET_INFO, 1, 0x9A}, FaultCase::Valid, 0x9A, 0},
      {"bad MAC", {FaultKind::BadMac, cmd::GET_INFO, 1}, FaultCase::Invalid, 0, 0},
      {"oversized", {FaultKind::Oversize, cmd::GET_INFO, 1, 0, 5}, FaultCase::Valid, st::OK, 37},
      {"short", {FaultKind::ShortAnswer, cmd::GET_INFO, 1, 0, 6}, FaultCase::Invalid, 0, 0},
      {"silence", {FaultKind::Silence, cmd::GET_INFO, 1}, FaultCase::Nothing, 0, 0},
      {"drop", {FaultKind::Drop, cmd::GET_INFO, 1}, FaultCase::Closed, 0, 0},
  };
  TcpDevice dev(DeviceConfig{}, test_loopback());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A fault for another command leaves GET_INFO alone.
    dev.device().add_fault({FaultKind::Status, cmd::GET_LABEL, 1, 0x9B});
    dev.device().add_fault(c.fault);
    TcpHost host(test_loopback());
    // Silence is judged after a short look; anything else is waited for.
    Bytes wire = host.tcp.exchange(host.ch.tcp_request(cmd::GET_INFO, {}),
                                   c.outcome == FaultCase::Nothing ? 300 : RawTcp::kAnswerWaitMs);
    uint8_t s = 0;
    Bytes a;
    switch (c.outcome) {
      case FaultCase::Valid:
        ASSERT_TRUE(host.ch.tcp_answer(wire, &s, &a));
        EXPECT_EQ(s, c.status);
        EXPECT_EQ(a.size(), c.length);
        break;
      case FaultCase::Invalid:
        EXPECT_FALSE(wire.empty());
        EXPECT_FALSE(host.ch.tcp_answer(wire, &s, &a));
        break;
      case FaultCase::Nothing:
        EXPECT_TRUE(wire.empty());
        EXPECT_FALSE(host.tcp.closed());
        break;
      case FaultCase::Closed:
        EXPECT_TRUE(wire.empty());
        EXPECT_TRUE(host.tcp.closed());
        break;
    }
    if (c.outcome != FaultCase::Closed) {
      // One-shot: the next frame is served normally.
      EXPECT_EQ(host.call(cmd::GET_INFO), st::OK);
      EXPECT_EQ(host.call(cmd::GET_LABEL), 0x9B);
    }
    dev.device().clear_faults();
  }
}

TEST(TcpDevice, RepeatedBusyCountsDown) {
  DeviceConfig cfg;
  cfg.faults.push_back({FaultKind::Busy, cmd::GET_INFO, 3});
  TcpDevice dev(cfg, test_loopback());
  TcpHost host(test_loopback());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(host.call(cmd::GET_INFO), st::BUSY);
  EXPECT_EQ(host.call(cmd::GET_INFO), st::OK);
}

TEST(TcpDevice, TwoEmulatorsOnTwoAddressesAtOnceStopWhenAsked) {
  // The fixed pair of addresses that this one test owns.
  DeviceConfig a, b;
  a.serial = 1111;
  b.serial = 2222;
  auto dev_a = std::make_unique<TcpDevice>(a, "127.0.0.2");
  auto dev_b = std::make_unique<TcpDevice>(b, "127.0.0.3");
  TcpHost host_a("127.0.0.2"), host_b("127.0.0.3");
  Bytes info_a, info_b;
  ASSERT_EQ(host_a.call(cmd::GET_INFO, {}, &info_a), st::OK);
  ASSERT_EQ(host_b.call(cmd::GET_INFO, {}, &info_b), st::OK);
  EXPECT_EQ(info_a[0] | info_a[1] << 8, 1111);
  EXPECT_EQ(info_b[0] | info_b[1] << 8, 2222);
  // Stopping one leaves the other serving; both stop with a client still
  // connected, and the address refuses connections afterwards.
  dev_a->stop();
  EXPECT_EQ(host_b.call(cmd::GET_INFO), st::OK);
  EXPECT_FALSE(RawTcp("127.0.0.2").connected());
  dev_b->stop();
  EXPECT_FALSE(RawTcp("127.0.0.3").connected());
  // The address can be served again at once.
  TcpDevice again(a, "127.0.0.2");
  TcpHost host_again("127.0.0.2");
  EXPECT_EQ(host_again.call(cmd::GET_INFO), st::OK);
}

}  // namespace
}  // namespace tolvex::emu::test
