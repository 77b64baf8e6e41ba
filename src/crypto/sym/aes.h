/* AES (128-, 192- and 256-bit keys): key schedule, one-block encryption and
 * decryption, the 6-byte CBC-MAC of the device link, and the AES bindings of
 * the generic modes.
 *
 * Two implementations share the context and give the same bytes:
 * - the table path (the _table functions): the 32-bit table method, NOT
 *   CONSTANT-TIME: it looks tables up by key- and data-dependent indices,
 *   so its cache footprint depends on the key and the data;
 * - the instruction path (the _ni functions): AES-NI, no table look-ups
 *   and no branches on the key or the data.
 * aes_set_key and the two block functions take the instruction path when
 * the CPU has it (cpu_features.h) and the table path otherwise. Passed to
 * a generic mode, aes_encrypt_block and aes_decrypt_block also let the
 * mode run its multi-block loops on the instructions (aes_ni.h); passing a
 * _table function keeps the whole mode on the portable code.
 *
 * aes_ctx_t is a cipher_key_ctx_t (its first field is the block size, 16),
 * written only by aes_set_key and read-only afterwards, so one prepared
 * context may serve several threads at once. It holds key material: wipe it
 * with secure_zero when done.
 */
#ifndef TOLVEX_CRYPTO_SYM_AES_H
#define TOLVEX_CRYPTO_SYM_AES_H

#include <stdint.h>

#include "crypto/sym/block.h"
#include "crypto/sym/stream_modes.h"
#include "tolvex/crypto_types.h"

#define AES_BLOCK_SIZE 16u

typedef struct aes_ctx_t {
  uint64_t block_size; /* always 16: the cipher_key_ctx_t head */
  uint32_t enc_rk[60]; /* FIPS 197 expansion, words read big-endian from the key */
  uint32_t dec_rk[60]; /* equivalent inverse cipher: reversed, InvMixColumns inside */
  uint32_t rounds;     /* 10, 12 or 14 */
} aes_ctx_t;

/* key_bits must be 128, 192 or 256; reads key_bits / 8 key bytes.
 * 213: unsupported key size; 209: ctx or key null. On failure the context is
 * not touched; on success the whole context is written. */
crypto_status_t aes_set_key(aes_ctx_t *ctx, const uint8_t *key, uint64_t key_bits);

/* block_fn_t: one 16-byte block with a prepared aes_ctx_t; in may equal out.
 * They check neither the block size nor the rounds and always return 0. */
crypto_status_t aes_encrypt_block(void *key_ctx, const uint8_t *in, uint8_t *out);
crypto_status_t aes_decrypt_block(void *key_ctx, const uint8_t *in, uint8_t *out);

/* The two paths behind the three functions above, for tests and
 * benchmarks. The _ni functions need a CPU for which cpu_has_aes_clmul()
 * is true; in a build without the instruction paths they run the table
 * code. aes_set_key_ni writes the same context as aes_set_key_table. */
crypto_status_t aes_set_key_table(aes_ctx_t *ctx, const uint8_t *key, uint64_t key_bits);
crypto_status_t aes_set_key_ni(aes_ctx_t *ctx, const uint8_t *key, uint64_t key_bits);
crypto_status_t aes_encrypt_block_table(void *key_ctx, const uint8_t *in, uint8_t *out);
crypto_status_t aes_decrypt_block_table(void *key_ctx, const uint8_t *in, uint8_t *out);
crypto_status_t aes_encrypt_block_ni(void *key_ctx, const uint8_t *in, uint8_t *out);
crypto_status_t aes_decrypt_block_ni(void *key_ctx, const uint8_t *in, uint8_t *out);

/* The device-link frame MAC: CBC-MAC with a zero IV over data, the last
 * partial block zero-padded, no length block; out receives the first 6
 * bytes of the final chaining block. len 0 gives six zero bytes. Data that
 * differ only in trailing zero bytes of the last block share a MAC, so the
 * length of what is MACed must be fixed or covered elsewhere. ctx and out
 * must not be null; data may be null only when len is 0. */
void aes_cbc_mac6(const aes_ctx_t *ctx, const uint8_t *data, uint64_t len, uint8_t out[6]);

/* Bindings of the generic modes. Each takes the arguments of the generic
 * operation it forwards to and returns its result unchanged; a null block_fn
 * selects aes_encrypt_block (aes_decrypt_block for ECB and CBC decryption).
 * The three stream inits take the key context in place of a block size:
 * a null key context or one whose block size is not 16 gives 215 and leaves
 * the mode context untouched; they fix block 16 and the NIST variant/rule. */
crypto_status_t aes_ecb_encrypt(block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                                uint64_t len, uint8_t *out);
crypto_status_t aes_ecb_decrypt(block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                                uint64_t len, uint8_t *out);
crypto_status_t aes_cbc_encrypt(block_fn_t block_fn, void *key_ctx, uint8_t *iv,
                                const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t aes_cbc_decrypt(block_fn_t block_fn, void *key_ctx, uint8_t *iv,
                                const uint8_t *in, uint64_t len, uint8_t *out);

crypto_status_t aes_cfb_init(stream_mode_ctx_t *ctx, void *key_ctx, const uint8_t *iv,
                             uint64_t segment);
crypto_status_t aes_cfb_encrypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t aes_cfb_decrypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t aes_cfb_encrypt_final(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                      const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t aes_cfb_decrypt_final(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                      const uint8_t *in, uint64_t len, uint8_t *out);

crypto_status_t aes_ofb_init(stream_mode_ctx_t *ctx, void *key_ctx, const uint8_t *iv);
crypto_status_t aes_ofb_crypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                              const uint8_t *in, uint64_t len, uint8_t *out);

crypto_status_t aes_ctr_init(stream_mode_ctx_t *ctx, void *key_ctx, const uint8_t *iv);
crypto_status_t aes_ctr_crypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                              const uint8_t *in, uint64_t len, uint8_t *out);

#endif
