/* SHA-384 and SHA-512 (FIPS 180-4) on one module; the variant is a flag
 * fixed by sha512_init.
 *
 * Caller-owned context, no allocation, reentrant. The hash operations
 * cannot fail. data may be null only when its length is 0. sha512_final
 * writes 48 bytes for SHA-384 and 64 for SHA-512 and leaves the context
 * freshly initialised for the same variant. sha384_digest writes exactly
 * 48 bytes, never more.
 */
#ifndef TOLVEX_CRYPTO_SYM_SHA512_H
#define TOLVEX_CRYPTO_SYM_SHA512_H

#include "tolvex/crypto_types.h"

#define SHA384_DIGEST_SIZE 48
#define SHA512_DIGEST_SIZE 64
#define SHA512_BLOCK_SIZE 128

typedef struct sha512_ctx_t {
  uint64_t total[2];    /* 128-bit byte count, low word first */
  uint64_t state[8];    /* chaining words */
  uint8_t buffer[128];  /* holds total mod 128 bytes */
  int32_t is384;        /* non-zero: SHA-384 */
} sha512_ctx_t;

void sha512_init(sha512_ctx_t *ctx, int32_t is384);
void sha512_update(sha512_ctx_t *ctx, const uint8_t *data, uint64_t len);
void sha512_final(sha512_ctx_t *ctx, uint8_t *out);
/* One-shot digests; the stack context is wiped. */
void sha384_digest(const uint8_t *data, uint64_t len, uint8_t *out);
void sha512_digest(const uint8_t *data, uint64_t len, uint8_t *out);

crypto_status_t sha384_self_test(void);
crypto_status_t sha512_self_test(void);

#endif
