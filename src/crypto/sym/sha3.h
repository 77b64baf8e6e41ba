/* SHA3-224/256/384/512 and SHAKE128/256 (FIPS 202) on one Keccak-f[1600]
 * sponge.
 *
 * Caller-owned context, no allocation, reentrant. data may be null only
 * when its length is 0.
 *
 * SHA-3: sha3_init (28, 32, 48 or 64 output bytes), sha3_update any number
 * of times, sha3_final writes capacity x 4 bytes (the digest) and leaves
 * the context initialised for the same output length.
 *
 * SHAKE: shake_init (128 or 256), sha3_update to absorb, then shake_squeeze
 * any number of times; the output does not depend on how the requested
 * length is split over calls. A squeeze of 0 bytes does not end the
 * absorbing phase. Once output has started the message is closed: further
 * sha3_update calls are ignored and a new message needs shake_init.
 * sha3_final is meant for SHA-3 contexts: on a SHAKE256 context it acts
 * as on a SHA3-256 one (same capacity), on a SHAKE128 context it writes 16
 * bytes and leaves the context spent.
 *
 * Every field is range-checked before it indexes the state, so a context
 * holding arbitrary bytes gives meaningless output but never touches memory
 * outside itself.
 */
#ifndef TOLVEX_CRYPTO_SYM_SHA3_H
#define TOLVEX_CRYPTO_SYM_SHA3_H

#include "tolvex/crypto_types.h"

#define SHA3_224_DIGEST_SIZE 28
#define SHA3_256_DIGEST_SIZE 32
#define SHA3_384_DIGEST_SIZE 48
#define SHA3_512_DIGEST_SIZE 64
#define SHA3_MAX_RATE 168 /* SHAKE128; the largest SHA-3 rate is 144 */

typedef struct sha3_ctx_t {
  uint64_t pending;      /* up to 7 input bytes not yet absorbed, byte i at bits 8i..8i+7 */
  uint64_t state[25];    /* lane (x, y) at index x + 5y */
  uint64_t squeeze[25];  /* copy of the state that output bytes are read from */
  uint16_t offset;       /* absorbing: bytes in pending; squeezing: read position */
  uint16_t lane;         /* next lane a completed input word goes into */
  uint16_t capacity;     /* in lanes: 7, 8, 12, 16 (SHA-3), 4 or 8 (SHAKE) */
  uint16_t squeezing;    /* 1 once SHAKE output has started */
} sha3_ctx_t;

/* out_bytes 28, 32, 48 or 64; anything else: CRYPTO_ERR_BAD_ARG with the
 * context untouched. */
crypto_status_t sha3_init(sha3_ctx_t *ctx, uint64_t out_bytes);
void sha3_update(sha3_ctx_t *ctx, const uint8_t *data, uint64_t len);
/* Writes capacity x 4 bytes, then clears the context keeping its capacity
 * (the next message needs no sha3_init). */
void sha3_final(sha3_ctx_t *ctx, uint8_t *out);

/* One-shot digests; the stack context is wiped. */
void sha3_224_digest(const uint8_t *data, uint64_t len, uint8_t *out);
void sha3_256_digest(const uint8_t *data, uint64_t len, uint8_t *out);
void sha3_384_digest(const uint8_t *data, uint64_t len, uint8_t *out);
void sha3_512_digest(const uint8_t *data, uint64_t len, uint8_t *out);

/* bits 128 or 256; anything else: CRYPTO_ERR_BAD_ARG, context untouched. */
crypto_status_t shake_init(sha3_ctx_t *ctx, uint32_t bits);
/* Writes the next len output bytes. */
void shake_squeeze(sha3_ctx_t *ctx, uint8_t *out, uint64_t len);

/* The permutation, in place. */
void keccak_f1600(uint64_t lanes[25]);

/* Known answers (the empty message and 200 bytes of 0xA3):
 * CRYPTO_OK or CRYPTO_ERR_SELF_TEST. */
crypto_status_t sha3_224_self_test(void);
crypto_status_t sha3_256_self_test(void);
crypto_status_t sha3_384_self_test(void);
crypto_status_t sha3_512_self_test(void);
/* SHAKE128 then SHAKE256, stopping at the first failure. */
crypto_status_t shake_self_tests(void);

#endif
