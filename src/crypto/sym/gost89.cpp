#include "crypto/sym/gost89.h"

#include <string.h>

#include "crypto/sym/ct.h"

const uint8_t gost89_default_sbox[64] = {
    0x8a, 0x09, 0xcd, 0x46, 0x9e, 0x6b, 0x74, 0xb5, 0x2f, 0x31, 0x13, 0xfc, 0x57, 0xe0, 0xa8, 0xd2,
    0x3f, 0x86, 0xd5, 0x98, 0x6e, 0xbb, 0xfa, 0x04, 0x2c, 0x50, 0xc3, 0xa7, 0x42, 0xe9, 0x11, 0x7d,
    0x2f, 0x88, 0x9e, 0x79, 0x57, 0xf2, 0x00, 0xbd, 0xcc, 0x16, 0xd1, 0xe5, 0xab, 0x34, 0x63, 0x4a,
    0x13, 0x28, 0x3b, 0xe5, 0x66, 0xd4, 0xbe, 0x8a, 0xf2, 0xac, 0xc1, 0x57, 0x79, 0x9f, 0x0d, 0x40};

const uint8_t dke_default_sbox[64] = {
    0xa9, 0xd6, 0xeb, 0x45, 0xf1, 0x3c, 0x70, 0x82, 0x80, 0xc4, 0x96, 0x7b, 0x23, 0x1f, 0x5e, 0xad,
    0xf6, 0x58, 0xeb, 0xa4, 0xc0, 0x37, 0x29, 0x1d, 0x38, 0xd9, 0x6b, 0xf0, 0x25, 0xca, 0x4e, 0x17,
    0xf8, 0xe9, 0x72, 0x0d, 0xc6, 0x15, 0xb4, 0x3a, 0x28, 0x97, 0x5f, 0x0b, 0xc1, 0xde, 0xa3, 0x64,
    0x38, 0xb5, 0x64, 0xea, 0x2c, 0x17, 0x9f, 0xd0, 0x12, 0x3e, 0x6d, 0xb8, 0xfa, 0xc5, 0x79, 0x04};

const uint8_t gost89_test_sbox[64] = {
    0xe4, 0xba, 0x49, 0xc2, 0x6d, 0xd8, 0xf0, 0xae, 0x26, 0x3b, 0x81, 0x1c, 0x07, 0x7f, 0x55, 0x93,
    0x75, 0xd8, 0xa1, 0x1d, 0x0a, 0x83, 0x94, 0xf2, 0xee, 0x4f, 0x6c, 0xc7, 0xb6, 0x20, 0x59, 0x3b,
    0x46, 0xbc, 0xa7, 0x01, 0x75, 0x2f, 0x1d, 0xd8, 0x34, 0x6a, 0x89, 0x5e, 0x90, 0xc3, 0xfb, 0xe2,
    0x1d, 0xfb, 0xd4, 0x01, 0x53, 0x7f, 0xa5, 0x49, 0x90, 0x2a, 0x3e, 0xe7, 0x66, 0xb8, 0x82, 0xcc};

