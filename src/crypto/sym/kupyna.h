/* Kupyna (DSTU 7564:2014): hash with any output length from 1 to 64 bytes.
 * Outputs of 1 to 32 bytes run on the 512-bit state (64-byte blocks, 10
 * rounds per permutation), 33 to 64 bytes on the 1024-bit state (128-byte
 * blocks, 14 rounds). The rounds read Kalyna's built-in T-tables.
 *
 * NOT CONSTANT-TIME: table look-ups indexed by message- and key-dependent
 * bytes (this matters for the keyed MAC in kupyna_mac.h).
 *
 * kupyna_final leaves the context SPENT: it holds the output-transformed
 * state and is neither re-initialised nor wiped. Hashing another message
 * needs kupyna_init first; HMAC must never run over Kupyna for this reason
 * (hmac.h refuses the Kupyna identifiers).
 *
 * Nothing is allocated; the caller owns and wipes the context.
 */
#ifndef TOLVEX_CRYPTO_SYM_KUPYNA_H
#define TOLVEX_CRYPTO_SYM_KUPYNA_H

#include <stdint.h>

#include "tolvex/crypto_types.h"

typedef struct kupyna_ctx_t {
  uint64_t state[16];    /* chaining value by columns; the 512-bit state uses 8 */
  uint8_t buffer[128];   /* message short of a block */
  uint64_t bit_len[2];   /* message length in bits, low word first */
  uint64_t block_len;    /* 64 or 128 */
  uint64_t buffered;     /* below block_len between calls */
  uint64_t out_len;      /* 1 to 64 */
} kupyna_ctx_t;

/* 209: out_len 0 or above 64, context untouched. Otherwise clears the
 * context and sets the standard's initial value (the block length in the
 * first state byte). */
crypto_status_t kupyna_init(kupyna_ctx_t *ctx, uint64_t out_len);

/* len 0 returns at once, reading neither data nor the context. */
void kupyna_update(kupyna_ctx_t *ctx, const uint8_t *data, uint64_t len);

/* Pads, runs the output transformation and writes out_len bytes: the last
 * out_len bytes of the state. The context is spent afterwards. */
void kupyna_final(kupyna_ctx_t *ctx, uint8_t *out);

/* One shot on a local context. 209: out_len 0 or above 64, nothing
 * written. data may be null when len is 0. */
crypto_status_t kupyna_digest(const uint8_t *data, uint64_t len, uint64_t out_len, uint8_t *out);

/* Fifteen known answers (the standard's examples for 32- and 64-byte
 * outputs, and 6-, 38- and 48-byte outputs): CRYPTO_OK or
 * CRYPTO_ERR_SELF_TEST. */
crypto_status_t kupyna_self_test(void);

#endif
