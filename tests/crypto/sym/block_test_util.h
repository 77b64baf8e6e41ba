// Helpers for the block-cipher and mode tests: hex decoding and a toy block
// cipher that counts calls and can be told to fail.
#ifndef TOLVEX_TESTS_BLOCK_TEST_UTIL_H
#define TOLVEX_TESTS_BLOCK_TEST_UTIL_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "crypto/sym/block.h"

namespace blocktest {

using bytes = std::vector<uint8_t>;

inline bytes unhex(const char *s) {
  bytes out;
  for (size_t n = strlen(s), i = 0; i + 1 < n; i += 2) {
    out.push_back((uint8_t)std::stoul(std::string(s + i, 2), nullptr, 16));
  }
  return out;
}

// Any block size 1 to 64, starting with the cipher_key_ctx_t head. The
// "cipher" rotates the block by one byte and XORs a position mask; it is
// invertible and makes every byte depend on its position.
struct toy_key {
  uint64_t block_size;
  int calls;
  int fail_at;  // 1-based call number that fails; 0 never
  crypto_status_t fail_code;
};

inline toy_key make_toy(uint64_t block_size, int fail_at = 0,
                        crypto_status_t code = CRYPTO_ERR_CALLBACK) {
  return toy_key{block_size, 0, fail_at, code};
}

inline crypto_status_t toy_encrypt(void *key_ctx, const uint8_t *in, uint8_t *out) {
  toy_key *k = (toy_key *)key_ctx;
  if (++k->calls == k->fail_at) {
    memset(out, 0xEE, k->block_size);  // a failing device may leave junk
    return k->fail_code;
  }
  uint8_t t[64];
  const uint64_t b = k->block_size;
  for (uint64_t i = 0; i < b; i++) t[i] = (uint8_t)(in[(i + 1) % b] ^ (0x5A + 7 * i));
  memcpy(out, t, b);
  return CRYPTO_OK;
}

inline crypto_status_t toy_decrypt(void *key_ctx, const uint8_t *in, uint8_t *out) {
  toy_key *k = (toy_key *)key_ctx;
  if (++k->calls == k->fail_at) return k->fail_code;
  uint8_t t[64];
  const uint64_t b = k->block_size;
  for (uint64_t i = 0; i < b; i++) t[(i + 1) % b] = (uint8_t)(in[i] ^ (0x5A + 7 * i));
  memcpy(out, t, b);
  return CRYPTO_OK;
}

// The identity "cipher": keystream equals the counter register, so the
// counter rules can be read off the output directly.
inline crypto_status_t identity_block(void *key_ctx, const uint8_t *in, uint8_t *out) {
  toy_key *k = (toy_key *)key_ctx;
  k->calls++;
  memmove(out, in, k->block_size);
  return CRYPTO_OK;
}

inline bytes pattern(size_t n, uint8_t seed = 1) {
  bytes v(n);
  for (size_t i = 0; i < n; i++) v[i] = (uint8_t)(seed * 31 + i * 17 + (i >> 3));
  return v;
}

}  // namespace blocktest

#endif
