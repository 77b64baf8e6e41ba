#include "crypto/sym/cmac.h"

#include <string.h>

#include "crypto/sym/aes_ni.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/mode_common.h"

using mode_common::key_block_size;
using mode_common::xor_bytes;

namespace {

// Multiplication by x in GF(2^(8b)) with the block's big-endian bit order:
// the SP 800-38B subkey doubling. The reduction is applied without a
// branch on the secret top bit.
void dbl(uint8_t *out, const uint8_t *in, uint64_t b, uint8_t rb) {
  const uint8_t mask = (uint8_t)(0u - (uint8_t)(in[0] >> 7));
  for (uint64_t i = 0; i + 1 < b; i++) out[i] = (uint8_t)((in[i] << 1) | (in[i + 1] >> 7));
  out[b - 1] = (uint8_t)((in[b - 1] << 1) ^ (rb & mask));
}

}  // namespace

crypto_status_t cmac_init(cmac_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, uint32_t mode) {
  if (ctx == nullptr || block_fn == nullptr || key_ctx == nullptr) return CRYPTO_ERR_BAD_ARG;
  const uint64_t b = key_block_size(key_ctx);
  if (b == 0) return CRYPTO_ERR_CONTEXT;
  secure_zero(ctx, sizeof *ctx);
  ctx->block = b;
  ctx->mode = mode;
  if (mode == CMAC_MODE_DSTU7624 || mode == CMAC_MODE_CBC_MAC) return CRYPTO_OK;
  if (mode != CMAC_MODE_NIST) return CRYPTO_ERR_BAD_ARG;
  uint8_t rb;
  if (b == 16) rb = 0x87;
  else if (b == 8) rb = 0x1B;
  else return CRYPTO_ERR_ALGORITHM;
  uint8_t l[CIPHER_MAX_BLOCK] = {0};
  crypto_status_t rc = block_fn(key_ctx, l, l);
  if (rc == CRYPTO_OK) {
    dbl(ctx->K1, l, b, rb);
    dbl(ctx->K2, ctx->K1, b, rb);
  }
  secure_zero(l, sizeof l);
  return rc;
}

crypto_status_t cmac_update(cmac_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                            const uint8_t *data, uint64_t len) {
  if (block_fn == nullptr || ctx == nullptr) return CRYPTO_ERR_BAD_ARG;
  if (key_ctx == nullptr || ctx->block == 0) return CRYPTO_ERR_BAD_ARG;
  const uint64_t b = key_block_size(key_ctx);
  if (b == 0 || b != ctx->block) return CRYPTO_ERR_CONTEXT;
  if (len != 0 && data == nullptr) return CRYPTO_ERR_BAD_ARG;
  // A stored buffered count beyond the block would overrun buf.
  if (ctx->buffered > b) return CRYPTO_ERR_BAD_ARG;

  const bool bulk = b == AES_BLOCK_SIZE && aes_ni_bulk(block_fn);
  uint64_t i = 0;
  while (i < len) {
    if (ctx->buffered == b) {
      xor_bytes(ctx->state, ctx->state, ctx->buf, b);
      crypto_status_t rc = block_fn(key_ctx, ctx->state, ctx->state);
      if (rc != CRYPTO_OK) return rc;
      ctx->buffered = 0;
    }
    // Whole blocks straight from the input while more data follows them,
    // so the last block always stays buffered.
    if (bulk && ctx->buffered == 0 && len - i > b) {
      const uint64_t n = (len - i - 1) / b;
      aes_ni_cbc_mac((const aes_ctx_t *)key_ctx, ctx->state, data + i, n);
      i += n * b;
    }
    while (ctx->buffered == 0 && len - i > b) {
      xor_bytes(ctx->state, ctx->state, data + i, b);
      crypto_status_t rc = block_fn(key_ctx, ctx->state, ctx->state);
      if (rc != CRYPTO_OK) return rc;
      i += b;
    }
    uint64_t take = b - ctx->buffered;
    if (take > len - i) take = len - i;
    memcpy(ctx->buf + ctx->buffered, data + i, take);
    ctx->buffered += take;
    i += take;
  }
  return CRYPTO_OK;
}

