/* The bytes each builder puts on the wire: command code, payload and the
 * answer capacity it asks for. Run on a network HSM partition (no clock)
 * unless a row is about a firmware or model rule. */
#include <gtest/gtest.h>

#include <functional>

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

struct payload_case {
  const char *what;
  fake::config cfg;
  std::function<dev_status_t(device_t *)> run;
  std::vector<answer> script;
  std::vector<expect> want;
};

bytes header_bytes(uint8_t type) {
  bytes h = pattern(104, 0x20);
  h[0] = type;
  return h;
}

TEST(CommandPayloads, ExactBytes) {
  static uint8_t out[4096];
  static const bytes data = pattern(600, 0x40);
  static const bytes hdr_ec = header_bytes(1);
  static const bytes hdr_data = header_bytes(0xFF);
  fake::config token_8_4 = fake::token(8, 4);
  token_8_4.kind = DEV_KIND_HSM_PCSC;  // firmware rules without the clock
  fake::config fw_8_5 = fake::hsm(8, 5);

  std::vector<payload_case> cases = {
      {"random 224", fake::hsm(),
       [](device_t *d) { size_t n = 224; return dev_get_random(d, out, &n); },
       {{0, pattern(224)}}, {{DEV_CMD_GET_RANDOM, {224}, 224}}},
      {"random 256 goes out as 0", fake::hsm(),
       [](device_t *d) { size_t n = 256; return dev_get_random(d, out, &n); },
       {{0, pattern(256)}}, {{DEV_CMD_GET_RANDOM, {0}, 256}}},
      {"random 1", fake::hsm(),
       [](device_t *d) { size_t n = 1; return dev_get_random(d, out, &n); },
       {{0, {7}}}, {{DEV_CMD_GET_RANDOM, {1}, 1}}},
      {"read file", fake::hsm(),
       [](device_t *d) { uint32_t w; return dev_read_file(d, 63, &w, out); },
       {{0, le32(0x0000000Fu)}}, {{DEV_CMD_READ_FILE, {63}, 2044}}},
      {"write file: index, word, word-length data", fake::hsm(),
       [](device_t *d) { return dev_write_file(d, 5, 0x00060583u, data.data()); }, {{0, {}}},
       {{DEV_CMD_WRITE_FILE, cat({{5, 0x83, 0x05, 0x06, 0x00}, bytes(data.begin(), data.begin() + 6)}),
         NO_ANSWER}}},
      {"write file of 2040 bytes, public certificate", fake::hsm(),
       [](device_t *d) {
         static bytes big = pattern(2040, 3);
         return dev_write_file(d, 7, 0x07F807CCu, big.data());
       },
       {{0, {}}}, {{DEV_CMD_WRITE_FILE, cat({{7, 0xCC, 0x07, 0xF8, 0x07}, pattern(2040, 3)}), NO_ANSWER}}},
      {"write file, empty", fake::hsm(),
       [](device_t *d) { return dev_write_file(d, 7, 0x0000070Cu, nullptr); }, {{0, {}}},
       {{DEV_CMD_WRITE_FILE, {7, 0x0C, 0x07, 0, 0}, NO_ANSWER}}},
      {"delete file", fake::hsm(), [](device_t *d) { return dev_delete_file(d, 9); }, {{0, {}}},
       {{DEV_CMD_DELETE_FILE, {9}, NO_ANSWER}}},
      {"read header", fake::hsm(),
       [](device_t *d) { uint8_t h[104]; return dev_read_header(d, 2, h); },
       {{0, pattern(104)}}, {{DEV_CMD_READ_HEADER, {2}, 104}}},
      {"write header fw 8.5", fw_8_5,
       [](device_t *d) { return dev_write_header(d, 4, hdr_ec.data()); }, {{0, {}}},
       {{DEV_CMD_WRITE_HEADER, cat({{4}, hdr_ec}), NO_ANSWER}}},
      {"create object with answer buffer", fake::hsm(),
       [](device_t *d) {
         size_t n = 16;
         return dev_create_object(d, 6, hdr_data.data(), data.data(), 20, out, &n);
       },
       {{0, pattern(3)}},
       {{DEV_CMD_CREATE_OBJECT, cat({{6}, hdr_data, bytes(data.begin(), data.begin() + 20)}), 16}}},
      {"create object of 1943 bytes, no answer", fake::hsm(),
       [](device_t *d) {
         static const bytes v = pattern(1943, 9);
         return dev_create_object(d, 6, hdr_data.data(), v.data(), v.size(), nullptr, nullptr);
       },
       {{0, {}}}, {{DEV_CMD_CREATE_OBJECT, cat({{6}, hdr_data, pattern(1943, 9)}), NO_ANSWER}}},
      {"create object without value", fake::hsm(),
       [](device_t *d) { return dev_create_object(d, 6, hdr_data.data(), nullptr, 0, nullptr, nullptr); },
       {{0, {}}}, {{DEV_CMD_CREATE_OBJECT, cat({{6}, hdr_data}), NO_ANSWER}}},
      {"generate EC key", fake::hsm(),
       [](device_t *d) {
         size_t n = 300;
         return dev_generate_key(d, 3, hdr_ec.data(), out, &n);
       },
       {{0, pattern(65)}}, {{DEV_CMD_GENERATE_KEY, cat({{3}, hdr_ec}), 300}}},
      {"generate without answer buffer", fake::hsm(),
       [](device_t *d) { return dev_generate_key(d, 3, hdr_ec.data(), nullptr, nullptr); },
       {{0, {}}}, {{DEV_CMD_GENERATE_KEY, cat({{3}, hdr_ec}), NO_ANSWER}}},
      {"private op 256 bytes: length byte 0", fake::hsm(),
       [](device_t *d) {
         size_t n = 512;
         return dev_private_op(d, 8, data.data(), 256, out, &n);
       },
       {{0, pattern(256)}},
       {{DEV_CMD_PRIVATE_OP, cat({{8, 0}, bytes(data.begin(), data.begin() + 256)}), 512}}},
      {"private op 512 bytes", fake::hsm(),
       [](device_t *d) {
         size_t n = 512;
         return dev_private_op(d, 8, data.data(), 512, out, &n);
       },
       {{0, pattern(512)}},
       {{DEV_CMD_PRIVATE_OP, cat({{8, 0}, bytes(data.begin(), data.begin() + 512)}), 512}}},
      {"private op checked 48", fake::hsm(),
       [](device_t *d) { return dev_private_op_checked(d, 8, data.data(), out, 48); },
       {{0, pattern(48)}},
       {{DEV_CMD_PRIVATE_OP, cat({{8, 48}, bytes(data.begin(), data.begin() + 48)}), 48}}},
      {"ecdh with cofactor", fake::hsm(),
       [](device_t *d) {
         size_t n = 66;
         return dev_ecdh(d, 2, 1, data.data(), 133, out, &n);
       },
       {{0, pattern(66)}},
       {{DEV_CMD_ECDH_COFACTOR, cat({{2, 133}, bytes(data.begin(), data.begin() + 133)}), 66}}},
      {"ecdh without cofactor, 144 bytes", fake::hsm(),
       [](device_t *d) {
         size_t n = 72;
         return dev_ecdh(d, 2, 0, data.data(), 144, out, &n);
       },
       {{0, pattern(72)}},
       {{DEV_CMD_ECDH, cat({{2, 144}, bytes(data.begin(), data.begin() + 144)}), 72}}},
      {"attestation", fake::hsm(), [](device_t *d) { return dev_read_key_attestation(d, 11, out); },
       {{0, pattern(64)}}, {{DEV_CMD_KEY_ATTESTATION, {11}, 64}}},
      {"confirm state", [] { auto c = fake::hsm(); c.model = 4000; return c; }(),
       [](device_t *d) { return dev_get_confirm_state(d, out); }, {{0, pattern(7)}},
       {{DEV_CMD_CONFIRM_STATE, {}, 7}}},
      {"copy key, 8.4 with id: 35 bytes, no id", token_8_4,
       [](device_t *d) {
         static const uint8_t id[] = {0xAA, 0xBB};
         return dev_copy_key(d, 3, 60, "new", id, 2);
       },
       {{0, {}}},
       {{DEV_CMD_COPY_KEY, cat({{3, 60, 3, 'n', 'e', 'w'}, bytes(29, 0)}), NO_ANSWER}}},
      {"copy key, 8.5 with id: 68 bytes", fw_8_5,
       [](device_t *d) {
         static const uint8_t id[] = {0xAA, 0xBB};
         return dev_copy_key(d, 3, 60, "new", id, 2);
       },
       {{0, {}}},
       {{DEV_CMD_COPY_KEY,
         cat({{3, 60, 3, 'n', 'e', 'w'}, bytes(29, 0), {2, 0xAA, 0xBB}, bytes(30, 0)}), NO_ANSWER}}},
      {"copy key, 8.5 without id: 35 bytes", fw_8_5,
       [](device_t *d) { return dev_copy_key(d, 3, 60, "new", nullptr, 0); }, {{0, {}}},
       {{DEV_CMD_COPY_KEY, cat({{3, 60, 3, 'n', 'e', 'w'}, bytes(29, 0)}), NO_ANSWER}}},
      {"copy key, label of 32 and id of 32", fw_8_5,
       [](device_t *d) {
         static const bytes id = pattern(32, 0x80);
         return dev_copy_key(d, 1, 2, "0123456789abcdef0123456789ABCDEF", id.data(), 32);
       },
       {{0, {}}},
       {{DEV_CMD_COPY_KEY,
         cat({{1, 2, 32}, bytes((const uint8_t *)"0123456789abcdef0123456789ABCDEF",
                                (const uint8_t *)"0123456789abcdef0123456789ABCDEF" + 32),
              {32}, pattern(32, 0x80)}),
         NO_ANSWER}}},
      {"copy key, no label", fw_8_5,
       [](device_t *d) { return dev_copy_key(d, 1, 2, nullptr, nullptr, 0); }, {{0, {}}},
       {{DEV_CMD_COPY_KEY, cat({{1, 2, 0}, bytes(32, 0)}), NO_ANSWER}}},
      {"unblock pin with argument", fake::hsm(),
       [](device_t *d) { return dev_unblock_pin_arg(d, 0x01020304u); }, {{0, {}}},
       {{DEV_CMD_UNBLOCK_PIN, {4, 3, 2, 1}, NO_ANSWER}}},
  };
  for (auto &c : cases) {
    fake::device f(c.cfg);
    f.script.assign(c.script.begin(), c.script.end());
    EXPECT_EQ(c.run(&f.dev), DEV_OK) << c.what;
    fake::check_calls(f.calls, c.want, c.what);
    EXPECT_TRUE(f.script.empty()) << c.what;
  }
}

}  // namespace
