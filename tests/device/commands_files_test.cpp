/* The file directory on extended and short frames, free memory, and the
 * file read and write rules. */
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "device/commands.h"
#include "fake_transport.h"

namespace {

using fake::answer;
using fake::bytes;
using fake::cat;
using fake::le32;
using fake::pattern;

constexpr uint32_t STALE = 0xDEADBEEFu;

void fill_stale(device_t *d) {
  for (auto &w : d->directory) w = STALE;
}

/* Words are given as bytes: an aggregate holding two vectors trips a
 * false maybe-uninitialized warning of the mingw-w64 compiler. */
struct directory_case {
  const char *what;
  uint8_t capacity;
  dev_status_t status;
  dev_status_t want;
  size_t asked;
  uint32_t want_count;
  uint32_t want_first;  /* want_count words ... */
  uint32_t want_step;   /* ... each this much above the previous */
  bytes reply;
};

TEST(Directory, ExtendedFrames) {
  const std::vector<directory_case> cases = {
      {"three files", 3, 0, DEV_OK, 12, 3, 0x0010000Fu, 0x100,
       cat({le32(0x0010000Fu), le32(0x0010010Fu), le32(0x0010020Fu)})},
      {"fewer words lower the count", 5, 0, DEV_OK, 20, 2, 0x07F80083u, 0x100,
       cat({le32(0x07F80083u), le32(0x07F80183u)})},
      {"a partial word is not a word", 5, 0, DEV_OK, 20, 1, 0x0000000Fu, 0,
       cat({le32(0x0000000Fu), {0x0F, 0x01}})},
      {"no answer: no files", 4, 0, DEV_OK, 16, 0, 0, 0, {}},
      {"capacity above 64 is capped", 70, 0, DEV_OK, 256, 64, 0xFFFFFFFFu, 0, bytes(256, 0xFF)},
      {"capacity 0", 0, 0, DEV_OK, 0, 0, 0, 0, {}},
  };
  for (fake::config cfg : {fake::token(9), fake::hsm()}) {
    for (auto &c : cases) {
      cfg.file_capacity = c.capacity;
      fake::device f(cfg);
      fill_stale(&f.dev);
      f.script.push_back({c.status, c.reply});
      EXPECT_EQ(dev_read_directory(&f.dev), c.want) << c.what;
      fake::check_calls(f.calls, {{DEV_CMD_GET_DIRECTORY, {}, c.asked}}, c.what);
      EXPECT_EQ(f.dev.file_count, c.want_count) << c.what;
      for (uint32_t i = 0; i < c.want_count; i++) {
        EXPECT_EQ(f.dev.directory[i], c.want_first + i * c.want_step) << c.what << ", word " << i;
      }
      // Words past the files read are left alone.
      if (c.want_count < DEV_MAX_FILES) {
        EXPECT_EQ(f.dev.directory[c.want_count], STALE) << c.what;
      }
    }
  }
}

TEST(Directory, ExtendedFailureKeepsTheWords) {
  fake::config cfg = fake::hsm();
  cfg.file_capacity = 6;
  fake::device f(cfg);
  fill_stale(&f.dev);
  f.dev.file_count = 40;
  f.answer_with({{0x6A, bytes(24, 0)}});
  EXPECT_EQ(dev_read_directory(&f.dev), 0x6Au);
  fake::check_calls(f.calls, {{DEV_CMD_GET_DIRECTORY, {}, 24}}, "failure");
  EXPECT_EQ(f.dev.file_count, 6u) << "the count is set before the command";
  for (uint32_t i = 0; i < DEV_MAX_FILES; i++) EXPECT_EQ(f.dev.directory[i], STALE) << i;
}

TEST(Directory, ShortFramesWithoutUserLogin) {
  for (dev_frame_variant_t variant : {DEV_FRAME_SHORT, DEV_FRAME_SHORT_LE}) {
    for (dev_login_state_t login : {DEV_LOGIN_NONE, DEV_LOGIN_SO, DEV_LOGIN_USER_RO}) {
      for (uint8_t capacity : {0, 3, 8, 12}) {
        fake::config cfg = fake::token(6);
        cfg.variant = variant;
        cfg.login = login;
        cfg.file_capacity = capacity;
        fake::device f(cfg);
        fill_stale(&f.dev);
        std::string what = "variant " + std::to_string(variant) + " login " +
                           std::to_string(login) + " capacity " + std::to_string(capacity);
        EXPECT_EQ(dev_read_directory(&f.dev), DEV_OK) << what;
        EXPECT_TRUE(f.calls.empty()) << what;
        uint32_t n = capacity < 8 ? capacity : 8;
        EXPECT_EQ(f.dev.file_count, n) << what;
        for (uint32_t i = 0; i < n; i++) EXPECT_EQ(f.dev.directory[i], 0xFFFFFFFFu) << what;
        EXPECT_EQ(f.dev.directory[n], STALE) << what;
        // Every file reads as free.
        EXPECT_EQ(dev_free_memory(&f.dev), n == 0 ? 0u : n * 2040 - 104) << what;
      }
    }
  }
}

TEST(Directory, ShortFramesUserLoginProbesHeaders) {
  for (dev_frame_variant_t variant : {DEV_FRAME_SHORT, DEV_FRAME_SHORT_LE}) {
    fake::config cfg = fake::token(6);
    cfg.variant = variant;
    cfg.login = DEV_LOGIN_USER;
    cfg.file_capacity = 12;
    fake::device f(cfg);
    fill_stale(&f.dev);
    // Files 0, 3 and 7 hold keys; the others are refused.
    const bool used[8] = {true, false, false, true, false, false, false, true};
    for (int i = 0; i < 8; i++) {
      f.answer_with({{used[i] ? DEV_OK : (dev_status_t)0x6A, used[i] ? pattern(104) : bytes()}});
    }
    EXPECT_EQ(dev_read_directory(&f.dev), DEV_OK);
    ASSERT_EQ(f.calls.size(), 8u);
    for (uint8_t i = 0; i < 8; i++) {
      EXPECT_EQ(f.calls[i].cmd, DEV_CMD_READ_HEADER);
      EXPECT_EQ(fake::hex(f.calls[i].in), fake::hex({i}));
      EXPECT_EQ(f.calls[i].cap, 104u);
      EXPECT_EQ(f.dev.directory[i], used[i] ? 0xFFFFFF33u : 0xFFFFFFFFu) << "file " << (int)i;
    }
    EXPECT_EQ(f.dev.file_count, 8u);
    EXPECT_EQ(dir_type(f.dev.directory[0]), 0x33);
    EXPECT_EQ(dir_chain_id(f.dev.directory[0]), 0xFF);
    EXPECT_EQ(f.dev.directory[8], STALE);
    EXPECT_EQ(dev_free_memory(&f.dev), 5u * 2040 - 104);
  }
}

// What one probe's answer makes of its file (file 2 of 4): only the
// device's own refusal reads as free; a busy file is probed again; an
// answer of the wrong length or a failed exchange ends the read, and no
// later file is probed (one of them read as free might hold a key).
TEST(Directory, ShortFrameProbeOutcomes) {
  const struct {
    const char *what;
    std::vector<fake::answer> answers;  // to the probe of file 2
    dev_status_t result;
    uint32_t word;  // file 2's word when the read succeeds
  } cases[] = {
      {"a whole header", {{DEV_OK, pattern(104)}}, DEV_OK, 0xFFFFFF33u},
      {"refused", {{0x8A, {}}}, DEV_OK, 0xFFFFFFFFu},
      {"busy, then a whole header", {{DEV_ST_BUSY, {}}, {DEV_ST_BUSY, {}}, {DEV_OK, pattern(104)}}, DEV_OK,
       0xFFFFFF33u},
      {"busy, then refused", {{DEV_ST_BUSY, {}}, {0x8A, {}}}, DEV_OK, 0xFFFFFFFFu},
      {"a header cut short", {{DEV_OK, pattern(50)}}, DEV_ERR_BAD_RESPONSE, 0},
      {"a header too long", {{DEV_OK, pattern(112)}}, DEV_ERR_BAD_RESPONSE, 0},
      {"a bad MAC", {{DEV_ERR_MAC, {}}}, DEV_ERR_MAC, 0},
      {"a lost answer", {{DEV_ERR_EXCHANGE, {}}}, DEV_ERR_EXCHANGE, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fake::config cfg = fake::token(7);
    cfg.variant = DEV_FRAME_SHORT;
    cfg.file_capacity = 4;
    fake::device f(cfg);
    f.answer_with({{0x8A, {}}, {DEV_OK, pattern(104)}});
    f.script.insert(f.script.end(), c.answers.begin(), c.answers.end());
    f.answer_with({{0x8A, {}}});
    EXPECT_EQ(c.result, dev_read_directory(&f.dev));
    const size_t probes = 2 + c.answers.size() + (c.result == DEV_OK ? 1 : 0);
    ASSERT_EQ(probes, f.calls.size());
    for (size_t i = 2; i < 2 + c.answers.size(); i++) EXPECT_EQ(fake::hex({2}), fake::hex(f.calls[i].in));
    if (c.result == DEV_OK) {
      EXPECT_EQ((std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFFFF33u, c.word, 0xFFFFFFFFu}),
                std::vector<uint32_t>(f.dev.directory, f.dev.directory + 4));
    }
  }
}

TEST(Directory, FreeMemoryFromWords) {
  struct {
    const char *what;
    std::vector<uint32_t> words;
    uint32_t want;
  } cases[] = {
      {"two free files", {0x07F80083u, 0xFFFFFFFFu, 0x0010023Cu, 0x0000004Fu}, 3976},
      {"none free", {0x07F80083u, 0x0010023Cu}, 0},
      {"one free", {0x0000000Fu}, 1936},
      {"no files", {}, 0},
  };
  for (auto &c : cases) {
    fake::config cfg = fake::hsm();
    cfg.file_capacity = (uint8_t)c.words.size();
    fake::device f(cfg);
    bytes reply;
    for (uint32_t w : c.words) reply = cat({reply, le32(w)});
    // A free word beyond the files read must not count.
    f.dev.directory[c.words.size()] = 0xFFFFFFFFu;
    f.answer_with({{0, reply}});
    ASSERT_EQ(dev_read_directory(&f.dev), DEV_OK) << c.what;
    EXPECT_EQ(dev_free_memory(&f.dev), c.want) << c.what;
  }
}

TEST(Files, ReadFileLengthChecks) {
  struct {
    const char *what;
    answer reply;
    dev_status_t want;
    uint32_t want_word;
    size_t copied;
  } cases[] = {
      {"empty answer", {0, {}}, DEV_ERR_BAD_RESPONSE, 0, 0},
      {"three bytes", {0, {0x83, 0, 0}}, DEV_ERR_BAD_RESPONSE, 0, 0},
      {"word only, length 0", {0, le32(0x00000183u)}, DEV_OK, 0x00000183u, 0},
      {"one data byte short", {0, cat({le32(0x000A0183u), pattern(9)})}, DEV_ERR_BAD_RESPONSE, 0,
       0},
      {"exact", {0, cat({le32(0x000A0183u), pattern(10)})}, DEV_OK, 0x000A0183u, 10},
      {"longer than the word says", {0, cat({le32(0x000A0183u), pattern(12)})}, DEV_OK,
       0x000A0183u, 10},
      {"full file", {0, cat({le32(0x07F801CCu), pattern(2040)})}, DEV_OK, 0x07F801CCu, 2040},
      {"word says more than a file", {0, cat({le32(0x07F901CCu), pattern(2040)})},
       DEV_ERR_BAD_RESPONSE, 0, 0},
      {"device failure", {0x6A, cat({le32(0x000A0183u), pattern(10)})}, 0x6A, 0, 0},
  };
  for (auto &c : cases) {
    fake::device f(fake::hsm());
    f.script.push_back(c.reply);
    uint32_t word = 0;
    uint8_t data[2100];
    memset(data, 0xEE, sizeof data);
    EXPECT_EQ(dev_read_file(&f.dev, 1, &word, data), c.want) << c.what;
    EXPECT_EQ(word, c.want_word) << c.what;
    EXPECT_EQ(bytes(data, data + c.copied), pattern(c.copied)) << c.what;
    EXPECT_EQ(data[c.copied], 0xEE) << c.what << ": copied past the word's length";
  }
}

TEST(Files, WriteFileWordRule) {
  struct {
    uint32_t word;
    bool sent;
  } cases[] = {
      {0x00040083u, true},  {0x0004008Cu, true},  {0x000400C3u, true},  {0x000400CCu, true},
      {0x00040003u, true},  {0x0004000Cu, true},  {0x00040043u, true},  {0x0004FE83u, true},
      {0x07F80083u, true},  {0x0004000Fu, false}, {0x0004008Fu, false}, {0x00040033u, false},
      {0x0004003Cu, false}, {0x00040013u, false}, {0x000400A3u, false}, {0x00040000u, false},
      {0x00040001u, false}, {0x0004FF83u, false}, {0x07F90083u, false}, {0xFFFF0083u, false},
  };
  const bytes data = pattern(2040);
  for (auto &c : cases) {
    fake::device f(fake::hsm());
    if (c.sent) f.answer_with({{0, {}}});
    char what[32];
    snprintf(what, sizeof what, "word %08x", c.word);
    EXPECT_EQ(dev_write_file(&f.dev, 2, c.word, data.data()), c.sent ? DEV_OK : DEV_ERR_ARGUMENT)
        << what;
    ASSERT_EQ(f.calls.size(), c.sent ? 1u : 0u) << what;
    if (c.sent) {
      EXPECT_EQ(f.calls[0].in.size(), 5u + dir_length(c.word)) << what;
    }
  }
}

TEST(Files, ReadHeaderClearsOnFailure) {
  fake::device f(fake::hsm());
  f.answer_with({{0, pattern(50)}, {0x6A, pattern(104)}});
  uint8_t h[104];
  memset(h, 0xEE, sizeof h);
  EXPECT_EQ(dev_read_header(&f.dev, 1, h), DEV_ERR_BAD_RESPONSE);
  EXPECT_EQ(bytes(h, h + 104), bytes(104, 0));
  memset(h, 0xEE, sizeof h);
  EXPECT_EQ(dev_read_header(&f.dev, 1, h), 0x6Au);
  EXPECT_EQ(bytes(h, h + 104), bytes(104, 0));
}

}  // namespace
