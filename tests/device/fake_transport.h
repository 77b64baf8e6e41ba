/* A scripted stand-in for the device transports: every command that a
 * builder sends is recorded (code, payload, answer capacity, time), and the
 * answers are replayed from a script in order. SET_CLOCK is answered off
 * the script with clock_status, so that scripts describe only the
 * builder's own commands and the clock's result can be made to fail.
 *
 * Like the real transports it reports the answer length also with a
 * failing status, copies no more than the capacity asked for (the tests run
 * under the address sanitizer) but reports the full length, as a device
 * that ignores the capacity would.
 */
#ifndef TOLVEX_TESTS_DEVICE_FAKE_TRANSPORT_H
#define TOLVEX_TESTS_DEVICE_FAKE_TRANSPORT_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "device/commands.h"

namespace fake {

using bytes = std::vector<uint8_t>;
using clock_type = std::chrono::steady_clock;

/* No answer capacity: the builder passed no answer buffer. */
constexpr size_t NO_ANSWER = (size_t)-1;

struct answer {
  dev_status_t status;
  bytes data;
};

struct call {
  uint8_t cmd;
  bytes in;
  size_t cap; /* NO_ANSWER when out_len was null */
  clock_type::time_point at;
};

struct config {
  dev_kind_t kind = DEV_KIND_TOKEN;
  uint32_t model = 3000;
  uint8_t fw_major = 8;
  uint32_t fw_minor = 5;
  dev_frame_variant_t variant = DEV_FRAME_EXTENDED;
  uint8_t file_capacity = 64;
  dev_login_state_t login = DEV_LOGIN_USER;
};

/* Configurations used across the tests. */
inline config token(uint8_t fw_major, uint32_t fw_minor = 0, uint32_t model = 3000) {
  config c;
  c.fw_major = fw_major;
  c.fw_minor = fw_minor;
  c.model = model;
  return c;
}

/* An HSM partition never gets the clock: payload tests use it so that the
 * recorded calls are the builder's own. */
inline config hsm(uint8_t fw_major = 9, uint32_t fw_minor = 0) {
  config c;
  c.kind = DEV_KIND_HSM_NET;
  c.model = 9000;
  c.fw_major = fw_major;
  c.fw_minor = fw_minor;
  return c;
}

struct device {
  device_t dev{};
  std::deque<answer> script;
  std::vector<call> calls;
  dev_status_t clock_status = DEV_OK;

  explicit device(const config &c = config());
  device(const device &) = delete;
  device &operator=(const device &) = delete;

  void answer_with(std::initializer_list<answer> a) { script.insert(script.end(), a); }

  /* Recorded command codes in order, with or without the clock. */
  bytes cmds() const {
    bytes r;
    for (auto &c : calls) r.push_back(c.cmd);
    return r;
  }
  std::vector<call> own_calls() const {
    std::vector<call> r;
    for (auto &c : calls)
      if (c.cmd != DEV_CMD_SET_CLOCK) r.push_back(c);
    return r;
  }
  size_t count(uint8_t cmd) const {
    size_t n = 0;
    for (auto &c : calls) n += c.cmd == cmd;
    return n;
  }
};

inline dev_status_t transport(device_t *dev, uint8_t cmd, const uint8_t *in, size_t in_len,
                              uint8_t *out, size_t *out_len) {
  device *f = (device *)(uintptr_t)dev->link;
  call c;
  c.cmd = cmd;
  if (in_len > 0) {
    EXPECT_NE(in, nullptr) << "command 0x" << std::hex << (int)cmd << ": data length without data";
    if (in != nullptr) c.in.assign(in, in + in_len);
  }
  c.cap = out_len != nullptr ? *out_len : NO_ANSWER;
  c.at = clock_type::now();
  f->calls.push_back(c);
  if (cmd == DEV_CMD_SET_CLOCK) {
    EXPECT_EQ(out_len, nullptr) << "SET_CLOCK has no answer";
    return f->clock_status;
  }
  if (f->script.empty()) {
    ADD_FAILURE() << "unscripted command 0x" << std::hex << (int)cmd;
    return 0xEE;
  }
  answer a = f->script.front();
  f->script.pop_front();
  if (out_len != nullptr) {
    size_t n = a.data.size() < *out_len ? a.data.size() : *out_len;
    if (out != nullptr && n > 0) memcpy(out, a.data.data(), n);
    *out_len = a.data.size();
  }
  return a.status;
}

inline device::device(const config &c) {
  dev.kind = c.kind;
  dev.info.model = c.model;
  dev.info.fw_major = c.fw_major;
  dev.info.file_capacity = c.file_capacity;
  dev.fw_minor = c.fw_minor;
  dev.frame_variant = c.variant;
  dev.login_state = c.login;
  dev.transport = transport;
  dev.link = (uint64_t)(uintptr_t)this;
}

/* n bytes counting up from first: recognisable payload and answer data. */
inline bytes pattern(size_t n, uint8_t first = 1) {
  bytes r(n);
  for (size_t i = 0; i < n; i++) r[i] = (uint8_t)(first + i);
  return r;
}

inline bytes cat(std::initializer_list<bytes> parts) {
  bytes r;
  for (auto &p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

inline bytes le32(uint32_t v) {
  return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
}

/* A 32-byte GET_INFO answer. */
inline bytes info_answer(uint32_t serial, uint32_t model, uint8_t fw_major, uint8_t files,
                         uint8_t retry_limit = 10, uint8_t failures = 0) {
  bytes r = cat({le32(serial), le32(model), {fw_major, files, retry_limit, failures}});
  r.resize(32, 0xA5);
  return r;
}

inline std::string hex(const bytes &b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) {
    if (!s.empty()) s += ' ';
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

/* Expected command: code, payload and answer capacity. */
struct expect {
  uint8_t cmd;
  bytes in;
  size_t cap;
};

inline void check_calls(const std::vector<call> &got, const std::vector<expect> &want,
                        const std::string &what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(got[i].cmd, want[i].cmd) << what << ", command " << i;
    EXPECT_EQ(hex(got[i].in), hex(want[i].in)) << what << ", payload of command " << i;
    EXPECT_EQ(got[i].cap, want[i].cap) << what << ", capacity of command " << i;
  }
}

}  // namespace fake

#endif
