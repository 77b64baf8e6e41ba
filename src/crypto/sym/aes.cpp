#include "crypto/sym/byte_order.h"
#include "crypto/sym/aes.h"

#include <stddef.h>
#include <string.h>

#include "crypto/sym/aes_ni.h"
#include "crypto/sym/cpu_features.h"
#include "crypto/sym/ct.h"

// The generic modes read the block size through cipher_key_ctx_t.
static_assert(offsetof(aes_ctx_t, block_size) == offsetof(cipher_key_ctx_t, block_size));

namespace {

#include "crypto/sym/aes_tables.inc"

// TE2 is (s, 3s, 2s, s): its low byte is the plain S-box value.
inline uint32_t sbox(uint32_t x) { return TE2[x & 0xff] & 0xff; }

inline uint32_t sub_word(uint32_t w) {
  return (sbox(w >> 24) << 24) | (sbox(w >> 16) << 16) | (sbox(w >> 8) << 8) | sbox(w);
}

// TDn[SubBytes(x)] cancels the inverse S-box folded into TDn, leaving
// InvMixColumns alone.
inline uint32_t inv_mix_column(uint32_t w) {
  return TD0[sbox(w >> 24)] ^ TD1[sbox(w >> 16)] ^ TD2[sbox(w >> 8)] ^ TD3[sbox(w)];
}

void inv_mix_round(uint32_t out[4], const uint32_t in[4]) {
  for (int j = 0; j < 4; j++) out[j] = inv_mix_column(in[j]);
}

void encrypt_block(const aes_ctx_t *ctx, const uint8_t *in, uint8_t *out) {
  const uint32_t *rk = ctx->enc_rk;
  uint32_t s0 = load_be32(in) ^ rk[0];
  uint32_t s1 = load_be32(in + 4) ^ rk[1];
  uint32_t s2 = load_be32(in + 8) ^ rk[2];
  uint32_t s3 = load_be32(in + 12) ^ rk[3];
  uint32_t t0, t1, t2, t3;
  for (uint32_t r = 1; r < ctx->rounds; r++) {
    rk += 4;
    t0 = TE0[s0 >> 24] ^ TE1[(s1 >> 16) & 0xff] ^ TE2[(s2 >> 8) & 0xff] ^ TE3[s3 & 0xff] ^ rk[0];
    t1 = TE0[s1 >> 24] ^ TE1[(s2 >> 16) & 0xff] ^ TE2[(s3 >> 8) & 0xff] ^ TE3[s0 & 0xff] ^ rk[1];
    t2 = TE0[s2 >> 24] ^ TE1[(s3 >> 16) & 0xff] ^ TE2[(s0 >> 8) & 0xff] ^ TE3[s1 & 0xff] ^ rk[2];
    t3 = TE0[s3 >> 24] ^ TE1[(s0 >> 16) & 0xff] ^ TE2[(s1 >> 8) & 0xff] ^ TE3[s2 & 0xff] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  // Last round: no MixColumns, so take only the plain S-box byte of each table.
  t0 = (TE2[s0 >> 24] & 0xff000000u) ^ (TE3[(s1 >> 16) & 0xff] & 0x00ff0000u) ^
       (TE0[(s2 >> 8) & 0xff] & 0x0000ff00u) ^ (TE1[s3 & 0xff] & 0x000000ffu) ^ rk[0];
  t1 = (TE2[s1 >> 24] & 0xff000000u) ^ (TE3[(s2 >> 16) & 0xff] & 0x00ff0000u) ^
       (TE0[(s3 >> 8) & 0xff] & 0x0000ff00u) ^ (TE1[s0 & 0xff] & 0x000000ffu) ^ rk[1];
  t2 = (TE2[s2 >> 24] & 0xff000000u) ^ (TE3[(s3 >> 16) & 0xff] & 0x00ff0000u) ^
       (TE0[(s0 >> 8) & 0xff] & 0x0000ff00u) ^ (TE1[s1 & 0xff] & 0x000000ffu) ^ rk[2];
  t3 = (TE2[s3 >> 24] & 0xff000000u) ^ (TE3[(s0 >> 16) & 0xff] & 0x00ff0000u) ^
       (TE0[(s1 >> 8) & 0xff] & 0x0000ff00u) ^ (TE1[s2 & 0xff] & 0x000000ffu) ^ rk[3];
  store_be32(out, t0);
  store_be32(out + 4, t1);
  store_be32(out + 8, t2);
  store_be32(out + 12, t3);
}

void decrypt_block(const aes_ctx_t *ctx, const uint8_t *in, uint8_t *out) {
  const uint32_t *rk = ctx->dec_rk;
  uint32_t s0 = load_be32(in) ^ rk[0];
  uint32_t s1 = load_be32(in + 4) ^ rk[1];
  uint32_t s2 = load_be32(in + 8) ^ rk[2];
  uint32_t s3 = load_be32(in + 12) ^ rk[3];
  uint32_t t0, t1, t2, t3;
  for (uint32_t r = 1; r < ctx->rounds; r++) {
    rk += 4;
    t0 = TD0[s0 >> 24] ^ TD1[(s3 >> 16) & 0xff] ^ TD2[(s2 >> 8) & 0xff] ^ TD3[s1 & 0xff] ^ rk[0];
    t1 = TD0[s1 >> 24] ^ TD1[(s0 >> 16) & 0xff] ^ TD2[(s3 >> 8) & 0xff] ^ TD3[s2 & 0xff] ^ rk[1];
    t2 = TD0[s2 >> 24] ^ TD1[(s1 >> 16) & 0xff] ^ TD2[(s0 >> 8) & 0xff] ^ TD3[s3 & 0xff] ^ rk[2];
    t3 = TD0[s3 >> 24] ^ TD1[(s2 >> 16) & 0xff] ^ TD2[(s1 >> 8) & 0xff] ^ TD3[s0 & 0xff] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  t0 = ((uint32_t)INV_SBOX[s0 >> 24] << 24) ^ ((uint32_t)INV_SBOX[(s3 >> 16) & 0xff] << 16) ^
       ((uint32_t)INV_SBOX[(s2 >> 8) & 0xff] << 8) ^ (uint32_t)INV_SBOX[s1 & 0xff] ^ rk[0];
  t1 = ((uint32_t)INV_SBOX[s1 >> 24] << 24) ^ ((uint32_t)INV_SBOX[(s0 >> 16) & 0xff] << 16) ^
       ((uint32_t)INV_SBOX[(s3 >> 8) & 0xff] << 8) ^ (uint32_t)INV_SBOX[s2 & 0xff] ^ rk[1];
  t2 = ((uint32_t)INV_SBOX[s2 >> 24] << 24) ^ ((uint32_t)INV_SBOX[(s1 >> 16) & 0xff] << 16) ^
       ((uint32_t)INV_SBOX[(s0 >> 8) & 0xff] << 8) ^ (uint32_t)INV_SBOX[s3 & 0xff] ^ rk[2];
  t3 = ((uint32_t)INV_SBOX[s3 >> 24] << 24) ^ ((uint32_t)INV_SBOX[(s2 >> 16) & 0xff] << 16) ^
       ((uint32_t)INV_SBOX[(s1 >> 8) & 0xff] << 8) ^ (uint32_t)INV_SBOX[s0 & 0xff] ^ rk[3];
  store_be32(out, t0);
  store_be32(out + 4, t1);
  store_be32(out + 8, t2);
  store_be32(out + 12, t3);
}

}  // namespace

crypto_status_t aes_expand_key(aes_ctx_t *ctx, const uint8_t *key, uint64_t key_bits,
                               aes_sub_word_fn_t sub, aes_inv_mix_fn_t inv_mix) {
  if (key_bits != 128 && key_bits != 192 && key_bits != 256) return CRYPTO_ERR_KEY_SIZE;
  if (ctx == nullptr || key == nullptr) return CRYPTO_ERR_BAD_ARG;

  const uint32_t nk = (uint32_t)(key_bits / 32);
  const uint32_t rounds = nk + 6;
  const uint32_t words = 4 * (rounds + 1);
  uint32_t *w = ctx->enc_rk;

  // Old key material of a reused context must not survive in unused words.
  secure_zero(ctx->enc_rk, sizeof ctx->enc_rk);
  secure_zero(ctx->dec_rk, sizeof ctx->dec_rk);
  ctx->block_size = AES_BLOCK_SIZE;
  ctx->rounds = rounds;

  for (uint32_t i = 0; i < nk; i++) w[i] = load_be32(key + 4 * i);
  for (uint32_t i = nk; i < words; i++) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = sub((t << 8) | (t >> 24)) ^ RCON[i / nk - 1];
    } else if (nk > 6 && i % nk == 4) {
      t = sub(t);
    }
    w[i] = w[i - nk] ^ t;
  }

