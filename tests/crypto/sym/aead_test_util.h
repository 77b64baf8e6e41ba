// Helpers for the MAC and AEAD mode tests: AES keys from hex and a
// lookup-table block function that replays an independent cipher's
// answers for exactly the blocks a mode should visit.
#ifndef TOLVEX_TESTS_AEAD_TEST_UTIL_H
#define TOLVEX_TESTS_AEAD_TEST_UTIL_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "block_test_util.h"
#include "crypto/sym/aes.h"

namespace aeadtest {

using blocktest::bytes;
using blocktest::unhex;

inline aes_ctx_t aes_key(const char *hex) {
  const bytes k = unhex(hex);
  aes_ctx_t ctx;
  EXPECT_EQ(CRYPTO_OK, aes_set_key(&ctx, k.data(), k.size() * 8));
  return ctx;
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
inline std::string hex(const bytes &v) { return hex(v.data(), v.size()); }

// A cipher known only by the blocks it was asked for: an input missing
// from the table is a mode fault (a wrong chaining value or counter), and
// fails the call with CRYPTO_ERR_CALLBACK.
struct table_key {
  uint64_t block_size;
  std::map<std::string, bytes> table;
  int misses;
};

template <typename Pair>
table_key make_table(uint64_t block, const Pair *pairs, unsigned n) {
  table_key k{block, {}, 0};
  for (unsigned i = 0; i < n; i++) k.table[pairs[i].in] = unhex(pairs[i].out);
  return k;
}

inline crypto_status_t table_block(void *key_ctx, const uint8_t *in, uint8_t *out) {
  table_key *k = (table_key *)key_ctx;
  auto it = k->table.find(hex(in, k->block_size));
  if (it == k->table.end()) {
    k->misses++;
    return CRYPTO_ERR_CALLBACK;
  }
  memcpy(out, it->second.data(), k->block_size);
  return CRYPTO_OK;
}

// Splits n bytes into pieces of the given sizes, cycling; used to feed a
// message in uneven calls.
inline std::vector<size_t> pieces(size_t n, std::initializer_list<size_t> sizes) {
  std::vector<size_t> out;
  std::vector<size_t> s(sizes);
  size_t i = 0;
  while (n > 0) {
    size_t k = s[i++ % s.size()];
    if (k > n) k = n;
    out.push_back(k);
    n -= k;
  }
  return out;
}

}  // namespace aeadtest

#endif
