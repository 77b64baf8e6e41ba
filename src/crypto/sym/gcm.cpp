#include "crypto/sym/byte_order.h"
#include "crypto/sym/gcm.h"

#include <string.h>

#include "crypto/pk/gf2m.h"
#include "crypto/sym/aes_ni.h"
#include "crypto/sym/cpu_features.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/ghash.h"
#include "crypto/sym/mode_common.h"

using mode_common::key_block_size;
using mode_common::xor_bytes;

namespace {

inline void store_le64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) {
    p[i] = (uint8_t)v;
    v >>= 8;
  }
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

// The instruction GHASH serves the NIST form for every block function but
// the table cipher's, which keeps the whole mode on the portable code.
bool clmul_ghash(const gcm_ctx_t *ctx, block_fn_t block_fn) {
  return ctx->variant == MODE_VARIANT_NIST && block_fn != aes_encrypt_block_table &&
         cpu_has_aes_clmul();
}

crypto_status_t ghash_mul_h(gcm_ctx_t *ctx, bool clmul) {
  if (ctx->variant == MODE_VARIANT_NIST) {
    if (clmul) {
      ghash_mul_clmul(ctx->S, ctx->H);
    } else {
      ghash_mul_portable(ctx->S, ctx->H);
    }
    return CRYPTO_OK;
  }
  return ghash_mul_dstu(ctx->S, ctx->H, ctx->block);
}

