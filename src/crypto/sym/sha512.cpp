#include "crypto/sym/byte_order.h"
#include "crypto/sym/sha512.h"

#include <string.h>

#include "crypto/sym/cpu_features.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/sha_compress.h"

namespace {

const uint64_t kSha512Init[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                                 0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                                 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};
const uint64_t kSha384Init[8] = {0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull,
                                 0x152fecd8f70e5939ull, 0x67332667ffc00b31ull, 0x8eb44a8768581511ull,
                                 0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull};

const uint64_t kK512[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull};

inline uint64_t ror64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

}  // namespace

// Same shape as the SHA-256 compression: renamed working variables, a
// 16-word schedule ring, eight rounds per unrolled step.
void sha512_compress_portable(uint64_t st[8], const uint8_t *p, uint64_t nblocks) {
  uint64_t w[16];
  while (nblocks--) {
    uint64_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
#define S512_SCHED(i)                                                                   \
  (w[(i) & 15] += (ror64(w[((i) + 14) & 15], 19) ^ ror64(w[((i) + 14) & 15], 61) ^      \
                   (w[((i) + 14) & 15] >> 6)) +                                         \
                  w[((i) + 9) & 15] +                                                   \
                  (ror64(w[((i) + 1) & 15], 1) ^ ror64(w[((i) + 1) & 15], 8) ^           \
                   (w[((i) + 1) & 15] >> 7)))
#define S512_ROUND(a, b, c, d, e, f, g, h, i, wi)                                       \
  do {                                                                                  \
    uint64_t t1 = h + (ror64(e, 14) ^ ror64(e, 18) ^ ror64(e, 41)) + (g ^ (e & (f ^ g))) + \
                  kK512[i] + (wi);                                                      \
    uint64_t t2 = (ror64(a, 28) ^ ror64(a, 34) ^ ror64(a, 39)) + ((a & b) | (c & (a | b))); \
    d += t1;                                                                            \
    h = t1 + t2;                                                                        \
  } while (0)
    for (int i = 0; i < 16; i++) w[i] = load_be64(p + 8 * i);
    for (int i = 0; i < 16; i += 8) {
      S512_ROUND(a, b, c, d, e, f, g, h, i + 0, w[i + 0]);
      S512_ROUND(h, a, b, c, d, e, f, g, i + 1, w[i + 1]);
      S512_ROUND(g, h, a, b, c, d, e, f, i + 2, w[i + 2]);
      S512_ROUND(f, g, h, a, b, c, d, e, i + 3, w[i + 3]);
      S512_ROUND(e, f, g, h, a, b, c, d, i + 4, w[i + 4]);
      S512_ROUND(d, e, f, g, h, a, b, c, i + 5, w[i + 5]);
      S512_ROUND(c, d, e, f, g, h, a, b, i + 6, w[i + 6]);
      S512_ROUND(b, c, d, e, f, g, h, a, i + 7, w[i + 7]);
    }
    for (int i = 16; i < 80; i += 8) {
      S512_ROUND(a, b, c, d, e, f, g, h, i + 0, S512_SCHED(i + 0));
      S512_ROUND(h, a, b, c, d, e, f, g, i + 1, S512_SCHED(i + 1));
      S512_ROUND(g, h, a, b, c, d, e, f, i + 2, S512_SCHED(i + 2));
      S512_ROUND(f, g, h, a, b, c, d, e, i + 3, S512_SCHED(i + 3));
      S512_ROUND(e, f, g, h, a, b, c, d, i + 4, S512_SCHED(i + 4));
      S512_ROUND(d, e, f, g, h, a, b, c, i + 5, S512_SCHED(i + 5));
      S512_ROUND(c, d, e, f, g, h, a, b, i + 6, S512_SCHED(i + 6));
      S512_ROUND(b, c, d, e, f, g, h, a, i + 7, S512_SCHED(i + 7));
    }
#undef S512_ROUND
#undef S512_SCHED
    st[0] += a; st[1] += b; st[2] += c; st[3] += d;
    st[4] += e; st[5] += f; st[6] += g; st[7] += h;
    p += 128;
  }
}

#if CPU_X86_PATHS