crypto_status_t cmac_final(cmac_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, uint8_t *out,
                           uint64_t out_len) {
  if (out == nullptr || block_fn == nullptr || ctx == nullptr || key_ctx == nullptr ||
      ctx->block == 0)
    return CRYPTO_ERR_BAD_ARG;
  const uint64_t b = key_block_size(key_ctx);
  if (b == 0 || b != ctx->block) return CRYPTO_ERR_CONTEXT;
  if (out_len == 0 || out_len > b || ctx->buffered > b) return CRYPTO_ERR_BAD_ARG;
  if (ctx->mode > CMAC_MODE_CBC_MAC) return CRYPTO_ERR_BAD_ARG;

  const uint64_t n = ctx->buffered;
  uint8_t m[CIPHER_MAX_BLOCK] = {0};
  memcpy(m, ctx->buf, n);
  crypto_status_t rc = CRYPTO_OK;
  if (ctx->mode == CMAC_MODE_NIST) {
    if (n == b) {
      xor_bytes(m, m, ctx->K1, b);
    } else {
      m[n] = 0x80;
      xor_bytes(m, m, ctx->K2, b);
    }
  } else if (ctx->mode == CMAC_MODE_DSTU7624) {
    if (n != 0 && n != b) m[n] = 0x80;
    uint8_t z[CIPHER_MAX_BLOCK] = {0};
    rc = block_fn(key_ctx, z, z);
    if (rc == CRYPTO_OK) xor_bytes(m, m, z, b);
    secure_zero(z, sizeof z);
  }
  if (rc == CRYPTO_OK) {
    xor_bytes(m, m, ctx->state, b);
    rc = block_fn(key_ctx, m, m);
  }
  if (rc == CRYPTO_OK) {
    memcpy(out, m, out_len);
    secure_zero(ctx, sizeof *ctx);
  }
  secure_zero(m, sizeof m);
  return rc;
}

crypto_status_t gost_mac_mode_init(gost_mac_ctx_t *ctx, mac_init_fn_t mac_init_fn, void *key_ctx) {
  if (ctx == nullptr || mac_init_fn == nullptr || key_ctx == nullptr) return CRYPTO_ERR_BAD_ARG;
  secure_zero(ctx, sizeof *ctx);
  return mac_init_fn(key_ctx);
}

crypto_status_t gost_mac_mode_update(gost_mac_ctx_t *ctx, mac_step_fn_t mac_step_fn, void *key_ctx,
                                     const uint8_t *data, uint64_t len) {
  if (ctx == nullptr || mac_step_fn == nullptr || key_ctx == nullptr) return CRYPTO_ERR_BAD_ARG;
  if (len == 0) return CRYPTO_OK;
  if (data == nullptr || ctx->buffered >= 8) return CRYPTO_ERR_BAD_ARG;
  for (uint64_t i = 0; i < len; i++) {
    ctx->buf[ctx->buffered++] = data[i];
    if (ctx->buffered == 8) {
      crypto_status_t rc = mac_step_fn(key_ctx, ctx->buf, &ctx->mac);
      // A failed step leaves the chaining value unknown: buffered stays 8,
      // which every later update and final refuses (209).
      if (rc != CRYPTO_OK) return rc;
      ctx->buffered = 0;
    }
  }
  return CRYPTO_OK;
}

crypto_status_t gost_mac_mode_final(gost_mac_ctx_t *ctx, mac_step_fn_t mac_step_fn, void *key_ctx,
                                    uint32_t *mac_out) {
  if (ctx == nullptr || mac_step_fn == nullptr || key_ctx == nullptr || mac_out == nullptr)
    return CRYPTO_ERR_BAD_ARG;
  if (ctx->buffered >= 8) return CRYPTO_ERR_BAD_ARG;
  if (ctx->buffered != 0) {
    memset(ctx->buf + ctx->buffered, 0, 8 - ctx->buffered);
    crypto_status_t rc = mac_step_fn(key_ctx, ctx->buf, &ctx->mac);
    if (rc != CRYPTO_OK) return rc;
  }
  *mac_out = ctx->mac;
  secure_zero(ctx, sizeof *ctx);
  return CRYPTO_OK;
}
