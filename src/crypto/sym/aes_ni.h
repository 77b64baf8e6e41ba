/* The AES instruction path's multi-block loops, and the key expansion the
 * two AES paths share. Internal to the symmetric code.
 *
 * The loops run only for host keys: a generic mode calls them when its
 * block function is aes_encrypt_block or aes_decrypt_block (what the AES
 * bindings pass for a null callback) and the CPU has the instructions
 * (aes_ni_bulk, aes_ni_bulk_dec). Device-held keys keep one block command per block.
 *
 * Every loop takes whole 16-byte blocks (nblocks may be 0, and in and out
 * may then be null); in may equal out, other overlaps are not allowed. ctx
 * must be a prepared aes_ctx_t; the iv, counter and mac buffers hold 16
 * bytes and must not overlap the data. Round keys are loaded once per call
 * and wiped on return. No table look-ups and no branches on keys or data:
 * the only branches test block counts and the public counter.
 *
 * In a build without the instruction paths (cpu_features.h) the loops run
 * the table cipher block by block, with the same results.
 */
#ifndef TOLVEX_CRYPTO_SYM_AES_NI_H
#define TOLVEX_CRYPTO_SYM_AES_NI_H

#include <stdint.h>

#include "crypto/sym/aes.h"

/* The FIPS 197 expansion with the S-box of one word and the InvMixColumns of
 * one round key (four words) supplied by the path; checks and results are
 * those of aes_set_key. */
typedef uint32_t (*aes_sub_word_fn_t)(uint32_t w);
typedef void (*aes_inv_mix_fn_t)(uint32_t out[4], const uint32_t in[4]);
crypto_status_t aes_expand_key(aes_ctx_t *ctx, const uint8_t *key, uint64_t key_bits,
                               aes_sub_word_fn_t sub, aes_inv_mix_fn_t inv_mix);

/* True when block_fn is aes_encrypt_block (aes_decrypt_block for the _dec
 * form) and the CPU has AES-NI and PCLMULQDQ. */
bool aes_ni_bulk(block_fn_t block_fn);
bool aes_ni_bulk_dec(block_fn_t block_fn);

void aes_ni_ecb_encrypt(const aes_ctx_t *ctx, const uint8_t *in, uint64_t nblocks, uint8_t *out);
void aes_ni_ecb_decrypt(const aes_ctx_t *ctx, const uint8_t *in, uint64_t nblocks, uint8_t *out);

/* CBC; iv (16 bytes) ends holding the last ciphertext block. */
void aes_ni_cbc_encrypt(const aes_ctx_t *ctx, uint8_t iv[16], const uint8_t *in, uint64_t nblocks,
                        uint8_t *out);
void aes_ni_cbc_decrypt(const aes_ctx_t *ctx, uint8_t iv[16], const uint8_t *in, uint64_t nblocks,
                        uint8_t *out);

/* Counter forms: WIDE encrypts the counter and then adds 1 to the whole
 * block as a big-endian number (NIST CTR, CCM); GCM first adds 1 to the
 * last four bytes only (inc32) and then encrypts. */
enum aes_ni_ctr_form_t { AES_NI_CTR_WIDE, AES_NI_CTR_GCM };

/* out = in XOR keystream; counter (16 bytes) ends nblocks steps further. */
void aes_ni_ctr(const aes_ctx_t *ctx, uint8_t counter[16], aes_ni_ctr_form_t form,
                const uint8_t *in, uint64_t nblocks, uint8_t *out);

/* mac = E(mac XOR block) for each block: the CBC-MAC chain. */
void aes_ni_cbc_mac(const aes_ctx_t *ctx, uint8_t mac[16], const uint8_t *in, uint64_t nblocks);

/* CCM payload in one pass: the CBC-MAC of the plaintext into mac and WIDE
 * counter mode with counter, the two chains interleaved. */
void aes_ni_ccm_encrypt(const aes_ctx_t *ctx, uint8_t mac[16], uint8_t counter[16],
                        const uint8_t *in, uint64_t nblocks, uint8_t *out);
void aes_ni_ccm_decrypt(const aes_ctx_t *ctx, uint8_t mac[16], uint8_t counter[16],
                        const uint8_t *in, uint64_t nblocks, uint8_t *out);

#endif
