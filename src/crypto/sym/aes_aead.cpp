// AES bindings of the MAC and AEAD modes: the default block function and
// the form each init fixes.
#include "crypto/sym/aes_aead.h"

namespace {

inline block_fn_t fn(block_fn_t f) { return f != nullptr ? f : aes_encrypt_block; }

}  // namespace

crypto_status_t aes_cmac_init(cmac_ctx_t *ctx, block_fn_t block_fn, void *key_ctx) {
  return cmac_init(ctx, fn(block_fn), key_ctx, CMAC_MODE_NIST);
}
crypto_status_t aes_cbc_mac_init(cmac_ctx_t *ctx, block_fn_t block_fn, void *key_ctx) {
  return cmac_init(ctx, fn(block_fn), key_ctx, CMAC_MODE_CBC_MAC);
}
crypto_status_t aes_cmac_update(cmac_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                const uint8_t *data, uint64_t len) {
  return cmac_update(ctx, fn(block_fn), key_ctx, data, len);
}
crypto_status_t aes_cmac_final(cmac_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, uint8_t *out,
                               uint64_t out_len) {
  return cmac_final(ctx, fn(block_fn), key_ctx, out, out_len);
}

crypto_status_t aes_gcm_init(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, const uint8_t *iv,
                             uint64_t iv_len) {
  return gcm_init(ctx, fn(block_fn), key_ctx, MODE_VARIANT_NIST, iv, iv_len);
}
crypto_status_t aes_gcm_key_init(gcm_key_t *key, block_fn_t block_fn, void *key_ctx) {
  return gcm_key_init(key, fn(block_fn), key_ctx, MODE_VARIANT_NIST);
}
crypto_status_t aes_gcm_start(gcm_ctx_t *ctx, const gcm_key_t *key, block_fn_t block_fn,
                              void *key_ctx, const uint8_t *iv, uint64_t iv_len) {
  return gcm_start(ctx, key, fn(block_fn), key_ctx, iv, iv_len);
}
crypto_status_t aes_gcm_aad(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, const uint8_t *aad,
                            uint64_t len) {
  return gcm_update_aad(ctx, fn(block_fn), key_ctx, aad, len);
}
crypto_status_t aes_gcm_encrypt(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                const uint8_t *in, uint64_t len, uint8_t *out) {
  return gcm_encrypt_update(ctx, fn(block_fn), key_ctx, in, len, out);
}
crypto_status_t aes_gcm_decrypt(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                const uint8_t *in, uint64_t len, uint8_t *out) {
  return gcm_decrypt_update(ctx, fn(block_fn), key_ctx, in, len, out);
}
crypto_status_t aes_gcm_encrypt_final(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                      uint8_t *tag, uint64_t tag_len) {
  return gcm_encrypt_final(ctx, fn(block_fn), key_ctx, tag, tag_len);
}
crypto_status_t aes_gcm_decrypt_final(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                      const uint8_t *tag, uint64_t tag_len) {
  return gcm_decrypt_final(ctx, fn(block_fn), key_ctx, tag, tag_len);
}

crypto_status_t aes_ccm_init(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                             const uint8_t *nonce, uint64_t nonce_len, uint64_t aad_len,
                             uint64_t payload_len, uint64_t tag_len) {
  return ccm_init(ctx, fn(block_fn), key_ctx, MODE_VARIANT_NIST, nonce, nonce_len, 0, aad_len,
                  payload_len, tag_len);
}
crypto_status_t aes_ccm_aad(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, const uint8_t *aad,
                            uint64_t len) {
  return ccm_update_aad(ctx, fn(block_fn), key_ctx, aad, len);
}
crypto_status_t aes_ccm_encrypt(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                const uint8_t *in, uint64_t len, uint8_t *out) {
  return ccm_encrypt_update(ctx, fn(block_fn), key_ctx, in, len, out);
}
crypto_status_t aes_ccm_decrypt(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                const uint8_t *in, uint64_t len, uint8_t *out) {
  return ccm_decrypt_update(ctx, fn(block_fn), key_ctx, in, len, out);
}
crypto_status_t aes_ccm_encrypt_final(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                      uint8_t *tag, uint64_t tag_len) {
  return ccm_encrypt_final(ctx, fn(block_fn), key_ctx, tag, tag_len);
}
crypto_status_t aes_ccm_decrypt_final(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                      const uint8_t *tag, uint64_t tag_len) {
  return ccm_decrypt_final(ctx, fn(block_fn), key_ctx, tag, tag_len);
}
