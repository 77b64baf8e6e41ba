// Kalyna bindings: default block functions, the stream inits' key check
// and the DSTU forms each init fixes.
#include "crypto/sym/kalyna_modes.h"

namespace {

inline block_fn_t enc(block_fn_t f) { return f != nullptr ? f : kalyna_encrypt_block; }
inline block_fn_t dec(block_fn_t f) { return f != nullptr ? f : kalyna_decrypt_block; }

inline bool block_of_kalyna(const void *key_ctx, uint64_t *block) {
  if (key_ctx == nullptr) return false;
  *block = ((const cipher_key_ctx_t *)key_ctx)->block_size;
  return *block == 16 || *block == 32 || *block == 64;
}

}  // namespace

crypto_status_t kalyna_ecb_encrypt(block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                                   uint64_t len, uint8_t *out) {
  return ecb_crypt(enc(block_fn), key_ctx, in, len, out);
}
crypto_status_t kalyna_ecb_decrypt(block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                                   uint64_t len, uint8_t *out) {
  return ecb_crypt(dec(block_fn), key_ctx, in, len, out);
}
crypto_status_t kalyna_cbc_encrypt(block_fn_t block_fn, void *key_ctx, uint8_t *iv,
                                   const uint8_t *in, uint64_t len, uint8_t *out) {
  return cbc_encrypt(enc(block_fn), key_ctx, iv, in, len, out);
}
crypto_status_t kalyna_cbc_decrypt(block_fn_t block_fn, void *key_ctx, uint8_t *iv,
                                   const uint8_t *in, uint64_t len, uint8_t *out) {
  return cbc_decrypt(dec(block_fn), key_ctx, iv, in, len, out);
}

crypto_status_t kalyna_cfb_init(stream_mode_ctx_t *ctx, void *key_ctx, const uint8_t *iv,
                                uint64_t segment) {
  uint64_t b;
  if (!block_of_kalyna(key_ctx, &b)) return CRYPTO_ERR_CONTEXT;
  return cfb_init(ctx, b, iv, segment, MODE_VARIANT_DSTU7624);
}
crypto_status_t kalyna_cfb_encrypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out) {
  return cfb_encrypt(enc(block_fn), key_ctx, ctx, in, len, out);
}
crypto_status_t kalyna_cfb_decrypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out) {
  return cfb_decrypt(enc(block_fn), key_ctx, ctx, in, len, out);
}
crypto_status_t kalyna_cfb_encrypt_final(block_fn_t block_fn, void *key_ctx,
                                         stream_mode_ctx_t *ctx, const uint8_t *in, uint64_t len,
                                         uint8_t *out) {
  return cfb_encrypt_final(enc(block_fn), key_ctx, ctx, in, len, out);
}
crypto_status_t kalyna_cfb_decrypt_final(block_fn_t block_fn, void *key_ctx,
                                         stream_mode_ctx_t *ctx, const uint8_t *in, uint64_t len,
                                         uint8_t *out) {
  return cfb_decrypt_final(enc(block_fn), key_ctx, ctx, in, len, out);
}

crypto_status_t kalyna_ofb_init(stream_mode_ctx_t *ctx, void *key_ctx, const uint8_t *iv) {
  uint64_t b;
  if (!block_of_kalyna(key_ctx, &b)) return CRYPTO_ERR_CONTEXT;
  return ofb_init(ctx, b, iv);
}
crypto_status_t kalyna_ofb_crypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                 const uint8_t *in, uint64_t len, uint8_t *out) {
  return ofb_crypt(enc(block_fn), key_ctx, ctx, in, len, out);
}

crypto_status_t kalyna_ctr_init(stream_mode_ctx_t *ctx, void *key_ctx, const uint8_t *iv) {
  uint64_t b;
  if (!block_of_kalyna(key_ctx, &b)) return CRYPTO_ERR_CONTEXT;
  return ctr_init(ctx, b, iv, CTR_RULE_DSTU7624);
}
crypto_status_t kalyna_ctr_crypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                 const uint8_t *in, uint64_t len, uint8_t *out) {
  return ctr_crypt(enc(block_fn), key_ctx, ctx, in, len, out);
}

