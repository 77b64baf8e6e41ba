// AES bindings of the generic modes: default block functions and, for the
// stream inits, the key-context check that fixes block 16.
#include "crypto/sym/aes.h"

namespace {

inline block_fn_t or_default(block_fn_t fn, block_fn_t dflt) { return fn != nullptr ? fn : dflt; }

inline bool is_aes_key(const void *key_ctx) {
  return key_ctx != nullptr && ((const cipher_key_ctx_t *)key_ctx)->block_size == AES_BLOCK_SIZE;
}

}  // namespace

crypto_status_t aes_ecb_encrypt(block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                                uint64_t len, uint8_t *out) {
  return ecb_crypt(or_default(block_fn, aes_encrypt_block), key_ctx, in, len, out);
}

crypto_status_t aes_ecb_decrypt(block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                                uint64_t len, uint8_t *out) {
  return ecb_crypt(or_default(block_fn, aes_decrypt_block), key_ctx, in, len, out);
}

crypto_status_t aes_cbc_encrypt(block_fn_t block_fn, void *key_ctx, uint8_t *iv,
                                const uint8_t *in, uint64_t len, uint8_t *out) {
  return cbc_encrypt(or_default(block_fn, aes_encrypt_block), key_ctx, iv, in, len, out);
}

crypto_status_t aes_cbc_decrypt(block_fn_t block_fn, void *key_ctx, uint8_t *iv,
                                const uint8_t *in, uint64_t len, uint8_t *out) {
  return cbc_decrypt(or_default(block_fn, aes_decrypt_block), key_ctx, iv, in, len, out);
}

crypto_status_t aes_cfb_init(stream_mode_ctx_t *ctx, void *key_ctx, const uint8_t *iv,
                             uint64_t segment) {
  if (!is_aes_key(key_ctx)) return CRYPTO_ERR_CONTEXT;
  return cfb_init(ctx, AES_BLOCK_SIZE, iv, segment, MODE_VARIANT_NIST);
}

crypto_status_t aes_cfb_encrypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                const uint8_t *in, uint64_t len, uint8_t *out) {
  return cfb_encrypt(or_default(block_fn, aes_encrypt_block), key_ctx, ctx, in, len, out);
}

crypto_status_t aes_cfb_decrypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                const uint8_t *in, uint64_t len, uint8_t *out) {
  return cfb_decrypt(or_default(block_fn, aes_encrypt_block), key_ctx, ctx, in, len, out);
}

crypto_status_t aes_cfb_encrypt_final(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                      const uint8_t *in, uint64_t len, uint8_t *out) {
  return cfb_encrypt_final(or_default(block_fn, aes_encrypt_block), key_ctx, ctx, in, len, out);
}

crypto_status_t aes_cfb_decrypt_final(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                      const uint8_t *in, uint64_t len, uint8_t *out) {
  return cfb_decrypt_final(or_default(block_fn, aes_encrypt_block), key_ctx, ctx, in, len, out);
}

crypto_status_t aes_ofb_init(stream_mode_ctx_t *ctx, void *key_ctx, const uint8_t *iv) {
  if (!is_aes_key(key_ctx)) return CRYPTO_ERR_CONTEXT;
  return ofb_init(ctx, AES_BLOCK_SIZE, iv);
}

crypto_status_t aes_ofb_crypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                              const uint8_t *in, uint64_t len, uint8_t *out) {
  return ofb_crypt(or_default(block_fn, aes_encrypt_block), key_ctx, ctx, in, len, out);
}

crypto_status_t aes_ctr_init(stream_mode_ctx_t *ctx, void *key_ctx, const uint8_t *iv) {
  if (!is_aes_key(key_ctx)) return CRYPTO_ERR_CONTEXT;
  return ctr_init(ctx, AES_BLOCK_SIZE, iv, CTR_RULE_NIST);
}

crypto_status_t aes_ctr_crypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                              const uint8_t *in, uint64_t len, uint8_t *out) {
  return ctr_crypt(or_default(block_fn, aes_encrypt_block), key_ctx, ctx, in, len, out);
}
