/* GOST 34.311-95 hash (the algorithm of GOST R 34.11-94): 256-bit blocks,
 * a step function over four GOST 28147-89 encryptions, a 256-bit control
 * sum and a 256-bit length block at the end, with a selectable GOST
 * 28147-89 S-box (packed form, gost89.h; null selects DKE No.1).
 *
 * Byte order: every 256-bit quantity (sum, length, chaining value, block,
 * step keys) is a 32-byte string whose byte 0 is least significant; the
 * digest is the chaining value written byte 0 first.
 *
 * NOT CONSTANT-TIME (the cipher's table look-ups depend on the message).
 * The caller owns the context; nothing is allocated or shared.
 */
#ifndef TOLVEX_CRYPTO_SYM_GOST34311_H
#define TOLVEX_CRYPTO_SYM_GOST34311_H

#include <stdint.h>

#include "tolvex/crypto_types.h"

#define GOST34311_DIGEST_SIZE 32u
#define GOST34311_BLOCK_SIZE 32u

typedef struct gost34311_ctx_t {
  uint8_t sum[32];     /* control sum of all blocks, modulo 2^256 */
  uint8_t length[32];  /* message length in bits (low 128 bits counted) */
  uint8_t hash[32];    /* chaining value H */
  uint8_t block[32];   /* current message block */
  uint32_t fill;       /* bytes in block, 0 to 31 between calls */
  uint8_t key[32];     /* scratch for the step keys */
  const uint8_t *sbox; /* packed S-box; null: the default */
} gost34311_ctx_t;

/* Wipes the context and stores the S-box pointer (null allowed). A
 * non-default S-box must outlive the context. */
void gost34311_init(gost34311_ctx_t *ctx, const uint8_t *sbox);
/* data may be null only when len is 0. */
void gost34311_update(gost34311_ctx_t *ctx, const uint8_t *data, uint64_t len);
/* One step function on the 32 bytes at m, updating the chaining value. */
void gost34311_step(gost34311_ctx_t *ctx, const uint8_t *m);
/* Writes the 32-byte digest and leaves the context initialised again with
 * the same S-box and a zero chaining value. */
void gost34311_final(gost34311_ctx_t *ctx, uint8_t out[32]);
/* One shot, default S-box, zero start value. */
void gost34311_digest(const uint8_t *data, uint64_t len, uint8_t out[32]);

/* Known answer under the test S-box with a non-zero start value:
 * CRYPTO_OK or CRYPTO_ERR_SELF_TEST. */
crypto_status_t gost34311_self_test(void);

#endif
