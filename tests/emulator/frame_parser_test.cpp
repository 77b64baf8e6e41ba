// The frame parsers with the exact-length idiom: every prefix of a valid
// frame, and the frame plus one byte, from an exactly sized heap buffer, so
// that AddressSanitizer sees any read past the end.
#include <gtest/gtest.h>

#include "emu_test_util.h"
#include "frames.h"

namespace tolvex::emu::test {
namespace {

struct ParserCase {
  const char *name;
  Framing framing;
  Bytes frame;
};

std::vector<ParserCase> valid_frames() {
  HostChannel ch;
  return {
      {"short with Le", Framing::Extended, ch.pcsc_request(cmd::GET_INFO, {}, 32, 2)},
      {"short with data and Le", Framing::Extended, ch.pcsc_request(cmd::GET_RANDOM, {9}, 9, 2)},
      {"extended", Framing::Extended, ch.pcsc_request(cmd::ECHO, Bytes(300, 1), 300, 2)},
      {"extended, answer only", Framing::Extended, ch.pcsc_request(cmd::ECHO, Bytes(3, 1), 1000, 2)},
      {"short without Le", Framing::Short, ch.pcsc_request(cmd::GET_INFO, {}, 32, 0)},
      {"short with the low Le byte", Framing::ShortLe, ch.pcsc_request(cmd::GET_RANDOM, {4}, 4, 1)},
  };
}

TEST(FrameParser, EveryPrefixAndOneByteMoreAreRefused) {
  for (const auto &c : valid_frames()) {
    SCOPED_TRACE(c.name);
    std::array<uint8_t, 2> sw{};
    ASSERT_TRUE(parse_pcsc_request(c.frame, c.framing, &sw).has_value());
    for (size_t len = 0; len < c.frame.size(); ++len) {
      SCOPED_TRACE(len);
      Bytes prefix(c.frame.begin(), c.frame.begin() + static_cast<long>(len));
      EXPECT_FALSE(parse_pcsc_request(prefix, c.framing, &sw).has_value());
    }
    Bytes longer = c.frame;
    longer.push_back(0);
    EXPECT_FALSE(parse_pcsc_request(longer, c.framing, &sw).has_value());
  }
}

TEST(FrameParser, FieldsOfAnExtendedFrame) {
  HostChannel ch;
  ch.session = {0xAB, 0xCD};
  Bytes data(2049);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  const Bytes frame = ch.pcsc_request(0x44, data, 2048);
  ASSERT_EQ(frame.size(), 2064u);
  std::array<uint8_t, 2> sw{};
  auto r = parse_pcsc_request(frame, Framing::Extended, &sw);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->command, 0x44);
  EXPECT_EQ(r->session_value(), 0xABCD);
  EXPECT_TRUE(r->extended);
  EXPECT_EQ(r->data, data);
  EXPECT_EQ(*r->le, 2054u);
  EXPECT_EQ(r->header, (Bytes{0xFF, 0x44, 0xAB, 0xCD, 0x00, 0x08, 0x07}));
  EXPECT_EQ(to_hex(bytes_of(r->mac)), to_hex(Bytes(frame.end() - 8, frame.end() - 2)));
}

TEST(FrameParser, LeZeroMeansTheLargestAnswer) {
  std::array<uint8_t, 2> sw{};
  HostChannel ch;
  Bytes short_frame = ch.pcsc_request(cmd::GET_RANDOM, {250}, 250, 2);
  ASSERT_EQ(short_frame.back(), 0x00);  // 256 in one byte
  EXPECT_EQ(*parse_pcsc_request(short_frame, Framing::Extended, &sw)->le, 256u);
  Bytes ext = ch.pcsc_request(cmd::ECHO, Bytes(300, 0), 300, 2);
  ext[ext.size() - 2] = 0;
  ext[ext.size() - 1] = 0;
  EXPECT_EQ(*parse_pcsc_request(ext, Framing::Extended, &sw)->le, 65536u);
}

TEST(FrameParser, TcpFramesNeedACommandAndAMac) {
  for (size_t len = 0; len <= 8; ++len) {
    SCOPED_TRACE(len);
    static const uint8_t kBytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes frame(kBytes, kBytes + len);  // exactly sized on the heap
    auto r = parse_tcp_request(frame);
    EXPECT_EQ(r.has_value(), len >= 7);
    if (r) {
      EXPECT_EQ(r->body.size(), len - 6);
      EXPECT_EQ(r->body[0], 1);
      EXPECT_EQ(r->mac[5], len);
    }
  }
}

}  // namespace
}  // namespace tolvex::emu::test
