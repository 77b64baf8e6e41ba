/* Kalyna bindings of the generic modes, in their DSTU 7624 forms.
 *
 * Each binding takes the arguments of the generic operation it forwards to
 * (block.h, stream_modes.h, cmac.h, gcm.h, ccm.h) and returns its result
 * unchanged. A null block_fn selects kalyna_encrypt_block; only ECB and CBC
 * decryption select kalyna_decrypt_block, every other mode runs the cipher
 * forward in both directions. Device-held keys pass their own block
 * function and key context.
 *
 * The stream inits take the key context in place of a block size: a null
 * key context, or one whose block size is not 16, 32 or 64 (a failed
 * kalyna_set_key leaves 0), gives 215 and leaves the mode context
 * untouched. They fix the DSTU form: CFB MODE_VARIANT_DSTU7624, CTR
 * CTR_RULE_DSTU7624. CMAC is CMAC_MODE_DSTU7624, GCM/GMAC and CCM
 * MODE_VARIANT_DSTU7624; their block-size checks are the generic ones.
 */
#ifndef TOLVEX_CRYPTO_SYM_KALYNA_MODES_H
#define TOLVEX_CRYPTO_SYM_KALYNA_MODES_H

#include <stdint.h>

#include "crypto/sym/block.h"
#include "crypto/sym/ccm.h"
#include "crypto/sym/cmac.h"
#include "crypto/sym/gcm.h"
#include "crypto/sym/kalyna.h"
#include "crypto/sym/stream_modes.h"

crypto_status_t kalyna_ecb_encrypt(block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                                   uint64_t len, uint8_t *out);
crypto_status_t kalyna_ecb_decrypt(block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                                   uint64_t len, uint8_t *out);
crypto_status_t kalyna_cbc_encrypt(block_fn_t block_fn, void *key_ctx, uint8_t *iv,
                                   const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t kalyna_cbc_decrypt(block_fn_t block_fn, void *key_ctx, uint8_t *iv,
                                   const uint8_t *in, uint64_t len, uint8_t *out);

crypto_status_t kalyna_cfb_init(stream_mode_ctx_t *ctx, void *key_ctx, const uint8_t *iv,
                                uint64_t segment);
crypto_status_t kalyna_cfb_encrypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t kalyna_cfb_decrypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t kalyna_cfb_encrypt_final(block_fn_t block_fn, void *key_ctx,
                                         stream_mode_ctx_t *ctx, const uint8_t *in, uint64_t len,
                                         uint8_t *out);
crypto_status_t kalyna_cfb_decrypt_final(block_fn_t block_fn, void *key_ctx,
                                         stream_mode_ctx_t *ctx, const uint8_t *in, uint64_t len,
                                         uint8_t *out);

crypto_status_t kalyna_ofb_init(stream_mode_ctx_t *ctx, void *key_ctx, const uint8_t *iv);
crypto_status_t kalyna_ofb_crypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                 const uint8_t *in, uint64_t len, uint8_t *out);

crypto_status_t kalyna_ctr_init(stream_mode_ctx_t *ctx, void *key_ctx, const uint8_t *iv);
crypto_status_t kalyna_ctr_crypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                 const uint8_t *in, uint64_t len, uint8_t *out);

crypto_status_t kalyna_cmac_init(cmac_ctx_t *ctx, block_fn_t block_fn, void *key_ctx);
crypto_status_t kalyna_cmac_update(cmac_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *data, uint64_t len);
crypto_status_t kalyna_cmac_final(cmac_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                  uint8_t *out, uint64_t out_len);

crypto_status_t kalyna_gcm_init(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                const uint8_t *iv, uint64_t iv_len);
crypto_status_t kalyna_gcm_init_key(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx);
crypto_status_t kalyna_gcm_set_iv(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                  const uint8_t *iv, uint64_t iv_len);
crypto_status_t kalyna_gcm_key_init(gcm_key_t *key, block_fn_t block_fn, void *key_ctx);
crypto_status_t kalyna_gcm_start(gcm_ctx_t *ctx, const gcm_key_t *key, block_fn_t block_fn,
                                 void *key_ctx, const uint8_t *iv, uint64_t iv_len);
crypto_status_t kalyna_gcm_reset(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx);
crypto_status_t kalyna_gmac_update(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *data, uint64_t len);
crypto_status_t kalyna_gcm_aad(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                               const uint8_t *aad, uint64_t len);
crypto_status_t kalyna_gcm_encrypt(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t kalyna_gcm_decrypt(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t kalyna_gcm_encrypt_final(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                         uint8_t *tag, uint64_t tag_len);
crypto_status_t kalyna_gcm_decrypt_final(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                         const uint8_t *tag, uint64_t tag_len);

crypto_status_t kalyna_ccm_init(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                const uint8_t *nonce, uint64_t nonce_len, uint64_t q,
                                uint64_t aad_len, uint64_t payload_len, uint64_t tag_len);
crypto_status_t kalyna_ccm_aad(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                               const uint8_t *aad, uint64_t len);
crypto_status_t kalyna_ccm_encrypt(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t kalyna_ccm_decrypt(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t kalyna_ccm_encrypt_final(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                         uint8_t *tag, uint64_t tag_len);
crypto_status_t kalyna_ccm_decrypt_final(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                         const uint8_t *tag, uint64_t tag_len);

#endif
