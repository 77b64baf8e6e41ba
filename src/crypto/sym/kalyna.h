/* Kalyna (DSTU 7624:2014): block cipher with 128-, 256- and 512-bit blocks
 * and the five block/key combinations 16/16, 16/32, 32/32, 32/64 and 64/64
 * bytes. Key schedule into a caller-owned context, the block_fn_t pair, the
 * table builder and a ten-vector known-answer test. Mode bindings live in
 * kalyna_modes.h.
 *
 * NOT CONSTANT-TIME: every round looks 64-bit T-table entries up by key-
 * and data-dependent bytes, so the cache footprint depends on both.
 *
 * Byte order: blocks, keys and round keys are sequences of little-endian
 * 64-bit words; word c is state column c, its byte r is row r.
 *
 * kalyna_ctx_t is a cipher_key_ctx_t. It is written only by kalyna_set_key
 * and read-only afterwards, so one prepared context may serve several
 * threads. It holds key material: wipe it with secure_zero when done.
 */
#ifndef TOLVEX_CRYPTO_SYM_KALYNA_H
#define TOLVEX_CRYPTO_SYM_KALYNA_H

#include <stdint.h>

#include "crypto/sym/block.h"
#include "tolvex/crypto_types.h"

typedef struct kalyna_ctx_t {
  uint64_t block_size;       /* 16, 32 or 64; 0 after a failed kalyna_set_key */
  uint64_t nb;               /* 64-bit words per block: 2, 4 or 8; 0 when unusable */
  uint64_t nr;               /* rounds: 10, 14 or 18 */
  const uint8_t *sbox;       /* 4 x 256 */
  const uint8_t *inv_sbox;   /* 4 x 256 */
  const uint64_t *ttab;      /* 8 x 256: S-box, row byte and MDS column in one look-up */
  const uint64_t *inv_ttab;  /* 8 x 256: the same for decryption */
  uint64_t enc_rk[152];      /* round key i at words i*nb .. (i+1)*nb - 1 */
  uint64_t dec_rk[152];      /* keys 1 .. nr-1 passed through the inverse MDS */
} kalyna_ctx_t;

/* The constant table set of the library, shared with Kupyna. */
typedef struct kalyna_tables_t {
  uint8_t sbox[4][256];
  uint8_t inv_sbox[4][256];
  uint64_t ttab[8][256];
  uint64_t inv_ttab[8][256];
} kalyna_tables_t;
extern const kalyna_tables_t kalyna_builtin_tables;

/* Prepares ctx for block_bytes (16, 32, 64) and key_bytes (see above).
 * The four table arguments are used only when all four are non-null (they
 * are referenced, not copied, and must outlive the context); otherwise the
 * built-in set is used.
 * 214: block length not 16, 32 or 64. 213: key length not allowed for the
 * block. 209: ctx null, or key null.
 * On any failure the context is cleared (block size and words per block
 * 0): every mode then refuses it with its context error and the block
 * functions write nothing, instead of running half a key schedule. */
crypto_status_t kalyna_set_key(kalyna_ctx_t *ctx, uint64_t block_bytes, const uint8_t *key,
                               uint64_t key_bytes, const uint8_t *sbox, const uint8_t *inv_sbox,
                               const uint64_t *ttab, const uint64_t *inv_ttab);

/* block_fn_t pair: one block of the context's size; in may equal out.
 * They return 0, or 215 without writing when the context is not a prepared
 * one (words per block not 2, 4 or 8). */
crypto_status_t kalyna_encrypt_block(void *key_ctx, const uint8_t *in, uint8_t *out);
crypto_status_t kalyna_decrypt_block(void *key_ctx, const uint8_t *in, uint8_t *out);

/* Builds a table set from four S-boxes (sbox, 4 x 256 bytes, read only)
 * and the fixed DSTU 7624 MDS matrix and its inverse. ttab (8 x 256) is
 * filled when non-null; inv_sbox (4 x 256) when non-null, and inv_ttab
 * (8 x 256) when it and inv_sbox are non-null. The built-in set is what
 * this produces from the standard's S-boxes. */
void kalyna_build_tables(const uint8_t *sbox, uint8_t *inv_sbox, uint64_t *ttab,
                         uint64_t *inv_ttab);

/* Product in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1 (0x11D). */
uint8_t kalyna_gf256_mul(uint8_t a, uint8_t b);

/* Encryption and decryption examples of DSTU 7624:2014 for all five
 * parameter sets: CRYPTO_OK or CRYPTO_ERR_SELF_TEST. */
crypto_status_t kalyna_self_test(void);

#endif