crypto_status_t kalyna_cmac_init(cmac_ctx_t *ctx, block_fn_t block_fn, void *key_ctx) {
  return cmac_init(ctx, enc(block_fn), key_ctx, CMAC_MODE_DSTU7624);
}
crypto_status_t kalyna_cmac_update(cmac_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *data, uint64_t len) {
  return cmac_update(ctx, enc(block_fn), key_ctx, data, len);
}
crypto_status_t kalyna_cmac_final(cmac_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                  uint8_t *out, uint64_t out_len) {
  return cmac_final(ctx, enc(block_fn), key_ctx, out, out_len);
}

crypto_status_t kalyna_gcm_init(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                const uint8_t *iv, uint64_t iv_len) {
  return gcm_init(ctx, enc(block_fn), key_ctx, MODE_VARIANT_DSTU7624, iv, iv_len);
}
crypto_status_t kalyna_gcm_init_key(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx) {
  return gcm_init_key(ctx, enc(block_fn), key_ctx, MODE_VARIANT_DSTU7624);
}
crypto_status_t kalyna_gcm_set_iv(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                  const uint8_t *iv, uint64_t iv_len) {
  return gcm_set_iv(ctx, enc(block_fn), key_ctx, iv, iv_len);
}
crypto_status_t kalyna_gcm_key_init(gcm_key_t *key, block_fn_t block_fn, void *key_ctx) {
  return gcm_key_init(key, enc(block_fn), key_ctx, MODE_VARIANT_DSTU7624);
}
crypto_status_t kalyna_gcm_start(gcm_ctx_t *ctx, const gcm_key_t *key, block_fn_t block_fn,
                                 void *key_ctx, const uint8_t *iv, uint64_t iv_len) {
  return gcm_start(ctx, key, enc(block_fn), key_ctx, iv, iv_len);
}
crypto_status_t kalyna_gcm_reset(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx) {
  return gcm_reset(ctx, enc(block_fn), key_ctx);
}
crypto_status_t kalyna_gmac_update(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *data, uint64_t len) {
  return gmac_update(ctx, enc(block_fn), key_ctx, data, len);
}
crypto_status_t kalyna_gcm_aad(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                               const uint8_t *aad, uint64_t len) {
  return gcm_update_aad(ctx, enc(block_fn), key_ctx, aad, len);
}
crypto_status_t kalyna_gcm_encrypt(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out) {
  return gcm_encrypt_update(ctx, enc(block_fn), key_ctx, in, len, out);
}
crypto_status_t kalyna_gcm_decrypt(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out) {
  return gcm_decrypt_update(ctx, enc(block_fn), key_ctx, in, len, out);
}
crypto_status_t kalyna_gcm_encrypt_final(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                         uint8_t *tag, uint64_t tag_len) {
  return gcm_encrypt_final(ctx, enc(block_fn), key_ctx, tag, tag_len);
}
crypto_status_t kalyna_gcm_decrypt_final(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                         const uint8_t *tag, uint64_t tag_len) {
  return gcm_decrypt_final(ctx, enc(block_fn), key_ctx, tag, tag_len);
}

crypto_status_t kalyna_ccm_init(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                const uint8_t *nonce, uint64_t nonce_len, uint64_t q,
                                uint64_t aad_len, uint64_t payload_len, uint64_t tag_len) {
  return ccm_init(ctx, enc(block_fn), key_ctx, MODE_VARIANT_DSTU7624, nonce, nonce_len, q,
                  aad_len, payload_len, tag_len);
}
crypto_status_t kalyna_ccm_aad(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                               const uint8_t *aad, uint64_t len) {
  return ccm_update_aad(ctx, enc(block_fn), key_ctx, aad, len);
}
crypto_status_t kalyna_ccm_encrypt(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out) {
  return ccm_encrypt_update(ctx, enc(block_fn), key_ctx, in, len, out);
}
crypto_status_t kalyna_ccm_decrypt(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out) {
  return ccm_decrypt_update(ctx, enc(block_fn), key_ctx, in, len, out);
}
crypto_status_t kalyna_ccm_encrypt_final(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                         uint8_t *tag, uint64_t tag_len) {
  return ccm_encrypt_final(ctx, enc(block_fn), key_ctx, tag, tag_len);
}
crypto_status_t kalyna_ccm_decrypt_final(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                         const uint8_t *tag, uint64_t tag_len) {
  return ccm_decrypt_final(ctx, enc(block_fn), key_ctx, tag, tag_len);
}
