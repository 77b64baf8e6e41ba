/* Block commands with device-held secret keys, and the payload shapes of
 * the commands that the library keeps but does not send. */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "device/commands.h"
#include "fake_transport.h"

namespace {

using fake::answer;
using fake::bytes;
using fake::cat;
using fake::expect;
using fake::le32;
using fake::NO_ANSWER;
using fake::pattern;

using block_fn = std::function<dev_status_t(device_t *, uint8_t, const uint8_t *, uint8_t *)>;

struct block_case {
  const char *what;
  uint8_t cmd;
  size_t len;
  block_fn run;
};

std::vector<block_case> block_cases() {
  return {
      {"aes encrypt", DEV_CMD_AES_ENCRYPT, 16, dev_aes_encrypt_block},
      {"aes decrypt", DEV_CMD_AES_DECRYPT, 16, dev_aes_decrypt_block},
      {"gost encrypt", DEV_CMD_GOST_ENCRYPT, 8, dev_gost_encrypt_block},
      {"gost decrypt", DEV_CMD_GOST_DECRYPT, 8, dev_gost_decrypt_block},
      {"kalyna encrypt 128", DEV_CMD_KALYNA_ENCRYPT_128, 16,
       [](device_t *d, uint8_t i, const uint8_t *in, uint8_t *out) {
         return dev_kalyna_encrypt_block(d, i, 16, in, out);
       }},
      {"kalyna decrypt 128", DEV_CMD_KALYNA_DECRYPT_128, 16,
       [](device_t *d, uint8_t i, const uint8_t *in, uint8_t *out) {
         return dev_kalyna_decrypt_block(d, i, 16, in, out);
       }},
      {"kalyna encrypt 256", DEV_CMD_KALYNA_ENCRYPT_256, 32,
       [](device_t *d, uint8_t i, const uint8_t *in, uint8_t *out) {
         return dev_kalyna_encrypt_block(d, i, 32, in, out);
       }},
      {"kalyna decrypt 256", DEV_CMD_KALYNA_DECRYPT_256, 32,
       [](device_t *d, uint8_t i, const uint8_t *in, uint8_t *out) {
         return dev_kalyna_decrypt_block(d, i, 32, in, out);
       }},
      {"kalyna encrypt 512", DEV_CMD_KALYNA_ENCRYPT_512, 64,
       [](device_t *d, uint8_t i, const uint8_t *in, uint8_t *out) {
         return dev_kalyna_encrypt_block(d, i, 64, in, out);
       }},
      {"kalyna decrypt 512", DEV_CMD_KALYNA_DECRYPT_512, 64,
       [](device_t *d, uint8_t i, const uint8_t *in, uint8_t *out) {
         return dev_kalyna_decrypt_block(d, i, 64, in, out);
       }},
  };
}

TEST(BlockCommands, PayloadAndAnswer) {
  for (auto &c : block_cases()) {
    fake::device f(fake::token(9));  // no clock for block commands, even on tokens
    const bytes in = pattern(c.len, 0x10);
    const bytes answer_block = pattern(c.len, 0x80);
    f.answer_with({{0, answer_block}});
    uint8_t out[64] = {};
    EXPECT_EQ(c.run(&f.dev, 12, in.data(), out), DEV_OK) << c.what;
    fake::check_calls(f.calls, {{c.cmd, cat({{12, 0x01}, in}), c.len}}, c.what);
    EXPECT_EQ(bytes(out, out + c.len), answer_block) << c.what;
  }
}

TEST(BlockCommands, InPlace) {
  for (auto &c : block_cases()) {
    fake::device f(fake::hsm());
    f.answer_with({{0, pattern(c.len, 0x80)}});
    uint8_t buf[64];
    memcpy(buf, pattern(c.len, 0x10).data(), c.len);
    EXPECT_EQ(c.run(&f.dev, 1, buf, buf), DEV_OK) << c.what;
    EXPECT_EQ(fake::hex(bytes(f.calls[0].in.begin() + 2, f.calls[0].in.end())),
              fake::hex(pattern(c.len, 0x10)))
        << c.what;
    EXPECT_EQ(bytes(buf, buf + c.len), pattern(c.len, 0x80)) << c.what;
  }
}

TEST(BlockCommands, AnswerOfAnotherLengthIsASizeError) {
  for (auto &c : block_cases()) {
    for (size_t n : {(size_t)0, c.len - 1, c.len + 1}) {
      fake::device f(fake::hsm());
      f.answer_with({{0, pattern(n, 0x80)}});
      const bytes in = pattern(c.len);
      uint8_t out[80];
      memset(out, 0xEE, sizeof out);
      std::string what = std::string(c.what) + ", answer " + std::to_string(n);
      EXPECT_EQ(c.run(&f.dev, 1, in.data(), out), DEV_ERR_SIZE) << what;
      EXPECT_EQ(bytes(out, out + c.len), bytes(c.len, 0xEE)) << what << ": output touched";
    }
    fake::device f(fake::hsm());
    f.answer_with({{0x6A, pattern(c.len)}});
    uint8_t out[64];
    const bytes in = pattern(c.len);
    EXPECT_EQ(c.run(&f.dev, 1, in.data(), out), 0x6Au) << c.what;
  }
}

TEST(BlockCommands, GostMac) {
  const bytes in = pattern(8, 0x30);
  {
    fake::device f(fake::token(9));
    f.answer_with({{0, {0x01, 0x02, 0x03, 0x04}}});
    uint32_t mac = 0;
    EXPECT_EQ(dev_gost_mac_step(&f.dev, 4, in.data(), &mac), DEV_OK);
    EXPECT_EQ(mac, 0x04030201u);
    fake::check_calls(f.calls, {{DEV_CMD_GOST_MAC_STEP, cat({{4, 0x01}, in}), 4}}, "mac step");
  }
  {
    fake::device f(fake::hsm());
    f.answer_with({{0, pattern(4)}});
    EXPECT_EQ(dev_gost_mac_step(&f.dev, 4, in.data(), nullptr), DEV_OK) << "null output";
  }
  for (size_t n : {3, 5, 8}) {
    fake::device f(fake::hsm());
    f.answer_with({{0, pattern(n)}});
    uint32_t mac = 0xAAAAAAAAu;
    EXPECT_EQ(dev_gost_mac_step(&f.dev, 4, in.data(), &mac), DEV_ERR_SIZE) << n;
    EXPECT_EQ(mac, 0xAAAAAAAAu) << n;
  }
  fake::device f(fake::token(9));
  f.answer_with({{0, {}}});
  EXPECT_EQ(dev_gost_mac_init(&f.dev), DEV_OK);
  fake::check_calls(f.calls, {{DEV_CMD_GOST_MAC_INIT, {}, NO_ANSWER}}, "mac init");
}

TEST(UnusedCommands, Payloads) {
  static uint8_t out[4096];
  static uint8_t hdr[104];
  static const bytes data = pattern(2048, 0x11);
  struct {
    const char *what;
    fake::config cfg;
    std::function<dev_status_t(device_t *)> run;
    std::vector<answer> script;
    dev_status_t want;
    std::vector<expect> calls;
  } cases[] = {
      {"read object full, room for 100", fake::hsm(),
       [](device_t *d) { size_t n = 100; return dev_read_object_full(d, 3, hdr, out, &n); },
       {{0, pattern(150)}}, DEV_OK, {{DEV_CMD_READ_OBJECT_FULL, {3}, 204}}},
      {"read object full, room for 1943", fake::hsm(),
       [](device_t *d) { size_t n = 1943; return dev_read_object_full(d, 3, hdr, out, &n); },
       {{0, pattern(104)}}, DEV_OK, {{DEV_CMD_READ_OBJECT_FULL, {3}, 2047}}},
      {"read object full, capped at 2048", fake::hsm(),
       [](device_t *d) { size_t n = 5000; return dev_read_object_full(d, 3, hdr, out, &n); },
       {{0, pattern(2048)}}, DEV_OK, {{DEV_CMD_READ_OBJECT_FULL, {3}, 2048}}},
      {"read object full, below a header", fake::hsm(),
       [](device_t *d) { size_t n = 100; return dev_read_object_full(d, 3, hdr, out, &n); },
       {{0, pattern(103)}}, DEV_ERR_BAD_RESPONSE, {{DEV_CMD_READ_OBJECT_FULL, {3}, 204}}},
      {"read object full on a token: clock first", fake::token(9),
       [](device_t *d) { size_t n = 0; return dev_read_object_full(d, 3, hdr, nullptr, &n); },
       {{0, pattern(104)}}, DEV_OK,
       {{DEV_CMD_SET_CLOCK, le32(0), NO_ANSWER}, {DEV_CMD_READ_OBJECT_FULL, {3}, 104}}},
      {"read block 16", fake::hsm(),
       [](device_t *d) { size_t n = 16; return dev_read_block(d, 2, out, &n); },
       {{0, pattern(10)}}, DEV_OK, {{DEV_CMD_READ_BLOCK, {2}, 16}}},
      {"read block capped at 2048", fake::hsm(),
       [](device_t *d) { size_t n = 3000; return dev_read_block(d, 2, out, &n); },
       {{0, pattern(2048)}}, DEV_OK, {{DEV_CMD_READ_BLOCK, {2}, 2048}}},
      {"write block 2048", fake::hsm(),
       [](device_t *d) { return dev_write_block(d, 2, data.data(), 2048); }, {{0, {}}}, DEV_OK,
       {{DEV_CMD_WRITE_BLOCK, cat({{2}, data}), NO_ANSWER}}},
      {"items 56: 3 x 5", fake::hsm(),
       [](device_t *d) { size_t n = 8; return dev_send_items_56(d, 7, data.data(), 3, 5, out, &n); },
       {{0, pattern(8)}}, DEV_OK,
       {{DEV_CMD_ITEMS_56, cat({{7, 3, 0, 5}, bytes(data.begin(), data.begin() + 15)}), 8}}},
      {"items 56: count keeps its low 10 bits", fake::hsm(),
       [](device_t *d) { return dev_send_items_56(d, 7, data.data(), 1024, 2, nullptr, nullptr); },
       {{0, {}}}, DEV_OK, {{DEV_CMD_ITEMS_56, cat({{7, 0, 0, 2}, data}), NO_ANSWER}}},
      {"items 56: count 0x2FF", fake::hsm(),
       [](device_t *d) { return dev_send_items_56(d, 7, data.data(), 0x2FF, 1, nullptr, nullptr); },
       {{0, {}}}, DEV_OK,
       {{DEV_CMD_ITEMS_56, cat({{7, 0xFF, 0x02, 1}, bytes(data.begin(), data.begin() + 0x2FF)}),
         NO_ANSWER}}},
      {"bytes 66 on 8.4: one byte", fake::hsm(8, 4),
       [](device_t *d) { return dev_cmd_bytes_66(d, 0x11, 0x22); }, {{0, {}}}, DEV_OK,
       {{DEV_CMD_BYTES_66, {0x11}, NO_ANSWER}}},
      {"bytes 66 on 8.5: two bytes", fake::hsm(8, 5),
       [](device_t *d) { return dev_cmd_bytes_66(d, 0x11, 0x22); }, {{0, {}}}, DEV_OK,
       {{DEV_CMD_BYTES_66, {0x11, 0x22}, NO_ANSWER}}},
      {"strings 88", fake::hsm(),
       [](device_t *d) {
         return dev_send_strings_88(d, 0xA1B2C3D4u, "second-string-of-32-characters!!",
                                    "first string, 31 characters...");
       },
       {{0, {}}}, DEV_OK,
       {{DEV_CMD_STRINGS_88,
         cat({{0xD4, 0xC3, 0xB2, 0xA1},
              bytes((const uint8_t *)"first string, 31 characters...",
                    (const uint8_t *)"first string, 31 characters..." + 30),
              bytes(2, 0),
              bytes((const uint8_t *)"second-string-of-32-characters!!",
                    (const uint8_t *)"second-string-of-32-characters!!" + 32)}),
         NO_ANSWER}}},
      {"strings 88, empty strings", fake::hsm(),
       [](device_t *d) { return dev_send_strings_88(d, 1, nullptr, ""); }, {{0, {}}}, DEV_OK,
       {{DEV_CMD_STRINGS_88, cat({{1, 0, 0, 0}, bytes(64, 0)}), NO_ANSWER}}},
      {"arg 8a", fake::hsm(), [](device_t *d) { return dev_send_arg_8a(d, 0x0A0B0C0Du); },
       {{0, {}}}, DEV_OK, {{DEV_CMD_ARG_8A, {0x0D, 0x0C, 0x0B, 0x0A}, NO_ANSWER}}},
      {"query a2", fake::hsm(), [](device_t *d) { return dev_query_a2(d, 0x01020304u, out); },
       {{0, pattern(16)}}, DEV_OK, {{DEV_CMD_QUERY_A2, {4, 3, 2, 1}, 16}}},
  };
  for (auto &c : cases) {
    fake::device f(c.cfg);
    f.script.assign(c.script.begin(), c.script.end());
    EXPECT_EQ(c.run(&f.dev), c.want) << c.what;
    if (!c.calls.empty() && c.calls[0].cmd == DEV_CMD_SET_CLOCK) {
      // The clock value is checked elsewhere; here only its place matters.
      ASSERT_FALSE(f.calls.empty()) << c.what;
      f.calls[0].in = le32(0);
    }
    fake::check_calls(f.calls, c.calls, c.what);
  }
}

TEST(UnusedCommands, ReadObjectFullSplitsHeaderAndData) {
  fake::device f(fake::hsm());
  const bytes reply = pattern(104 + 40, 0x21);
  f.answer_with({{0, reply}});
  uint8_t h[104], data[100];
  size_t n = sizeof data;
  ASSERT_EQ(dev_read_object_full(&f.dev, 1, h, data, &n), DEV_OK);
  EXPECT_EQ(bytes(h, h + 104), bytes(reply.begin(), reply.begin() + 104));
  ASSERT_EQ(n, 40u);
  EXPECT_EQ(bytes(data, data + 40), bytes(reply.begin() + 104, reply.end()));

  fake::device g(fake::hsm());
  g.answer_with({{0, pattern(7)}});
  uint8_t block[16];
  n = sizeof block;
  ASSERT_EQ(dev_read_block(&g.dev, 1, block, &n), DEV_OK);
  EXPECT_EQ(n, 7u);
}

TEST(UnusedCommands, Query86) {
  struct {
    const char *what;
    answer reply;
    uint32_t extra_cap;
    dev_status_t want;
    uint32_t want_extra;
  } cases[] = {
      {"32 + 10 into 20", {0, pattern(42)}, 20, DEV_OK, 10},
      {"128 into 20", {0, pattern(128)}, 20, DEV_OK, 20},
      {"exactly 32", {0, pattern(32)}, 20, DEV_OK, 0},
      {"31 bytes", {0, pattern(31)}, 20, DEV_ERR_BAD_RESPONSE, 20},
      {"device failure", {0x6A, pattern(64)}, 20, 0x6A, 20},
  };
  for (auto &c : cases) {
    fake::device f(fake::hsm());
    f.script.push_back(c.reply);
    uint8_t first[32] = {}, extra[40];
    memset(extra, 0xEE, sizeof extra);
    uint32_t extra_len = c.extra_cap;
    EXPECT_EQ(dev_query_86(&f.dev, 0x55667788u, first, extra, &extra_len), c.want) << c.what;
    EXPECT_EQ(extra_len, c.want_extra) << c.what;
    fake::check_calls(f.calls, {{DEV_CMD_QUERY_86, {0x88, 0x77, 0x66, 0x55}, 128}}, c.what);
    if (c.want == DEV_OK) {
      EXPECT_EQ(bytes(first, first + 32), pattern(32)) << c.what;
      EXPECT_EQ(bytes(extra, extra + extra_len), pattern(extra_len, 33)) << c.what;
      EXPECT_EQ(extra[extra_len], 0xEE) << c.what;
    }
  }
  fake::device f(fake::hsm());
  f.answer_with({{0, pattern(64)}});
  uint8_t first[32];
  EXPECT_EQ(dev_query_86(&f.dev, 1, first, nullptr, nullptr), DEV_OK) << "rest not wanted";
}

}  // namespace
