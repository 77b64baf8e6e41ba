#include <string.h>

#include "crypto/sym/ct.h"
#include "crypto/sym/mode_common.h"
#include "crypto/sym/stream_modes.h"

using mode_common::key_block_size;
using mode_common::xor_bytes;

crypto_status_t ofb_init(stream_mode_ctx_t *ctx, uint64_t block, const uint8_t *iv) {
  if (ctx == nullptr || iv == nullptr || block == 0 || block > CIPHER_MAX_BLOCK)
    return CRYPTO_ERR_BAD_ARG;
  secure_zero(ctx, sizeof *ctx);
  ctx->block = block;
  ctx->segment = block;
  memcpy(ctx->reg, iv, block);
  return CRYPTO_OK;
}

crypto_status_t ofb_crypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                          const uint8_t *in, uint64_t len, uint8_t *out) {
  if (block_fn == nullptr || key_ctx == nullptr || ctx == nullptr) return CRYPTO_ERR_BAD_ARG;
  const uint64_t b = key_block_size(key_ctx);
  if (b == 0 || b != ctx->block) return CRYPTO_ERR_CONTEXT;
  if (len != 0 && (in == nullptr || out == nullptr)) return CRYPTO_ERR_BAD_ARG;

  uint64_t i = 0;
  while (i < len) {
    if (ctx->ks_valid == 0 && len - i >= b) {
      // Whole block at a block boundary: the feedback is the keystream.
      crypto_status_t rc = block_fn(key_ctx, ctx->reg, ctx->reg);
      if (rc != CRYPTO_OK) return rc;
      xor_bytes(out + i, in + i, ctx->reg, b);
      i += b;
      continue;
    }
    if (ctx->ks_valid == 0) {
      crypto_status_t rc = block_fn(key_ctx, ctx->reg, ctx->ks);
      if (rc != CRYPTO_OK) return rc;
      memcpy(ctx->reg, ctx->ks, b);
      ctx->ks_valid = 1;
      ctx->pos = 0;
    }
    out[i] = (uint8_t)(in[i] ^ ctx->ks[ctx->pos]);
    if (++ctx->pos == b) ctx->ks_valid = 0;
    i++;
  }
  return CRYPTO_OK;
}
