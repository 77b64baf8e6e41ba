/* Key containers: generation with its model rules and polling, public data
 * reads before and from firmware 8.5, the model 1000 firmware 1 length
 * quirk, private operations and their answer-length rules. */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "device/commands.h"
#include "fake_transport.h"

namespace {

using fake::answer;
using fake::bytes;
using fake::cat;
using fake::pattern;

bytes header_bytes(uint8_t type) {
  bytes h = pattern(104, 0x20);
  h[0] = type;
  return h;
}

/* Poll gaps are checked from below only: a sleep never ends early, so the
 * check cannot fail on a slow machine. */
#ifdef _WIN32
constexpr auto SLEEP_SLACK = std::chrono::milliseconds(16);  // timer tick
#else
constexpr auto SLEEP_SLACK = std::chrono::milliseconds(0);
#endif

TEST(KeyGeneration, ModelRules) {
  struct {
    uint32_t model;
    uint8_t fw_major;
    uint8_t type;
    bool allowed;
  } cases[] = {
      {1000, 7, 7, false}, {1000, 7, 8, false}, {1000, 7, 1, true},  {1000, 7, 3, true},
      {1000, 7, 11, true}, {1000, 9, 8, false}, {1000, 6, 1, true},  {1000, 6, 3, false},
      {1000, 6, 7, false}, {1000, 6, 11, false}, {1000, 1, 1, true}, {1000, 1, 0, false},
      {3000, 6, 7, true},  {3000, 1, 3, true},  {4000, 9, 8, true},  {2000, 6, 11, true},
  };
  for (auto &c : cases) {
    fake::device f(fake::token(c.fw_major, 0, c.model));
    f.dev.kind = DEV_KIND_HSM_PCSC;  // keeps the clock out of the count
    bytes h = header_bytes(c.type);
    if (c.allowed) f.answer_with({{0, {}}});
    dev_status_t st = dev_generate_key(&f.dev, 2, h.data(), nullptr, nullptr);
    std::string what = "model " + std::to_string(c.model) + " fw " + std::to_string(c.fw_major) +
                       " type " + std::to_string(c.type);
    EXPECT_EQ(st, c.allowed ? DEV_OK : DEV_ERR_UNSUPPORTED) << what;
    EXPECT_EQ(f.calls.size(), c.allowed ? 1u : 0u) << what;
  }
}

TEST(KeyGeneration, PendingOnlyPolledForRsa) {
  // EC and DSTU keys are made in one exchange: PENDING goes back as is.
  for (uint8_t type : {1, 3, 6, 11}) {
    fake::device f(fake::token(9));
    bytes h = header_bytes(type);
    f.answer_with({{DEV_ST_PENDING, {}}});
    uint8_t out[64];
    size_t n = sizeof out;
    EXPECT_EQ(dev_generate_key(&f.dev, 2, h.data(), out, &n), DEV_ST_PENDING) << (int)type;
    EXPECT_EQ(fake::hex(f.cmds()), "a0 42") << (int)type;
  }
}

TEST(KeyGeneration, RsaPollsEvery200msWhileBusy) {
  const bytes pub = pattern(270, 0x30);
  // Each poll costs 200 ms: two busy answers for one RSA form, none for
  // the other.
  struct {
    uint8_t type;
    size_t busy;
    const char *cmds;
  } cases[] = {{7, 2, "a0 42 52 52 52"}, {8, 0, "a0 42 52"}};
  for (auto &c : cases) {
    fake::device f(fake::token(9));
    bytes h = header_bytes(c.type);
    f.answer_with({{DEV_ST_PENDING, {}}});
    for (size_t i = 0; i < c.busy; i++) f.answer_with({{DEV_ST_BUSY, {}}});
    f.answer_with({{0, pub}});
    uint8_t out[300] = {};
    size_t n = sizeof out;
    ASSERT_EQ(dev_generate_key(&f.dev, 5, h.data(), out, &n), DEV_OK);
    EXPECT_EQ(fake::hex(f.cmds()), c.cmds);
    for (size_t i = 2; i < f.calls.size(); i++) {
      EXPECT_EQ(fake::hex(f.calls[i].in), "05");
      EXPECT_EQ(f.calls[i].cap, DEV_KEY_DATA_MAX);
      EXPECT_GE(f.calls[i].at - f.calls[i - 1].at,
                std::chrono::milliseconds(DEV_KEYGEN_POLL_MS) - SLEEP_SLACK)
          << "poll " << i - 1 << " came too early";
    }
    ASSERT_EQ(n, pub.size());
    EXPECT_EQ(bytes(out, out + n), pub);
  }
}

TEST(KeyGeneration, PollOutcomes) {
  const bytes pub = pattern(260, 0x30);
  const bytes rsa = header_bytes(7);
  struct {
    const char *what;
    std::vector<answer> polls;
    bool with_buffer;
    size_t cap;
    dev_status_t want;
    size_t want_len;
  } cases[] = {
      {"no answer buffer: final status", {{0, pub}}, false, 0, DEV_OK, 0},
      {"no answer buffer: final failure", {{0x6A, {}}}, false, 0, 0x6A, 0},
      {"poll failure returned", {{0x6A, {}}}, true, 300, 0x6A, 300},
      {"poll answering pending again", {{DEV_ST_PENDING, {}}}, true, 300, DEV_ST_PENDING, 300},
      {"buffer too small reports the length", {{0, pub}}, true, 100, DEV_ERR_BUFFER_SMALL, 260},
      {"exact fit", {{0, pub}}, true, 260, DEV_OK, 260},
      {"answer longer than the poll capacity", {{0, pattern(1057)}}, true, 2000,
       DEV_ERR_BAD_RESPONSE, 2000},
  };
  for (auto &c : cases) {
    fake::device f(fake::hsm());
    f.answer_with({{DEV_ST_PENDING, {}}});
    f.script.insert(f.script.end(), c.polls.begin(), c.polls.end());
    uint8_t out[2000] = {};
    size_t n = c.cap;
    dev_status_t st = c.with_buffer ? dev_generate_key(&f.dev, 1, rsa.data(), out, &n)
                                    : dev_generate_key(&f.dev, 1, rsa.data(), nullptr, nullptr);
    EXPECT_EQ(st, c.want) << c.what;
    if (c.with_buffer) {
      EXPECT_EQ(n, c.want_len) << c.what;
    }
    EXPECT_TRUE(f.script.empty()) << c.what;
    if (st == DEV_OK && c.with_buffer) {
      EXPECT_EQ(bytes(out, out + n), pub) << c.what;
    }
  }
}

/* Model 1000 firmware 1 says 136 where 132 bytes are valid; no other
 * model, firmware or length is touched. */
TEST(KeyData, Model1000Firmware1Adjustment) {
  struct {
    uint32_t model;
    uint8_t fw_major;
    size_t answer;
    size_t want;
  } cases[] = {
      {1000, 1, 136, 132}, {1000, 1, 135, 135}, {1000, 1, 137, 137}, {1000, 1, 65, 65},
      {1000, 2, 136, 136}, {1000, 7, 136, 136}, {3000, 1, 136, 136},
  };
  for (auto &c : cases) {
    std::string what = "model " + std::to_string(c.model) + " fw " + std::to_string(c.fw_major) +
                       " answer " + std::to_string(c.answer);
    bytes data = pattern(c.answer, 0x50);
    // Generation, immediate answer.
    {
      fake::device f(fake::token(c.fw_major, 0, c.model));
      bytes h = header_bytes(1);
      f.answer_with({{0, data}});
      uint8_t out[200];
      size_t n = sizeof out;
      EXPECT_EQ(dev_generate_key(&f.dev, 1, h.data(), out, &n), DEV_OK) << what;
      EXPECT_EQ(n, c.want) << what;
      EXPECT_EQ(bytes(out, out + n), bytes(data.begin(), data.begin() + c.want)) << what;
    }
    // Public data read (firmware before 8.5).
    {
      fake::device f(fake::token(c.fw_major, 0, c.model));
      f.answer_with({{0, header_bytes(1)}, {0, data}});
      uint8_t h[104], out[200];
      size_t n = sizeof out;
      EXPECT_EQ(dev_read_key_public(&f.dev, 1, h, out, &n), DEV_OK) << what;
      EXPECT_EQ(n, c.want) << what;
      EXPECT_EQ(bytes(out, out + n), bytes(data.begin(), data.begin() + c.want)) << what;
    }
  }
  // The adjusted length is the one judged against the caller's capacity.
  fake::device f(fake::token(1, 0, 1000));
  f.answer_with({{0, header_bytes(1)}, {0, pattern(136)}});
  uint8_t h[104], out[132];
  size_t n = sizeof out;
  EXPECT_EQ(dev_read_key_public(&f.dev, 1, h, out, &n), DEV_OK);
  EXPECT_EQ(n, 132u);
}

TEST(KeyData, ReadBeforeFirmware85) {
  const bytes pub = pattern(97, 0x60);
  struct {
    const char *what;
    uint8_t type;
    bool has_public;
  } cases[] = {
      {"EC", 1, true},          {"DSTU", 4, true},      {"RSA", 7, true},
      {"RSA CRT", 8, true},     {"generic secret", 0, false}, {"AES", 11, false},
      {"GOST 28147", 15, false}, {"data object", 0xFF, false}, {"type 9", 9, false},
  };
  for (fake::config cfg : {fake::token(8, 4), fake::token(7, 9), fake::hsm(8, 0)}) {
    for (auto &c : cases) {
      fake::device f(cfg);
      bytes hdr = header_bytes(c.type);
      f.answer_with({{0, hdr}});
      if (c.has_public) f.answer_with({{0, pub}});
      uint8_t h[104], out[200];
      size_t n = sizeof out;
      EXPECT_EQ(dev_read_key_public(&f.dev, 4, h, out, &n), DEV_OK) << c.what;
      EXPECT_EQ(bytes(h, h + 104), hdr) << c.what;
      if (c.has_public) {
        fake::check_calls(f.calls, {{DEV_CMD_READ_HEADER, {4}, 104}, {DEV_CMD_READ_KEY_DATA, {4}, 1056}},
                          c.what);
        EXPECT_EQ(bytes(out, out + n), pub) << c.what;
      } else {
        fake::check_calls(f.calls, {{DEV_CMD_READ_HEADER, {4}, 104}}, c.what);
        EXPECT_EQ(n, 0u) << c.what;
      }
    }
  }
}

TEST(KeyData, ReadFromFirmware85) {
  const bytes hdr = header_bytes(1);
  struct {
    const char *what;
    answer reply;
    size_t cap;
    dev_status_t want;
    size_t want_len;
  } cases[] = {
      {"header and public data", {0, cat({hdr, pattern(65, 0x70)})}, 200, DEV_OK, 65},
      {"header only", {0, hdr}, 200, DEV_OK, 0},
      {"103 bytes", {0, pattern(103)}, 200, DEV_ERR_BAD_RESPONSE, 200},
      {"empty", {0, {}}, 200, DEV_ERR_BAD_RESPONSE, 200},
      {"buffer small reports the length", {0, cat({hdr, pattern(65, 0x70)})}, 64,
       DEV_ERR_BUFFER_SMALL, 65},
      {"largest answer", {0, cat({hdr, pattern(1176, 0x70)})}, 1176, DEV_OK, 1176},
      {"above the 1280 capacity", {0, pattern(1281)}, 2000, DEV_ERR_BAD_RESPONSE, 2000},
      {"device failure", {0x6A, {}}, 200, 0x6A, 200},
  };
  for (fake::config cfg : {fake::token(8, 5), fake::token(9), fake::hsm(10)}) {
    for (auto &c : cases) {
      fake::device f(cfg);
      f.script.push_back(c.reply);
      uint8_t h[104] = {}, out[2000] = {};
      size_t n = c.cap;
      EXPECT_EQ(dev_read_key_public(&f.dev, 6, h, out, &n), c.want) << c.what;
      EXPECT_EQ(n, c.want_len) << c.what;
      fake::check_calls(f.calls, {{DEV_CMD_READ_KEY, {6}, 1280}}, c.what);
      if (c.want == DEV_OK) {
        EXPECT_EQ(bytes(h, h + 104), hdr) << c.what;
        EXPECT_EQ(bytes(out, out + n), bytes(c.reply.data.begin() + 104, c.reply.data.end()))
            << c.what;
      }
    }
  }
}

TEST(KeyData, LengthOnlyQuery) {
  for (fake::config cfg : {fake::token(8, 4), fake::token(9)}) {
    fake::device f(cfg);
    if (dev_fw_8_5(&f.dev)) {
      f.answer_with({{0, cat({header_bytes(1), pattern(65)})}});
    } else {
      f.answer_with({{0, header_bytes(1)}, {0, pattern(65)}});
    }
    uint8_t h[104];
    size_t n = 0;
    EXPECT_EQ(dev_read_key_public(&f.dev, 1, h, nullptr, &n), DEV_ERR_BUFFER_SMALL);
    EXPECT_EQ(n, 65u);
  }
}

TEST(KeyData, ReadBeforeFirmware85Failures) {
  struct {
    const char *what;
    std::vector<answer> script;
    size_t cap;
    dev_status_t want;
    size_t want_len;
  } cases[] = {
      {"header refused", {{0x6A, {}}}, 200, 0x6A, 200},
      {"short header", {{0, pattern(100)}}, 200, DEV_ERR_BAD_RESPONSE, 200},
      {"key data refused", {{0, header_bytes(1)}, {0x6B, {}}}, 200, 0x6B, 200},
      {"buffer small", {{0, header_bytes(7)}, {0, pattern(256)}}, 255, DEV_ERR_BUFFER_SMALL, 256},
  };
  for (auto &c : cases) {
    fake::device f(fake::token(8, 4));
    f.script.assign(c.script.begin(), c.script.end());
    uint8_t h[104], out[256];
    size_t n = c.cap;
    EXPECT_EQ(dev_read_key_public(&f.dev, 1, h, out, &n), c.want) << c.what;
    EXPECT_EQ(n, c.want_len) << c.what;
    EXPECT_TRUE(f.script.empty()) << c.what;
  }
}

/* An answer of the wrong length is never a success: the caller would take
 * stale buffer bytes for a signature, a shared secret or random data. */
TEST(AnswerLength, ExactAnswersRequired) {
  static uint8_t out[600];
  struct {
    const char *what;
    std::function<dev_status_t(device_t *)> run;
    size_t expected;
  } cases[] = {
      {"checked private op 256",
       [](device_t *d) {
         static const bytes in = pattern(256);
         return dev_private_op_checked(d, 1, in.data(), out, 256);
       },
       256},
      {"random 32",
       [](device_t *d) {
         size_t n = 32;
         return dev_get_random(d, out, &n);
       },
       32},
      {"attestation", [](device_t *d) { return dev_read_key_attestation(d, 1, out); }, 64},
      {"header", [](device_t *d) { return dev_read_header(d, 1, out); }, 104},
      {"query a2", [](device_t *d) { return dev_query_a2(d, 1, out); }, 16},
  };
  for (auto &c : cases) {
    for (size_t got : {(size_t)0, c.expected - 1, c.expected}) {
      fake::device f(fake::hsm());
      f.answer_with({{0, pattern(got, 0x90)}});
      memset(out, 0xEE, sizeof out);
      dev_status_t st = c.run(&f.dev);
      std::string what = std::string(c.what) + ", answer of " + std::to_string(got);
      if (got == c.expected) {
        EXPECT_EQ(st, DEV_OK) << what;
        EXPECT_EQ(bytes(out, out + got), pattern(got, 0x90)) << what;
      } else {
        EXPECT_EQ(st, DEV_ERR_BAD_RESPONSE) << what;
      }
    }
  }
}

TEST(AnswerLength, RandomZeroSendsNothing) {
  fake::device f(fake::hsm());
  uint8_t out[1];
  size_t n = 0;
  EXPECT_EQ(dev_get_random(&f.dev, out, &n), DEV_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(f.calls.empty());
}

TEST(AnswerLength, PassThroughBuildersReportTheLength) {
  // ECDH and the plain private operation leave the length to the caller.
  fake::device f(fake::hsm());
  f.answer_with({{0, pattern(48)}, {0, pattern(20)}});
  uint8_t out[128];
  size_t n = sizeof out;
  const bytes peer = pattern(97);
  EXPECT_EQ(dev_ecdh(&f.dev, 1, 0, peer.data(), peer.size(), out, &n), DEV_OK);
  EXPECT_EQ(n, 48u);
  n = sizeof out;
  EXPECT_EQ(dev_private_op(&f.dev, 1, peer.data(), 32, out, &n), DEV_OK);
  EXPECT_EQ(n, 20u);
  EXPECT_EQ(bytes(out, out + 20), pattern(20));
}

}  // namespace
