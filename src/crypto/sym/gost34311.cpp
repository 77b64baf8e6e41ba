#include "crypto/sym/gost34311.h"

#include <string.h>

#include "crypto/sym/ct.h"
#include "crypto/sym/gost89.h"

static_assert(sizeof(gost34311_ctx_t) == 176, "the context lives in hash_ctx_t");

namespace {

// The standard's key-generation constant C3 (C2 and C4 are zero) as four
// little-endian 64-bit words, word 0 holding bytes 0 to 7:
// 00 FF 00 FF 00 FF 00 FF | FF 00 FF 00 FF 00 FF 00 |
// 00 FF FF 00 FF 00 00 FF | FF 00 00 00 FF FF 00 FF.
const uint64_t kC3[4] = {0xFF00FF00FF00FF00ull, 0x00FF00FF00FF00FFull, 0xFF0000FF00FFFF00ull,
                         0xFF00FFFF000000FFull};

inline uint32_t load_le32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline void store_le32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

inline uint64_t load_le64(const uint8_t *p) { return (uint64_t)load_le32(p) | ((uint64_t)load_le32(p + 4) << 32); }

inline void store_le64(uint8_t *p, uint64_t v) {
  store_le32(p, (uint32_t)v);
  store_le32(p + 4, (uint32_t)(v >> 32));
}

// A(y4 || y3 || y2 || y1) = (y1 ^ y2) || y4 || y3 || y2, y1 = word 0.
inline void transform_a(uint64_t *y) {
  const uint64_t t = y[0] ^ y[1];
  y[0] = y[1];
  y[1] = y[2];
  y[2] = y[3];
  y[3] = t;
}

// P moves byte 8i + k to position i + 4k, so key word j (bytes 4j..4j+3)
// gathers byte j of each of the four 64-bit words.
inline void transform_p(uint8_t *key, const uint64_t *w) {
  for (int j = 0; j < 8; j++) {
    const int sh = 8 * j;
    key[4 * j] = (uint8_t)(w[0] >> sh);
    key[4 * j + 1] = (uint8_t)(w[1] >> sh);
    key[4 * j + 2] = (uint8_t)(w[2] >> sh);
    key[4 * j + 3] = (uint8_t)(w[3] >> sh);
  }
}

// psi^n over sixteen 16-bit words, each application shifting the words
// down and putting y1 ^ y2 ^ y3 ^ y4 ^ y13 ^ y16 on top. The words sit four
// to a 64-bit register (word 4j + k in bits 16k of x[j]), and four
// applications run at once: the four new words are the XOR of shifted
// windows, chained to each other (each takes the one before as its y16)
// by a prefix XOR over the 16-bit lanes.
void psi_n(uint8_t *bytes, int n) {
  uint64_t x0 = load_le64(bytes), x1 = load_le64(bytes + 8), x2 = load_le64(bytes + 16),
           x3 = load_le64(bytes + 24);
  for (; n >= 4; n -= 4) {
    // Words t + 1, t + 2, t + 3 of the window for t = 0..3.
    const uint64_t s1 = (x0 >> 16) | (x1 << 48);
    const uint64_t s2 = (x0 >> 32) | (x1 << 32);
    const uint64_t s3 = (x0 >> 48) | (x1 << 16);
    uint64_t nw = x0 ^ s1 ^ s2 ^ s3 ^ x3 ^ (x3 >> 48);
    nw ^= nw << 16;
    nw ^= nw << 32;
    x0 = x1;
    x1 = x2;
    x2 = x3;
    x3 = nw;
  }
  for (; n > 0; n--) {
    const uint64_t y = (x0 ^ (x0 >> 16) ^ (x0 >> 32) ^ (x0 >> 48) ^ x3 ^ (x3 >> 48)) & 0xFFFF;
    x0 = (x0 >> 16) | (x1 << 48);
    x1 = (x1 >> 16) | (x2 << 48);
    x2 = (x2 >> 16) | (x3 << 48);
    x3 = (x3 >> 16) | (y << 48);
  }
  store_le64(bytes, x0);
  store_le64(bytes + 8, x1);
  store_le64(bytes + 16, x2);
  store_le64(bytes + 24, x3);
}

// Everything the step function derives from the message and the chaining
// value, in one record so that a single wipe clears it.
struct step_scratch {
  uint64_t u[4], v[4], w[4];
  uint8_t s[32];
  uint32_t k[32];
  uint32_t blk[8];
};

// sum += m modulo 2^256, as eight little-endian words with carry.
void add256(uint8_t *sum, const uint8_t *m) {
  uint64_t carry = 0;
  for (int i = 0; i < 32; i += 4) {
    carry += (uint64_t)load_le32(sum + i) + load_le32(m + i);
    store_le32(sum + i, (uint32_t)carry);
    carry >>= 32;
  }
}

}  // namespace

void gost34311_init(gost34311_ctx_t *ctx, const uint8_t *sbox) {
  secure_zero(ctx, sizeof *ctx);
  ctx->sbox = sbox;
}