#include <immintrin.h>

#define SHA512_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2")))

// The schedule for the whole block first, two words per vector step, with
// the round constants added: the rounds then read one word each and the
// scalar units do nothing but rounds. BMI2's rotate has a separate
// destination, which saves the copies the plain rotate needs.
SHA512_AVX2_TARGET void sha512_compress_avx2(uint64_t st[8], const uint8_t *p, uint64_t nblocks) {
  const __m128i bswap = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  alignas(16) uint64_t wk[80];
  __m128i x[40];
  // Words 2j and 2j + 1 of the schedule, and their sums with the constants.
  auto schedule = [&](int j) SHA512_AVX2_TARGET {
    const __m128i w15 = _mm_alignr_epi8(x[j - 7], x[j - 8], 8);
    const __m128i w7 = _mm_alignr_epi8(x[j - 3], x[j - 4], 8);
    const __m128i w2 = x[j - 1];
    const __m128i s0 = _mm_xor_si128(
        _mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(w15, 1), _mm_slli_epi64(w15, 63)),
                      _mm_xor_si128(_mm_srli_epi64(w15, 8), _mm_slli_epi64(w15, 56))),
        _mm_srli_epi64(w15, 7));
    const __m128i s1 = _mm_xor_si128(
        _mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(w2, 19), _mm_slli_epi64(w2, 45)),
                      _mm_xor_si128(_mm_srli_epi64(w2, 61), _mm_slli_epi64(w2, 3))),
        _mm_srli_epi64(w2, 6));
    x[j] = _mm_add_epi64(_mm_add_epi64(x[j - 8], s0), _mm_add_epi64(w7, s1));
  };
  auto add_k = [&](int j) SHA512_AVX2_TARGET {
    _mm_store_si128((__m128i *)(wk + 2 * j),
                    _mm_add_epi64(x[j], _mm_loadu_si128((const __m128i *)(kK512 + 2 * j))));
  };
  while (nblocks--) {
    for (int j = 0; j < 8; j++) {
      x[j] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(p + 16 * j)), bswap);
      add_k(j);
    }
    uint64_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
    // Maj(a, b, c) = ((a ^ b) & (b ^ c)) ^ b, and b ^ c is the previous
    // round's a ^ b: one operation less per round. Ch takes ANDN.
    uint64_t bc = b ^ c;
// The sums are grouped so that the new e waits only for Sigma1(e): h, the
// scheduled word and Ch are added to d and to t1 while Sigma1 is computed.
#define S512_ROUND(a, b, c, d, e, f, g, h, i)                                                  \
  do {                                                                                        \
    const uint64_t u = h + wk[i] + ((e & f) ^ (~e & g));                                      \
    const uint64_t s1 = ror64(e, 14) ^ ror64(e, 18) ^ ror64(e, 41);                           \
    const uint64_t ab = a ^ b;                                                                \
    const uint64_t t2 = (ror64(a, 28) ^ ror64(a, 34) ^ ror64(a, 39)) + ((ab & bc) ^ b);        \
    bc = ab;                                                                                  \
    d = (d + u) + s1;                                                                         \
    h = (u + t2) + s1;                                                                        \
  } while (0)
    // Unrolled whole, the schedule slots become fixed stack offsets and
    // free the registers the working variables need.
#pragma GCC unroll 10
    for (int i = 0; i < 80; i += 8) {
      // The vector units prepare words i + 16 to i + 23 while the scalar
      // units run rounds i to i + 7.
      if (i < 64) {
        for (int j = i / 2 + 8; j < i / 2 + 12; j++) {
          schedule(j);
          add_k(j);
        }
      }
      S512_ROUND(a, b, c, d, e, f, g, h, i + 0);
      S512_ROUND(h, a, b, c, d, e, f, g, i + 1);
      S512_ROUND(g, h, a, b, c, d, e, f, i + 2);
      S512_ROUND(f, g, h, a, b, c, d, e, i + 3);
      S512_ROUND(e, f, g, h, a, b, c, d, i + 4);
      S512_ROUND(d, e, f, g, h, a, b, c, i + 5);
      S512_ROUND(c, d, e, f, g, h, a, b, i + 6);
      S512_ROUND(b, c, d, e, f, g, h, a, i + 7);
    }
