#include <string.h>

#include "crypto/sym/ct.h"
#include "crypto/sym/mode_common.h"
#include "crypto/sym/stream_modes.h"

using mode_common::key_block_size;
using mode_common::xor_bytes;

namespace {

crypto_status_t check_data_args(block_fn_t block_fn, void *key_ctx, const stream_mode_ctx_t *ctx,
                                const uint8_t *in, uint64_t len, const uint8_t *out) {
  if (ctx == nullptr || block_fn == nullptr) return CRYPTO_ERR_BAD_ARG;
  if (ctx->segment == 0 || ctx->variant > MODE_VARIANT_DSTU7624 || key_ctx == nullptr ||
      ctx->locked != 0)
    return CRYPTO_ERR_BAD_ARG;
  const uint64_t b = key_block_size(key_ctx);
  if (b == 0 || b != ctx->block) return CRYPTO_ERR_CONTEXT;
  if (len != 0 && (in == nullptr || out == nullptr)) return CRYPTO_ERR_BAD_ARG;
  return CRYPTO_OK;
}

// Register after a segment: its old last b - s bytes, then the s ciphertext
// bytes.
void shift_in(stream_mode_ctx_t *ctx, const uint8_t *c, uint64_t s) {
  const uint64_t b = ctx->block;
  memmove(ctx->reg, ctx->reg + s, b - s);
  memcpy(ctx->reg + b - s, c, s);
}

// SP 800-38A CFB with an s-byte segment, streaming: a partial segment goes
// on in the next call. Whole segments at segment boundaries take a fast path
// that gives the same bytes as the byte loop.
crypto_status_t nist_crypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                           const uint8_t *in, uint64_t len, uint8_t *out, bool encrypt) {
  const uint64_t b = ctx->block;
  const uint64_t s = ctx->segment;
  uint8_t c[CIPHER_MAX_BLOCK];
  uint64_t i = 0;
  while (i < len) {
    if (ctx->ks_valid == 0 && len - i >= s) {
      crypto_status_t rc = block_fn(key_ctx, ctx->reg, ctx->ks);
      if (rc != CRYPTO_OK) return rc;
      // The ciphertext feeds the register; copy it before out may overwrite
      // it (in == out when decrypting in place).
      if (!encrypt) memcpy(c, in + i, s);
      xor_bytes(out + i, in + i, ctx->ks, s);
      shift_in(ctx, encrypt ? out + i : c, s);
      i += s;
      continue;
    }
    if (ctx->ks_valid == 0) {
      crypto_status_t rc = block_fn(key_ctx, ctx->reg, ctx->ks);
      if (rc != CRYPTO_OK) return rc;
      ctx->ks_valid = 1;
      ctx->pos = 0;
    }
    const uint8_t x = in[i];
    const uint8_t y = (uint8_t)(x ^ ctx->ks[ctx->pos]);
    out[i] = y;
    memmove(ctx->reg, ctx->reg + 1, b - 1);
    ctx->reg[b - 1] = encrypt ? y : x;
    if (++ctx->pos == s) ctx->ks_valid = 0;
    i++;
  }
  return CRYPTO_OK;
}

// One DSTU 7624 segment of len bytes (len == s, or a short final one).
// A full segment makes the register E(reg) with its last s bytes replaced by
// the ciphertext; a short final segment leaves the register alone.
crypto_status_t dstu_segment(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                             const uint8_t *in, uint64_t len, uint8_t *out, bool encrypt) {
  const uint64_t b = ctx->block;
  const uint64_t s = ctx->segment;
  uint8_t c[CIPHER_MAX_BLOCK];
  crypto_status_t rc = block_fn(key_ctx, ctx->reg, ctx->ks);
  if (rc != CRYPTO_OK) return rc;
  if (!encrypt) memcpy(c, in, len);
  xor_bytes(out, in, ctx->ks + b - len, len);
  if (len == s) {
    memcpy(ctx->reg, ctx->ks, b - s);
    memcpy(ctx->reg + b - s, encrypt ? out : c, s);
  }
  return CRYPTO_OK;
}

crypto_status_t dstu_crypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                           const uint8_t *in, uint64_t len, uint8_t *out, bool encrypt) {
  const uint64_t s = ctx->segment;
  for (uint64_t i = 0; i < len; i += s) {
    crypto_status_t rc = dstu_segment(block_fn, key_ctx, ctx, in + i, s, out + i, encrypt);
    if (rc != CRYPTO_OK) return rc;
  }
  return CRYPTO_OK;
}

crypto_status_t cfb_data(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                         const uint8_t *in, uint64_t len, uint8_t *out, bool encrypt) {
  crypto_status_t rc = check_data_args(block_fn, key_ctx, ctx, in, len, out);
  if (rc != CRYPTO_OK) return rc;
  if (ctx->variant == MODE_VARIANT_DSTU7624) {
    if (len % ctx->segment != 0) return CRYPTO_ERR_BAD_ARG;
    return dstu_crypt(block_fn, key_ctx, ctx, in, len, out, encrypt);
  }
  return nist_crypt(block_fn, key_ctx, ctx, in, len, out, encrypt);
}

crypto_status_t cfb_final(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                          const uint8_t *in, uint64_t len, uint8_t *out, bool encrypt) {
  crypto_status_t rc = check_data_args(block_fn, key_ctx, ctx, in, len, out);
  if (rc != CRYPTO_OK) return rc;
  if (ctx->variant == MODE_VARIANT_DSTU7624) {
    if (len > ctx->segment) return CRYPTO_ERR_BAD_ARG;
    if (len != 0) rc = dstu_segment(block_fn, key_ctx, ctx, in, len, out, encrypt);
  } else {
    rc = nist_crypt(block_fn, key_ctx, ctx, in, len, out, encrypt);
  }
  if (rc == CRYPTO_OK) ctx->locked = 1;
  return rc;
}

}  // namespace

crypto_status_t cfb_init(stream_mode_ctx_t *ctx, uint64_t block, const uint8_t *iv,
                         uint64_t segment, uint32_t variant) {
  if (ctx == nullptr || iv == nullptr) return CRYPTO_ERR_BAD_ARG;
  if (variant > MODE_VARIANT_DSTU7624 || block == 0 || block > CIPHER_MAX_BLOCK || segment == 0 ||
      segment > block)
    return CRYPTO_ERR_BAD_ARG;
  // The old register and keystream may be secret; clear them all.
  secure_zero(ctx, sizeof *ctx);
  ctx->block = block;
  ctx->segment = segment;
  ctx->variant = variant;
  memcpy(ctx->reg, iv, block);
  return CRYPTO_OK;
}

crypto_status_t cfb_encrypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                            const uint8_t *in, uint64_t len, uint8_t *out) {
  return cfb_data(block_fn, key_ctx, ctx, in, len, out, true);
}

crypto_status_t cfb_decrypt(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                            const uint8_t *in, uint64_t len, uint8_t *out) {
  return cfb_data(block_fn, key_ctx, ctx, in, len, out, false);
}

crypto_status_t cfb_encrypt_final(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                  const uint8_t *in, uint64_t len, uint8_t *out) {
  return cfb_final(block_fn, key_ctx, ctx, in, len, out, true);
}

crypto_status_t cfb_decrypt_final(block_fn_t block_fn, void *key_ctx, stream_mode_ctx_t *ctx,
                                  const uint8_t *in, uint64_t len, uint8_t *out) {
  return cfb_final(block_fn, key_ctx, ctx, in, len, out, false);
}