namespace {

// Substitution and the rotation by 11 folded into four 256-entry word
// tables, one per byte of the round input: f(x) = T0[x0] ^ T1[x1] ^ T2[x2]
// ^ T3[x3]. The rotation is linear and the four bytes land on disjoint bits
// before it, so XOR combines them exactly.
struct word_tables {
  uint32_t t[4][256];
};

constexpr uint32_t rotl11(uint32_t v) { return (v << 11) | (v >> 21); }

constexpr uint8_t packed_byte(const uint8_t *packed, int j, int x) {
  return (uint8_t)((packed[16 * j + (x >> 4)] & 0xF0) | (packed[16 * j + (x & 15)] & 0x0F));
}

constexpr word_tables expand(const uint8_t (&packed)[64]) {
  word_tables w{};
  for (int j = 0; j < 4; j++)
    for (int x = 0; x < 256; x++) w.t[j][x] = rotl11((uint32_t)packed_byte(packed, j, x) << (8 * j));
  return w;
}

// The packed tables, repeated here as constant expressions for the
// compile-time expansion; a test checks them against the exported ones.
constexpr uint8_t kDefaultPacked[64] = {
    0x8a, 0x09, 0xcd, 0x46, 0x9e, 0x6b, 0x74, 0xb5, 0x2f, 0x31, 0x13, 0xfc, 0x57, 0xe0, 0xa8, 0xd2,
    0x3f, 0x86, 0xd5, 0x98, 0x6e, 0xbb, 0xfa, 0x04, 0x2c, 0x50, 0xc3, 0xa7, 0x42, 0xe9, 0x11, 0x7d,
    0x2f, 0x88, 0x9e, 0x79, 0x57, 0xf2, 0x00, 0xbd, 0xcc, 0x16, 0xd1, 0xe5, 0xab, 0x34, 0x63, 0x4a,
    0x13, 0x28, 0x3b, 0xe5, 0x66, 0xd4, 0xbe, 0x8a, 0xf2, 0xac, 0xc1, 0x57, 0x79, 0x9f, 0x0d, 0x40};
constexpr uint8_t kTestPacked[64] = {
    0xe4, 0xba, 0x49, 0xc2, 0x6d, 0xd8, 0xf0, 0xae, 0x26, 0x3b, 0x81, 0x1c, 0x07, 0x7f, 0x55, 0x93,
    0x75, 0xd8, 0xa1, 0x1d, 0x0a, 0x83, 0x94, 0xf2, 0xee, 0x4f, 0x6c, 0xc7, 0xb6, 0x20, 0x59, 0x3b,
    0x46, 0xbc, 0xa7, 0x01, 0x75, 0x2f, 0x1d, 0xd8, 0x34, 0x6a, 0x89, 0x5e, 0x90, 0xc3, 0xfb, 0xe2,
    0x1d, 0xfb, 0xd4, 0x01, 0x53, 0x7f, 0xa5, 0x49, 0x90, 0x2a, 0x3e, 0xe7, 0x66, 0xb8, 0x82, 0xcc};

constexpr word_tables kDefaultTables = expand(kDefaultPacked);
constexpr word_tables kTestTables = expand(kTestPacked);

struct table_round {
  const word_tables *w;
  uint32_t operator()(uint32_t x) const {
    return w->t[0][x & 0xFF] ^ w->t[1][(x >> 8) & 0xFF] ^ w->t[2][(x >> 16) & 0xFF] ^
           w->t[3][x >> 24];
  }
};

struct packed_round {
  const uint8_t *p;
  uint32_t operator()(uint32_t x) const {
    uint32_t y = 0;
    for (int j = 0; j < 4; j++) {
      const uint32_t b = (x >> (8 * j)) & 0xFF;
      y |= (uint32_t)((p[16 * j + (b >> 4)] & 0xF0) | (p[16 * j + (b & 15)] & 0x0F)) << (8 * j);
    }
    return rotl11(y);
  }
};

// Rounds alternate between the halves instead of exchanging them, so after
// an even number of rounds n1 and n2 are N1 and N2 of the standard.
template <typename F>
inline void rounds_fwd(uint32_t &n1, uint32_t &n2, const uint32_t *k, F f) {
  n2 ^= f(n1 + k[0]);
  n1 ^= f(n2 + k[1]);
  n2 ^= f(n1 + k[2]);
  n1 ^= f(n2 + k[3]);
  n2 ^= f(n1 + k[4]);
  n1 ^= f(n2 + k[5]);
  n2 ^= f(n1 + k[6]);
  n1 ^= f(n2 + k[7]);
}

template <typename F>
inline void rounds_rev(uint32_t &n1, uint32_t &n2, const uint32_t *k, F f) {
  n2 ^= f(n1 + k[7]);
  n1 ^= f(n2 + k[6]);
  n2 ^= f(n1 + k[5]);
  n1 ^= f(n2 + k[4]);
  n2 ^= f(n1 + k[3]);
  n1 ^= f(n2 + k[2]);
  n2 ^= f(n1 + k[1]);
  n1 ^= f(n2 + k[0]);
}

template <typename F>
inline void encrypt_with(uint32_t *blk, const uint32_t *k, F f) {
  uint32_t n1 = blk[0], n2 = blk[1];
  rounds_fwd(n1, n2, k, f);
  rounds_fwd(n1, n2, k, f);
  rounds_fwd(n1, n2, k, f);
  rounds_rev(n1, n2, k, f);
  // No exchange after round 32.
  blk[0] = n2;
  blk[1] = n1;
}

template <typename F>
inline void decrypt_with(uint32_t *blk, const uint32_t *k, F f) {
  uint32_t n1 = blk[0], n2 = blk[1];
  rounds_fwd(n1, n2, k, f);
  rounds_rev(n1, n2, k, f);
  rounds_rev(n1, n2, k, f);
  rounds_rev(n1, n2, k, f);
  blk[0] = n2;
  blk[1] = n1;
}

// Four blocks, four keys, round by round. Round r uses key word r mod 8
// for r < 24 and 7 - r mod 8 after; the halves alternate as above.
template <typename F>
inline void encrypt4_with(uint32_t *b, const uint32_t *k, F f) {
  uint32_t n1[4], n2[4];
  for (int i = 0; i < 4; i++) {
    n1[i] = b[2 * i];
    n2[i] = b[2 * i + 1];
  }
#pragma GCC unroll 16
  for (int r = 0; r < 32; r += 2) {
    const int k0 = r < 24 ? r % 8 : 7 - r % 8;
    const int k1 = r + 1 < 24 ? (r + 1) % 8 : 7 - (r + 1) % 8;
    for (int i = 0; i < 4; i++) n2[i] ^= f(n1[i] + k[8 * i + k0]);
    for (int i = 0; i < 4; i++) n1[i] ^= f(n2[i] + k[8 * i + k1]);
  }
  for (int i = 0; i < 4; i++) {
    b[2 * i] = n2[i];
    b[2 * i + 1] = n1[i];
  }
}

inline const word_tables *tables_for(const uint8_t *sbox) {
  if (sbox == nullptr || sbox == gost89_default_sbox) return &kDefaultTables;
  if (sbox == gost89_test_sbox) return &kTestTables;
  return nullptr;
}

inline uint32_t load_le32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline void store_le32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

inline gost89_ctx_t *usable(void *key_ctx) {
  gost89_ctx_t *ctx = (gost89_ctx_t *)key_ctx;
  if (ctx == nullptr || ctx->block_size != GOST89_BLOCK_SIZE || ctx->sbox == nullptr) return nullptr;
  return ctx;
}

inline block_fn_t or_default(block_fn_t fn, block_fn_t dflt) { return fn != nullptr ? fn : dflt; }

}  // namespace

