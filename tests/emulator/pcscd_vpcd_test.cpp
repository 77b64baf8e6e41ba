// The PC/SC front end behind a real, private pcscd with the vpcd driver:
// reader names, ATR, golden frames and extended APDUs through the real
// PC/SC stack.
#include <gtest/gtest.h>

#ifdef TOLVEX_HAVE_PCSCLITE
#include <winscard.h>

#include <algorithm>
#include <chrono>

#include "emu_test_util.h"
#include "pcscd_fixture.h"
#include "vpcd_card.h"
#include "wait_until.h"

namespace tolvex::emu::test {
namespace {

constexpr const char *kTokenPrefix = "VARNELTOKSIMARA TORVALE token";
constexpr const char *kHsmPrefix = "VARNELTOKSIMARA TORVALE HSM";

class PcscdVpcd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    pcscd_ = PrivatePcscd::start({{std::string(kTokenPrefix) + " A", 41200}, {std::string(kHsmPrefix) + " A", 41202}},
                                 &error);
    if (!pcscd_) GTEST_SKIP() << "no private pcscd: " << error;
    pcscd_->export_socket();
    DeviceConfig token_cfg;
    token_cfg.kind = DeviceKind::Token;
    token_cfg.frame_log = true;
    DeviceConfig hsm_cfg;
    hsm_cfg.kind = DeviceKind::HsmPcsc;
    hsm_cfg.serial = 0x00C0FFEE;
    token_dev_ = std::make_unique<VpcdDevice>(token_cfg, *pcscd_, 41200);
    hsm_dev_ = std::make_unique<VpcdDevice>(hsm_cfg, *pcscd_, 41202);
    token_ = &token_dev_->device();
    hsm_ = &hsm_dev_->device();
    token_card_ = &token_dev_->card();
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx_), SCARD_S_SUCCESS);
  }
  void TearDown() override {
    if (ctx_) SCardReleaseContext(ctx_);
    token_dev_.reset();
    hsm_dev_.reset();
    pcscd_.reset();
  }

  std::vector<std::string> readers() {
    DWORD len = 0;
    if (SCardListReaders(ctx_, nullptr, nullptr, &len) != SCARD_S_SUCCESS) return {};
    std::string buf(len, '\0');
    if (SCardListReaders(ctx_, nullptr, buf.data(), &len) != SCARD_S_SUCCESS) return {};
    std::vector<std::string> out;
    for (size_t i = 0; i < buf.size() && buf[i];) {
      out.emplace_back(buf.c_str() + i);
      i += out.back().size() + 1;
    }
    return out;
  }

  // Waits on pcscd's events (bounded) until the reader holds a card.
  bool wait_for_card(const std::string &reader) {
    SCARD_READERSTATE rs{};
    rs.szReader = reader.c_str();
    rs.dwCurrentState = SCARD_STATE_UNAWARE;
    bool present = false;
    // pcscd's own wait is the gap between looks.
    wait_until([&] {
      LONG rc = SCardGetStatusChange(ctx_, 500, &rs, 1);
      if (rc == SCARD_S_SUCCESS || rc == SCARD_E_TIMEOUT) {
        present = (rs.dwEventState & SCARD_STATE_PRESENT) != 0;
        rs.dwCurrentState = rs.dwEventState & ~SCARD_STATE_CHANGED;
        return present;
      }
      return rc != SCARD_E_UNKNOWN_READER;
    }, kEventBound, std::chrono::milliseconds(0));
    return present;
  }

  struct Card {
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
  };
  Card connect(const std::string &reader) {
    Card c;
    EXPECT_TRUE(wait_for_card(reader)) << reader;
    EXPECT_EQ(SCardConnect(ctx_, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &c.handle, &c.protocol),
              SCARD_S_SUCCESS);
    return c;
  }
  Bytes transmit(const Card &c, const Bytes &apdu) {
    Bytes out(70000);
    DWORD len = static_cast<DWORD>(out.size());
    LONG rc = SCardTransmit(c.handle, SCARD_PCI_T1, apdu.data(), static_cast<DWORD>(apdu.size()), nullptr, out.data(), &len);
    EXPECT_EQ(rc, SCARD_S_SUCCESS);
    out.resize(rc == SCARD_S_SUCCESS ? len : 0);
    return out;
  }

  std::unique_ptr<PrivatePcscd> pcscd_;
  std::unique_ptr<VpcdDevice> token_dev_, hsm_dev_;
  Device *token_ = nullptr;
  Device *hsm_ = nullptr;
  VpcdCard *token_card_ = nullptr;
  SCARDCONTEXT ctx_ = 0;
};

