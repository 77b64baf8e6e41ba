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
  return CRYPTO_OK;
}
