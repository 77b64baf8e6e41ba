/* Helpers shared by the generic mode implementations; not a public
 * interface. */
#ifndef TOLVEX_CRYPTO_SYM_MODE_COMMON_H
#define TOLVEX_CRYPTO_SYM_MODE_COMMON_H

#include <stdint.h>
#include <string.h>

#include "crypto/sym/block.h"

namespace mode_common {

// The block size in the key context's head, or 0 when it is unusable.
inline uint64_t key_block_size(const void *key_ctx) {
  const uint64_t b = ((const cipher_key_ctx_t *)key_ctx)->block_size;
  return (b >= 1 && b <= CIPHER_MAX_BLOCK) ? b : 0;
}

// out = a ^ b over n bytes; out may equal a or b. Four bytes at a time
// through memcpy, which compiles to plain loads and stores on every target.
// Not eight: the operands are usually a block just stored by a cipher in
// 32-bit words, and a wider load straddling two such stores cannot be
// forwarded from the store buffer and stalls.
inline void xor_bytes(uint8_t *out, const uint8_t *a, const uint8_t *b, uint64_t n) {
  uint64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t x, y;
    memcpy(&x, a + i, 4);
    memcpy(&y, b + i, 4);
    x ^= y;
    memcpy(out + i, &x, 4);
  }
  for (; i < n; i++) out[i] = (uint8_t)(a[i] ^ b[i]);
}

}  // namespace mode_common

#endif
