#include "crypto/sym/byte_order.h"
#include "crypto/sym/sha256.h"

#include <string.h>

#include "crypto/sym/cpu_features.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/sha_compress.h"

namespace {

const uint32_t kSha256Init[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                 0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
const uint32_t kSha224Init[8] = {0xc1059ed8u, 0x367cd507u, 0x3070dd17u, 0xf70e5939u,
                                 0xffc00b31u, 0x68581511u, 0x64f98fa7u, 0xbefa4fa4u};

}  // namespace

const uint32_t kSha256K[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u};

namespace {

inline uint32_t ror32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

// Compresses nblocks consecutive 64-byte blocks straight from p. The round
// is written so that the eight working variables rotate by renaming rather
// than by moves: eight rounds per unrolled step.
void sha256_compress_portable(uint32_t st[8], const uint8_t *p, uint64_t nblocks) {
  uint32_t w[16];
  while (nblocks--) {
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
#define S256_SCHED(i)                                                                   \
  (w[(i) & 15] += (ror32(w[((i) + 14) & 15], 17) ^ ror32(w[((i) + 14) & 15], 19) ^      \
                   (w[((i) + 14) & 15] >> 10)) +                                        \
                  w[((i) + 9) & 15] +                                                   \
                  (ror32(w[((i) + 1) & 15], 7) ^ ror32(w[((i) + 1) & 15], 18) ^          \
                   (w[((i) + 1) & 15] >> 3)))
#define S256_ROUND(a, b, c, d, e, f, g, h, i, wi)                                       \
  do {                                                                                  \
    uint32_t t1 = h + (ror32(e, 6) ^ ror32(e, 11) ^ ror32(e, 25)) + (g ^ (e & (f ^ g))) + \
                  kSha256K[i] + (wi);                                                      \
    uint32_t t2 = (ror32(a, 2) ^ ror32(a, 13) ^ ror32(a, 22)) + ((a & b) | (c & (a | b))); \
    d += t1;                                                                            \
    h = t1 + t2;                                                                        \
  } while (0)
    for (int i = 0; i < 16; i++) w[i] = load_be32(p + 4 * i);
    for (int i = 0; i < 16; i += 8) {
      S256_ROUND(a, b, c, d, e, f, g, h, i + 0, w[i + 0]);
      S256_ROUND(h, a, b, c, d, e, f, g, i + 1, w[i + 1]);
      S256_ROUND(g, h, a, b, c, d, e, f, i + 2, w[i + 2]);
      S256_ROUND(f, g, h, a, b, c, d, e, i + 3, w[i + 3]);
      S256_ROUND(e, f, g, h, a, b, c, d, i + 4, w[i + 4]);
      S256_ROUND(d, e, f, g, h, a, b, c, i + 5, w[i + 5]);
      S256_ROUND(c, d, e, f, g, h, a, b, i + 6, w[i + 6]);
      S256_ROUND(b, c, d, e, f, g, h, a, i + 7, w[i + 7]);
    }
    for (int i = 16; i < 64; i += 8) {
      S256_ROUND(a, b, c, d, e, f, g, h, i + 0, S256_SCHED(i + 0));
      S256_ROUND(h, a, b, c, d, e, f, g, i + 1, S256_SCHED(i + 1));
      S256_ROUND(g, h, a, b, c, d, e, f, i + 2, S256_SCHED(i + 2));
      S256_ROUND(f, g, h, a, b, c, d, e, i + 3, S256_SCHED(i + 3));
      S256_ROUND(e, f, g, h, a, b, c, d, i + 4, S256_SCHED(i + 4));
      S256_ROUND(d, e, f, g, h, a, b, c, i + 5, S256_SCHED(i + 5));
      S256_ROUND(c, d, e, f, g, h, a, b, i + 6, S256_SCHED(i + 6));
      S256_ROUND(b, c, d, e, f, g, h, a, i + 7, S256_SCHED(i + 7));
    }
#undef S256_ROUND
#undef S256_SCHED
    st[0] += a; st[1] += b; st[2] += c; st[3] += d;
    st[4] += e; st[5] += f; st[6] += g; st[7] += h;
    p += 64;
  }
}

namespace {

inline void sha256_compress(uint32_t st[8], const uint8_t *p, uint64_t nblocks) {
  if (cpu_has_sha_ext()) {
    sha256_compress_shani(st, p, nblocks);
  } else {
    sha256_compress_portable(st, p, nblocks);
  }
}

void load_iv(sha256_ctx_t *ctx, int32_t is224) {
  memcpy(ctx->state, is224 ? kSha224Init : kSha256Init, sizeof ctx->state);
  ctx->is224 = is224;
}

}  // namespace

void sha256_init(sha256_ctx_t *ctx, int32_t is224) {
  memset(ctx, 0, sizeof *ctx);
  load_iv(ctx, is224);
}

void sha256_update(sha256_ctx_t *ctx, const uint8_t *data, uint64_t len) {
  if (len == 0) return;
  uint32_t fill = ctx->total[0] & 63;
  uint64_t count = ((uint64_t)ctx->total[1] << 32 | ctx->total[0]) + len;
  ctx->total[0] = (uint32_t)count;
  ctx->total[1] = (uint32_t)(count >> 32);
  if (fill) {
    uint64_t take = 64 - fill;
    if (len < take) {
      memcpy(ctx->buffer + fill, data, len);
      return;
    }
    memcpy(ctx->buffer + fill, data, take);
    sha256_compress(ctx->state, ctx->buffer, 1);
    data += take;
    len -= take;
  }
  if (len >= 64) {
    sha256_compress(ctx->state, data, len / 64);
    data += len & ~(uint64_t)63;
    len &= 63;
  }
  if (len) memcpy(ctx->buffer, data, len);
}

void sha256_final(sha256_ctx_t *ctx, uint8_t *out) {
  uint32_t fill = ctx->total[0] & 63;
  uint64_t bits = ((uint64_t)ctx->total[1] << 32 | ctx->total[0]) << 3;
  ctx->buffer[fill++] = 0x80;
  if (fill > 56) {
    memset(ctx->buffer + fill, 0, 64 - fill);
    sha256_compress(ctx->state, ctx->buffer, 1);
    fill = 0;
  }
  memset(ctx->buffer + fill, 0, 56 - fill);
  store_be32(ctx->buffer + 56, (uint32_t)(bits >> 32));
  store_be32(ctx->buffer + 60, (uint32_t)bits);
  sha256_compress(ctx->state, ctx->buffer, 1);
  int32_t is224 = ctx->is224;
  int words = is224 ? 7 : 8;
  for (int i = 0; i < words; i++) store_be32(out + 4 * i, ctx->state[i]);
  secure_zero(ctx, sizeof *ctx);
  load_iv(ctx, is224);
}

void sha224_digest(const uint8_t *data, uint64_t len, uint8_t *out) {
  sha256_ctx_t ctx;
  sha256_init(&ctx, 1);
  sha256_update(&ctx, data, len);
  sha256_final(&ctx, out);
  secure_zero(&ctx, sizeof ctx);
}

void sha256_digest(const uint8_t *data, uint64_t len, uint8_t *out) {
  sha256_ctx_t ctx;
  sha256_init(&ctx, 0);
  sha256_update(&ctx, data, len);
  sha256_final(&ctx, out);
  secure_zero(&ctx, sizeof ctx);
}

namespace {

crypto_status_t sha256_family_self_test(int32_t is224, const char *second, const uint8_t *exp_abc,
                                        const uint8_t *exp_second) {
  uint8_t out[32];
  uint64_t n = is224 ? 28 : 32;
  sha256_ctx_t ctx;
  sha256_init(&ctx, is224);
  sha256_update(&ctx, (const uint8_t *)"abc", 3);
  sha256_final(&ctx, out);
  if (ct_memdiff(out, exp_abc, n)) return CRYPTO_ERR_SELF_TEST;
  // The second message runs on the context the first final restarted.
  sha256_update(&ctx, (const uint8_t *)second, strlen(second));
  sha256_final(&ctx, out);
  if (ct_memdiff(out, exp_second, n)) return CRYPTO_ERR_SELF_TEST;
  return CRYPTO_OK;
}

const char kMsg56[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const char kMsg62[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

crypto_status_t sha224_self_test(void) {
  static const uint8_t kAbc[28] = {0x23, 0x09, 0x7d, 0x22, 0x34, 0x05, 0xd8, 0x22, 0x86, 0x42, 0xa4, 0x77, 0xbd, 0xa2, 0x55, 0xb3,
      0x2a, 0xad, 0xbc, 0xe4, 0xbd, 0xa0, 0xb3, 0xf7, 0xe3, 0x6c, 0x9d, 0xa7};
  static const uint8_t kSecond[28] = {0x75, 0x38, 0x8b, 0x16, 0x51, 0x27, 0x76, 0xcc, 0x5d, 0xba, 0x5d, 0xa1, 0xfd, 0x89, 0x01, 0x50,
      0xb0, 0xc6, 0x45, 0x5c, 0xb4, 0xf5, 0x8b, 0x19, 0x52, 0x52, 0x25, 0x25};
  return sha256_family_self_test(1, kMsg56, kAbc, kSecond);
}

crypto_status_t sha256_self_test(void) {
  static const uint8_t kAbc[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
      0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  static const uint8_t kSecond[32] = {0xdb, 0x4b, 0xfc, 0xbd, 0x4d, 0xa0, 0xcd, 0x85, 0xa6, 0x0c, 0x3c, 0x37, 0xd3, 0xfb, 0xd8, 0x80,
      0x5c, 0x77, 0xf1, 0x5f, 0xc6, 0xb1, 0xfd, 0xfe, 0x61, 0x4e, 0xe0, 0xa7, 0xc8, 0xfd, 0xb4, 0xc0};
  return sha256_family_self_test(0, kMsg62, kAbc, kSecond);
}
