#include "crypto/sym/gcm.h"

#include <string.h>

#include "crypto/pk/gf2m.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/mode_common.h"

using mode_common::key_block_size;
using mode_common::xor_bytes;

namespace {

inline uint64_t load_be64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
  return v;
}

inline void store_be64(uint8_t *p, uint64_t v) {
  for (int i = 7; i >= 0; i--) {
    p[i] = (uint8_t)v;
    v >>= 8;
  }
}

inline void store_le64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) {
    p[i] = (uint8_t)v;
    v >>= 8;
  }
}

// Carry-less 64 x 64 -> low 64 bits with integer multiplications: each
// operand is split into four interleaved bit sets (every fourth bit), so
// that the carries of one partial product land in the three positions the
// mask throws away. Column k (k = 0..15) of a partial product sums at most
// k + 1 ones: up to column 14 that fits below the next kept position, and
// the carry out of column 15 leaves the 64-bit word.
inline uint64_t bmul64(uint64_t x, uint64_t y) {
  const uint64_t m0 = 0x1111111111111111ull, m1 = 0x2222222222222222ull;
  const uint64_t m2 = 0x4444444444444444ull, m3 = 0x8888888888888888ull;
  const uint64_t x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
  const uint64_t y0 = y & m0, y1 = y & m1, y2 = y & m2, y3 = y & m3;
  uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
  uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
  uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
  uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
  return (z0 & m0) | (z1 & m1) | (z2 & m2) | (z3 & m3);
}

inline uint64_t rev64(uint64_t x) {
  x = ((x & 0x5555555555555555ull) << 1) | ((x >> 1) & 0x5555555555555555ull);
  x = ((x & 0x3333333333333333ull) << 2) | ((x >> 2) & 0x3333333333333333ull);
  x = ((x & 0x0F0F0F0F0F0F0F0Full) << 4) | ((x >> 4) & 0x0F0F0F0F0F0F0F0Full);
  x = ((x & 0x00FF00FF00FF00FFull) << 8) | ((x >> 8) & 0x00FF00FF00FF00FFull);
  x = ((x & 0x0000FFFF0000FFFFull) << 16) | ((x >> 16) & 0x0000FFFF0000FFFFull);
  return (x << 32) | (x >> 32);
}

// S = S * H in GF(2^128) as SP 800-38D defines it (bit-reflected, reduced
// by x^128 + x^7 + x^2 + x + 1), without branches or table look-ups on S
// or H: Karatsuba over 64-bit halves, the high halves of the products
// taken from the products of the bit-reversed operands.
void ghash_mul_nist(uint8_t *s, const uint8_t *h) {
  const uint64_t y1 = load_be64(s), y0 = load_be64(s + 8);
  const uint64_t h1 = load_be64(h), h0 = load_be64(h + 8);
  const uint64_t h0r = rev64(h0), h1r = rev64(h1), h2 = h0 ^ h1, h2r = h0r ^ h1r;
  const uint64_t y0r = rev64(y0), y1r = rev64(y1), y2 = y0 ^ y1, y2r = y0r ^ y1r;
  const uint64_t z0 = bmul64(y0, h0), z1 = bmul64(y1, h1);
  uint64_t z2 = bmul64(y2, h2);
  uint64_t z0h = bmul64(y0r, h0r), z1h = bmul64(y1r, h1r), z2h = bmul64(y2r, h2r);
  z2 ^= z0 ^ z1;
  z2h ^= z0h ^ z1h;
  z0h = rev64(z0h) >> 1;
  z1h = rev64(z1h) >> 1;
  z2h = rev64(z2h) >> 1;
  // The 256-bit product v3:v2:v1:v0, shifted left by one for the
  // reflected bit order, then reduced.
  uint64_t v0 = z0, v1 = z0h ^ z2, v2 = z1 ^ z2h, v3 = z1h;
  v3 = (v3 << 1) | (v2 >> 63);
  v2 = (v2 << 1) | (v1 >> 63);
  v1 = (v1 << 1) | (v0 >> 63);
  v0 = v0 << 1;
  v2 ^= v0 ^ (v0 >> 1) ^ (v0 >> 2) ^ (v0 >> 7);
  v1 ^= (v0 << 63) ^ (v0 << 62) ^ (v0 << 57);
  v3 ^= v1 ^ (v1 >> 1) ^ (v1 >> 2) ^ (v1 >> 7);
  v2 ^= (v1 << 63) ^ (v1 << 62) ^ (v1 << 57);
  store_be64(s, v3);
  store_be64(s + 8, v2);
}