  uint32_t *d = ctx->dec_rk;
  for (uint32_t j = 0; j < 4; j++) {
    d[j] = w[4 * rounds + j];
    d[4 * rounds + j] = w[j];
  }
  for (uint32_t r = 1; r < rounds; r++) inv_mix(d + 4 * r, w + 4 * (rounds - r));
  return CRYPTO_OK;
}

crypto_status_t aes_set_key_table(aes_ctx_t *ctx, const uint8_t *key, uint64_t key_bits) {
  return aes_expand_key(ctx, key, key_bits, sub_word, inv_mix_round);
}

crypto_status_t aes_encrypt_block_table(void *key_ctx, const uint8_t *in, uint8_t *out) {
  encrypt_block((const aes_ctx_t *)key_ctx, in, out);
  return CRYPTO_OK;
}

crypto_status_t aes_decrypt_block_table(void *key_ctx, const uint8_t *in, uint8_t *out) {
  decrypt_block((const aes_ctx_t *)key_ctx, in, out);
  return CRYPTO_OK;
}

crypto_status_t aes_set_key(aes_ctx_t *ctx, const uint8_t *key, uint64_t key_bits) {
  return cpu_has_aes_clmul() ? aes_set_key_ni(ctx, key, key_bits)
                             : aes_set_key_table(ctx, key, key_bits);
}

crypto_status_t aes_encrypt_block(void *key_ctx, const uint8_t *in, uint8_t *out) {
  return cpu_has_aes_clmul() ? aes_encrypt_block_ni(key_ctx, in, out)
                             : aes_encrypt_block_table(key_ctx, in, out);
}

crypto_status_t aes_decrypt_block(void *key_ctx, const uint8_t *in, uint8_t *out) {
  return cpu_has_aes_clmul() ? aes_decrypt_block_ni(key_ctx, in, out)
                             : aes_decrypt_block_table(key_ctx, in, out);
}

void aes_cbc_mac6(const aes_ctx_t *ctx, const uint8_t *data, uint64_t len, uint8_t out[6]) {
  uint8_t chain[AES_BLOCK_SIZE] = {0};
  uint64_t pos = 0;
  for (uint64_t i = 0; i < len; i++) {
    chain[pos] ^= data[i];
    if (++pos == AES_BLOCK_SIZE) {
      aes_encrypt_block((void *)ctx, chain, chain);
      pos = 0;
    }
  }
  // A partial last block keeps the chaining bytes past the data, which is
  // the same as zero padding.
  if (pos != 0) aes_encrypt_block((void *)ctx, chain, chain);
  memcpy(out, chain, 6);
  secure_zero(chain, sizeof chain);
}
