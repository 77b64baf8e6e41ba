/* CCM, generic over any block cipher (block.h conventions; the mode context
 * comes first), in two forms (mode_variant_t):
 * - NIST (SP 800-38C): 16-byte blocks, nonce 7 to 13 bytes, tag 4 to 16
 *   bytes (even), length field 15 - nonce length bytes.
 * - DSTU 7624: blocks of 16, 32 or 64 bytes, nonce of one block, q-byte
 *   little-endian length fields, tag 8, 16, 32, 48 or 64 bytes (at most b),
 *   flags in the last byte of B0, zero bytes after the AAD length field so
 *   that the AAD ends on a block boundary, the tag masked with the CTR
 *   stream where the payload stopped.
 *
 * The AAD and payload lengths are declared at init and are binding: feed
 * exactly that much (in pieces of any size), AAD first, then one final.
 * The decryption final wipes the context and returns CRYPTO_ERR_TAG (221)
 * on a mismatch (ct_memdiff): plaintext already returned by the decrypt
 * updates must then be discarded by the caller.
 */
#ifndef TOLVEX_CRYPTO_SYM_CCM_H
#define TOLVEX_CRYPTO_SYM_CCM_H

#include <stdint.h>

#include "crypto/sym/block.h"
#include "crypto/sym/stream_modes.h"

typedef struct ccm_ctx_t {
  uint64_t block;   /* b; 0: not initialised or wiped */
  uint32_t variant; /* mode_variant_t */
  uint32_t phase;   /* 0 AAD, 1 payload, 2 done (after the encryption final) */
  uint64_t tag_len;
  uint64_t q;       /* length-field size in bytes */
  uint64_t aad_len;
  uint64_t payload_len;
  uint64_t aad_done;
  uint64_t payload_done;
  uint8_t mac[CIPHER_MAX_BLOCK]; /* CBC-MAC chaining value */
  uint8_t buf[CIPHER_MAX_BLOCK]; /* MAC input short of a block */
  uint64_t buffered;             /* below b between calls */
  uint8_t S0[CIPHER_MAX_BLOCK];  /* NIST: E(A0), the tag mask */
  stream_mode_ctx_t ctr;
} ccm_ctx_t;

/* Checks the parameters (all 209, before anything is written): null ctx,
 * block_fn, key_ctx or nonce; DSTU: b not 16/32/64, nonce_len not b, q not
 * 1 to b - 1, tag not 8/16/32/48/64 or above b, payload_len 0, a length
 * that does not fit in q bytes; NIST: b not 16, nonce_len not 7 to 13, tag
 * odd or outside 4 to 16, q neither 0 nor 15 - nonce_len, payload_len that
 * does not fit the length field; unknown variant. Then clears the context,
 * starts the CTR and absorbs B0 and the AAD length field. A failing block
 * function has its code returned. */
crypto_status_t ccm_init(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, uint32_t variant,
                         const uint8_t *nonce, uint64_t nonce_len, uint64_t q, uint64_t aad_len,
                         uint64_t payload_len, uint64_t tag_len);

/* AAD. 209: null ctx/block_fn/key_ctx, not initialised, not in the AAD
 * phase, aad null with len > 0, more than declared. 215: key block size not
 * the context's. len 0 returns 0. The declared AAD complete, the context
 * moves to the payload. */
crypto_status_t ccm_update_aad(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                               const uint8_t *aad, uint64_t len);

/* Payload; in may equal out. 209: as ccm_update_aad for the payload phase
 * (also while declared AAD is missing); in or out null with len > 0; more
 * than declared. 215 as above. */
crypto_status_t ccm_encrypt_update(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t ccm_decrypt_update(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out);

/* Writes the tag; afterwards every call but ccm_init returns 209.
 * 209: tag null, not in the payload phase, tag_len not the declared one,
 * AAD or payload incomplete. 215 as above. */
crypto_status_t ccm_encrypt_final(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, uint8_t *tag,
                                  uint64_t tag_len);

/* Checks as the encryption final; compares in constant time and wipes the
 * context: 0 on a match, 221 otherwise. */
crypto_status_t ccm_decrypt_final(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                  const uint8_t *tag, uint64_t tag_len);

#endif
