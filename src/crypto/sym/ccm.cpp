#include "crypto/sym/ccm.h"

#include <string.h>

#include "crypto/sym/aes_ni.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/mode_common.h"

using mode_common::key_block_size;
using mode_common::xor_bytes;

namespace {

// mac = E(mac ^ buf) for every block that fills up; a full block is
// processed at once (unlike CMAC, nothing has to be held back).
crypto_status_t absorb(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, const uint8_t *p,
                       uint64_t len) {
  const uint64_t b = ctx->block;
  const bool bulk = b == AES_BLOCK_SIZE && aes_ni_bulk(block_fn);
  uint64_t i = 0;
  while (i < len) {
    if (ctx->buffered == 0) {
      if (bulk && len - i >= b) {
        const uint64_t n = (len - i) / b;
        aes_ni_cbc_mac((const aes_ctx_t *)key_ctx, ctx->mac, p + i, n);
        i += n * b;
      }
      while (len - i >= b) {
        xor_bytes(ctx->mac, ctx->mac, p + i, b);
        crypto_status_t rc = block_fn(key_ctx, ctx->mac, ctx->mac);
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
      xor_bytes(ctx->mac, ctx->mac, ctx->buf, b);
      ctx->buffered = 0;
      crypto_status_t rc = block_fn(key_ctx, ctx->mac, ctx->mac);
      if (rc != CRYPTO_OK) return rc;
    }
  }
  return CRYPTO_OK;
}

// Zero bytes into the MAC (the DSTU alignment after the AAD length).
crypto_status_t absorb_zeros(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, uint64_t n) {
  static const uint8_t kZeros[CIPHER_MAX_BLOCK] = {0};
  while (n != 0) {
    const uint64_t k = n < CIPHER_MAX_BLOCK ? n : CIPHER_MAX_BLOCK;
    crypto_status_t rc = absorb(ctx, block_fn, key_ctx, kZeros, k);
    if (rc != CRYPTO_OK) return rc;
    n -= k;
  }
  return CRYPTO_OK;
}

inline bool fits(uint64_t v, uint64_t q) { return q >= 8 || v < ((uint64_t)1 << (8 * q)); }

uint64_t dstu_tag_code(uint64_t t) {
  switch (t) {
    case 8: return 2;
    case 16: return 3;
    case 32: return 4;
    case 48: return 5;
    case 64: return 6;
    default: return 0;
  }
}

crypto_status_t check_params(block_fn_t block_fn, void *key_ctx, const uint8_t *nonce,
                             uint32_t variant, uint64_t nonce_len, uint64_t *q, uint64_t aad_len,
                             uint64_t payload_len, uint64_t t) {
  if (block_fn == nullptr || key_ctx == nullptr || nonce == nullptr) return CRYPTO_ERR_BAD_ARG;
  const uint64_t b = ((const cipher_key_ctx_t *)key_ctx)->block_size;
  if (variant == MODE_VARIANT_DSTU7624) {
    if (b != 16 && b != 32 && b != 64) return CRYPTO_ERR_BAD_ARG;
    if (nonce_len != b || *q < 1 || *q > b - 1) return CRYPTO_ERR_BAD_ARG;
    if (dstu_tag_code(t) == 0 || t > b || payload_len == 0) return CRYPTO_ERR_BAD_ARG;
    if (!fits(aad_len, *q) || !fits(payload_len, *q)) return CRYPTO_ERR_BAD_ARG;
    return CRYPTO_OK;
  }
  if (variant == MODE_VARIANT_NIST) {
    if (b != 16 || nonce_len < 7 || nonce_len > 13) return CRYPTO_ERR_BAD_ARG;
    if ((t & 1) != 0 || t < 4 || t > 16) return CRYPTO_ERR_BAD_ARG;
    const uint64_t field = 15 - nonce_len;
    if (*q != 0 && *q != field) return CRYPTO_ERR_BAD_ARG;
    if (!fits(payload_len, field)) return CRYPTO_ERR_BAD_ARG;
    *q = field;
    return CRYPTO_OK;
  }
  return CRYPTO_ERR_BAD_ARG;
}

crypto_status_t nist_header(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                            const uint8_t *nonce, uint64_t n) {
  const uint64_t q = ctx->q;
  uint8_t blk[16] = {0};
  // A0 = flags (q - 1), nonce, zero counter; S0 = E(A0) leaves the CTR at A1.
  blk[0] = (uint8_t)(q - 1);
  memcpy(blk + 1, nonce, n);
  crypto_status_t rc = ctr_init(&ctx->ctr, 16, blk, CTR_RULE_NIST);
  if (rc == CRYPTO_OK) rc = ctr_crypt(block_fn, key_ctx, &ctx->ctr, ctx->S0, 16, ctx->S0);
  if (rc == CRYPTO_OK) {
    blk[0] = (uint8_t)((ctx->aad_len != 0 ? 0x40 : 0) | (((ctx->tag_len - 2) / 2) << 3) | (q - 1));
    uint64_t v = ctx->payload_len;
    for (uint64_t i = 0; i < q; i++) {
      blk[15 - i] = (uint8_t)(i < 8 ? v : 0);
      if (i < 8) v >>= 8;
    }
    rc = absorb(ctx, block_fn, key_ctx, blk, 16);
  }
  if (rc == CRYPTO_OK && ctx->aad_len != 0) {
    uint8_t lf[10];
    uint64_t k;
    const uint64_t a = ctx->aad_len;
    if (a <= 0xFEFF) {
      lf[0] = (uint8_t)(a >> 8);
      lf[1] = (uint8_t)a;
      k = 2;
    } else if (a <= 0xFFFFFFFFull) {
      lf[0] = 0xFF;
      lf[1] = 0xFE;
      for (int i = 0; i < 4; i++) lf[2 + i] = (uint8_t)(a >> (24 - 8 * i));
      k = 6;
    } else {
      lf[0] = 0xFF;
      lf[1] = 0xFF;
      for (int i = 0; i < 8; i++) lf[2 + i] = (uint8_t)(a >> (56 - 8 * i));
      k = 10;
    }
    rc = absorb(ctx, block_fn, key_ctx, lf, k);
  }
  secure_zero(blk, sizeof blk);
  return rc;
}

crypto_status_t dstu_header(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                            const uint8_t *nonce) {
  const uint64_t b = ctx->block, q = ctx->q;
  crypto_status_t rc = ctr_init(&ctx->ctr, b, nonce, CTR_RULE_DSTU7624);
  if (rc != CRYPTO_OK) return rc;
  uint8_t blk[CIPHER_MAX_BLOCK] = {0};
  memcpy(blk, nonce, b - 1 - q);
  for (uint64_t i = 0; i < q && i < 8; i++) blk[b - 1 - q + i] = (uint8_t)(ctx->payload_len >> (8 * i));
  blk[b - 1] = (uint8_t)((ctx->aad_len != 0 ? 0x80 : 0) | (dstu_tag_code(ctx->tag_len) << 4) |
                         ((q - 1) & 0x0F));
  if (ctx->aad_len == 0) {
    // B0 is not encrypted on its own: the first payload block lands on it.
    memcpy(ctx->mac, blk, b);
  } else {
    rc = absorb(ctx, block_fn, key_ctx, blk, b);
    if (rc == CRYPTO_OK) {
      uint8_t lf[CIPHER_MAX_BLOCK] = {0};
      for (uint64_t i = 0; i < q && i < 8; i++) lf[i] = (uint8_t)(ctx->aad_len >> (8 * i));
      rc = absorb(ctx, block_fn, key_ctx, lf, q);
    }
    if (rc == CRYPTO_OK) {
      const uint64_t v = (b - ((ctx->aad_len % b) + q) % b) % b;
      rc = absorb_zeros(ctx, block_fn, key_ctx, v);
    }
  }
  secure_zero(blk, sizeof blk);
  return rc;
}

crypto_status_t check_ready(const ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx) {
  if (ctx == nullptr || block_fn == nullptr || key_ctx == nullptr || ctx->block == 0)
    return CRYPTO_ERR_BAD_ARG;
  const uint64_t b = key_block_size(key_ctx);
  if (b == 0 || b != ctx->block) return CRYPTO_ERR_CONTEXT;
  if (ctx->buffered >= ctx->block || ctx->tag_len > ctx->block) return CRYPTO_ERR_BAD_ARG;
  return CRYPTO_OK;
}

crypto_status_t payload_checks(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                               const uint8_t *in, uint64_t len, const uint8_t *out) {
  crypto_status_t rc = check_ready(ctx, block_fn, key_ctx);
  if (rc != CRYPTO_OK) return rc;
  if (ctx->phase != 1) return CRYPTO_ERR_BAD_ARG;
  if (len == 0) return CRYPTO_OK;
  if (in == nullptr || out == nullptr) return CRYPTO_ERR_BAD_ARG;
  if (len > ctx->payload_len - ctx->payload_done) return CRYPTO_ERR_BAD_ARG;
  return CRYPTO_OK;
}

// Payload bytes one block function call at a time: the MAC over the
// plaintext and the counter mode.
crypto_status_t payload_blockwise(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                  const uint8_t *in, uint64_t len, uint8_t *out, bool encrypt) {
  crypto_status_t rc;
  if (encrypt) {
    rc = absorb(ctx, block_fn, key_ctx, in, len);
    if (rc == CRYPTO_OK) rc = ctr_crypt(block_fn, key_ctx, &ctx->ctr, in, len, out);
  } else {
    rc = ctr_crypt(block_fn, key_ctx, &ctx->ctr, in, len, out);
    if (rc == CRYPTO_OK) rc = absorb(ctx, block_fn, key_ctx, out, len);
  }
  if (rc == CRYPTO_OK) ctx->payload_done += len;
  return rc;
}

// For a host AES key the whole blocks run the MAC chain and the counter
// mode together (aes_ni_ccm_*); the bytes before the first block boundary
// and after the last take the blockwise path. The MAC buffer and the
// keystream position both sit at payload_done mod 16, so one boundary
// serves both.
crypto_status_t payload(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                        uint64_t len, uint8_t *out, bool encrypt) {
  if (ctx->variant != MODE_VARIANT_NIST || !aes_ni_bulk(block_fn))
    return payload_blockwise(ctx, block_fn, key_ctx, in, len, out, encrypt);
  uint64_t head = (AES_BLOCK_SIZE - ctx->buffered) % AES_BLOCK_SIZE;
  if (head > len) head = len;
  crypto_status_t rc = payload_blockwise(ctx, block_fn, key_ctx, in, head, out, encrypt);
  if (rc != CRYPTO_OK) return rc;
  const uint64_t n = (len - head) / AES_BLOCK_SIZE;
  if (n != 0 && ctx->buffered == 0 && ctx->ctr.ks_valid == 0) {
    const aes_ctx_t *k = (const aes_ctx_t *)key_ctx;
    if (encrypt) {
      aes_ni_ccm_encrypt(k, ctx->mac, ctx->ctr.reg, in + head, n, out + head);
    } else {
      aes_ni_ccm_decrypt(k, ctx->mac, ctx->ctr.reg, in + head, n, out + head);
    }
    ctx->payload_done += n * AES_BLOCK_SIZE;
    head += n * AES_BLOCK_SIZE;
  }
  return payload_blockwise(ctx, block_fn, key_ctx, in + head, len - head, out + head, encrypt);
}

// The checks of both finals and the last MAC block.
crypto_status_t finish_mac(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, const uint8_t *tag,
                           uint64_t tag_len) {
  crypto_status_t rc = check_ready(ctx, block_fn, key_ctx);
  if (rc != CRYPTO_OK) return rc;
  if (tag == nullptr || ctx->phase != 1 || tag_len != ctx->tag_len) return CRYPTO_ERR_BAD_ARG;
  if (ctx->aad_done != ctx->aad_len || ctx->payload_done != ctx->payload_len)
    return CRYPTO_ERR_BAD_ARG;
  if (ctx->buffered != 0) {
    uint64_t n = ctx->buffered;
    if (ctx->variant == MODE_VARIANT_DSTU7624) ctx->buf[n++] = 0x80;
    memset(ctx->buf + n, 0, ctx->block - n);
    xor_bytes(ctx->mac, ctx->mac, ctx->buf, ctx->block);
    ctx->buffered = 0;
    secure_zero(ctx->buf, sizeof ctx->buf);
    rc = block_fn(key_ctx, ctx->mac, ctx->mac);
  }
  return rc;
}

}  // namespace

crypto_status_t ccm_init(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, uint32_t variant,
                         const uint8_t *nonce, uint64_t nonce_len, uint64_t q, uint64_t aad_len,
                         uint64_t payload_len, uint64_t tag_len) {
  if (ctx == nullptr) return CRYPTO_ERR_BAD_ARG;
  crypto_status_t rc =
      check_params(block_fn, key_ctx, nonce, variant, nonce_len, &q, aad_len, payload_len, tag_len);
  if (rc != CRYPTO_OK) return rc;
  secure_zero(ctx, sizeof *ctx);
  ctx->block = ((const cipher_key_ctx_t *)key_ctx)->block_size;
  ctx->variant = variant;
  ctx->tag_len = tag_len;
  ctx->q = q;
  ctx->aad_len = aad_len;
  ctx->payload_len = payload_len;
  rc = variant == MODE_VARIANT_NIST ? nist_header(ctx, block_fn, key_ctx, nonce, nonce_len)
                                    : dstu_header(ctx, block_fn, key_ctx, nonce);
  if (rc != CRYPTO_OK) return rc;
  ctx->phase = aad_len == 0 ? 1 : 0;
  return CRYPTO_OK;
}

crypto_status_t ccm_update_aad(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                               const uint8_t *aad, uint64_t len) {
  crypto_status_t rc = check_ready(ctx, block_fn, key_ctx);
  if (rc != CRYPTO_OK) return rc;
  if (ctx->phase != 0) return CRYPTO_ERR_BAD_ARG;
  if (len == 0) return CRYPTO_OK;
  if (aad == nullptr || len > ctx->aad_len - ctx->aad_done) return CRYPTO_ERR_BAD_ARG;
  rc = absorb(ctx, block_fn, key_ctx, aad, len);
  if (rc != CRYPTO_OK) return rc;
  ctx->aad_done += len;
  if (ctx->aad_done == ctx->aad_len) {
    if (ctx->buffered != 0) {
      memset(ctx->buf + ctx->buffered, 0, ctx->block - ctx->buffered);
      xor_bytes(ctx->mac, ctx->mac, ctx->buf, ctx->block);
      ctx->buffered = 0;
      rc = block_fn(key_ctx, ctx->mac, ctx->mac);
      if (rc != CRYPTO_OK) return rc;
    }
    ctx->phase = 1;
  }
  return CRYPTO_OK;
}

crypto_status_t ccm_encrypt_update(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out) {
  crypto_status_t rc = payload_checks(ctx, block_fn, key_ctx, in, len, out);
  if (rc != CRYPTO_OK || len == 0) return rc;
  return payload(ctx, block_fn, key_ctx, in, len, out, true);
}

crypto_status_t ccm_decrypt_update(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                   const uint8_t *in, uint64_t len, uint8_t *out) {
  crypto_status_t rc = payload_checks(ctx, block_fn, key_ctx, in, len, out);
  if (rc != CRYPTO_OK || len == 0) return rc;
  return payload(ctx, block_fn, key_ctx, in, len, out, false);
}

crypto_status_t ccm_encrypt_final(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, uint8_t *tag,
                                  uint64_t tag_len) {
  crypto_status_t rc = finish_mac(ctx, block_fn, key_ctx, tag, tag_len);
  if (rc != CRYPTO_OK) return rc;
  if (ctx->variant == MODE_VARIANT_NIST) {
    xor_bytes(tag, ctx->mac, ctx->S0, tag_len);
  } else {
    rc = ctr_crypt(block_fn, key_ctx, &ctx->ctr, ctx->mac, tag_len, tag);
    if (rc != CRYPTO_OK) return rc;
  }
  ctx->phase = 2;
  secure_zero(ctx->mac, sizeof ctx->mac);
  secure_zero(ctx->S0, sizeof ctx->S0);
  secure_zero(&ctx->ctr, sizeof ctx->ctr);
  return CRYPTO_OK;
}

crypto_status_t ccm_decrypt_final(ccm_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                                  const uint8_t *tag, uint64_t tag_len) {
  crypto_status_t rc = finish_mac(ctx, block_fn, key_ctx, tag, tag_len);
  if (rc != CRYPTO_OK) return rc;
  uint8_t t[CIPHER_MAX_BLOCK];
  uint8_t diff;
  if (ctx->variant == MODE_VARIANT_NIST) {
    xor_bytes(t, ctx->mac, ctx->S0, tag_len);
    diff = ct_memdiff(t, tag, tag_len);
  } else {
    rc = ctr_crypt(block_fn, key_ctx, &ctx->ctr, tag, tag_len, t);
    diff = ct_memdiff(t, ctx->mac, tag_len);
  }
  secure_zero(t, sizeof t);
  secure_zero(ctx, sizeof *ctx);
  if (rc != CRYPTO_OK) return rc;
  return diff == 0 ? CRYPTO_OK : CRYPTO_ERR_TAG;
}
