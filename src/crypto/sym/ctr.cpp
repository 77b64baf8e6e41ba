#include <string.h>

#include "crypto/sym/aes_ni.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/mode_common.h"
#include "crypto/sym/stream_modes.h"

using mode_common::key_block_size;
using mode_common::xor_bytes;

namespace {

inline uint32_t load_le32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline void store_le32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

// GOST 28147-89 gamma step: N3 += C2 modulo 2^32, N4 += C1 with end-around
// carry (modulo 2^32 - 1).
void gost_step(uint8_t *reg) {
  const uint32_t n3 = load_le32(reg) + 0x01010101u;
  uint64_t n4 = (uint64_t)load_le32(reg + 4) + 0x01010104u;
  if (n4 >> 32) n4 = (n4 + 1) & 0xffffffffu;
  store_le32(reg, n3);
  store_le32(reg + 4, (uint32_t)n4);
}

// DSTU 7624: the first b/2 bytes are a little-endian counter.
void dstu_step(uint8_t *reg, uint64_t b) {
  for (uint64_t i = 0; i < b / 2; i++) {
    if (++reg[i] != 0) break;
  }
}

// NIST: the whole block is a big-endian counter.
void nist_step(uint8_t *reg, uint64_t b) {
  for (uint64_t i = b; i-- > 0;) {
    if (++reg[i] != 0) break;
  }
}

// Computes the next keystream block into ks and advances the counter.
crypto_status_t next_block(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                           uint8_t *ks) {
  const uint64_t b = ctx->block;
  crypto_status_t rc;
  if (ctx->iv_encrypted == 0) {
    rc = block_fn(key_ctx, ctx->reg, ctx->reg);
    if (rc != CRYPTO_OK) return rc;
    ctx->iv_encrypted = 1;
  }
  if (ctx->variant == CTR_RULE_GOST28147) {
    gost_step(ctx->reg);
  } else if (ctx->variant == CTR_RULE_DSTU7624) {
    dstu_step(ctx->reg, b);
  }
  rc = block_fn(key_ctx, ctx->reg, ks);
  if (rc != CRYPTO_OK) return rc;
  if (ctx->variant == CTR_RULE_NIST) nist_step(ctx->reg, b);
  return CRYPTO_OK;
}

}  // namespace

crypto_status_t ctr_init(stream_mode_ctx_t *ctx, uint64_t block, const uint8_t *iv,
                         uint32_t rule) {
  if (ctx == nullptr || iv == nullptr || block == 0 || block > CIPHER_MAX_BLOCK)
    return CRYPTO_ERR_BAD_ARG;
  if (rule > CTR_RULE_DSTU7624 || (rule == CTR_RULE_GOST28147 && block != 8))
    return CRYPTO_ERR_BAD_ARG;
  secure_zero(ctx, sizeof *ctx);
  ctx->block = block;
  ctx->segment = block;
  ctx->variant = rule;
  ctx->iv_encrypted = (rule == CTR_RULE_NIST) ? 1 : 0;
  memcpy(ctx->reg, iv, block);
  return CRYPTO_OK;
}

crypto_status_t ctr_crypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                          const uint8_t *in, uint64_t len, uint8_t *out) {
  if (block_fn == nullptr || key_ctx == nullptr || ctx == nullptr) return CRYPTO_ERR_BAD_ARG;
  const uint64_t b = key_block_size(key_ctx);
  if (b == 0 || b != ctx->block) return CRYPTO_ERR_CONTEXT;
  if (len != 0 && (in == nullptr || out == nullptr)) return CRYPTO_ERR_BAD_ARG;
  // Checked before any byte is processed, not when the first block is due.
  if (ctx->variant > CTR_RULE_DSTU7624 || (ctx->variant == CTR_RULE_GOST28147 && b != 8))
    return CRYPTO_ERR_BAD_ARG;

  const bool bulk = ctx->variant == CTR_RULE_NIST && b == AES_BLOCK_SIZE && aes_ni_bulk(block_fn);
  uint64_t i = 0;
  while (i < len) {
    if (bulk && ctx->ks_valid == 0 && len - i >= b) {
      const uint64_t n = (len - i) / b;
      aes_ni_ctr((const aes_ctx_t *)key_ctx, ctx->reg, AES_NI_CTR_WIDE, in + i, n, out + i);
      i += n * b;
      continue;
    }
    if (ctx->ks_valid == 0 && len - i >= b) {
      crypto_status_t rc = next_block(block_fn, key_ctx, ctx, ctx->ks);
      if (rc != CRYPTO_OK) return rc;
      xor_bytes(out + i, in + i, ctx->ks, b);
      i += b;
      continue;
    }
    if (ctx->ks_valid == 0) {
      crypto_status_t rc = next_block(block_fn, key_ctx, ctx, ctx->ks);
      if (rc != CRYPTO_OK) return rc;
      ctx->ks_valid = 1;
      ctx->pos = 0;
    }
    out[i] = (uint8_t)(in[i] ^ ctx->ks[ctx->pos]);
    if (++ctx->pos == b) ctx->ks_valid = 0;
    i++;
  }
  return CRYPTO_OK;
}