#undef S512_ROUND
    st[0] += a; st[1] += b; st[2] += c; st[3] += d;
    st[4] += e; st[5] += f; st[6] += g; st[7] += h;
    p += 128;
  }
  // The schedule is message-derived.
  secure_zero(wk, sizeof wk);
  secure_zero(x, sizeof x);
}

#else

void sha512_compress_avx2(uint64_t st[8], const uint8_t *p, uint64_t nblocks) {
  sha512_compress_portable(st, p, nblocks);
}

#endif

namespace {

inline void sha512_compress(uint64_t st[8], const uint8_t *p, uint64_t nblocks) {
  if (cpu_has_avx2_bmi2()) {
    sha512_compress_avx2(st, p, nblocks);
  } else {
    sha512_compress_portable(st, p, nblocks);
  }
}

void load_iv(sha512_ctx_t *ctx, int32_t is384) {
  memcpy(ctx->state, is384 ? kSha384Init : kSha512Init, sizeof ctx->state);
  ctx->is384 = is384;
}

}  // namespace

void sha512_init(sha512_ctx_t *ctx, int32_t is384) {
  memset(ctx, 0, sizeof *ctx);
  load_iv(ctx, is384);
}

void sha512_update(sha512_ctx_t *ctx, const uint8_t *data, uint64_t len) {
  if (len == 0) return;
  uint32_t fill = (uint32_t)(ctx->total[0] & 127);
  ctx->total[0] += len;
  if (ctx->total[0] < len) ctx->total[1]++;
  if (fill) {
    uint64_t take = 128 - fill;
    if (len < take) {
      memcpy(ctx->buffer + fill, data, len);
      return;
    }
    memcpy(ctx->buffer + fill, data, take);
    sha512_compress(ctx->state, ctx->buffer, 1);
    data += take;
    len -= take;
  }
  if (len >= 128) {
    sha512_compress(ctx->state, data, len / 128);
    data += len & ~(uint64_t)127;
    len &= 127;
  }
  if (len) memcpy(ctx->buffer, data, len);
}

void sha512_final(sha512_ctx_t *ctx, uint8_t *out) {
  uint32_t fill = (uint32_t)(ctx->total[0] & 127);
  // The 128-bit byte count times 8, split into two big-endian words.
  uint64_t bits_hi = (ctx->total[1] << 3) | (ctx->total[0] >> 61);
  uint64_t bits_lo = ctx->total[0] << 3;
  ctx->buffer[fill++] = 0x80;
  if (fill > 112) {
    memset(ctx->buffer + fill, 0, 128 - fill);
    sha512_compress(ctx->state, ctx->buffer, 1);
    fill = 0;
  }
  memset(ctx->buffer + fill, 0, 112 - fill);
  store_be64(ctx->buffer + 112, bits_hi);
  store_be64(ctx->buffer + 120, bits_lo);
  sha512_compress(ctx->state, ctx->buffer, 1);
  int32_t is384 = ctx->is384;
  int words = is384 ? 6 : 8;
  for (int i = 0; i < words; i++) store_be64(out + 8 * i, ctx->state[i]);
  secure_zero(ctx, sizeof *ctx);
  load_iv(ctx, is384);
}

void sha384_digest(const uint8_t *data, uint64_t len, uint8_t *out) {
  sha512_ctx_t ctx;
  sha512_init(&ctx, 1);
  sha512_update(&ctx, data, len);
  sha512_final(&ctx, out);
  secure_zero(&ctx, sizeof ctx);
}

void sha512_digest(const uint8_t *data, uint64_t len, uint8_t *out) {
  sha512_ctx_t ctx;
  sha512_init(&ctx, 0);
  sha512_update(&ctx, data, len);
  sha512_final(&ctx, out);
  secure_zero(&ctx, sizeof ctx);
}