const gf2m_field_t *dstu_field(uint64_t b) {
  switch (b) {
    case 16: return &GF2M_FIELD_128;
    case 32: return &GF2M_FIELD_256;
    case 64: return &GF2M_FIELD_512;
    default: return nullptr;
  }
}

// S = S * H in the DSTU field of the block size. The number layer holds the
// same little-endian byte image on 32- and 64-bit limbs, so the block bytes
// are copied in and out as they stand.
crypto_status_t ghash_mul_dstu(uint8_t *s, const uint8_t *h, uint64_t b) {
  const gf2m_field_t *f = dstu_field(b);
  if (f == nullptr) return CRYPTO_ERR_BAD_ARG;
  bn_limb_t a[CIPHER_MAX_BLOCK / sizeof(bn_limb_t)];
  bn_limb_t k[CIPHER_MAX_BLOCK / sizeof(bn_limb_t)];
  memcpy(a, s, b);
  memcpy(k, h, b);
  crypto_status_t rc = gf2m_mul(a, a, k, f);
  if (rc == CRYPTO_OK) memcpy(s, a, b);
  secure_zero(a, sizeof a);
  secure_zero(k, sizeof k);
  return rc;
}

crypto_status_t ghash_mul_h(gcm_ctx_t *ctx) {
  if (ctx->variant == MODE_VARIANT_NIST) {
    ghash_mul_nist(ctx->S, ctx->H);
    return CRYPTO_OK;
  }
  return ghash_mul_dstu(ctx->S, ctx->H, ctx->block);
}

crypto_status_t absorb(gcm_ctx_t *ctx, const uint8_t *p, uint64_t len) {
  const uint64_t b = ctx->block;
  uint64_t i = 0;
  while (i < len) {
    if (ctx->buffered == 0) {
      while (len - i >= b) {
        xor_bytes(ctx->S, ctx->S, p + i, b);
        crypto_status_t rc = ghash_mul_h(ctx);
        if (rc != CRYPTO_OK) return rc;
        i += b;
      }
      if (i == len) break;
    }
    uint64_t take = b - ctx->buffered;
    if (take > len - i) take = len - i;
    memcpy(ctx->buf + ctx->buffered, p + i, take);
    ctx->buffered += take;
    i += take;
    if (ctx->buffered == b) {
      xor_bytes(ctx->S, ctx->S, ctx->buf, b);
      ctx->buffered = 0;
      crypto_status_t rc = ghash_mul_h(ctx);
      if (rc != CRYPTO_OK) return rc;
    }
  }
  return CRYPTO_OK;
}

// A partial hash block is closed as its bytes, then (DSTU) 0x80, then zeros.
crypto_status_t close_partial(gcm_ctx_t *ctx) {
  if (ctx->buffered == 0) return CRYPTO_OK;
  const uint64_t b = ctx->block;
  uint64_t n = ctx->buffered;
  if (ctx->variant == MODE_VARIANT_DSTU7624) ctx->buf[n++] = 0x80;
  memset(ctx->buf + n, 0, b - n);
  xor_bytes(ctx->S, ctx->S, ctx->buf, b);
  ctx->buffered = 0;
  secure_zero(ctx->buf, sizeof ctx->buf);
  return ghash_mul_h(ctx);
}

