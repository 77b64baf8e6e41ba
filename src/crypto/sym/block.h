/* Block-cipher interface shared by every cipher and every generic mode, and
 * the ECB and CBC modes.
 *
 * A generic mode knows no cipher: it receives a block function and a key
 * context, reads only the block size from the head of the key context and
 * hands the context unchanged to the block function. Software keys (AES,
 * Kalyna, GOST 28147-89) and device-held keys share one implementation this
 * way.
 *
 * Conventions of all generic modes (this header and stream_modes.h):
 * - Argument order: ECB, CBC and the stream modes take the block function
 *   first (block_fn, key_ctx, iv or mode context, in, len, out); the MAC and
 *   AEAD modes take their mode context first. Lengths are byte counts.
 * - Arguments are checked before any data is processed and the first error
 *   found is returned: null pointers and unusable mode contexts give
 *   CRYPTO_ERR_BAD_ARG (209) before a key context whose block size does not
 *   fit gives CRYPTO_ERR_CONTEXT (215).
 * - in and out may be null only when len is 0. in may equal out; other
 *   overlaps are not allowed.
 * - A block function that fails has its code returned unchanged at once;
 *   output already written stays written.
 * - Temporaries derived from plaintext or keystream are wiped before
 *   returning. Nothing is allocated, no global is written: every call is
 *   reentrant on distinct contexts.
 */
#ifndef TOLVEX_CRYPTO_SYM_BLOCK_H
#define TOLVEX_CRYPTO_SYM_BLOCK_H

#include <stdint.h>

#include "tolvex/crypto_types.h"

/* Largest block of any cipher the modes serve (Kalyna-512). */
#define CIPHER_MAX_BLOCK 64u

/* Transforms exactly one block (of the key context's block size) from in to
 * out; in may equal out, because the modes encrypt chaining values and
 * counters in place. Returns 0 or a status code (device-backed keys return
 * CRYPTO_ERR_CALLBACK and keep the device status in their key context, which
 * is why key_ctx is not const). */
typedef crypto_status_t (*block_fn_t)(void *key_ctx, const uint8_t *in, uint8_t *out);

/* The head every key context begins with; the modes read nothing else. */
typedef struct cipher_key_ctx_t {
  uint64_t block_size; /* bytes, 1 to 64 */
} cipher_key_ctx_t;

/* Form of CFB, CCM and GCM. */
typedef uint32_t mode_variant_t;
enum : mode_variant_t {
  MODE_VARIANT_NIST = 0,
  MODE_VARIANT_DSTU7624 = 1,
};

/* Counter rule of CTR. */
typedef uint32_t ctr_rule_t;
enum : ctr_rule_t {
  CTR_RULE_NIST = 0,      /* IV is the first counter; whole block big-endian +1 */
  CTR_RULE_GOST28147 = 1, /* GOST 28147-89 gamma, block 8 only */
  CTR_RULE_DSTU7624 = 2,  /* first b/2 bytes little-endian +1 after E(IV) */
};

/* Finishing rule of the CMAC family. */
typedef uint32_t cmac_mode_t;
enum : cmac_mode_t {
  CMAC_MODE_NIST = 0,
  CMAC_MODE_DSTU7624 = 1,
  CMAC_MODE_CBC_MAC = 2,
};

/* ECB in the direction of block_fn.
 * 209: block_fn or key_ctx null; in or out null with len > 0; len not a
 *      multiple of the block size.
 * 215: key context block size outside 1 to 64.
 * len 0 returns 0 and calls nothing. No padding. */
crypto_status_t ecb_crypt(block_fn_t block_fn, void *key_ctx, const uint8_t *in, uint64_t len,
                          uint8_t *out);

/* CBC encryption; iv is a block-sized in/out buffer that ends holding the last
 * ciphertext block, so a message may be encrypted in several calls.
 * Checks as ecb_crypt, plus iv null: 209. len 0 leaves iv unchanged.
 * On a block function failure iv holds the last ciphertext block written. */
crypto_status_t cbc_encrypt(block_fn_t block_fn, void *key_ctx, uint8_t *iv, const uint8_t *in,
                            uint64_t len, uint8_t *out);

/* CBC decryption with the decrypting block function; same conventions as
 * cbc_encrypt (iv ends holding the last ciphertext block consumed). */
crypto_status_t cbc_decrypt(block_fn_t block_fn, void *key_ctx, uint8_t *iv, const uint8_t *in,
                            uint64_t len, uint8_t *out);

#endif
