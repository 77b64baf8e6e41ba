#include "ops/devkey.h"

#include "device/commands.h"
#include "objects/object.h"

namespace {

device_key_ref_t *usable(void *ctx, uint8_t lo, uint8_t hi) {
  auto *k = static_cast<device_key_ref_t *>(ctx);
  if (k == nullptr || k->dev == nullptr || k->obj_type < lo || k->obj_type > hi) return nullptr;
  return k;
}

crypto_status_t kept(device_key_ref_t *k, dev_status_t st) {
  if (st == DEV_OK) return CRYPTO_OK;
  k->status = st;
  return CRYPTO_ERR_CALLBACK;
}

}  // namespace

crypto_status_t devkey_aes_encrypt_block(void *ctx, const uint8_t *in, uint8_t *out) {
  device_key_ref_t *k = usable(ctx, OBJ_TYPE_AES, OBJ_TYPE_AES);
  if (k == nullptr) return CRYPTO_ERR_CONTEXT;
  return kept(k, dev_aes_encrypt_block(k->dev, k->file_index, in, out));
}

crypto_status_t devkey_aes_decrypt_block(void *ctx, const uint8_t *in, uint8_t *out) {
  device_key_ref_t *k = usable(ctx, OBJ_TYPE_AES, OBJ_TYPE_AES);
  if (k == nullptr) return CRYPTO_ERR_CONTEXT;
  return kept(k, dev_aes_decrypt_block(k->dev, k->file_index, in, out));
}

crypto_status_t devkey_kalyna_encrypt_block(void *ctx, const uint8_t *in, uint8_t *out) {
  device_key_ref_t *k = usable(ctx, OBJ_TYPE_KALYNA_128, OBJ_TYPE_KALYNA_512);
  if (k == nullptr) return CRYPTO_ERR_CONTEXT;
  return kept(k, dev_kalyna_encrypt_block(k->dev, k->file_index, k->block_size, in, out));
}

crypto_status_t devkey_kalyna_decrypt_block(void *ctx, const uint8_t *in, uint8_t *out) {
  device_key_ref_t *k = usable(ctx, OBJ_TYPE_KALYNA_128, OBJ_TYPE_KALYNA_512);
  if (k == nullptr) return CRYPTO_ERR_CONTEXT;
  return kept(k, dev_kalyna_decrypt_block(k->dev, k->file_index, k->block_size, in, out));
}

crypto_status_t devkey_gost_encrypt_block(void *ctx, const uint8_t *in, uint8_t *out) {
  device_key_ref_t *k = usable(ctx, OBJ_TYPE_GOST28147, OBJ_TYPE_GOST28147);
  if (k == nullptr) return CRYPTO_ERR_CONTEXT;
  return kept(k, dev_gost_encrypt_block(k->dev, k->file_index, in, out));
}

crypto_status_t devkey_gost_decrypt_block(void *ctx, const uint8_t *in, uint8_t *out) {
  device_key_ref_t *k = usable(ctx, OBJ_TYPE_GOST28147, OBJ_TYPE_GOST28147);
  if (k == nullptr) return CRYPTO_ERR_CONTEXT;
  return kept(k, dev_gost_decrypt_block(k->dev, k->file_index, in, out));
}

crypto_status_t devkey_gost_mac_init(void *ctx) {
  device_key_ref_t *k = usable(ctx, OBJ_TYPE_GOST28147, OBJ_TYPE_GOST28147);
  if (k == nullptr) return CRYPTO_ERR_CONTEXT;
  return kept(k, dev_gost_mac_init(k->dev));
}

crypto_status_t devkey_gost_mac_step(void *ctx, const uint8_t block[8], uint32_t *mac_out) {
  device_key_ref_t *k = usable(ctx, OBJ_TYPE_GOST28147, OBJ_TYPE_GOST28147);
  if (k == nullptr) return CRYPTO_ERR_CONTEXT;
  return kept(k, dev_gost_mac_step(k->dev, k->file_index, block, mac_out));
}
