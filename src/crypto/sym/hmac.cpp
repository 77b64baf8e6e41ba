#include "crypto/sym/hmac.h"

#include <string.h>

#include "crypto/sym/ct.h"

static_assert(sizeof(hmac_ctx_t) == 648, "hmac_ctx_t layout is fixed");

namespace {

bool hmac_hash_usable(hash_id_t id) {
  if (id == HASH_ID_KUPYNA256 || id == HASH_ID_KUPYNA384 || id == HASH_ID_KUPYNA512) return false;
  return hash_digest_size(id) != 0;
}

// Sizes as stored, bounded by the buffers they index: the context may have
// come back from saved operation state.
inline uint64_t bounded_block(const hmac_ctx_t *ctx) {
  return ctx->block_size <= HASH_MAX_BLOCK_SIZE ? ctx->block_size : HASH_MAX_BLOCK_SIZE;
}
inline uint64_t bounded_digest(const hmac_ctx_t *ctx) {
  return ctx->digest_size <= HASH_MAX_DIGEST_SIZE ? ctx->digest_size : HASH_MAX_DIGEST_SIZE;
}

void xor_pad(uint8_t *block, uint64_t n, uint8_t pad) {
  for (uint64_t i = 0; i < n; i++) block[i] ^= pad;
}

}  // namespace

crypto_status_t hmac_init(hmac_ctx_t *ctx, hash_id_t id, const uint8_t *key, uint64_t key_len) {
  if (ctx == nullptr || (key == nullptr && key_len != 0)) return CRYPTO_ERR_BAD_ARG;
  if (!hmac_hash_usable(id)) {
    secure_zero(ctx, sizeof *ctx);
    return CRYPTO_ERR_ALGORITHM;
  }
  const uint64_t b = hash_block_size(id);
  ctx->block_size = b;
  ctx->digest_size = hash_digest_size(id);
  hash_init(&ctx->hash, id);
  uint64_t used = key_len;
  if (key_len <= b) {
    if (key_len) memcpy(ctx->key_block, key, key_len);
  } else {
    hash_update(&ctx->hash, key, key_len);
    hash_final(&ctx->hash, ctx->key_block);
    used = ctx->digest_size;
  }
  memset(ctx->key_block + used, 0, HASH_MAX_BLOCK_SIZE - used);
  xor_pad(ctx->key_block, b, 0x36);
  hash_update(&ctx->hash, ctx->key_block, b);
  return CRYPTO_OK;
}

void hmac_update(hmac_ctx_t *ctx, const uint8_t *data, uint64_t len) { hash_update(&ctx->hash, data, len); }

void hmac_final(hmac_ctx_t *ctx, uint8_t *out) {
  const uint64_t b = bounded_block(ctx);
  const uint64_t l = bounded_digest(ctx);
  // hash_final restarts the hash, so the outer hash runs on the same context.
  hash_final(&ctx->hash, ctx->inner);
  // 0x36 ^ 0x6A = 0x5C: the outer pad without keeping the raw key.
  xor_pad(ctx->key_block, b, 0x6A);
  hash_update(&ctx->hash, ctx->key_block, b);
  hash_update(&ctx->hash, ctx->inner, l);
  hash_final(&ctx->hash, ctx->inner);
  if (out != nullptr) memcpy(out, ctx->inner, l);
}

crypto_status_t hmac_digest(hash_id_t id, const uint8_t *key, uint64_t key_len, const uint8_t *data,
                            uint64_t len, uint8_t *out) {
  hmac_ctx_t ctx;
  crypto_status_t st = hmac_init(&ctx, id, key, key_len);
  if (st == CRYPTO_OK) {
    hmac_update(&ctx, data, len);
    hmac_final(&ctx, out);
  }
  secure_zero(&ctx, sizeof ctx);
  return st;
}

crypto_status_t hmac_self_test(void) {
  static const char kMsg[] = "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
  static const uint8_t kExpected[20] = {0xe8, 0xe9, 0x9d, 0x0f, 0x45, 0x23, 0x7d, 0x78, 0x6d, 0x6b,
                                        0xba, 0xa7, 0x96, 0x5c, 0x78, 0x08, 0xbb, 0xff, 0x1a, 0x91};
  uint8_t key[80], mac[20];
  memset(key, 0xaa, sizeof key);
  crypto_status_t st = hmac_digest(HASH_ID_SHA1, key, sizeof key, (const uint8_t *)kMsg, sizeof kMsg - 1, mac);
  if (st != CRYPTO_OK || ct_memdiff(mac, kExpected, sizeof mac)) return CRYPTO_ERR_SELF_TEST;

  // HMAC over GOST 34.311-95 with the default S-box; the answer is from an
  // independent implementation.
  static const uint8_t kGostKey[32] = {
      0x1b, 0x14, 0x2c, 0x20, 0xc5, 0x6d, 0x9a, 0xdf, 0x8c, 0x3f, 0x35, 0x48,
      0x19, 0xf1, 0x02, 0x42, 0x57, 0xde, 0xe2, 0x55, 0xce, 0x2c, 0x87, 0xd7,
      0x85, 0x08, 0x47, 0x19, 0x16, 0xc5, 0x5a, 0xe4};
  static const uint8_t kGostMsg[32] = {
      0x00, 0xf7, 0x36, 0xa9, 0xbe, 0x14, 0x63, 0x09, 0x9f, 0x15, 0x4d, 0x69,
      0xd0, 0xe0, 0xac, 0x7a, 0xda, 0x2e, 0xe8, 0xad, 0x29, 0x0b, 0xf1, 0x8f,
      0x3d, 0x52, 0xe5, 0x0c, 0x30, 0xc7, 0xd9, 0xb7};
  static const uint8_t kGostMac[32] = {
      0x16, 0xdc, 0x48, 0x30, 0x82, 0x26, 0xd7, 0x90, 0x9f, 0xd3, 0xa5, 0x6b,
      0x91, 0x5b, 0xe5, 0x02, 0x3d, 0x19, 0xab, 0x01, 0x67, 0x4e, 0x33, 0x93,
      0xa2, 0xaa, 0x41, 0x0f, 0x04, 0xb7, 0x9a, 0x09};
  uint8_t gost_mac[32];
  st = hmac_digest(HASH_ID_GOST34311, kGostKey, sizeof kGostKey, kGostMsg, sizeof kGostMsg, gost_mac);
  if (st != CRYPTO_OK || ct_memdiff(gost_mac, kGostMac, sizeof gost_mac)) return CRYPTO_ERR_SELF_TEST;
  return CRYPTO_OK;
}
