/* GOST 28147-89: 64-bit block, 256-bit key, 32 Feistel rounds over eight
 * 4-bit substitution boxes. Raw block operations, the key context, the
 * block_fn_t pair, the 16-round MAC step chained by the GOST MAC mode
 * (cmac.h), the bindings of the generic modes and a known-answer test.
 *
 * NOT CONSTANT-TIME: the round function looks S-box tables up by key- and
 * data-dependent indices, so its cache footprint depends on both.
 *
 * Byte conventions: an 8-byte block is two little-endian words, N1 from
 * bytes 0 to 3 and N2 from bytes 4 to 7; the 32-byte key is eight
 * little-endian words K0 to K7, K0 from bytes 0 to 3.
 *
 * S-boxes are passed in the packed form: 64 bytes, byte 16j + i (j 0..3,
 * i 0..15) holding S(2j+1)(i) in its low nibble and S(2j+2)(i) in its high
 * nibble, S1 acting on the least significant nibble of a word. A null
 * S-box pointer always selects DKE No.1 (gost89_default_sbox). The default
 * and the test parameter set run on precomputed word tables; any other
 * S-box runs on the packed bytes, correctly but several times slower.
 */
#ifndef TOLVEX_CRYPTO_SYM_GOST89_H
#define TOLVEX_CRYPTO_SYM_GOST89_H

#include <stdint.h>

#include "crypto/sym/block.h"
#include "crypto/sym/cmac.h"
#include "crypto/sym/stream_modes.h"
#include "tolvex/crypto_types.h"

#define GOST89_BLOCK_SIZE 8u
#define GOST89_KEY_SIZE 32u

/* DKE No.1 (the S-box that DSTU 4145-2002 parameters carry), packed. */
extern const uint8_t gost89_default_sbox[64];
/* The same table in the 64-byte DSTU 4145 encoding (one 8-byte row per
 * box, S(k)(2i) in the high nibble of byte i), as key attributes report it. */
extern const uint8_t dke_default_sbox[64];
/* The S-box of the GOST R 34.11-94 test parameter set, packed. */
extern const uint8_t gost89_test_sbox[64];

/* A cipher_key_ctx_t. The S-box is referenced, not copied: a non-default
 * S-box must outlive the context. The MAC chaining value lives here, so one
 * context carries one MAC computation at a time. Holds key material: wipe
 * it with secure_zero when done. */
typedef struct gost89_ctx_t {
  uint64_t block_size; /* always 8: the cipher_key_ctx_t head */
  uint32_t key[8];     /* K0 to K7 */
  const uint8_t *sbox; /* packed S-box in use */
  uint64_t mac_state;  /* MAC chaining value: N1 low 32 bits, N2 high */
} gost89_ctx_t;

/* 32 rounds in place on block[0] = N1, block[1] = N2 (the simple
 * replacement cycle: no exchange after the last round). sbox null: default. */
void gost89_encrypt_raw(uint32_t block[2], const uint32_t key[8], const uint8_t *sbox);
void gost89_decrypt_raw(uint32_t block[2], const uint32_t key[8], const uint8_t *sbox);
/* Four gost89_encrypt_raw at once: block i is blocks[2i], blocks[2i + 1]
 * under keys[8i .. 8i + 7]. The four round chains are interleaved, so they
 * overlap in the processor instead of waiting on each other (the GOST
 * 34.311 step encrypts four independent blocks). */
void gost89_encrypt4_raw(uint32_t blocks[8], const uint32_t keys[32], const uint8_t *sbox);

/* Clears ctx, sets block size 8, the key words, the S-box (default when
 * null) and MAC state 0. 209: ctx or key null. */
crypto_status_t gost89_set_key(gost89_ctx_t *ctx, const uint8_t key[32], const uint8_t *sbox);

/* block_fn_t pair; in may equal out.
 * 215: block size not 8 or no S-box. */
crypto_status_t gost89_encrypt_block(void *key_ctx, const uint8_t *in, uint8_t *out);
crypto_status_t gost89_decrypt_block(void *key_ctx, const uint8_t *in, uint8_t *out);

/* mac_init_fn_t: MAC state 0. 215 as the block functions. */
crypto_status_t gost89_mac_reset(void *key_ctx);
/* mac_step_fn_t: state ^= block; 16 rounds with K0..K7 twice; the 32-bit
 * MAC value (new N1) goes to mac_out when it is not null. 215 as above. */
crypto_status_t gost89_mac_step(void *key_ctx, const uint8_t block[8], uint32_t *mac_out);

/* Bindings; a null callback selects the GOST default. The CFB and CTR
 * inits take the key context in place of a block size: null or a block
 * size other than 8 gives 215 with the mode context untouched; they fix
 * block 8 (CFB: segment 8, NIST variant; CTR: CTR_RULE_GOST28147). */
crypto_status_t gost89_ecb_encrypt(block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                                   uint64_t len, uint8_t *out);
crypto_status_t gost89_ecb_decrypt(block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                                   uint64_t len, uint8_t *out);
crypto_status_t gost89_cfb_init(stream_mode_ctx_t *ctx, void *key_ctx, const uint8_t *iv);
crypto_status_t gost89_cfb_encrypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t gost89_cfb_decrypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t gost89_ctr_init(stream_mode_ctx_t *ctx, void *key_ctx, const uint8_t *iv);
crypto_status_t gost89_ctr_crypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                 const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t gost89_mac_init(gost_mac_ctx_t *ctx, mac_init_fn_t mac_init_fn, void *key_ctx);
crypto_status_t gost89_mac_update(gost_mac_ctx_t *ctx, mac_step_fn_t mac_step_fn, void *key_ctx,
                                  const uint8_t *data, uint64_t len);
crypto_status_t gost89_mac_final(gost_mac_ctx_t *ctx, mac_step_fn_t mac_step_fn, void *key_ctx,
                                 uint32_t *mac_out);

/* Known answer under the test S-box, encryption and decryption:
 * CRYPTO_OK or CRYPTO_ERR_SELF_TEST. */
crypto_status_t gost89_self_test(void);

#endif
