/* Device information and label reads (shared with the constructors), PIN
 * unblock and the confirmation state. */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "device/commands.h"
#include "fake_transport.h"

namespace {

using fake::answer;
using fake::bytes;
using fake::pattern;

#ifdef _WIN32
constexpr auto SLEEP_SLACK = std::chrono::milliseconds(16);  // timer tick
#else
constexpr auto SLEEP_SLACK = std::chrono::milliseconds(0);
#endif

std::string label_of(const device_t &d) { return std::string(d.label, sizeof d.label); }

TEST(DeviceInfo, BusyIsRepeatedEvery100ms) {
  fake::device f(fake::token(8, 4));
  const bytes info = fake::info_answer(0x11223344u, 4000, 9, 40, 10, 2);
  f.answer_with({{DEV_ST_BUSY, {}}, {DEV_ST_BUSY, {}}, {0, info}});
  ASSERT_EQ(dev_read_info(&f.dev), DEV_OK);
  fake::check_calls(f.calls,
                    {{DEV_CMD_GET_INFO, {}, 32}, {DEV_CMD_GET_INFO, {}, 32}, {DEV_CMD_GET_INFO, {}, 32}},
                    "busy twice");
  for (size_t i = 1; i < f.calls.size(); i++) {
    EXPECT_GE(f.calls[i].at - f.calls[i - 1].at,
              std::chrono::milliseconds(DEV_BUSY_RETRY_MS) - SLEEP_SLACK);
  }
  EXPECT_EQ(f.dev.info.serial, 0x11223344u);
  EXPECT_EQ(f.dev.info.model, 4000u);
  EXPECT_EQ(f.dev.info.fw_major, 9);
  EXPECT_EQ(f.dev.info.file_capacity, 40);
  EXPECT_EQ(f.dev.info.pin_retry_limit, 10);
  EXPECT_EQ(f.dev.info.pin_failures, 2);
}

TEST(DeviceInfo, OnlyACompleteAnswerReplacesTheRecord) {
  struct {
    const char *what;
    answer reply;
    dev_status_t want;
  } cases[] = {
      {"31 bytes", {0, pattern(31)}, DEV_ERR_BAD_RESPONSE},
      {"empty", {0, {}}, DEV_ERR_BAD_RESPONSE},
      {"33 bytes", {0, pattern(33)}, DEV_ERR_BAD_RESPONSE},
      {"device failure", {0x6A, pattern(32)}, 0x6A},
      {"pending is not busy", {DEV_ST_PENDING, {}}, DEV_ST_PENDING},
  };
  for (auto &c : cases) {
    fake::device f(fake::token(8, 4));
    device_info_t before = f.dev.info;
    f.script.push_back(c.reply);
    EXPECT_EQ(dev_read_info(&f.dev), c.want) << c.what;
    EXPECT_EQ(memcmp(&before, &f.dev.info, sizeof before), 0) << c.what;
    EXPECT_EQ(f.calls.size(), 1u) << c.what;
  }
}

// The PIN counter of an HSM is a partition's: before a user login names
// it on the channel, partitions 1 to 3 name themselves in the request, and
// a named request that fails is asked again plainly. The device's own
// refusal followed by a plain answer is remembered: the next request is
// plain at once. A lost or unreadable answer is no refusal: the next
// request names the partition again.
TEST(DeviceInfo, HsmPartitionsAreAskedByName) {
  const bytes info = fake::info_answer(0x0BADCAFEu, 9000, 9, 12, 5, 4);
  const bytes named = {2, 0, 0, 0};
  struct {
    const char *what;
    std::vector<answer> script;
    dev_status_t want;
    std::vector<fake::expect> calls;
    bool replaced;
    bool remembered;
  } cases[] = {
      {"named form answered", {{0, info}}, DEV_OK, {{DEV_CMD_GET_INFO, named, 32}}, true, false},
      {"busy, then answered", {{DEV_ST_BUSY, {}}, {0, info}}, DEV_OK,
       {{DEV_CMD_GET_INFO, named, 32}, {DEV_CMD_GET_INFO, named, 32}}, true, false},
      {"named form refused", {{0x82, {}}, {0, info}}, DEV_OK,
       {{DEV_CMD_GET_INFO, named, 32}, {DEV_CMD_GET_INFO, {}, 32}}, true, true},
      {"both refused", {{0x82, {}}, {0x6A, {}}}, 0x6A,
       {{DEV_CMD_GET_INFO, named, 32}, {DEV_CMD_GET_INFO, {}, 32}}, false, false},
      {"refused with a bare status word", {{DEV_ERR_STATUS_WORD, {}}, {0, info}}, DEV_OK,
       {{DEV_CMD_GET_INFO, named, 32}, {DEV_CMD_GET_INFO, {}, 32}}, true, true},
      {"lost, then answered plainly", {{DEV_ERR_EXCHANGE, {}}, {0, info}}, DEV_OK,
       {{DEV_CMD_GET_INFO, named, 32}, {DEV_CMD_GET_INFO, {}, 32}}, true, false},
      {"MAC mismatch, then answered plainly", {{DEV_ERR_MAC, {}}, {0, info}}, DEV_OK,
       {{DEV_CMD_GET_INFO, named, 32}, {DEV_CMD_GET_INFO, {}, 32}}, true, false},
      {"lost both times", {{DEV_ERR_EXCHANGE, {}}, {DEV_ERR_EXCHANGE, {}}}, DEV_ERR_EXCHANGE,
       {{DEV_CMD_GET_INFO, named, 32}, {DEV_CMD_GET_INFO, {}, 32}}, false, false},
      {"answer of the wrong size", {{0, pattern(31)}}, DEV_ERR_BAD_RESPONSE,
       {{DEV_CMD_GET_INFO, named, 32}}, false, false},
  };
  for (auto &c : cases) {
    fake::config cfg = fake::hsm(9);
    cfg.login = DEV_LOGIN_NONE;
    fake::device f(cfg);
    f.dev.partition = 2;
    device_info_t before = f.dev.info;
    f.script.assign(c.script.begin(), c.script.end());
    EXPECT_EQ(dev_read_info(&f.dev), c.want) << c.what;
    fake::check_calls(f.calls, c.calls, c.what);
    if (c.replaced) {
      EXPECT_EQ(f.dev.info.serial, 0x0BADCAFEu) << c.what;
      EXPECT_EQ(f.dev.info.pin_failures, 4) << c.what;
    } else {
      EXPECT_EQ(memcmp(&before, &f.dev.info, sizeof before), 0) << c.what;
    }
    f.calls.clear();
    f.script = {{0, info}};
    EXPECT_EQ(dev_read_info(&f.dev), DEV_OK) << c.what;
    fake::check_calls(f.calls, {{DEV_CMD_GET_INFO, c.remembered ? bytes{} : named, 32}},
                      std::string(c.what) + ", next request");
  }
}

// Where the plain request reports the record's own partition, it is the
// only one sent: partition 0, tokens, and a partition whose user login
// holds the channel. A security officer's login names no partition.
TEST(DeviceInfo, PlainRequestWhereTheChannelKnowsThePartition) {
  const bytes info = fake::info_answer(0x0BADCAFEu, 9000, 9, 12, 5, 4);
  struct {
    const char *what;
    fake::config cfg;
    uint32_t partition;
    dev_login_state_t login;
    bytes payload;
  } cases[] = {
      {"token", fake::token(9), 0, DEV_LOGIN_NONE, {}},
      {"partition 0", fake::hsm(9), 0, DEV_LOGIN_NONE, {}},
      {"partition 3, user", fake::hsm(9), 3, DEV_LOGIN_USER, {}},
      {"partition 3, read-only user", fake::hsm(9), 3, DEV_LOGIN_USER_RO, {}},
      {"partition 3, security officer", fake::hsm(9), 3, DEV_LOGIN_SO, {3, 0, 0, 0}},
      {"partition 1, nobody", fake::hsm(9), 1, DEV_LOGIN_NONE, {1, 0, 0, 0}},
  };
  for (auto &c : cases) {
    c.cfg.login = c.login;
    fake::device f(c.cfg);
    f.dev.partition = c.partition;
    f.script = {{0, info}};
    EXPECT_EQ(dev_read_info(&f.dev), DEV_OK) << c.what;
    fake::check_calls(f.own_calls(), {{DEV_CMD_GET_INFO, c.payload, 32}}, c.what);
  }
}

TEST(DeviceInfo, Label) {
  struct {
    const char *what;
    fake::config cfg;
    std::vector<answer> script;
    std::string want;
  } cases[] = {
      {"fw 8.5 reads it", fake::hsm(8, 5), {{0, bytes(32, 'L')}}, std::string(32, 'L')},
      {"fw 9.0 reads it", fake::token(9), {{0, bytes(32, 'M')}}, std::string(32, 'M')},
      {"short answer over spaces", fake::hsm(8, 5), {{0, {'a', 'b', 'c'}}},
       "abc" + std::string(29, ' ')},
      {"refused: spaces", fake::hsm(8, 5), {{0x6A, bytes(32, 'X')}}, std::string(32, ' ')},
      {"too long: spaces", fake::hsm(8, 5), {{0, bytes(33, 'X')}}, std::string(32, ' ')},
      {"fw 8.4 has none", fake::hsm(8, 4), {}, std::string(32, ' ')},
      {"fw 7.9 has none", fake::token(7, 9), {}, std::string(32, ' ')},
  };
  for (auto &c : cases) {
    fake::device f(c.cfg);
    memset(f.dev.label, 'Z', sizeof f.dev.label);
    f.script.assign(c.script.begin(), c.script.end());
    dev_read_label(&f.dev);
    EXPECT_EQ(label_of(f.dev), c.want) << c.what;
    std::vector<fake::expect> want;
    if (!c.script.empty()) want.push_back({DEV_CMD_GET_LABEL, {}, 32});
    fake::check_calls(f.calls, want, c.what);
  }
}

TEST(DeviceInfo, LabelFollowsTheFreshFirmware) {
  // The device reports new firmware: the label rule is judged on it.
  struct {
    const char *what;
    uint8_t old_major, new_major;
    uint32_t minor;
    bool label;
  } cases[] = {
      {"8.4 updated to 9", 8, 9, 4, true},
      {"9 reported as 8.4", 9, 8, 4, false},
      {"8.5 stays", 8, 8, 5, true},
  };
  for (auto &c : cases) {
    fake::device f(fake::token(c.old_major, c.minor));
    f.answer_with({{0, fake::info_answer(1, 3000, c.new_major, 64)}});
    if (c.label) f.answer_with({{0, bytes(32, 'N')}});
    memset(f.dev.label, 'Z', sizeof f.dev.label);
    EXPECT_EQ(dev_read_info_and_label(&f.dev), DEV_OK) << c.what;
    EXPECT_EQ(f.dev.info.fw_major, c.new_major) << c.what;
    EXPECT_EQ(label_of(f.dev), std::string(32, c.label ? 'N' : ' ')) << c.what;
    EXPECT_TRUE(f.script.empty()) << c.what;
  }
  // A failed information read leaves the label alone.
  fake::device f(fake::token(9));
  memset(f.dev.label, 'Z', sizeof f.dev.label);
  f.answer_with({{0x6A, {}}});
  EXPECT_EQ(dev_read_info_and_label(&f.dev), 0x6Au);
  EXPECT_EQ(label_of(f.dev), std::string(32, 'Z'));
}

TEST(UnblockPin, Sequence) {
  const bytes info9 = fake::info_answer(7, 3000, 9, 64, 10, 0);
  const bytes info84 = fake::info_answer(7, 3000, 8, 64, 10, 0);
  struct {
    const char *what;
    fake::config cfg;
    std::vector<answer> script;
    dev_status_t want;
    const char *cmds;
    std::string label;
  } cases[] = {
      {"token fw 9", fake::token(9), {{0, {}}, {0, info9}, {0, bytes(32, 'T')}}, DEV_OK,
       "a0 68 10 08", std::string(32, 'T')},
      {"busy information read", fake::token(9),
       {{0, {}}, {DEV_ST_BUSY, {}}, {0, info9}, {0, bytes(32, 'T')}}, DEV_OK, "a0 68 10 10 08",
       std::string(32, 'T')},
      {"unblock refused: nothing more", fake::token(9), {{DEV_ST_PIN_LOCKED, {}}},
       DEV_ST_PIN_LOCKED, "a0 68", std::string(32, 'Z')},
      {"information refused", fake::token(9), {{0, {}}, {0x6A, {}}}, 0x6A, "a0 68 10",
       std::string(32, 'Z')},
      {"label refused is no failure", fake::token(9), {{0, {}}, {0, info9}, {0x6A, {}}}, DEV_OK,
       "a0 68 10 08", std::string(32, ' ')},
      {"fw 8.4: no label", fake::token(8, 4), {{0, {}}, {0, info84}}, DEV_OK, "a0 68 10",
       std::string(32, ' ')},
      {"HSM: no clock", fake::hsm(9), {{0, {}}, {0, info9}, {0, bytes(32, 'H')}}, DEV_OK,
       "68 10 08", std::string(32, 'H')},
      {"still locked afterwards", fake::token(9),
       {{0, {}}, {0, fake::info_answer(7, 3000, 9, 64, 10, 10)}, {0, bytes(32, 'T')}},
       DEV_ST_PIN_LOCKED, "a0 68 10 08", std::string(32, 'T')},
      {"HSM still locked afterwards", fake::hsm(9),
       {{0, {}}, {0, fake::info_answer(7, 9000, 9, 12, 3, 3)}, {0, bytes(32, 'H')}},
       DEV_ST_PIN_LOCKED, "68 10 08", std::string(32, 'H')},
      {"no count kept: never locked", fake::token(9),
       {{0, {}}, {0, fake::info_answer(7, 3000, 9, 64, 255, 255)}, {0, bytes(32, 'T')}},
       DEV_OK, "a0 68 10 08", std::string(32, 'T')},
  };
  for (auto &c : cases) {
    fake::device f(c.cfg);
    f.dev.partition = c.cfg.kind == DEV_KIND_TOKEN ? 0 : 3;
    memset(f.dev.label, 'Z', sizeof f.dev.label);
    f.script.assign(c.script.begin(), c.script.end());
    EXPECT_EQ(dev_unblock_pin(&f.dev), c.want) << c.what;
    EXPECT_EQ(fake::hex(f.cmds()), c.cmds) << c.what;
    EXPECT_EQ(label_of(f.dev), c.label) << c.what;
    auto own = f.own_calls();
    ASSERT_FALSE(own.empty()) << c.what;
    // An HSM names the slot's partition; a token has only one PIN.
    bytes arg = c.cfg.kind == DEV_KIND_TOKEN ? bytes{} : bytes{3, 0, 0, 0};
    EXPECT_EQ(fake::hex(own[0].in), fake::hex(arg)) << c.what;
    EXPECT_EQ(own[0].cap, fake::NO_ANSWER) << c.what;
  }
}

TEST(ConfirmState, ModelsAndAnswer) {
  struct {
    const char *what;
    uint32_t model;
    answer reply;
    dev_status_t want;
  } cases[] = {
      {"model 3000", 3000, {0, {2, 1, 2, 3, 4, 5, 6}}, DEV_OK},
      {"model 4000", 4000, {0, {1, 9, 9, 9, 9, 9, 9}}, DEV_OK},
      {"6 bytes", 3000, {0, pattern(6)}, DEV_ERR_BAD_RESPONSE},
      {"empty", 4000, {0, {}}, DEV_ERR_BAD_RESPONSE},
      {"cancelled", 3000, {DEV_ST_CANCELLED, pattern(7)}, DEV_ST_CANCELLED},
  };
  for (auto &c : cases) {
    fake::config cfg = fake::token(9, 0, c.model);
    fake::device f(cfg);
    f.script.push_back(c.reply);
    uint8_t out[8];
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(dev_get_confirm_state(&f.dev, out), c.want) << c.what;
    bytes want = c.want == DEV_OK ? c.reply.data : bytes(7, 0);
    EXPECT_EQ(bytes(out, out + 7), want) << c.what << ": out is zeroed unless answered";
    EXPECT_EQ(out[7], 0xEE) << c.what;
    fake::check_calls(f.calls, {{DEV_CMD_CONFIRM_STATE, {}, 7}}, c.what);
  }
}

}  // namespace