void gost89_encrypt_raw(uint32_t block[2], const uint32_t key[8], const uint8_t *sbox) {
  const word_tables *w = tables_for(sbox);
  if (w != nullptr) encrypt_with(block, key, table_round{w});
  else encrypt_with(block, key, packed_round{sbox});
}

void gost89_encrypt4_raw(uint32_t blocks[8], const uint32_t keys[32], const uint8_t *sbox) {
  const word_tables *w = tables_for(sbox);
  if (w != nullptr) encrypt4_with(blocks, keys, table_round{w});
  else encrypt4_with(blocks, keys, packed_round{sbox});
}

void gost89_decrypt_raw(uint32_t block[2], const uint32_t key[8], const uint8_t *sbox) {
  const word_tables *w = tables_for(sbox);
  if (w != nullptr) decrypt_with(block, key, table_round{w});
  else decrypt_with(block, key, packed_round{sbox});
}

crypto_status_t gost89_set_key(gost89_ctx_t *ctx, const uint8_t key[32], const uint8_t *sbox) {
  if (ctx == nullptr || key == nullptr) return CRYPTO_ERR_BAD_ARG;
  secure_zero(ctx, sizeof *ctx);
  ctx->block_size = GOST89_BLOCK_SIZE;
  for (int i = 0; i < 8; i++) ctx->key[i] = load_le32(key + 4 * i);
  ctx->sbox = sbox != nullptr ? sbox : gost89_default_sbox;
  ctx->mac_state = 0;
  return CRYPTO_OK;
}

crypto_status_t gost89_encrypt_block(void *key_ctx, const uint8_t *in, uint8_t *out) {
  const gost89_ctx_t *ctx = usable(key_ctx);
  if (ctx == nullptr) return CRYPTO_ERR_CONTEXT;
  uint32_t blk[2] = {load_le32(in), load_le32(in + 4)};
  gost89_encrypt_raw(blk, ctx->key, ctx->sbox);
  store_le32(out, blk[0]);
  store_le32(out + 4, blk[1]);
  return CRYPTO_OK;
}

crypto_status_t gost89_decrypt_block(void *key_ctx, const uint8_t *in, uint8_t *out) {
  const gost89_ctx_t *ctx = usable(key_ctx);
  if (ctx == nullptr) return CRYPTO_ERR_CONTEXT;
  uint32_t blk[2] = {load_le32(in), load_le32(in + 4)};
  gost89_decrypt_raw(blk, ctx->key, ctx->sbox);
  store_le32(out, blk[0]);
  store_le32(out + 4, blk[1]);
  return CRYPTO_OK;
}

crypto_status_t gost89_mac_reset(void *key_ctx) {
  gost89_ctx_t *ctx = usable(key_ctx);
  if (ctx == nullptr) return CRYPTO_ERR_CONTEXT;
  ctx->mac_state = 0;
  return CRYPTO_OK;
}

