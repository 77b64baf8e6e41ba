#include "crypto/sym/drbg.h"

#include <string.h>

#include "crypto/sym/ct.h"

namespace {

// Self-test vector: AES-256 CTR_DRBG without derivation function, 48-byte
// entropy input, no nonce, no personalisation, no additional input, two
// generate calls of 512 bits, the second output compared. Produced by an
// independent CTR_DRBG implementation (tests/crypto/sym/vectors/drbg_oracle.c).
const uint8_t SELF_TEST_ENTROPY[DRBG_SEED_LEN] = {
  0xfa, 0x6f, 0xc1, 0x79, 0xbe, 0xc3, 0xd8, 0x81, 0xdb, 0xc8, 0x1d, 0x7a,
  0xb0, 0x35, 0xd2, 0x40, 0x44, 0x12, 0xc1, 0x65, 0x4a, 0xa1, 0xa9, 0xce,
  0x0e, 0xf3, 0xe0, 0xdd, 0x7c, 0x0c, 0x36, 0x09, 0x3c, 0x1d, 0xbf, 0xea,
  0x8e, 0xa2, 0x40, 0x61, 0x34, 0x6a, 0x61, 0x2d, 0xb2, 0xbd, 0x30, 0x38,
};
const uint8_t SELF_TEST_OUTPUT[64] = {
  0xeb, 0xd1, 0x3d, 0x0f, 0x39, 0xb2, 0x8b, 0x9f, 0x3c, 0xe4, 0xc5, 0xa1,
  0x33, 0xc1, 0x7d, 0x30, 0x27, 0x4f, 0x17, 0xda, 0xf8, 0x83, 0x82, 0x4e,
  0xd1, 0x72, 0xe1, 0xc9, 0xad, 0x66, 0x1f, 0xdf, 0x3d, 0x9c, 0x2f, 0x25,
  0xc2, 0xf0, 0x6c, 0xc0, 0x5d, 0x5a, 0xbd, 0x45, 0xf7, 0xfe, 0x31, 0x53,
  0x01, 0xcf, 0x30, 0x31, 0x85, 0x20, 0xf0, 0xbe, 0x0f, 0x24, 0x9c, 0x71,
  0x12, 0x80, 0xf4, 0x57,
};

const uint8_t ZERO_KEY[32] = {0};
const uint8_t ZERO_SEED[DRBG_SEED_LEN] = {0};

// Mixes the first min(len, 48) bytes of extra into seed material.
void mix_in(uint8_t seed[DRBG_SEED_LEN], const uint8_t *extra, uint64_t len) {
  if (extra == nullptr) return;
  const uint64_t n = len < DRBG_SEED_LEN ? len : DRBG_SEED_LEN;
  for (uint64_t i = 0; i < n; i++) seed[i] ^= extra[i];
}

void make_unseeded(drbg_ctx_t *ctx) {
  secure_zero(ctx->V, sizeof ctx->V);
  secure_zero(&ctx->key, sizeof ctx->key);
  ctx->reseed_counter = 0;
}

// Fresh entropy (plus optional additional input) through the update.
crypto_status_t reseed_from_source(drbg_ctx_t *ctx, const uint8_t *additional, uint64_t add_len) {
  uint8_t seed[DRBG_SEED_LEN];
  crypto_status_t rc = ctx->entropy(ctx->entropy_ctx, seed, DRBG_SEED_LEN);
  if (rc == CRYPTO_OK) {
    mix_in(seed, additional, add_len);
    rc = drbg_update(ctx, seed);
    if (rc == CRYPTO_OK) ctx->reseed_counter = 1;
  }
  secure_zero(seed, sizeof seed);
  return rc;
}

}  // namespace

void drbg_increment_v(uint8_t V[16]) {
  if (V == nullptr) return;
  for (int i = 15; i >= 0; i--) {
    if (++V[i] != 0) break;
  }
}

crypto_status_t drbg_update(drbg_ctx_t *ctx, const uint8_t provided[DRBG_SEED_LEN]) {
  uint8_t temp[DRBG_SEED_LEN];
  for (int i = 0; i < 3; i++) {
    drbg_increment_v(ctx->V);
    aes_encrypt_block(&ctx->key, ctx->V, temp + 16 * i);
  }
  for (unsigned i = 0; i < DRBG_SEED_LEN; i++) temp[i] ^= provided[i];
  crypto_status_t rc = aes_set_key(&ctx->key, temp, 256);
  if (rc == CRYPTO_OK) memcpy(ctx->V, temp + 32, 16);
  secure_zero(temp, sizeof temp);
  return rc;
}

