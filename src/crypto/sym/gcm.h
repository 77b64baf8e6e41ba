/* GCM and GMAC, generic over any block cipher (block.h conventions; the
 * mode context comes first), in two forms (mode_variant_t):
 * - NIST (SP 800-38D): 16-byte blocks, GHASH in GF(2^128) with the
 *   bit-reflected reduction, inc32 counter from J0. GHASH runs without
 *   branches or table look-ups on secret data, on PCLMULQDQ where the CPU
 *   has it (ghash.h) unless the block function is aes_encrypt_block_table,
 *   which keeps the whole mode on the portable code. With
 *   aes_encrypt_block (the AES bindings' default) the counter mode runs
 *   the multi-block AES-NI loop (aes_ni.h).
 * - DSTU 7624: blocks of 16, 32 or 64 bytes; the hash multiplies in
 *   GF(2^128), GF(2^256) or GF(2^512) in polynomial basis (x^128 + x^7 +
 *   x^2 + x + 1, x^256 + x^10 + x^5 + x^2 + 1, x^512 + x^8 + x^5 + x^2 + 1;
 *   blocks read as little-endian words), partial blocks are closed with
 *   0x80 then zeros, the counter is the DSTU rule of CTR, and the tag is
 *   the encrypted length block. This multiplication is NOT constant-time.
 * GMAC is the same engine over authenticated data only: pass the data as
 * AAD (or through gmac_update) and take the tag from the encryption final.
 *
 * Order: init (or init_key + set_iv), AAD, data, one final. The first data
 * call (or the final) closes the AAD. Both finals wipe the whole context;
 * the decryption final compares with ct_memdiff and returns
 * CRYPTO_ERR_TAG (221) on a mismatch, so plaintext already returned by the
 * decrypt updates must be discarded by the caller unless the final says 0.
 *
 * DSTU finals over no AAD and no data refuse with 209: that tag would be
 * E(zero block), the hash key itself, and would hand out every later tag
 * under the key.
 */
#ifndef TOLVEX_CRYPTO_SYM_GCM_H
#define TOLVEX_CRYPTO_SYM_GCM_H

#include <stdint.h>

#include "crypto/sym/block.h"
#include "crypto/sym/stream_modes.h"

typedef struct gcm_ctx_t {
  uint64_t block;       /* b; 0: not initialised or wiped */
  uint32_t variant;     /* mode_variant_t */
  uint32_t phase;       /* 0 AAD, 1 data, 2 tag computed */
  uint32_t no_encrypt;  /* set by gcm_reset until a new IV */
  uint8_t H[CIPHER_MAX_BLOCK];   /* hash key E(zero block); NIST: then H^2, H^3, H^4 */
  uint8_t S[CIPHER_MAX_BLOCK];   /* hash state, then the tag */
  uint8_t buf[CIPHER_MAX_BLOCK]; /* hash input short of a block */
  uint64_t buffered;
  uint64_t aad_len;  /* AAD bytes absorbed */
  uint64_t data_len; /* data bytes absorbed */
  union {
    stream_mode_ctx_t dstu; /* CTR_RULE_DSTU7624 */
    struct {
      uint8_t J0[16];
      uint8_t counter[16];
      uint8_t ks[16];
      uint64_t pos;
      uint32_t ks_valid;
    } nist;
  } ctr;
} gcm_ctx_t;

/* The key-dependent part of a context: block size, form and the hash key
 * (H = E(zero block); NIST: then H^2, H^3, H^4). A caller that runs many
 * messages under one key makes it once (gcm_key_init) and starts each
 * message from it (gcm_start), so that no message pays for H again. It is
 * key material: wipe it with the key's use. block 0: not made. */
typedef struct gcm_key_t {
  uint64_t block;
  uint32_t variant;
  uint32_t reserved;
  uint8_t H[CIPHER_MAX_BLOCK];
} gcm_key_t;

/* Makes key from the cipher key; the checks of gcm_init_key. On failure
 * key is left zero. */
crypto_status_t gcm_key_init(gcm_key_t *key, block_fn_t block_fn, void *key_ctx, uint32_t variant);

/* Starts a message in ctx under key (made with the same cipher key):
 * ctx's key part from key, then gcm_set_iv with its checks; ctx needs no
 * clearing first. 209: ctx or key null, key not made. On failure ctx is
 * wiped. */
crypto_status_t gcm_start(gcm_ctx_t *ctx, const gcm_key_t *key, block_fn_t block_fn, void *key_ctx,
                          const uint8_t *iv, uint64_t iv_len);

/* Checks the variant against the key's block size (NIST 16; DSTU 16, 32 or
 * 64), clears the context, stores b and the variant, H = E(zero block).
 * 209: ctx, block_fn or key_ctx null; unknown variant; block size not
 *      allowed for the variant (209 here, not 215). */
crypto_status_t gcm_init_key(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, uint32_t variant);

/* Starts a message under the stored H.
 * 209: null pointer, context not initialised, iv null; DSTU: iv_len not b;
 *      NIST: iv_len 0. 215: key block size not the context's.
 * NIST: a 12-byte IV gives J0 = IV || 00000001; other lengths are hashed. */
crypto_status_t gcm_set_iv(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, const uint8_t *iv,
                           uint64_t iv_len);

/* gcm_init_key then gcm_set_iv. */
crypto_status_t gcm_init(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, uint32_t variant,
                         const uint8_t *iv, uint64_t iv_len);

/* DSTU form only: a new authentication-only computation under the same H
 * without an IV; the encrypt and decrypt updates then return 209 until
 * gcm_set_iv. 209: null pointer, not initialised, NIST form; 215 as above. */
crypto_status_t gcm_reset(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx);

/* AAD, only before any data. 209: null ctx/block_fn/key_ctx, not
 * initialised, after data or the tag, aad null with len > 0. 215 as above. */
crypto_status_t gcm_update_aad(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                               const uint8_t *aad, uint64_t len);

/* Encrypts, then hashes the ciphertext / hashes the ciphertext, then
 * decrypts. in may equal out. 209: null pointers (in/out only when len >
 * 0), not initialised, after gcm_reset, after the tag. 215 as above. */
crypto_status_t gcm_encrypt_update(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t gcm_decrypt_update(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out);

/* Hashes data in the data position without encrypting it (allowed after
 * gcm_reset). Checks as the updates, except the gcm_reset one. */
crypto_status_t gmac_update(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                            const uint8_t *data, uint64_t len);

/* Writes the first tag_len bytes of the tag (NIST 4 to 16, DSTU 8 to b) and
 * wipes the context. 209: null pointers, not initialised, tag already
 * computed, tag_len out of range, DSTU with no AAD and no data. 215 as
 * above. */
crypto_status_t gcm_encrypt_final(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, uint8_t *tag,
                                  uint64_t tag_len);

/* The same checks and computation; compares the first tag_len bytes with
 * ct_memdiff, wipes the context; 0 on a match, 221 otherwise. */
crypto_status_t gcm_decrypt_final(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                  const uint8_t *tag, uint64_t tag_len);

#endif
