// The PC/SC transports and constructors through a private pcscd with an
// emulated card in a vpcd reader.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <thread>

#include "device/commands.h"
#include "device/device.h"
#include "device/pcsc.h"
#include "device/pcsc_context.h"
#include "device/transport.h"
#include "emulator/direct_host.h"
#include "emulator/ossl_checks.h"
#include "pcscd_fixture.h"
#include "device/link/pcsc_token_fixture.h"
#include "pkcs11/library.h"
#include "protocol.h"
#include "vpcd_card.h"

namespace {
using namespace tolvex::emu;

const char kFriendlyName[] = "VARNELTOKSIMARA TORVALE token L";

class LinkPcsc : public PcscTokenFixture {
 protected:
  void start(DeviceConfig cfg) { PcscTokenFixture::start(cfg, kFriendlyName); }
};

TEST_F(LinkPcsc, TokenOpensWithExtendedFrames) {
  DeviceConfig cfg;
  cfg.serial = 777;
  cfg.fw_major = 8;
  cfg.fw_minor = 5;
  cfg.label = "TOKEN LABEL";
  start(cfg);
  open();
  EXPECT_EQ(DEV_KIND_TOKEN, dev->kind);
  EXPECT_EQ(DEV_FRAME_EXTENDED, dev->frame_variant);
  EXPECT_EQ(777u, dev->info.serial);
  EXPECT_EQ(5u, dev->fw_minor) << "from the ATR";
  EXPECT_EQ(20u, dev->atr_len);
  EXPECT_EQ("TOKEN LABEL", std::string(dev->label, 11));
  EXPECT_EQ(1u, requests(cmd::GET_INFO).size());
}

TEST_F(LinkPcsc, FrameShapesAtTheShortAndExtendedBoundary) {
  start(DeviceConfig{});
  open();
  struct {
    size_t data, capacity;  // capacity 0: no answer buffer
    bool extended;
    size_t le;
  } cases[] = {
      {249, 250, false, 0x00},  // Lc 0xFF, Le 256 sent as 0
      {250, 250, true, 256},
      {249, 251, true, 257},
      {10, 0, false, 6},
  };
  static uint8_t data[300];
  for (size_t i = 0; i < sizeof data; i++) data[i] = (uint8_t)i;
  for (auto &c : cases) {
    card->device().frame_log().clear();
    uint8_t back[300];
    size_t len = c.capacity;
    dev_status_t st = c.capacity ? dev->transport(dev, cmd::ECHO, data, c.data, back, &len)
                                 : dev->transport(dev, cmd::ECHO, data, c.data, nullptr, nullptr);
    auto reqs = requests(cmd::ECHO);
    ASSERT_EQ(1u, reqs.size()) << c.data << "/" << c.capacity;
    const Bytes &w = reqs[0].wire;
    if (c.extended) {
      ASSERT_EQ(7 + c.data + 6 + 2, w.size());
      EXPECT_EQ(0x00, w[4]);
      EXPECT_EQ(c.data + 6, (size_t)(w[5] << 8 | w[6]));
      EXPECT_EQ(c.le, (size_t)(w[w.size() - 2] << 8 | w[w.size() - 1]));
    } else {
      ASSERT_EQ(5 + c.data + 6 + 1, w.size());
      EXPECT_EQ((c.data + 6) & 0xFF, w[4]);
      EXPECT_EQ(c.le, w.back());
    }
    if (c.capacity) {
      EXPECT_EQ(DEV_OK, st);
      EXPECT_EQ(c.data, len);
      EXPECT_EQ(0, memcmp(back, data, c.data));
    }
  }
  // Too long for any frame: refused before anything is sent.
  card->device().frame_log().clear();
  static uint8_t big[2050];
  EXPECT_EQ(DEV_ERR_LENGTH, dev->transport(dev, cmd::ECHO, big, 2050, nullptr, nullptr));
  uint8_t back[8];
  size_t cap = 2049;
  EXPECT_EQ(DEV_ERR_LENGTH, dev->transport(dev, cmd::ECHO, big, 1, back, &cap));
  EXPECT_TRUE(card->device().frame_log().snapshot().empty());
}

TEST_F(LinkPcsc, FramingProbeFindsShortDevices) {
  struct {
    Framing framing;
    dev_frame_variant_t variant;
  } cases[] = {{Framing::Short, DEV_FRAME_SHORT}, {Framing::ShortLe, DEV_FRAME_SHORT_LE}};
  for (auto &c : cases) {
    DeviceConfig cfg;
    cfg.framing = c.framing;
    start(cfg);
    open();
    EXPECT_EQ(c.variant, dev->frame_variant);
    EXPECT_EQ(8u, dev->file_count) << "short frames see at most 8 files";
    // Short frames stop at 248 data bytes, before anything is sent.
    card->device().frame_log().clear();
    static uint8_t data[249];
    EXPECT_EQ(DEV_ERR_LENGTH, dev->transport(dev, cmd::ECHO, data, 249, nullptr, nullptr));
    EXPECT_TRUE(card->device().frame_log().snapshot().empty());
    TearDown();
  }
}

TEST_F(LinkPcsc, CorruptedMacLeavesTheCallerBufferAlone) {
  start(DeviceConfig{});
  open();
  card->device().add_fault({FaultKind::BadMac, cmd::GET_INFO, 1, 0, 0});
  uint8_t out[32];
  memset(out, 0x5A, sizeof out);
  size_t len = sizeof out;
  EXPECT_EQ(DEV_ERR_MAC, dev->transport(dev, cmd::GET_INFO, nullptr, 0, out, &len));
  EXPECT_EQ(32u, len);
  for (uint8_t b : out) ASSERT_EQ(0x5A, b);
  card->device().add_fault({FaultKind::Oversize, cmd::GET_INFO, 1, 0, 4});
  EXPECT_EQ(DEV_ERR_BAD_RESPONSE, dev->transport(dev, cmd::GET_INFO, nullptr, 0, out, &len));
  for (uint8_t b : out) ASSERT_EQ(0x5A, b);
  EXPECT_EQ(DEV_OK, dev_read_info(dev));
}

// A card that refuses a frame outright answers with its status word alone:
// that is the card's own answer, which an answer cut short on the way is
// not. (A short-frame card without Le refuses the frame that carries one.)
TEST_F(LinkPcsc, BareStatusWordIsToldFromACutAnswer) {
  DeviceConfig cfg;
  cfg.framing = Framing::Short;
  start(cfg);
  open();
  uint8_t out[32];
  size_t len = sizeof out;
  card->device().frame_log().clear();
  EXPECT_EQ(DEV_ERR_STATUS_WORD, dev_transport_pcsc_ext(dev, cmd::GET_INFO, nullptr, 0, out, &len));
  auto log = card->device().frame_log().snapshot();
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ(2u, log[1].wire.size()) << "the card's answer";
  for (size_t cut : {1, 5, 7}) {
    SCOPED_TRACE(cut);
    card->device().add_fault({FaultKind::ShortAnswer, cmd::GET_INFO, 1, 0, cut});
    EXPECT_EQ(DEV_ERR_EXCHANGE, dev->transport(dev, cmd::GET_INFO, nullptr, 0, out, &len));
  }
  EXPECT_EQ(32u, len);
  EXPECT_EQ(DEV_OK, dev_read_info(dev));
}

// A token keeps files and keys over extended frames; the builders that
// change files send the clock first.
TEST_F(LinkPcsc, TokenFilesAndKeysOverExtendedFrames) {
  DeviceConfig cfg;
  cfg.guard_private = false;  // nobody logs in here
  cfg.file_capacity = 6;
  start(cfg);
  open();
  EXPECT_EQ(6u, dev->file_count);
  std::vector<uint8_t> object(2040);
  for (size_t i = 0; i < object.size(); ++i) object[i] = static_cast<uint8_t>(i * 5);
  const uint32_t word = 0x8C | 5u << 8 | 2040u << 16;
  ASSERT_EQ(DEV_OK, dev_write_file(dev, 5, word, object.data()));
  uint32_t back_word = 0;
  uint8_t back[DEV_FILE_SIZE];
  ASSERT_EQ(DEV_OK, dev_read_file(dev, 5, &back_word, back));
  EXPECT_EQ(word, back_word);
  EXPECT_EQ(0, memcmp(object.data(), back, sizeof back));

  tolvex::emu::test::HeaderFields fields;
  fields.size = 8;
  fields.short_len = 48;
  fields.label = "token key";
  const Bytes header = tolvex::emu::test::make_header(fields);
  uint8_t pub[96];
  size_t len = sizeof pub;
  card->device().frame_log().clear();
  ASSERT_EQ(DEV_OK, dev_generate_key(dev, 0, header.data(), pub, &len));
  ASSERT_EQ(96u, len);
  ASSERT_EQ(DEV_OK, dev_delete_file(dev, 5));
  std::vector<uint8_t> sent;
  for (auto &r : card->device().frame_log().snapshot())
    if (r.direction == Direction::Request) sent.push_back(r.code);
  EXPECT_EQ((std::vector<uint8_t>{cmd::SET_CLOCK, cmd::GENERATE_KEY, cmd::SET_CLOCK, cmd::DELETE_FILE}), sent);

  const Bytes digest(48, 0x6B);
  uint8_t sig[96];
  size_t sig_len = sizeof sig;
  ASSERT_EQ(DEV_OK, dev_private_op(dev, 0, digest.data(), digest.size(), sig, &sig_len));
  EXPECT_TRUE(tolvex::test::ossl::ecdsa_verify(8, Bytes(pub, pub + 96), digest, Bytes(sig, sig + sig_len)));
}

// Short-frame tokens hold key containers and no directory: the module
// makes the directory up, and the device refuses the file commands.
TEST_F(LinkPcsc, ShortFrameTokenKeepsKeysWithoutFiles) {
  DeviceConfig cfg;
  cfg.framing = Framing::Short;
  cfg.guard_private = false;
  start(cfg);
  open();
  card->device().frame_log().clear();
  ASSERT_EQ(DEV_OK, dev_read_directory(dev));
  EXPECT_TRUE(card->device().frame_log().snapshot().empty()) << "no probes without a user login";
  for (uint32_t i = 0; i < dev->file_count; ++i) EXPECT_EQ(DIR_WORD_ALL_ONES, dev->directory[i]);

  tolvex::emu::test::HeaderFields fields;  // P-256
  const Bytes header = tolvex::emu::test::make_header(fields);
  uint8_t pub[64];
  size_t len = sizeof pub;
  ASSERT_EQ(DEV_OK, dev_generate_key(dev, 3, header.data(), pub, &len));
  uint8_t hdr[DEV_OBJECT_HEADER_SIZE];
  uint8_t data[64];
  size_t data_len = sizeof data;
  ASSERT_EQ(DEV_OK, dev_read_key_public(dev, 3, hdr, data, &data_len));
  EXPECT_EQ(0, memcmp(pub, data, sizeof pub));
  const Bytes digest(32, 0x19);
  uint8_t sig[64];
  size_t sig_len = sizeof sig;
  ASSERT_EQ(DEV_OK, dev_private_op(dev, 3, digest.data(), digest.size(), sig, &sig_len));
  EXPECT_TRUE(tolvex::test::ossl::ecdsa_verify(4, Bytes(pub, pub + 64), digest, Bytes(sig, sig + sig_len)));

  uint8_t words[32];
  size_t words_len = sizeof words;
  EXPECT_EQ(st::UNSUPPORTED, dev->transport(dev, cmd::GET_DIRECTORY, nullptr, 0, words, &words_len));
  const uint8_t one = 1;
  EXPECT_EQ(st::UNSUPPORTED, dev_write_file(dev, 4, 0x83 | 4u << 8 | 1u << 16, &one));
}

}  // namespace
