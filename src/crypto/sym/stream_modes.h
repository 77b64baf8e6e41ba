/* CFB, OFB and CTR: the keystream modes, generic over any block cipher
 * through block_fn_t (block.h, whose conventions hold here too).
 *
 * All three share stream_mode_ctx_t and carry keystream across calls byte by
 * byte, so a message may be fed in pieces of any size (DSTU CFB: multiples
 * of the segment); every split gives the same bytes as one call. The data
 * operations always run the cipher forward: pass the encrypting block
 * function for both directions. in may equal out.
 *
 * Init clears the whole context; a context is reused by initialising it
 * again. No operation here wipes the context: that is its owner's task.
 */
#ifndef TOLVEX_CRYPTO_SYM_STREAM_MODES_H
#define TOLVEX_CRYPTO_SYM_STREAM_MODES_H

#include <stdint.h>

#include "crypto/sym/block.h"

typedef struct stream_mode_ctx_t {
  uint8_t reg[CIPHER_MAX_BLOCK]; /* IV, CFB shift register, OFB feedback or CTR counter */
  uint8_t ks[CIPHER_MAX_BLOCK];  /* current keystream block */
  uint64_t block;                /* block size b, 1 to 64 */
  uint64_t segment;              /* CFB segment s (1 to b); OFB and CTR store b */
  uint64_t pos;                  /* next keystream byte to use */
  uint32_t ks_valid;             /* 1 while ks holds unused keystream bytes */
  uint32_t iv_encrypted;         /* CTR: the one-time E(IV) of the GOST/DSTU rules is done */
  uint32_t variant;              /* CFB: mode_variant_t; CTR: ctr_rule_t */
  uint32_t locked;               /* CFB: set by a final; later CFB calls fail */
} stream_mode_ctx_t;

/* CFB. variant 0 (NIST) is SP 800-38A CFB with an s-byte segment, streaming
 * any length; variant 1 (DSTU 7624) takes whole segments only, uses the last
 * s bytes of each keystream block and keeps the first b - s bytes of E(reg)
 * in the register.
 * init 209: ctx or iv null; block 0 or above 64; segment 0 or above block;
 *      variant above 1. The context is untouched on failure.
 * data/final 209: ctx or block_fn null; context not initialised; key_ctx
 *      null; context locked; in/out null with len > 0; DSTU: len not a
 *      multiple of s (data) or above s (final).
 * data/final 215: key context block size 0, above 64 or not the context's.
 * A final processes its bytes (DSTU: a short last segment uses the last len
 * bytes of E(reg)) and then locks the context until the next cfb_init; a
 * failing block function leaves it unlocked. */
crypto_status_t cfb_init(stream_mode_ctx_t *ctx, uint64_t block, const uint8_t *iv,
                         uint64_t segment, uint32_t variant);
crypto_status_t cfb_encrypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                            const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t cfb_decrypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                            const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t cfb_encrypt_final(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                  const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t cfb_decrypt_final(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                  const uint8_t *in, uint64_t len, uint8_t *out);

/* OFB; one operation encrypts and decrypts.
 * init 209: ctx or iv null; block 0 or above 64.
 * crypt 209: block_fn, key_ctx or ctx null; in/out null with len > 0.
 * crypt 215: key context block size 0, above 64 or not the context's. */
crypto_status_t ofb_init(stream_mode_ctx_t *ctx, uint64_t block, const uint8_t *iv);
crypto_status_t ofb_crypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                          const uint8_t *in, uint64_t len, uint8_t *out);

/* CTR with a counter rule (ctr_rule_t); one operation encrypts and decrypts.
 * NIST: the IV is the first counter block, incremented as one big-endian
 * number over the whole block (it wraps over all b bytes).
 * GOST28147 (block 8): the GOST 28147-89 gamma; the IV is the
 * synchronisation value, encrypted once before the first block.
 * DSTU7624: the first keystream block is E(E(IV) + 1), the counter being the
 * first b/2 bytes little-endian.
 * init 209: ctx or iv null; block 0 or above 64; rule not 0, 1 or 2; rule 1
 *      with a block other than 8.
 * crypt 209: block_fn, key_ctx or ctx null; in/out null with len > 0; a
 *      stored rule that is not one of the three.
 * crypt 215: key context block size 0, above 64 or not the context's. */
crypto_status_t ctr_init(stream_mode_ctx_t *ctx, uint64_t block, const uint8_t *iv,
                         uint32_t rule);
crypto_status_t ctr_crypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                          const uint8_t *in, uint64_t len, uint8_t *out);

#endif