TEST_F(PcscdVpcd, ReaderNamesBeginWithTheTwoPrefixes) {
  auto names = readers();
  ASSERT_EQ(names.size(), 4u);
  const std::string expected[] = {
      std::string(kTokenPrefix) + " A 00 00", std::string(kTokenPrefix) + " A 00 01",
      std::string(kHsmPrefix) + " A 00 00", std::string(kHsmPrefix) + " A 00 01"};
  for (const auto &e : expected) EXPECT_NE(std::find(names.begin(), names.end(), e), names.end()) << e;
  EXPECT_TRUE(wait_for_card(expected[0]));
  EXPECT_TRUE(wait_for_card(expected[2]));
}

TEST_F(PcscdVpcd, AtrAndGoldenGetInfoThroughPcscd) {
  Card c = connect(std::string(kTokenPrefix) + " A 00 00");
  EXPECT_EQ(c.protocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));
  Bytes atr(33);
  DWORD atr_len = static_cast<DWORD>(atr.size());
  DWORD state = 0, proto = 0;
  char name[256];
  DWORD name_len = sizeof name;
  ASSERT_EQ(SCardStatus(c.handle, name, &name_len, &state, &proto, atr.data(), &atr_len), SCARD_S_SUCCESS);
  atr.resize(atr_len);
  EXPECT_EQ(to_hex(atr), to_hex(token_->atr()));
  EXPECT_EQ(to_hex(transmit(c, golden("pcsc_get_info_request_ext_variant"))), to_hex(golden("pcsc_get_info_answer")));
  SCardDisconnect(c.handle, SCARD_LEAVE_CARD);
}

TEST_F(PcscdVpcd, ExtendedApduOf2064BytesOutAnd2054BackIsCarriedIntact) {
  Card c = connect(std::string(kHsmPrefix) + " A 00 00");
  HostChannel ch;
  Bytes data(2049);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  Bytes apdu = ch.pcsc_request(cmd::ECHO, data, 2046);
  ASSERT_EQ(apdu.size(), 2064u);
  Bytes answer = transmit(c, apdu);
  ASSERT_EQ(answer.size(), 2054u);
  uint8_t s = 0xFF;
  Bytes back;
  ASSERT_TRUE(ch.pcsc_answer(answer, &s, &back));
  EXPECT_EQ(s, st::OK);
  EXPECT_EQ(back, Bytes(data.begin(), data.begin() + 2046));
  SCardDisconnect(c.handle, SCARD_LEAVE_CARD);
}

TEST_F(PcscdVpcd, FourPartitionsOfOneHsmCardEachHaveTheirSession) {
  const std::string reader = std::string(kHsmPrefix) + " A 00 00";
  std::vector<Card> cards;
  std::vector<HostChannel> chans(4);
  for (int p = 0; p < 4; ++p) {
    cards.push_back(connect(reader));
    Bytes answer = transmit(cards.back(), chans[p].pcsc_request(cmd::OPEN_SESSION, {}, 2));
    uint8_t s = 0xFF;
    Bytes id;
    ASSERT_TRUE(chans[p].pcsc_answer(answer, &s, &id));
    ASSERT_EQ(s, st::OK);
    ASSERT_EQ(id.size(), 2u);
    chans[p].session = {id[0], id[1]};
  }
  EXPECT_EQ(hsm_->open_sessions(), 4u);
  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE(p);
    Bytes answer = transmit(cards[p], chans[p].pcsc_request(cmd::GET_INFO, {}, 32));
    uint8_t s = 0xFF;
    Bytes info;
    ASSERT_TRUE(chans[p].pcsc_answer(answer, &s, &info));
    EXPECT_EQ(s, st::OK);
    EXPECT_EQ(info[0] | info[1] << 8 | info[2] << 16, 0xC0FFEE);
  }
  for (auto &c : cards) SCardDisconnect(c.handle, SCARD_LEAVE_CARD);
}

