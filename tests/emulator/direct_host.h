// A host that talks to a Device in process through TCP frames, without a
// socket: one channel, the host's own framing (HostChannel), logins with
// the host's own PIN keys. For tests of what the device does with files
// and keys.
#ifndef TOLVEX_TESTS_EMULATOR_DIRECT_HOST_H
#define TOLVEX_TESTS_EMULATOR_DIRECT_HOST_H

#include "emu_test_util.h"

namespace tolvex::emu::test {

struct DirectHost {
  explicit DirectHost(Device &d) : dev(d) {}
  Device &dev;
  Channel ch;       // the device's side of the connection
  HostChannel host;

  // Sends a command and returns the device's status (0xFF for a frame
  // that did not come back MAC-valid).
  uint8_t call(uint8_t command, const Bytes &data = {}, Bytes *answer = nullptr) {
    Outcome o = dev.exchange_tcp(ch, host.tcp_request(command, data));
    uint8_t s = 0xFF;
    Bytes a;
    EXPECT_TRUE(host.tcp_answer(o.wire, &s, &a)) << "command 0x" << std::hex << int(command);
    if (answer) *answer = a;
    return s;
  }
  // Login of a network partition: the partition rides along with user logins.
  uint8_t login(int type, const std::string &pin, uint32_t partition = 0) {
    PinKeys k = pin_keys(pin);
    Block16 p = encrypted_pin_key(k.a, k.b);
    Bytes data(p.begin(), p.end());
    if (type != kLoginSo)
      for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(partition >> (8 * i)));
    const uint8_t command = type == kLoginSo ? cmd::LOGIN_SO : type == kLoginUser ? cmd::LOGIN_USER : cmd::LOGIN_USER_RO;
    Bytes r;
    const uint8_t s = call(command, data, &r);
    if (s == st::OK && r.size() == 32) {
      host.set_keys(aes128_encrypt(k.a, r.data()), aes128_encrypt(k.a, r.data() + 16));
      host.login = type;
    }
    return s;
  }
};

// Concatenation into a vector sized once (g++ 12 at -O2 misreads growing
// inserts into small vectors as out-of-bounds copies).
inline Bytes cat(const Bytes &a, const Bytes &b) {
  Bytes r(a.size() + b.size());
  std::copy(a.begin(), a.end(), r.begin());
  std::copy(b.begin(), b.end(), r.begin() + static_cast<long>(a.size()));
  return r;
}

inline Bytes indexed(uint8_t index, const Bytes &rest) { return cat(Bytes{index}, rest); }

inline Bytes le32(uint32_t v) {
  return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
               static_cast<uint8_t>(v >> 24)};
}

inline uint32_t word_of(uint8_t type, uint8_t chain, uint16_t length) {
  return type | static_cast<uint32_t>(chain) << 8 | static_cast<uint32_t>(length) << 16;
}

// WRITE_FILE payload: index, word, data.
inline Bytes write_file_request(uint8_t index, uint32_t word, const Bytes &data) {
  return cat(indexed(index, le32(word)), data);
}

// A 104-byte object header with the fields the device looks at.
struct HeaderFields {
  uint8_t type = 1;
  uint8_t flags = 0;
  uint16_t size = 4;
  uint8_t short_len = 32;
  std::string label;
  Bytes id;
};
inline Bytes make_header(const HeaderFields &s) {
  Bytes h(104, 0);
  h[0] = s.type;
  h[1] = s.flags;
  h[2] = static_cast<uint8_t>(s.size);
  h[3] = static_cast<uint8_t>(s.size >> 8);
  h[5] = static_cast<uint8_t>(s.label.size());
  h[6] = static_cast<uint8_t>(s.id.size());
  h[7] = s.short_len;
  std::copy(s.label.begin(), s.label.end(), h.begin() + 40);
  std::copy(s.id.begin(), s.id.end(), h.begin() + 72);
  return h;
}



}  // namespace tolvex::emu::test

#endif