crypto_status_t drbg_instantiate(drbg_ctx_t *ctx, entropy_fn_t entropy, void *entropy_ctx,
                                 const uint8_t *pers, uint64_t pers_len) {
  if (ctx == nullptr || entropy == nullptr) return CRYPTO_ERR_BAD_ARG;
  // Unseeded until the very end, so a failure here cannot leave a generator
  // that produces output from stale or empty state.
  make_unseeded(ctx);
  ctx->entropy = entropy;
  ctx->entropy_ctx = entropy_ctx;

  uint8_t seed[DRBG_SEED_LEN];
  crypto_status_t rc = entropy(entropy_ctx, seed, DRBG_SEED_LEN);
  if (rc == CRYPTO_OK) {
    mix_in(seed, pers, pers_len);
    rc = aes_set_key(&ctx->key, ZERO_KEY, 256);
    if (rc == CRYPTO_OK) rc = drbg_update(ctx, seed);
  }
  secure_zero(seed, sizeof seed);
  if (rc != CRYPTO_OK) {
    make_unseeded(ctx);
    return rc;
  }
  ctx->reseed_counter = 1;
  return CRYPTO_OK;
}

crypto_status_t drbg_reseed(drbg_ctx_t *ctx, const uint8_t *additional, uint64_t add_len) {
  if (ctx == nullptr || ctx->reseed_counter == 0 || ctx->entropy == nullptr)
    return CRYPTO_ERR_BAD_ARG;
  return reseed_from_source(ctx, additional, add_len);
}

crypto_status_t drbg_generate(void *rng_ctx, uint8_t *out, uint64_t n_bits) {
  drbg_ctx_t *ctx = (drbg_ctx_t *)rng_ctx;
  if (ctx == nullptr) return CRYPTO_ERR_BAD_ARG;
  if (n_bits > DRBG_MAX_REQUEST_BITS) return CRYPTO_ERR_DRBG_REQUEST;
  if ((out == nullptr && n_bits != 0) || ctx->reseed_counter == 0 || ctx->entropy == nullptr)
    return CRYPTO_ERR_BAD_ARG;

  if (ctx->reseed_counter > DRBG_RESEED_INTERVAL) {
    crypto_status_t rc = reseed_from_source(ctx, nullptr, 0);
    if (rc != CRYPTO_OK) return rc;
  }

  const uint64_t n = (n_bits + 7) / 8;
  uint64_t off = 0;
  for (; off + 16 <= n; off += 16) {
    drbg_increment_v(ctx->V);
    aes_encrypt_block(&ctx->key, ctx->V, out + off);
  }
  if (off < n) {
    uint8_t ks[16];
    drbg_increment_v(ctx->V);
    aes_encrypt_block(&ctx->key, ctx->V, ks);
    memcpy(out + off, ks, n - off);
    secure_zero(ks, sizeof ks);
  }

  crypto_status_t rc = drbg_update(ctx, ZERO_SEED);
  if (rc != CRYPTO_OK) return rc;
  ctx->reseed_counter++;
  const unsigned r = (unsigned)(n_bits % 8);
  if (r != 0) out[n - 1] &= (uint8_t)(0xFFu >> (8 - r));
  return CRYPTO_OK;
}

crypto_status_t drbg_test_entropy(void *, uint8_t *out, uint64_t n_bytes) {
  if (n_bytes > DRBG_SEED_LEN) return CRYPTO_ERR_RANDOM;
  memcpy(out, SELF_TEST_ENTROPY, n_bytes);
  return CRYPTO_OK;
}

crypto_status_t drbg_known_answer(const uint8_t entropy[DRBG_SEED_LEN], const uint8_t expected[64]) {
  drbg_ctx_t ctx;
  memset(&ctx, 0, sizeof ctx);
  uint8_t buf[64];
  // Seeded by hand rather than through the callback; the callback is
  // installed but never reached, since two calls cannot hit the reseed.
  crypto_status_t rc = aes_set_key(&ctx.key, ZERO_KEY, 256);
  if (rc == CRYPTO_OK) rc = drbg_update(&ctx, entropy);
  if (rc == CRYPTO_OK) {
    ctx.reseed_counter = 1;
    ctx.entropy = drbg_test_entropy;
    ctx.entropy_ctx = nullptr;
    rc = drbg_generate(&ctx, buf, 512);
  }
  if (rc == CRYPTO_OK) rc = drbg_generate(&ctx, buf, 512);
  if (rc == CRYPTO_OK && ct_memdiff(buf, expected, sizeof buf) != 0) rc = CRYPTO_ERR_SELF_TEST;
  secure_zero(buf, sizeof buf);
  secure_zero(&ctx, sizeof ctx);
  return rc;
}

crypto_status_t drbg_self_test(void) { return drbg_known_answer(SELF_TEST_ENTROPY, SELF_TEST_OUTPUT); }