void gost34311_step(gost34311_ctx_t *ctx, const uint8_t *m) {
  step_scratch t;
  for (int i = 0; i < 4; i++) {
    t.u[i] = load_le64(ctx->hash + 8 * i);
    t.v[i] = load_le64(m + 8 * i);
  }
  // The four keys first, then the four encryptions together.
  for (int i = 0; i < 4; i++) {
    if (i > 0) {
      transform_a(t.u);
      if (i == 2)
        for (int j = 0; j < 4; j++) t.u[j] ^= kC3[j];
      transform_a(t.v);
      transform_a(t.v);
    }
    for (int j = 0; j < 4; j++) t.w[j] = t.u[j] ^ t.v[j];
    transform_p(ctx->key, t.w);
    for (int j = 0; j < 8; j++) t.k[8 * i + j] = load_le32(ctx->key + 4 * j);
    t.blk[2 * i] = load_le32(ctx->hash + 8 * i);
    t.blk[2 * i + 1] = load_le32(ctx->hash + 8 * i + 4);
  }
  gost89_encrypt4_raw(t.blk, t.k, ctx->sbox);
  for (int i = 0; i < 8; i++) store_le32(t.s + 4 * i, t.blk[i]);
  // H = psi^61(H ^ psi(M ^ psi^12(S)))
  psi_n(t.s, 12);
  for (int j = 0; j < 32; j++) t.s[j] ^= m[j];
  psi_n(t.s, 1);
  for (int j = 0; j < 32; j++) ctx->hash[j] ^= t.s[j];
  psi_n(ctx->hash, 61);
  secure_zero(&t, sizeof t);
}

void gost34311_update(gost34311_ctx_t *ctx, const uint8_t *data, uint64_t len) {
  if (len == 0) return;
  // Bit length: 8 * len added to the low 128 bits with carry.
  uint64_t lo = 0, hi = 0;
  for (int i = 7; i >= 0; i--) lo = (lo << 8) | ctx->length[i];
  for (int i = 15; i >= 8; i--) hi = (hi << 8) | ctx->length[i];
  const uint64_t add_lo = len << 3, add_hi = len >> 61;
  const uint64_t nlo = lo + add_lo;
  hi += add_hi + (nlo < lo ? 1 : 0);
  for (int i = 0; i < 8; i++) ctx->length[i] = (uint8_t)(nlo >> (8 * i));
  for (int i = 0; i < 8; i++) ctx->length[8 + i] = (uint8_t)(hi >> (8 * i));

  if (ctx->fill >= 32) ctx->fill = 0;  // a damaged count must not overrun the block
  for (uint64_t i = 0; i < len;) {
    if (ctx->fill == 0 && len - i >= 32) {
      gost34311_step(ctx, data + i);
      add256(ctx->sum, data + i);
      i += 32;
      continue;
    }
    ctx->block[ctx->fill++] = data[i++];
    if (ctx->fill == 32) {
      gost34311_step(ctx, ctx->block);
      add256(ctx->sum, ctx->block);
      ctx->fill = 0;
    }
  }
}

void gost34311_final(gost34311_ctx_t *ctx, uint8_t out[32]) {
  if (ctx->fill >= 32) ctx->fill = 0;
  if (ctx->fill != 0) {
    memset(ctx->block + ctx->fill, 0, 32 - ctx->fill);
    gost34311_step(ctx, ctx->block);
    add256(ctx->sum, ctx->block);
  }
  gost34311_step(ctx, ctx->length);
  gost34311_step(ctx, ctx->sum);
  memcpy(out, ctx->hash, 32);
  const uint8_t *sbox = ctx->sbox;
  gost34311_init(ctx, sbox);
}

void gost34311_digest(const uint8_t *data, uint64_t len, uint8_t out[32]) {
  gost34311_ctx_t ctx;
  gost34311_init(&ctx, nullptr);
  gost34311_update(&ctx, data, len);
  gost34311_final(&ctx, out);
  secure_zero(&ctx, sizeof ctx);
}

crypto_status_t gost34311_self_test(void) {
  // Start value bytes 0x01..0x20; expected digest from an independent
  // implementation whose chaining value was loaded with the same bytes.
  static const uint8_t kExpected[32] = {
      0x5d, 0x8c, 0x96, 0x23, 0xa9, 0xf4, 0x83, 0x83, 0x9f, 0xaf, 0xdc, 0xbd, 0x73, 0x2a, 0x9e, 0x14,
      0x00, 0x86, 0xaa, 0x5d, 0xd0, 0x37, 0xef, 0x30, 0x1f, 0x00, 0xc6, 0x9e, 0xe1, 0xc1, 0x06, 0x93};
  static const uint8_t kPattern[16] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x88, 0x99,
                                       0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  uint8_t msg[64];
  for (int i = 0; i < 64; i++) msg[i] = kPattern[i / 4];
  gost34311_ctx_t ctx;
  gost34311_init(&ctx, gost89_test_sbox);
  for (int i = 0; i < 32; i++) ctx.hash[i] = (uint8_t)(i + 1);
  gost34311_update(&ctx, msg, sizeof msg);
  uint8_t out[32];
  gost34311_final(&ctx, out);
  const uint8_t diff = ct_memdiff(out, kExpected, sizeof out);
  secure_zero(&ctx, sizeof ctx);
  return diff == 0 ? CRYPTO_OK : CRYPTO_ERR_SELF_TEST;
}