// Checks shared by everything after gcm_init_key.
crypto_status_t check_ready(const gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx) {
  if (ctx == nullptr || block_fn == nullptr || key_ctx == nullptr || ctx->block == 0)
    return CRYPTO_ERR_BAD_ARG;
  const uint64_t b = key_block_size(key_ctx);
  if (b == 0 || b != ctx->block) return CRYPTO_ERR_CONTEXT;
  // Stored values the buffers depend on, in case the record was damaged.
  if (ctx->buffered >= ctx->block || ctx->variant > MODE_VARIANT_DSTU7624 ||
      (ctx->variant == MODE_VARIANT_NIST && ctx->block != 16))
    return CRYPTO_ERR_BAD_ARG;
  return CRYPTO_OK;
}

inline void inc32(uint8_t *counter) {
  for (int i = 15; i >= 12; i--) {
    if (++counter[i] != 0) break;
  }
}

crypto_status_t nist_ctr(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                         uint64_t len, uint8_t *out) {
  auto &n = ctx->ctr.nist;
  uint64_t i = 0;
  while (i < len) {
    if (n.ks_valid == 0) {
      inc32(n.counter);
      crypto_status_t rc = block_fn(key_ctx, n.counter, n.ks);
      if (rc != CRYPTO_OK) return rc;
      n.ks_valid = 1;
      n.pos = 0;
    }
    if (n.pos == 0 && len - i >= 16) {
      xor_bytes(out + i, in + i, n.ks, 16);
      i += 16;
      n.ks_valid = 0;
      continue;
    }
    out[i] = (uint8_t)(in[i] ^ n.ks[n.pos]);
    i++;
    if (++n.pos == 16) n.ks_valid = 0;
  }
  return CRYPTO_OK;
}

crypto_status_t keystream(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                          uint64_t len, uint8_t *out) {
  if (ctx->variant == MODE_VARIANT_NIST) return nist_ctr(ctx, block_fn, key_ctx, in, len, out);
  return ctr_crypt(block_fn, key_ctx, &ctx->ctr.dstu, in, len, out);
}

// Common head of the data calls: checks, then the move out of the AAD.
// crypting: an encrypt or decrypt update (refused after gcm_reset, needs
// an output), as opposed to gmac_update.
crypto_status_t enter_data(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                           uint64_t len, const uint8_t *out, bool crypting) {
  crypto_status_t rc = check_ready(ctx, block_fn, key_ctx);
  if (rc != CRYPTO_OK) return rc;
  if (crypting && ctx->no_encrypt) return CRYPTO_ERR_BAD_ARG;
  if (ctx->phase > 1) return CRYPTO_ERR_BAD_ARG;
  if (len != 0 && (in == nullptr || (crypting && out == nullptr))) return CRYPTO_ERR_BAD_ARG;
  if (ctx->phase == 0) {
    rc = close_partial(ctx);
    if (rc != CRYPTO_OK) return rc;
    ctx->phase = 1;
  }
  return CRYPTO_OK;
}

crypto_status_t compute_tag(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx) {
  ctx->phase = 1;
  crypto_status_t rc = close_partial(ctx);
  if (rc != CRYPTO_OK) return rc;
  const uint64_t b = ctx->block;
  uint8_t t[CIPHER_MAX_BLOCK] = {0};
  if (ctx->variant == MODE_VARIANT_NIST) {
    store_be64(t, ctx->aad_len * 8);
    store_be64(t + 8, ctx->data_len * 8);
    xor_bytes(ctx->S, ctx->S, t, 16);
    ghash_mul_nist(ctx->S, ctx->H);
    rc = block_fn(key_ctx, ctx->ctr.nist.J0, t);
    if (rc == CRYPTO_OK) xor_bytes(ctx->S, ctx->S, t, 16);
  } else {
    store_le64(t, ctx->aad_len * 8);
    store_le64(t + b / 2, ctx->data_len * 8);
    xor_bytes(ctx->S, ctx->S, t, b);
    rc = block_fn(key_ctx, ctx->S, ctx->S);
  }
  secure_zero(t, sizeof t);
  if (rc == CRYPTO_OK) ctx->phase = 2;
  return rc;
}

