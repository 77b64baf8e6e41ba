// Helpers shared by the hash, HMAC and KDF tests.
#ifndef TOLVEX_TESTS_HASH_TEST_UTIL_H
#define TOLVEX_TESTS_HASH_TEST_UTIL_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "tolvex/crypto_types.h"

namespace hashtest {

inline std::vector<uint8_t> unhex(const char *s) {
  std::vector<uint8_t> out;
  size_t n = strlen(s);
  auto nib = [](char c) -> uint8_t {
    return (uint8_t)(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  };
  for (size_t i = 0; i + 1 < n; i += 2) out.push_back((uint8_t)(nib(s[i]) << 4 | nib(s[i + 1])));
  return out;
}

inline std::string hex(const uint8_t *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

inline std::string hex(const std::vector<uint8_t> &v) { return hex(v.data(), v.size()); }

// A deterministic message that is not periodic at any block size.
inline std::vector<uint8_t> pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  uint32_t x = 0x9E3779B9u * seed + 7;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    v[i] = (uint8_t)(x >> 16);
  }
  return v;
}

// Served identifiers of the hash front end.
constexpr hash_id_t kServedIds[] = {HASH_ID_GOST34311, HASH_ID_SHA1,     HASH_ID_SHA224,   HASH_ID_SHA256,
                                    HASH_ID_SHA384,   HASH_ID_SHA512,   HASH_ID_SHA3_224,
                                    HASH_ID_SHA3_256, HASH_ID_SHA3_384, HASH_ID_SHA3_512};

}  // namespace hashtest

#endif
