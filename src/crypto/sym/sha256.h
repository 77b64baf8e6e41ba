/* SHA-224 and SHA-256 (FIPS 180-4) on one module; the variant is a flag
 * fixed by sha256_init.
 *
 * Caller-owned context, no allocation, reentrant. The hash operations
 * cannot fail. data may be null only when its length is 0. sha256_final
 * writes 28 bytes for SHA-224 and 32 for SHA-256 and leaves the context
 * freshly initialised for the same variant. sha224_digest writes exactly
 * 28 bytes, never more.
 */
#ifndef TOLVEX_CRYPTO_SYM_SHA256_H
#define TOLVEX_CRYPTO_SYM_SHA256_H

#include "tolvex/crypto_types.h"

#define SHA224_DIGEST_SIZE 28
#define SHA256_DIGEST_SIZE 32
#define SHA256_BLOCK_SIZE 64

typedef struct sha256_ctx_t {
  uint32_t total[2];    /* byte count, low word first */
  uint32_t state[8];    /* chaining words */
  uint8_t buffer[64];   /* holds total mod 64 bytes */
  int32_t is224;        /* non-zero: SHA-224 */
} sha256_ctx_t;

void sha256_init(sha256_ctx_t *ctx, int32_t is224);
void sha256_update(sha256_ctx_t *ctx, const uint8_t *data, uint64_t len);
void sha256_final(sha256_ctx_t *ctx, uint8_t *out);
/* One-shot digests; the stack context is wiped. */
void sha224_digest(const uint8_t *data, uint64_t len, uint8_t *out);
void sha256_digest(const uint8_t *data, uint64_t len, uint8_t *out);

/* Known answers ("abc" and a second message hashed on the context the
 * first final re-initialised): CRYPTO_OK or CRYPTO_ERR_SELF_TEST. */
crypto_status_t sha224_self_test(void);
crypto_status_t sha256_self_test(void);

#endif