crypto_status_t final_checks(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, const uint8_t *tag,
                             uint64_t tag_len) {
  crypto_status_t rc = check_ready(ctx, block_fn, key_ctx);
  if (rc != CRYPTO_OK) return rc;
  if (tag == nullptr || ctx->phase > 1) return CRYPTO_ERR_BAD_ARG;
  if (ctx->variant == MODE_VARIANT_NIST) {
    if (tag_len < 4 || tag_len > 16) return CRYPTO_ERR_BAD_ARG;
  } else {
    if (tag_len < 8 || tag_len > ctx->block) return CRYPTO_ERR_BAD_ARG;
    // The tag of nothing would be E(0) = H.
    if (ctx->aad_len == 0 && ctx->data_len == 0 && ctx->buffered == 0) return CRYPTO_ERR_BAD_ARG;
  }
  return CRYPTO_OK;
}

}  // namespace

crypto_status_t gcm_init_key(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, uint32_t variant) {
  if (ctx == nullptr || block_fn == nullptr || key_ctx == nullptr) return CRYPTO_ERR_BAD_ARG;
  const uint64_t b = ((const cipher_key_ctx_t *)key_ctx)->block_size;
  if (variant == MODE_VARIANT_NIST) {
    if (b != 16) return CRYPTO_ERR_BAD_ARG;
  } else if (variant == MODE_VARIANT_DSTU7624) {
    if (dstu_field(b) == nullptr) return CRYPTO_ERR_BAD_ARG;
  } else {
    return CRYPTO_ERR_BAD_ARG;
  }
  secure_zero(ctx, sizeof *ctx);
  ctx->block = b;
  ctx->variant = variant;
  return block_fn(key_ctx, ctx->H, ctx->H);
}

crypto_status_t gcm_set_iv(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, const uint8_t *iv,
                           uint64_t iv_len) {
  crypto_status_t rc = check_ready(ctx, block_fn, key_ctx);
  if (rc != CRYPTO_OK) return rc;
  if (iv == nullptr) return CRYPTO_ERR_BAD_ARG;
  const uint64_t b = ctx->block;
  if (ctx->variant == MODE_VARIANT_DSTU7624 ? iv_len != b : iv_len == 0) return CRYPTO_ERR_BAD_ARG;
  ctx->phase = 0;
  ctx->no_encrypt = 0;
  ctx->buffered = ctx->aad_len = ctx->data_len = 0;
  secure_zero(ctx->S, sizeof ctx->S);
  secure_zero(ctx->buf, sizeof ctx->buf);
  secure_zero(&ctx->ctr, sizeof ctx->ctr);
  if (ctx->variant == MODE_VARIANT_DSTU7624) return ctr_init(&ctx->ctr.dstu, b, iv, CTR_RULE_DSTU7624);

  auto &n = ctx->ctr.nist;
  if (iv_len == 12) {
    memcpy(n.J0, iv, 12);
    n.J0[15] = 1;
  } else {
    rc = absorb(ctx, iv, iv_len);
    if (rc == CRYPTO_OK) rc = close_partial(ctx);
    if (rc == CRYPTO_OK) {
      uint8_t lens[16] = {0};
      store_be64(lens + 8, iv_len * 8);
      rc = absorb(ctx, lens, 16);
    }
    if (rc == CRYPTO_OK) memcpy(n.J0, ctx->S, 16);
    secure_zero(ctx->S, sizeof ctx->S);
    if (rc != CRYPTO_OK) return rc;
  }
  memcpy(n.counter, n.J0, 16);
  return CRYPTO_OK;
}

crypto_status_t gcm_init(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, uint32_t variant,
                         const uint8_t *iv, uint64_t iv_len) {
  crypto_status_t rc = gcm_init_key(ctx, block_fn, key_ctx, variant);
  if (rc != CRYPTO_OK) return rc;
  return gcm_set_iv(ctx, block_fn, key_ctx, iv, iv_len);
}