crypto_status_t gost89_mac_step(void *key_ctx, const uint8_t block[8], uint32_t *mac_out) {
  gost89_ctx_t *ctx = usable(key_ctx);
  if (ctx == nullptr) return CRYPTO_ERR_CONTEXT;
  uint32_t n1 = (uint32_t)ctx->mac_state ^ load_le32(block);
  uint32_t n2 = (uint32_t)(ctx->mac_state >> 32) ^ load_le32(block + 4);
  const word_tables *w = tables_for(ctx->sbox);
  if (w != nullptr) {
    rounds_fwd(n1, n2, ctx->key, table_round{w});
    rounds_fwd(n1, n2, ctx->key, table_round{w});
  } else {
    rounds_fwd(n1, n2, ctx->key, packed_round{ctx->sbox});
    rounds_fwd(n1, n2, ctx->key, packed_round{ctx->sbox});
  }
  ctx->mac_state = (uint64_t)n1 | ((uint64_t)n2 << 32);
  if (mac_out != nullptr) *mac_out = n1;
  return CRYPTO_OK;
}

crypto_status_t gost89_ecb_encrypt(block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                                   uint64_t len, uint8_t *out) {
  return ecb_crypt(or_default(block_fn, gost89_encrypt_block), key_ctx, in, len, out);
}

crypto_status_t gost89_ecb_decrypt(block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                                   uint64_t len, uint8_t *out) {
  return ecb_crypt(or_default(block_fn, gost89_decrypt_block), key_ctx, in, len, out);
}

crypto_status_t gost89_cfb_init(stream_mode_ctx_t *ctx, void *key_ctx, const uint8_t *iv) {
  if (key_ctx == nullptr || ((const cipher_key_ctx_t *)key_ctx)->block_size != GOST89_BLOCK_SIZE)
    return CRYPTO_ERR_CONTEXT;
  return cfb_init(ctx, GOST89_BLOCK_SIZE, iv, GOST89_BLOCK_SIZE, MODE_VARIANT_NIST);
}

crypto_status_t gost89_cfb_encrypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out) {
  return cfb_encrypt(or_default(block_fn, gost89_encrypt_block), key_ctx, ctx, in, len, out);
}

crypto_status_t gost89_cfb_decrypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out) {
  return cfb_decrypt(or_default(block_fn, gost89_encrypt_block), key_ctx, ctx, in, len, out);
}

crypto_status_t gost89_ctr_init(stream_mode_ctx_t *ctx, void *key_ctx, const uint8_t *iv) {
  if (key_ctx == nullptr || ((const cipher_key_ctx_t *)key_ctx)->block_size != GOST89_BLOCK_SIZE)
    return CRYPTO_ERR_CONTEXT;
  return ctr_init(ctx, GOST89_BLOCK_SIZE, iv, CTR_RULE_GOST28147);
}

crypto_status_t gost89_ctr_crypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                 const uint8_t *in, uint64_t len, uint8_t *out) {
  return ctr_crypt(or_default(block_fn, gost89_encrypt_block), key_ctx, ctx, in, len, out);
}

crypto_status_t gost89_mac_init(gost_mac_ctx_t *ctx, mac_init_fn_t mac_init_fn, void *key_ctx) {
  return gost_mac_mode_init(ctx, mac_init_fn != nullptr ? mac_init_fn : gost89_mac_reset, key_ctx);
}

crypto_status_t gost89_mac_update(gost_mac_ctx_t *ctx, mac_step_fn_t mac_step_fn, void *key_ctx,
                                  const uint8_t *data, uint64_t len) {
  return gost_mac_mode_update(ctx, mac_step_fn != nullptr ? mac_step_fn : gost89_mac_step, key_ctx,
                              data, len);
}

crypto_status_t gost89_mac_final(gost_mac_ctx_t *ctx, mac_step_fn_t mac_step_fn, void *key_ctx,
                                 uint32_t *mac_out) {
  return gost_mac_mode_final(ctx, mac_step_fn != nullptr ? mac_step_fn : gost89_mac_step, key_ctx,
                             mac_out);
}

crypto_status_t gost89_self_test(void) {
  // Key bytes 0x00..0x1F (K0 = 0x03020100); answer from an independent
  // implementation under the test S-box.
  uint32_t key[8];
  for (uint32_t i = 0; i < 8; i++) key[i] = 0x03020100u + 0x04040404u * i;
  const uint32_t plain[2] = {0x89ABCDEFu, 0x01234567u};
  const uint32_t expected[2] = {0x3206FD2Bu, 0xA14AAA39u};
  uint32_t blk[2] = {plain[0], plain[1]};
  gost89_encrypt_raw(blk, key, gost89_test_sbox);
  const bool enc_ok = blk[0] == expected[0] && blk[1] == expected[1];
  gost89_decrypt_raw(blk, key, gost89_test_sbox);
  const bool dec_ok = blk[0] == plain[0] && blk[1] == plain[1];
  secure_zero(key, sizeof key);
  return (enc_ok && dec_ok) ? CRYPTO_OK : CRYPTO_ERR_SELF_TEST;
}
