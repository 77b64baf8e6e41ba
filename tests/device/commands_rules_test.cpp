/* Rules shared by every builder: local refusals send nothing, the clock
 * goes first exactly where it should and its result is ignored, device
 * statuses come back unchanged, answers longer than asked are refused. */
#include <gtest/gtest.h>
#include <time.h>

#include <functional>

#include "device/commands.h"
#include "fake_transport.h"

namespace {

using fake::answer;
using fake::bytes;
using fake::pattern;
using run_fn = std::function<dev_status_t(device_t *)>;

uint8_t g_header[DEV_OBJECT_HEADER_SIZE];
uint8_t g_out[4096];
uint8_t g_in[4096];

const uint8_t *header_of_type(uint8_t type) {
  memset(g_header, 0, sizeof g_header);
  g_header[0] = type;
  return g_header;
}

TEST(CommandRules, LocalRefusalsSendNothing) {
  static const char label33[] = "123456789012345678901234567890123";
  struct {
    const char *what;
    fake::config cfg;
    run_fn run;
    dev_status_t want;
  } cases[] = {
      {"random 257", fake::token(9),
       [](device_t *d) { size_t n = 257; return dev_get_random(d, g_out, &n); }, DEV_ERR_SIZE},
      {"random without output", fake::token(9),
       [](device_t *d) { size_t n = 8; return dev_get_random(d, nullptr, &n); }, DEV_ERR_ARGUMENT},
      {"private op 513", fake::token(9),
       [](device_t *d) { size_t n = 600; return dev_private_op(d, 1, g_in, 513, g_out, &n); },
       DEV_ERR_SIZE},
      {"checked private op null data", fake::token(9),
       [](device_t *d) { return dev_private_op_checked(d, 1, nullptr, g_out, 64); },
       DEV_ERR_ARGUMENT},
      {"checked private op null output", fake::token(9),
       [](device_t *d) { return dev_private_op_checked(d, 1, g_in, nullptr, 64); },
       DEV_ERR_ARGUMENT},
      {"checked private op zero length", fake::token(9),
       [](device_t *d) { return dev_private_op_checked(d, 1, g_in, g_out, 0); }, DEV_ERR_ARGUMENT},
      {"checked private op 513", fake::token(9),
       [](device_t *d) { return dev_private_op_checked(d, 1, g_in, g_out, 513); }, DEV_ERR_SIZE},
      {"checked private op null data before size", fake::token(9),
       [](device_t *d) { return dev_private_op_checked(d, 1, nullptr, g_out, 513); },
       DEV_ERR_ARGUMENT},
      {"ecdh peer 145", fake::token(9),
       [](device_t *d) { size_t n = 64; return dev_ecdh(d, 1, 0, g_in, 145, g_out, &n); },
       DEV_ERR_ARGUMENT},
      {"copy label 33", fake::token(9),
       [](device_t *d) { return dev_copy_key(d, 1, 2, label33, nullptr, 0); }, DEV_ERR_ARGUMENT},
      {"copy id 33", fake::token(9),
       [](device_t *d) { return dev_copy_key(d, 1, 2, "k", g_in, 33); }, DEV_ERR_ARGUMENT},
      {"write file type free", fake::token(9),
       [](device_t *d) { return dev_write_file(d, 1, 0x0010000Fu, g_in); }, DEV_ERR_ARGUMENT},
      {"write file key bits", fake::token(9),
       [](device_t *d) { return dev_write_file(d, 1, 0x00100033u, g_in); }, DEV_ERR_ARGUMENT},
      {"write file bit 0x10", fake::token(9),
       [](device_t *d) { return dev_write_file(d, 1, 0x00100093u, g_in); }, DEV_ERR_ARGUMENT},
      {"write file chain 255", fake::token(9),
       [](device_t *d) { return dev_write_file(d, 1, 0x0010FF83u, g_in); }, DEV_ERR_ARGUMENT},
      {"write file length 2041", fake::token(9),
       [](device_t *d) { return dev_write_file(d, 1, 0x07F90583u, g_in); }, DEV_ERR_ARGUMENT},
      {"write header fw 8.4", fake::token(8, 4),
       [](device_t *d) { return dev_write_header(d, 1, header_of_type(1)); }, DEV_ERR_UNSUPPORTED},
      {"write header fw 7.9", fake::token(7, 9),
       [](device_t *d) { return dev_write_header(d, 1, header_of_type(1)); }, DEV_ERR_UNSUPPORTED},
      {"create object value 1944", fake::token(9),
       [](device_t *d) { return dev_create_object(d, 1, header_of_type(0xFF), g_in, 1944, nullptr, nullptr); },
       DEV_ERR_SIZE},
      {"generate RSA on model 1000 fw 7", fake::token(7, 0, 1000),
       [](device_t *d) { return dev_generate_key(d, 1, header_of_type(7), nullptr, nullptr); },
       DEV_ERR_UNSUPPORTED},
      {"key public data without a buffer", fake::token(9),
       [](device_t *d) { size_t n = 8; return dev_read_key_public(d, 1, g_header, nullptr, &n); },
       DEV_ERR_ARGUMENT},
      {"kalyna block 24", fake::token(9),
       [](device_t *d) { return dev_kalyna_encrypt_block(d, 1, 24, g_in, g_out); },
       DEV_ERR_ARGUMENT},
      {"kalyna block 0", fake::token(9),
       [](device_t *d) { return dev_kalyna_decrypt_block(d, 1, 0, g_in, g_out); },
       DEV_ERR_ARGUMENT},
      {"aes null input", fake::token(9),
       [](device_t *d) { return dev_aes_encrypt_block(d, 1, nullptr, g_out); }, DEV_ERR_ARGUMENT},
      {"aes null output", fake::token(9),
       [](device_t *d) { return dev_aes_decrypt_block(d, 1, g_in, nullptr); }, DEV_ERR_ARGUMENT},
      {"gost null output", fake::token(9),
       [](device_t *d) { return dev_gost_encrypt_block(d, 1, g_in, nullptr); }, DEV_ERR_ARGUMENT},
      {"gost mac null input", fake::token(9),
       [](device_t *d) { return dev_gost_mac_step(d, 1, nullptr, nullptr); }, DEV_ERR_ARGUMENT},
      {"confirm state model 1000", fake::token(9, 0, 1000),
       [](device_t *d) { return dev_get_confirm_state(d, g_out); }, DEV_ERR_UNSUPPORTED},
      {"confirm state model 2000", fake::token(9, 0, 2000),
       [](device_t *d) { return dev_get_confirm_state(d, g_out); }, DEV_ERR_UNSUPPORTED},
      {"confirm state null output", fake::token(9, 0, 3000),
       [](device_t *d) { return dev_get_confirm_state(d, nullptr); }, DEV_ERR_ARGUMENT},
      {"write block 2049", fake::token(9),
       [](device_t *d) { return dev_write_block(d, 1, g_in, 2049); }, DEV_ERR_ARGUMENT},
      {"items 56 above 2048", fake::token(9),
       [](device_t *d) { return dev_send_items_56(d, 1, g_in, 1025, 2, nullptr, nullptr); },
       DEV_ERR_SIZE},
      {"items 56 count times size overflows 32 bits", fake::token(9),
       [](device_t *d) { return dev_send_items_56(d, 1, g_in, 0x80000000u, 2, nullptr, nullptr); },
       DEV_ERR_SIZE},
      {"strings 88 first of 32", fake::token(9),
       [](device_t *d) { return dev_send_strings_88(d, 1, "b", "12345678901234567890123456789012"); },
       DEV_ERR_ARGUMENT},
      {"strings 88 second of 33", fake::token(9),
       [](device_t *d) { return dev_send_strings_88(d, 1, label33, "a"); }, DEV_ERR_ARGUMENT},
  };
  for (auto &c : cases) {
    fake::device f(c.cfg);
    EXPECT_EQ(c.run(&f.dev), c.want) << c.what;
    EXPECT_TRUE(f.calls.empty()) << c.what << ": sent " << fake::hex(f.cmds());
  }
}

TEST(CommandRules, NullDeviceIsArgument) {
  size_t n = 8;
  uint32_t w = 0;
  EXPECT_EQ(dev_get_random(nullptr, g_out, &n), DEV_ERR_ARGUMENT);
  EXPECT_EQ(dev_read_directory(nullptr), DEV_ERR_ARGUMENT);
  EXPECT_EQ(dev_read_file(nullptr, 0, &w, g_out), DEV_ERR_ARGUMENT);
  EXPECT_EQ(dev_private_op_checked(nullptr, 0, g_in, g_out, 8), DEV_ERR_ARGUMENT);
  EXPECT_EQ(dev_aes_encrypt_block(nullptr, 0, g_in, g_out), DEV_ERR_ARGUMENT);
  EXPECT_EQ(dev_gost_mac_init(nullptr), DEV_ERR_ARGUMENT);
  EXPECT_EQ(dev_get_confirm_state(nullptr, g_out), DEV_ERR_ARGUMENT);
  EXPECT_EQ(dev_read_info(nullptr), DEV_ERR_ARGUMENT);
  dev_sync_clock(nullptr);
  dev_read_label(nullptr);

  fake::device f;
  f.dev.transport = nullptr;
  EXPECT_EQ(dev_delete_file(&f.dev, 1), DEV_ERR_ARGUMENT);
}

/* Builders that send the clock first, and a sample of those that must not. */
struct clock_case {
  const char *what;
  bool clock_first;
  run_fn run;
  std::vector<answer> script;
  std::vector<answer> script_before_8_5 = {};  /* when the firmware changes the commands */
};

std::vector<clock_case> clock_cases() {
  bytes key_data = pattern(65);
  return {
      {"delete file", true, [](device_t *d) { return dev_delete_file(d, 3); }, {{0, {}}}},
      {"write header", true, [](device_t *d) { return dev_write_header(d, 3, header_of_type(1)); },
       {{0, {}}}},
      {"generate key", true,
       [](device_t *d) {
         size_t n = 200;
         return dev_generate_key(d, 3, header_of_type(1), g_out, &n);
       },
       {{0, key_data}}},
      {"unblock pin", true, [](device_t *d) { return dev_unblock_pin(d); },
       {{0, {}}, {0, fake::info_answer(1, 3000, 9, 64)}, {0, pattern(32, 'A')}}},
      {"read object full", true,
       [](device_t *d) {
         uint8_t h[104];
         size_t n = 100;
         return dev_read_object_full(d, 3, h, g_out, &n);
       },
       {{0, pattern(110)}}},
      {"read block", true,
       [](device_t *d) {
         size_t n = 16;
         return dev_read_block(d, 3, g_out, &n);
       },
       {{0, pattern(16)}}},
      {"write block", true, [](device_t *d) { return dev_write_block(d, 3, g_in, 16); }, {{0, {}}}},
      {"bytes 66", true, [](device_t *d) { return dev_cmd_bytes_66(d, 1, 2); }, {{0, {}}}},
      {"write file", false, [](device_t *d) { return dev_write_file(d, 3, 0x00040383u, g_in); },
       {{0, {}}}},
      {"create object", false,
       [](device_t *d) { return dev_create_object(d, 3, header_of_type(0xFF), g_in, 4, nullptr, nullptr); },
       {{0, {}}}},
      {"copy key", false, [](device_t *d) { return dev_copy_key(d, 3, 4, "x", nullptr, 0); },
       {{0, {}}}},
      {"read key public", false,
       [](device_t *d) {
         uint8_t h[104];
         size_t n = 200;
         return dev_read_key_public(d, 3, h, g_out, &n);
       },
       {{0, pattern(104 + 65)}},
       {{0, pattern(104)}, {0, pattern(65)}}},
      {"private op", false,
       [](device_t *d) { return dev_private_op_checked(d, 3, g_in, g_out, 64); },
       {{0, pattern(64)}}},
      {"ecdh", false,
       [](device_t *d) {
         size_t n = 32;
         return dev_ecdh(d, 3, 1, g_in, 65, g_out, &n);
       },
       {{0, pattern(32)}}},
      {"read file", false,
       [](device_t *d) {
         uint32_t w;
         return dev_read_file(d, 3, &w, g_out);
       },
       {{0, fake::le32(0x0000030Cu)}}},
      {"random", false,
       [](device_t *d) {
         size_t n = 8;
         return dev_get_random(d, g_out, &n);
       },
       {{0, pattern(8)}}},
      {"unblock pin with argument", false, [](device_t *d) { return dev_unblock_pin_arg(d, 5); },
       {{0, {}}}},
      {"aes block", false, [](device_t *d) { return dev_aes_encrypt_block(d, 3, g_in, g_out); },
       {{0, pattern(16)}}},
  };
}

TEST(CommandRules, ClockFirstOnlyOnTokensFromFirmware7) {
  struct {
    const char *what;
    fake::config cfg;
    bool gets_clock;
  } devices[] = {
      {"token fw 9.0", fake::token(9), true},
      {"token fw 8.5", fake::token(8, 5), true},
      {"token fw 7.0", fake::token(7), true},
      {"token fw 6.9", fake::token(6, 9), false},
      {"token fw 1.0", fake::token(1), false},
      {"PC/SC HSM fw 9.0", [] { auto c = fake::hsm(9); c.kind = DEV_KIND_HSM_PCSC; return c; }(),
       false},
      {"network HSM fw 9.0", fake::hsm(9), false},
  };
  for (auto &d : devices) {
    for (auto &c : clock_cases()) {
      fake::device f(d.cfg);
      // The header rewrite does not exist before firmware 8.5.
      if (!dev_fw_8_5(&f.dev) && strcmp(c.what, "write header") == 0) continue;
      std::string what = std::string(d.what) + ", " + c.what;
      f.clock_status = 0x77;  // a refused clock must not matter
      auto &script = !dev_fw_8_5(&f.dev) && !c.script_before_8_5.empty() ? c.script_before_8_5
                                                                          : c.script;
      f.script.assign(script.begin(), script.end());
      time_t before = time(nullptr);
      EXPECT_EQ(c.run(&f.dev), DEV_OK) << what;
      time_t after = time(nullptr);
      bool want = d.gets_clock && c.clock_first;
      ASSERT_EQ(f.count(DEV_CMD_SET_CLOCK), want ? 1u : 0u) << what;
      EXPECT_TRUE(f.script.empty()) << what;
      if (!want) continue;
      EXPECT_EQ(f.calls[0].cmd, DEV_CMD_SET_CLOCK) << what << ": clock not first";
      ASSERT_EQ(f.calls[0].in.size(), 4u) << what;
      EXPECT_EQ(f.calls[0].cap, fake::NO_ANSWER) << what;
      uint32_t v = (uint32_t)f.calls[0].in[0] | (uint32_t)f.calls[0].in[1] << 8 |
                   (uint32_t)f.calls[0].in[2] << 16 | (uint32_t)f.calls[0].in[3] << 24;
      EXPECT_GE(v, (uint32_t)before - DEV_CLOCK_EPOCH) << what;
      EXPECT_LE(v, (uint32_t)after - DEV_CLOCK_EPOCH) << what;
    }
  }
}

TEST(CommandRules, SyncClockAlone) {
  fake::device t(fake::token(7));
  dev_sync_clock(&t.dev);
  EXPECT_EQ(fake::hex(t.cmds()), "a0");
  fake::device old(fake::token(6));
  dev_sync_clock(&old.dev);
  fake::device h(fake::hsm());
  dev_sync_clock(&h.dev);
  EXPECT_TRUE(old.calls.empty());
  EXPECT_TRUE(h.calls.empty());
}

TEST(CommandRules, DeviceStatusesPassThroughUnchanged) {
  // 0x9C and 0xC1 mean nothing to this layer; 48 and 61 are named ones.
  const dev_status_t statuses[] = {0x9C, 0xC1, DEV_ST_PIN_INCORRECT, DEV_ST_CANCELLED};
  struct {
    const char *what;
    run_fn run;
  } cases[] = {
      {"random", [](device_t *d) { size_t n = 8; return dev_get_random(d, g_out, &n); }},
      {"read file", [](device_t *d) { uint32_t w; return dev_read_file(d, 1, &w, g_out); }},
      {"write file", [](device_t *d) { return dev_write_file(d, 1, 0x0001018Cu, g_in); }},
      {"delete file", [](device_t *d) { return dev_delete_file(d, 1); }},
      {"read header", [](device_t *d) { uint8_t h[104]; return dev_read_header(d, 1, h); }},
      {"generate key",
       [](device_t *d) { size_t n = 64; return dev_generate_key(d, 1, header_of_type(1), g_out, &n); }},
      {"private op checked", [](device_t *d) { return dev_private_op_checked(d, 1, g_in, g_out, 32); }},
      {"ecdh", [](device_t *d) { size_t n = 64; return dev_ecdh(d, 1, 0, g_in, 65, g_out, &n); }},
      {"attestation", [](device_t *d) { return dev_read_key_attestation(d, 1, g_out); }},
      {"confirm state", [](device_t *d) { return dev_get_confirm_state(d, g_out); }},
      {"kalyna", [](device_t *d) { return dev_kalyna_encrypt_block(d, 1, 32, g_in, g_out); }},
      {"gost mac init", [](device_t *d) { return dev_gost_mac_init(d); }},
      {"directory", [](device_t *d) { return dev_read_directory(d); }},
      {"query a2", [](device_t *d) { return dev_query_a2(d, 1, g_out); }},
  };
  for (dev_status_t st : statuses) {
    for (auto &c : cases) {
      fake::device f(fake::token(9));
      f.answer_with({{st, pattern(8)}});
      EXPECT_EQ(c.run(&f.dev), st) << c.what << ", status " << st;
      EXPECT_EQ(f.own_calls().size(), 1u) << c.what << ": nothing may follow a failure";
    }
  }
}

TEST(CommandRules, AnswerLongerThanAskedIsRefused) {
  struct {
    const char *what;
    run_fn run;
    size_t answer_len;
  } cases[] = {
      {"random 8", [](device_t *d) { size_t n = 8; return dev_get_random(d, g_out, &n); }, 9},
      {"ecdh into 32",
       [](device_t *d) { size_t n = 32; return dev_ecdh(d, 1, 0, g_in, 65, g_out, &n); }, 33},
      {"private op into 64",
       [](device_t *d) { size_t n = 64; return dev_private_op(d, 1, g_in, 64, g_out, &n); }, 65},
      {"confirm state", [](device_t *d) { return dev_get_confirm_state(d, g_out); }, 8},
      {"directory of 4 files", [](device_t *d) { d->info.file_capacity = 4; return dev_read_directory(d); },
       20},
  };
  for (auto &c : cases) {
    fake::device f(fake::hsm());
    f.dev.info.model = 3000;
    f.answer_with({{0, pattern(c.answer_len)}});
    EXPECT_EQ(c.run(&f.dev), DEV_ERR_BAD_RESPONSE) << c.what;
  }
}

}  // namespace