crypto_status_t gcm_reset(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx) {
  crypto_status_t rc = check_ready(ctx, block_fn, key_ctx);
  if (rc != CRYPTO_OK) return rc;
  if (ctx->variant != MODE_VARIANT_DSTU7624) return CRYPTO_ERR_BAD_ARG;
  ctx->phase = 0;
  ctx->no_encrypt = 1;
  ctx->buffered = ctx->aad_len = ctx->data_len = 0;
  secure_zero(ctx->S, sizeof ctx->S);
  secure_zero(ctx->buf, sizeof ctx->buf);
  secure_zero(&ctx->ctr, sizeof ctx->ctr);
  return CRYPTO_OK;
}

crypto_status_t gcm_update_aad(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                               const uint8_t *aad, uint64_t len) {
  crypto_status_t rc = check_ready(ctx, block_fn, key_ctx);
  if (rc != CRYPTO_OK) return rc;
  if (ctx->phase != 0) return CRYPTO_ERR_BAD_ARG;
  if (len == 0) return CRYPTO_OK;
  if (aad == nullptr) return CRYPTO_ERR_BAD_ARG;
  rc = absorb(ctx, aad, len);
  if (rc != CRYPTO_OK) return rc;
  ctx->aad_len += len;
  return CRYPTO_OK;
}

crypto_status_t gcm_encrypt_update(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out) {
  crypto_status_t rc = enter_data(ctx, block_fn, key_ctx, in, len, out, true);
  if (rc != CRYPTO_OK || len == 0) return rc;
  rc = keystream(ctx, block_fn, key_ctx, in, len, out);
  if (rc != CRYPTO_OK) return rc;
  rc = absorb(ctx, out, len);
  if (rc != CRYPTO_OK) return rc;
  ctx->data_len += len;
  return CRYPTO_OK;
}

crypto_status_t gcm_decrypt_update(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out) {
  crypto_status_t rc = enter_data(ctx, block_fn, key_ctx, in, len, out, true);
  if (rc != CRYPTO_OK || len == 0) return rc;
  // Hashed before decryption, so that in may equal out.
  rc = absorb(ctx, in, len);
  if (rc != CRYPTO_OK) return rc;
  ctx->data_len += len;
  return keystream(ctx, block_fn, key_ctx, in, len, out);
}

crypto_status_t gmac_update(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                            const uint8_t *data, uint64_t len) {
  crypto_status_t rc = enter_data(ctx, block_fn, key_ctx, data, len, nullptr, false);
  if (rc != CRYPTO_OK || len == 0) return rc;
  rc = absorb(ctx, data, len);
  if (rc != CRYPTO_OK) return rc;
  ctx->data_len += len;
  return CRYPTO_OK;
}

crypto_status_t gcm_encrypt_final(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, uint8_t *tag,
                                  uint64_t tag_len) {
  crypto_status_t rc = final_checks(ctx, block_fn, key_ctx, tag, tag_len);
  if (rc != CRYPTO_OK) return rc;
  rc = compute_tag(ctx, block_fn, key_ctx);
  if (rc != CRYPTO_OK) return rc;
  memcpy(tag, ctx->S, tag_len);
  secure_zero(ctx, sizeof *ctx);
  return CRYPTO_OK;
}

crypto_status_t gcm_decrypt_final(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                  const uint8_t *tag, uint64_t tag_len) {
  crypto_status_t rc = final_checks(ctx, block_fn, key_ctx, tag, tag_len);
  if (rc != CRYPTO_OK) return rc;
  rc = compute_tag(ctx, block_fn, key_ctx);
  if (rc != CRYPTO_OK) return rc;
  const uint8_t diff = ct_memdiff(ctx->S, tag, tag_len);
  secure_zero(ctx, sizeof *ctx);
  return diff == 0 ? CRYPTO_OK : CRYPTO_ERR_TAG;
}
