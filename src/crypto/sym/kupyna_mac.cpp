#include "crypto/sym/kupyna_mac.h"

#include <string.h>

#include "crypto/sym/ct.h"

namespace {

// 0x80, then zeros: the source of every padding run. The length fields are
// written separately.
constexpr uint8_t kPad[128] = {0x80};

// The key's own padding: with it the key fills exactly one Kupyna block,
// so the message starts on a block boundary.
void hash_key_padding(kupyna_ctx_t *h, uint64_t key_len) {
  const uint64_t b = key_len == 32 ? 64 : 128;
  kupyna_update(h, kPad, b - key_len - 12);
  uint8_t len96[12] = {0};
  const uint64_t bits = key_len * 8;
  len96[0] = (uint8_t)bits;
  len96[1] = (uint8_t)(bits >> 8);
  kupyna_update(h, len96, sizeof len96);
}

// MACs of the message 00 01 .. 1E under the keys 20 21 22 .. of 32, 48 and
// 64 bytes.
constexpr uint8_t kMacKat[3][64] = {
    {0x16,0x86,0xc1,0x66,0x1a,0x09,0xc8,0xb5,0xfc,0x05,0xd5,0x36,
     0x4f,0x93,0xc5,0xfd,0x81,0x66,0x65,0xd8,0x19,0x35,0x7a,0xc9,
     0x08,0x54,0x73,0x75,0xbd,0x22,0x0d,0xed,},
    {0xf8,0x9c,0xe0,0xc8,0xff,0x62,0xdd,0x6c,0xa9,0x88,0x56,0x5b,
     0xae,0xa4,0x27,0xdc,0xce,0xfc,0x31,0x04,0x87,0x1e,0x57,0xd3,
     0x1a,0x3b,0x7a,0xc2,0x71,0x10,0xb8,0x44,0xe9,0xa3,0x56,0x3b,
     0xcc,0xce,0xf2,0xcc,0xef,0x4b,0x2d,0x7b,0x48,0x91,0xfb,0x0b,
     },
    {0xcd,0xe7,0x28,0xe5,0x1a,0xed,0x76,0x71,0xf7,0x10,0x26,0xd9,
     0xf7,0xa7,0x27,0x27,0x6f,0x05,0xf6,0x19,0x4c,0xd1,0x5b,0xb6,
     0xb2,0x5e,0x1c,0x6f,0xa3,0x04,0xeb,0xa4,0xa7,0x5e,0x39,0x22,
     0xfe,0x13,0x21,0xd3,0x70,0xba,0xc7,0x56,0xac,0xf6,0x15,0x5b,
     0xe6,0x82,0xd8,0xe9,0x92,0x02,0xd5,0xa4,0xa8,0x90,0xfb,0xeb,
     0xf1,0xeb,0x32,0x31,},
};

}  // namespace

crypto_status_t kupyna_mac_init(kupyna_mac_ctx_t *ctx, const uint8_t *key, uint64_t key_len) {
  if (key_len != 32 && key_len != 48 && key_len != 64) return CRYPTO_ERR_KEY_SIZE;
  if (ctx == nullptr || key == nullptr) return CRYPTO_ERR_BAD_ARG;
  kupyna_init(&ctx->hash, key_len);
  kupyna_update(&ctx->hash, key, key_len);
  hash_key_padding(&ctx->hash, key_len);
  memset(ctx->inv_key, 0, sizeof ctx->inv_key);
  for (uint64_t i = 0; i < key_len; i++) ctx->inv_key[i] = (uint8_t)~key[i];
  ctx->key_len = key_len;
  ctx->msg_len = 0;
  return CRYPTO_OK;
}

void kupyna_mac_update(kupyna_mac_ctx_t *ctx, const uint8_t *data, uint64_t len) {
  kupyna_update(&ctx->hash, data, len);
  ctx->msg_len += len;
}

void kupyna_mac_final(kupyna_mac_ctx_t *ctx, uint8_t *out) {
  const uint64_t b = ctx->key_len == 32 ? 64 : 128;
  const uint64_t L = ctx->msg_len;
  // 1 to b bytes so that L + p + 12 is a multiple of b.
  const uint64_t p = ((2 * b - 13 - L % b) % b) + 1;
  kupyna_update(&ctx->hash, kPad, p);
  uint8_t len96[12] = {0};
  const uint64_t bits = L << 3;
  for (unsigned i = 0; i < 8; i++) len96[i] = (uint8_t)(bits >> (8 * i));
  kupyna_update(&ctx->hash, len96, sizeof len96);
  kupyna_update(&ctx->hash, ctx->inv_key, ctx->key_len);
  kupyna_final(&ctx->hash, out);
}

crypto_status_t kupyna_mac(const uint8_t *key, uint64_t key_len, const uint8_t *data, uint64_t len,
                           uint8_t *out) {
  kupyna_mac_ctx_t ctx;
  const crypto_status_t st = kupyna_mac_init(&ctx, key, key_len);
  if (st != CRYPTO_OK) return st;
  kupyna_mac_update(&ctx, data, len);
  kupyna_mac_final(&ctx, out);
  secure_zero(&ctx, sizeof ctx);
  return CRYPTO_OK;
}

crypto_status_t kupyna_mac_self_test(void) {
  uint8_t key[64], msg[31], out[64];
  for (unsigned i = 0; i < sizeof key; i++) key[i] = (uint8_t)(0x20 + i);
  for (unsigned i = 0; i < sizeof msg; i++) msg[i] = (uint8_t)i;
  const uint64_t lens[3] = {32, 48, 64};
  for (unsigned n = 0; n < 3; n++) {
    if (kupyna_mac(key, lens[n], msg, sizeof msg, out) != CRYPTO_OK) return CRYPTO_ERR_SELF_TEST;
    if (ct_memdiff(out, kMacKat[n], lens[n]) != 0) return CRYPTO_ERR_SELF_TEST;
  }
  return CRYPTO_OK;
}
