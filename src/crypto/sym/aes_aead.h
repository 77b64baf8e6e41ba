/* AES bindings of the CMAC family, GCM and CCM (NIST forms).
 *
 * Each binding takes the arguments of the generic operation it forwards to
 * (cmac.h, gcm.h, ccm.h) and returns its result unchanged; a null block_fn
 * selects aes_encrypt_block. The inits fix the form: aes_cmac_init
 * CMAC_MODE_NIST, aes_cbc_mac_init CMAC_MODE_CBC_MAC, aes_gcm_init
 * MODE_VARIANT_NIST, aes_ccm_init MODE_VARIANT_NIST with the length-field
 * size derived from the nonce length. All other checks are the generic
 * operation's.
 */
#ifndef TOLVEX_CRYPTO_SYM_AES_AEAD_H
#define TOLVEX_CRYPTO_SYM_AES_AEAD_H

#include <stdint.h>

#include "crypto/sym/aes.h"
#include "crypto/sym/ccm.h"
#include "crypto/sym/cmac.h"
#include "crypto/sym/gcm.h"

crypto_status_t aes_cmac_init(cmac_ctx_t *ctx, block_fn_t block_fn, void *key_ctx);
crypto_status_t aes_cbc_mac_init(cmac_ctx_t *ctx, block_fn_t block_fn, void *key_ctx);
crypto_status_t aes_cmac_update(cmac_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                const uint8_t *data, uint64_t len);
crypto_status_t aes_cmac_final(cmac_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, uint8_t *out,
                               uint64_t out_len);

crypto_status_t aes_gcm_init(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, const uint8_t *iv,
                             uint64_t iv_len);
/* The per-key part once, then each message from it (gcm.h). */
crypto_status_t aes_gcm_key_init(gcm_key_t *key, block_fn_t block_fn, void *key_ctx);
crypto_status_t aes_gcm_start(gcm_ctx_t *ctx, const gcm_key_t *key, block_fn_t block_fn,
                              void *key_ctx, const uint8_t *iv, uint64_t iv_len);
crypto_status_t aes_gcm_aad(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, const uint8_t *aad,
                            uint64_t len);
crypto_status_t aes_gcm_encrypt(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t aes_gcm_decrypt(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t aes_gcm_encrypt_final(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                      uint8_t *tag, uint64_t tag_len);
crypto_status_t aes_gcm_decrypt_final(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                      const uint8_t *tag, uint64_t tag_len);

crypto_status_t aes_ccm_init(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                             const uint8_t *nonce, uint64_t nonce_len, uint64_t aad_len,
                             uint64_t payload_len, uint64_t tag_len);
crypto_status_t aes_ccm_aad(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, const uint8_t *aad,
                            uint64_t len);
crypto_status_t aes_ccm_encrypt(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t aes_ccm_decrypt(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t aes_ccm_encrypt_final(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                      uint8_t *tag, uint64_t tag_len);
crypto_status_t aes_ccm_decrypt_final(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                      const uint8_t *tag, uint64_t tag_len);

#endif