crypto_status_t absorb(gcm_ctx_t *ctx, bool clmul, const uint8_t *p, uint64_t len) {
  const uint64_t b = ctx->block;
  uint64_t i = 0;
  while (i < len) {
    if (ctx->buffered == 0) {
      if (clmul && len - i >= b) {
        const uint64_t n = (len - i) / b;
        ghash_blocks_clmul(ctx->S, ctx->H, p + i, n);
        i += n * b;
      }
      while (len - i >= b) {
        xor_bytes(ctx->S, ctx->S, p + i, b);
        crypto_status_t rc = ghash_mul_h(ctx, clmul);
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
      crypto_status_t rc = ghash_mul_h(ctx, clmul);
      if (rc != CRYPTO_OK) return rc;
    }
  }
  return CRYPTO_OK;
}

// A partial hash block is closed as its bytes, then (DSTU) 0x80, then zeros.
crypto_status_t close_partial(gcm_ctx_t *ctx, bool clmul) {
  if (ctx->buffered == 0) return CRYPTO_OK;
  const uint64_t b = ctx->block;
  uint64_t n = ctx->buffered;
  if (ctx->variant == MODE_VARIANT_DSTU7624) ctx->buf[n++] = 0x80;
  memset(ctx->buf + n, 0, b - n);
  xor_bytes(ctx->S, ctx->S, ctx->buf, b);
  ctx->buffered = 0;
  secure_zero(ctx->buf, sizeof ctx->buf);
  return ghash_mul_h(ctx, clmul);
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
  const bool bulk = aes_ni_bulk(block_fn);
  uint64_t i = 0;
  while (i < len) {
    if (bulk && n.ks_valid == 0 && len - i >= 16) {
      const uint64_t blocks = (len - i) / 16;
      aes_ni_ctr((const aes_ctx_t *)key_ctx, n.counter, AES_NI_CTR_GCM, in + i, blocks, out + i);
      i += blocks * 16;
      continue;
    }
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
    rc = close_partial(ctx, clmul_ghash(ctx, block_fn));
    if (rc != CRYPTO_OK) return rc;
    ctx->phase = 1;
  }
  return CRYPTO_OK;
}

crypto_status_t compute_tag(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx) {
  ctx->phase = 1;
  const bool clmul = clmul_ghash(ctx, block_fn);
  crypto_status_t rc = close_partial(ctx, clmul);
  if (rc != CRYPTO_OK) return rc;
  const uint64_t b = ctx->block;
  uint8_t t[CIPHER_MAX_BLOCK] = {0};
  if (ctx->variant == MODE_VARIANT_NIST) {
    store_be64(t, ctx->aad_len * 8);
    store_be64(t + 8, ctx->data_len * 8);
    xor_bytes(ctx->S, ctx->S, t, 16);
    ghash_mul_h(ctx, clmul);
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

crypto_status_t gcm_key_init(gcm_key_t *key, block_fn_t block_fn, void *key_ctx, uint32_t variant) {
  if (key == nullptr || block_fn == nullptr || key_ctx == nullptr) return CRYPTO_ERR_BAD_ARG;
  const uint64_t b = ((const cipher_key_ctx_t *)key_ctx)->block_size;
  if (variant == MODE_VARIANT_NIST) {
    if (b != 16) return CRYPTO_ERR_BAD_ARG;
  } else if (variant == MODE_VARIANT_DSTU7624) {
    if (dstu_field(b) == nullptr) return CRYPTO_ERR_BAD_ARG;
  } else {
    return CRYPTO_ERR_BAD_ARG;
  }
  secure_zero(key, sizeof *key);
  crypto_status_t rc = block_fn(key_ctx, key->H, key->H);
  if (rc != CRYPTO_OK) {
    secure_zero(key, sizeof *key);
    return rc;
  }
  if (variant == MODE_VARIANT_NIST) ghash_powers(key->H);
  key->block = b;
  key->variant = variant;
  return CRYPTO_OK;
}

crypto_status_t gcm_init_key(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, uint32_t variant) {
  if (ctx == nullptr) return CRYPTO_ERR_BAD_ARG;
  gcm_key_t key;
  const crypto_status_t rc = gcm_key_init(&key, block_fn, key_ctx, variant);
  if (rc != CRYPTO_OK) return rc;
  secure_zero(ctx, sizeof *ctx);
  ctx->block = key.block;
  ctx->variant = key.variant;
  memcpy(ctx->H, key.H, sizeof ctx->H);
  secure_zero(&key, sizeof key);
  return CRYPTO_OK;
}

crypto_status_t gcm_start(gcm_ctx_t *ctx, const gcm_key_t *key, block_fn_t block_fn, void *key_ctx,
                          const uint8_t *iv, uint64_t iv_len) {
  if (ctx == nullptr || key == nullptr || key->block == 0) return CRYPTO_ERR_BAD_ARG;
  ctx->block = key->block;
  ctx->variant = key->variant;
  memcpy(ctx->H, key->H, sizeof ctx->H);
  crypto_status_t rc = gcm_set_iv(ctx, block_fn, key_ctx, iv, iv_len);
  if (rc != CRYPTO_OK) secure_zero(ctx, sizeof *ctx);
  return rc;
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
  // A fresh start, not a wipe: the context lives on and is overwritten.
  // buf is read only below buffered; the DSTU counter clears itself.
  memset(ctx->S, 0, sizeof ctx->S);
  if (ctx->variant == MODE_VARIANT_DSTU7624) return ctr_init(&ctx->ctr.dstu, b, iv, CTR_RULE_DSTU7624);

  auto &n = ctx->ctr.nist;
  memset(&n, 0, sizeof n);
  if (iv_len == 12) {
    memcpy(n.J0, iv, 12);
    n.J0[15] = 1;
  } else {
    const bool clmul = clmul_ghash(ctx, block_fn);
    rc = absorb(ctx, clmul, iv, iv_len);
    if (rc == CRYPTO_OK) rc = close_partial(ctx, clmul);
    if (rc == CRYPTO_OK) {
      uint8_t lens[16] = {0};
      store_be64(lens + 8, iv_len * 8);
      rc = absorb(ctx, clmul, lens, 16);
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
  rc = absorb(ctx, clmul_ghash(ctx, block_fn), aad, len);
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
  rc = absorb(ctx, clmul_ghash(ctx, block_fn), out, len);
  if (rc != CRYPTO_OK) return rc;
  ctx->data_len += len;
  return CRYPTO_OK;
}

crypto_status_t gcm_decrypt_update(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out) {
  crypto_status_t rc = enter_data(ctx, block_fn, key_ctx, in, len, out, true);
  if (rc != CRYPTO_OK || len == 0) return rc;
  // Hashed before decryption, so that in may equal out.
  rc = absorb(ctx, clmul_ghash(ctx, block_fn), in, len);
  if (rc != CRYPTO_OK) return rc;
  ctx->data_len += len;
  return keystream(ctx, block_fn, key_ctx, in, len, out);
}

crypto_status_t gmac_update(gcm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                            const uint8_t *data, uint64_t len) {
  crypto_status_t rc = enter_data(ctx, block_fn, key_ctx, data, len, nullptr, false);
  if (rc != CRYPTO_OK || len == 0) return rc;
  rc = absorb(ctx, clmul_ghash(ctx, block_fn), data, len);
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