TEST_F(PcscdVpcd, KeyAgreementAndEncryptedLoginThroughPcscd) {
  Card c = connect(std::string(kHsmPrefix) + " A 00 00");
  HostChannel ch;
  auto call = [&](uint8_t command, const Bytes &data, size_t capacity, Bytes *answer) {
    uint8_t s = 0xFF;
    EXPECT_TRUE(ch.pcsc_answer(transmit(c, ch.pcsc_request(command, data, capacity)), &s, answer));
    return s;
  };
  Bytes id;
  ASSERT_EQ(call(cmd::OPEN_SESSION, {}, 2, &id), st::OK);
  ch.session = {id[0], id[1]};
  P256Key eph = P256Key::generate();
  Bytes nonce(16, 0x42);
  Bytes req = nonce;
  Point64 pub = eph.public_point();
  req.insert(req.end(), pub.begin(), pub.end());
  Bytes ka;
  ASSERT_EQ(call(cmd::KEY_AGREEMENT, req, 268, &ka), st::OK);
  KaResult r = check_key_agreement(ka, nonce, eph, 0x00C0FFEE, 2);
  ASSERT_EQ(r.code, 0);
  ch.set_keys(r.key, r.counter);
  PinKeys k = pin_keys("123456");
  Block16 p = encrypted_pin_key(k.a, k.b);
  Bytes login(p.begin(), p.end());
  login.insert(login.end(), {1, 0, 0, 0});
  Bytes rr;
  ASSERT_EQ(call(cmd::LOGIN_USER, login, 32, &rr), st::OK);
  ASSERT_EQ(rr.size(), 32u);
  ch.set_keys(aes128_encrypt(k.a, rr.data()), aes128_encrypt(k.a, rr.data() + 16));
  ch.login = kLoginUser;
  Bytes random;
  EXPECT_EQ(call(cmd::GET_RANDOM, {0}, 256, &random), st::OK);
  EXPECT_EQ(random.size(), 256u);
  Bytes echo(1000, 0x33), back;
  EXPECT_EQ(call(cmd::ECHO, echo, 1000, &back), st::OK);
  EXPECT_EQ(back, echo);
  SCardDisconnect(c.handle, SCARD_LEAVE_CARD);
}

TEST_F(PcscdVpcd, RemovedCardIsReportedAndComesBack) {
  const std::string reader = std::string(kTokenPrefix) + " A 00 00";
  ASSERT_TRUE(wait_for_card(reader));
  token_card_->remove();
  SCARD_READERSTATE rs{};
  rs.szReader = reader.c_str();
  rs.dwCurrentState = SCARD_STATE_PRESENT;
  bool empty = false;
  LONG rc = SCARD_S_SUCCESS;
  // pcscd's own wait is the gap between looks.
  wait_until([&] {
    rc = SCardGetStatusChange(ctx_, 500, &rs, 1);
    empty = (rs.dwEventState & SCARD_STATE_EMPTY) != 0;
    rs.dwCurrentState = rs.dwEventState & ~SCARD_STATE_CHANGED;
    return empty || (rc != SCARD_S_SUCCESS && rc != SCARD_E_TIMEOUT);
  }, kEventBound, std::chrono::milliseconds(0));
  ASSERT_TRUE(rc == SCARD_S_SUCCESS || rc == SCARD_E_TIMEOUT);
  EXPECT_TRUE(empty);
  token_card_->insert();
  EXPECT_TRUE(wait_for_card(reader));
}

}  // namespace
}  // namespace tolvex::emu::test

#else
TEST(PcscdVpcd, NeedsPcscLite) { GTEST_SKIP() << "built without libpcsclite"; }
#endif