namespace {

const char kMsg62[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

crypto_status_t sha512_family_self_test(int32_t is384, const uint8_t *exp_abc, const uint8_t *exp_second) {
  uint8_t out[64];
  uint64_t n = is384 ? 48 : 64;
  sha512_ctx_t ctx;
  sha512_init(&ctx, is384);
  sha512_update(&ctx, (const uint8_t *)"abc", 3);
  sha512_final(&ctx, out);
  if (ct_memdiff(out, exp_abc, n)) return CRYPTO_ERR_SELF_TEST;
  sha512_update(&ctx, (const uint8_t *)kMsg62, sizeof kMsg62 - 1);
  sha512_final(&ctx, out);
  if (ct_memdiff(out, exp_second, n)) return CRYPTO_ERR_SELF_TEST;
  return CRYPTO_OK;
}

}  // namespace

crypto_status_t sha384_self_test(void) {
  static const uint8_t kAbc[48] = {0xcb, 0x00, 0x75, 0x3f, 0x45, 0xa3, 0x5e, 0x8b, 0xb5, 0xa0, 0x3d, 0x69, 0x9a, 0xc6, 0x50, 0x07,
      0x27, 0x2c, 0x32, 0xab, 0x0e, 0xde, 0xd1, 0x63, 0x1a, 0x8b, 0x60, 0x5a, 0x43, 0xff, 0x5b, 0xed,
      0x80, 0x86, 0x07, 0x2b, 0xa1, 0xe7, 0xcc, 0x23, 0x58, 0xba, 0xec, 0xa1, 0x34, 0xc8, 0x25, 0xa7};
  static const uint8_t kSecond[48] = {0x17, 0x61, 0x33, 0x6e, 0x3f, 0x7c, 0xbf, 0xe5, 0x1d, 0xeb, 0x13, 0x7f, 0x02, 0x6f, 0x89, 0xe0,
      0x1a, 0x44, 0x8e, 0x3b, 0x1f, 0xaf, 0xa6, 0x40, 0x39, 0xc1, 0x46, 0x4e, 0xe8, 0x73, 0x2f, 0x11,
      0xa5, 0x34, 0x1a, 0x6f, 0x41, 0xe0, 0xc2, 0x02, 0x29, 0x47, 0x36, 0xed, 0x64, 0xdb, 0x1a, 0x84};
  return sha512_family_self_test(1, kAbc, kSecond);
}

crypto_status_t sha512_self_test(void) {
  static const uint8_t kAbc[64] = {0xdd, 0xaf, 0x35, 0xa1, 0x93, 0x61, 0x7a, 0xba, 0xcc, 0x41, 0x73, 0x49, 0xae, 0x20, 0x41, 0x31,
      0x12, 0xe6, 0xfa, 0x4e, 0x89, 0xa9, 0x7e, 0xa2, 0x0a, 0x9e, 0xee, 0xe6, 0x4b, 0x55, 0xd3, 0x9a,
      0x21, 0x92, 0x99, 0x2a, 0x27, 0x4f, 0xc1, 0xa8, 0x36, 0xba, 0x3c, 0x23, 0xa3, 0xfe, 0xeb, 0xbd,
      0x45, 0x4d, 0x44, 0x23, 0x64, 0x3c, 0xe8, 0x0e, 0x2a, 0x9a, 0xc9, 0x4f, 0xa5, 0x4c, 0xa4, 0x9f};
  static const uint8_t kSecond[64] = {0x1e, 0x07, 0xbe, 0x23, 0xc2, 0x6a, 0x86, 0xea, 0x37, 0xea, 0x81, 0x0c, 0x8e, 0xc7, 0x80, 0x93,
      0x52, 0x51, 0x5a, 0x97, 0x0e, 0x92, 0x53, 0xc2, 0x6f, 0x53, 0x6c, 0xfc, 0x7a, 0x99, 0x96, 0xc4,
      0x5c, 0x83, 0x70, 0x58, 0x3e, 0x0a, 0x78, 0xfa, 0x4a, 0x90, 0x04, 0x1d, 0x71, 0xa4, 0xce, 0xab,
      0x74, 0x23, 0xf1, 0x9c, 0x71, 0xb9, 0xd5, 0xa3, 0xe0, 0x12, 0x49, 0xf0, 0xbe, 0xbd, 0x58, 0x94};
  return sha512_family_self_test(0, kAbc, kSecond);
}
