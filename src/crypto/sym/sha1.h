/* SHA-1 (FIPS 180-4).
 *
 * Caller-owned context, no allocation, reentrant. The hash operations
 * cannot fail and return nothing. data may be null only when its length is
 * 0; out must hold SHA1_DIGEST_SIZE bytes and may alias nothing in the
 * context. sha1_final leaves the context freshly initialised, so the next
 * message needs no sha1_init.
 */
#ifndef TOLVEX_CRYPTO_SYM_SHA1_H
#define TOLVEX_CRYPTO_SYM_SHA1_H

#include "tolvex/crypto_types.h"

#define SHA1_DIGEST_SIZE 20
#define SHA1_BLOCK_SIZE 64

typedef struct sha1_ctx_t {
  uint32_t state[5];  /* chaining words */
  uint8_t block[64];  /* partial block */
  uint32_t fill;      /* bytes in block, 0..63 between calls */
  uint64_t bits;      /* message length in bits, modulo 2^64 */
} sha1_ctx_t;

/* Clears the context and loads the initial value. */
void sha1_init(sha1_ctx_t *ctx);
void sha1_update(sha1_ctx_t *ctx, const uint8_t *data, uint64_t len);
/* Writes 20 bytes, then re-initialises the context (the buffered message
 * bytes are wiped). */
void sha1_final(sha1_ctx_t *ctx, uint8_t *out);
/* One shot into 20 bytes; the stack context is wiped. */
void sha1_digest(const uint8_t *data, uint64_t len, uint8_t *out);

/* Known answer for "abc": CRYPTO_OK or CRYPTO_ERR_SELF_TEST. */
crypto_status_t sha1_self_test(void);

#endif
