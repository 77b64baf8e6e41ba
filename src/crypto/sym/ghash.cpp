#include "crypto/sym/byte_order.h"
#include "crypto/sym/ghash.h"

#include <string.h>

#include "crypto/sym/cpu_features.h"
#include "crypto/sym/ct.h"

namespace {

// Carry-less 64 x 64 -> low 64 bits with integer multiplications: each
// operand is split into four interleaved bit sets (every fourth bit), so
// that the carries of one partial product land in the three positions the
// mask throws away. Column k (k = 0..15) of a partial product sums at most
// k + 1 ones: up to column 14 that fits below the next kept position, and
// the carry out of column 15 leaves the 64-bit word.
inline uint64_t bmul64(uint64_t x, uint64_t y) {
  const uint64_t m0 = 0x1111111111111111ull, m1 = 0x2222222222222222ull;
  const uint64_t m2 = 0x4444444444444444ull, m3 = 0x8888888888888888ull;
  const uint64_t x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
  const uint64_t y0 = y & m0, y1 = y & m1, y2 = y & m2, y3 = y & m3;
  uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
  uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
  uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
  uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
  return (z0 & m0) | (z1 & m1) | (z2 & m2) | (z3 & m3);
}

inline uint64_t rev64(uint64_t x) {
  x = ((x & 0x5555555555555555ull) << 1) | ((x >> 1) & 0x5555555555555555ull);
  x = ((x & 0x3333333333333333ull) << 2) | ((x >> 2) & 0x3333333333333333ull);
  x = ((x & 0x0F0F0F0F0F0F0F0Full) << 4) | ((x >> 4) & 0x0F0F0F0F0F0F0F0Full);
  x = ((x & 0x00FF00FF00FF00FFull) << 8) | ((x >> 8) & 0x00FF00FF00FF00FFull);
  x = ((x & 0x0000FFFF0000FFFFull) << 16) | ((x >> 16) & 0x0000FFFF0000FFFFull);
  return (x << 32) | (x >> 32);
}

// S = S * H in GF(2^128) as SP 800-38D defines it (bit-reflected, reduced
// by x^128 + x^7 + x^2 + x + 1), without branches or table look-ups on S
// or H: Karatsuba over 64-bit halves, the high halves of the products
// taken from the products of the bit-reversed operands.
}  // namespace

void ghash_mul_portable(uint8_t s[16], const uint8_t h[16]) {
  const uint64_t y1 = load_be64(s), y0 = load_be64(s + 8);
  const uint64_t h1 = load_be64(h), h0 = load_be64(h + 8);
  const uint64_t h0r = rev64(h0), h1r = rev64(h1), h2 = h0 ^ h1, h2r = h0r ^ h1r;
  const uint64_t y0r = rev64(y0), y1r = rev64(y1), y2 = y0 ^ y1, y2r = y0r ^ y1r;
  const uint64_t z0 = bmul64(y0, h0), z1 = bmul64(y1, h1);
  uint64_t z2 = bmul64(y2, h2);
  uint64_t z0h = bmul64(y0r, h0r), z1h = bmul64(y1r, h1r), z2h = bmul64(y2r, h2r);
  z2 ^= z0 ^ z1;
  z2h ^= z0h ^ z1h;
  z0h = rev64(z0h) >> 1;
  z1h = rev64(z1h) >> 1;
  z2h = rev64(z2h) >> 1;
  // The 256-bit product v3:v2:v1:v0, shifted left by one for the
  // reflected bit order, then reduced.
  uint64_t v0 = z0, v1 = z0h ^ z2, v2 = z1 ^ z2h, v3 = z1h;
  v3 = (v3 << 1) | (v2 >> 63);
  v2 = (v2 << 1) | (v1 >> 63);
  v1 = (v1 << 1) | (v0 >> 63);
  v0 = v0 << 1;
  v2 ^= v0 ^ (v0 >> 1) ^ (v0 >> 2) ^ (v0 >> 7);
  v1 ^= (v0 << 63) ^ (v0 << 62) ^ (v0 << 57);
  v3 ^= v1 ^ (v1 >> 1) ^ (v1 >> 2) ^ (v1 >> 7);
  v2 ^= (v1 << 63) ^ (v1 << 62) ^ (v1 << 57);
  store_be64(s, v3);
  store_be64(s + 8, v2);
}


void ghash_blocks_portable(uint8_t s[16], const uint8_t hpow[64], const uint8_t *in,
                           uint64_t nblocks) {
  for (; nblocks > 0; nblocks--, in += 16) {
    for (int i = 0; i < 16; i++) s[i] ^= in[i];
    ghash_mul_portable(s, hpow);
  }
}

void ghash_powers(uint8_t hpow[64]) {
  for (int i = 1; i < 4; i++) {
    memcpy(hpow + 16 * i, hpow + 16 * (i - 1), 16);
    ghash_mul_portable(hpow + 16 * i, hpow);
  }
}

#if CPU_X86_PATHS

#include <immintrin.h>

#define GHASH_CLMUL_TARGET __attribute__((target("pclmul,ssse3,sse4.1")))

namespace {

// The blocks as 128-bit numbers with the standard's first byte highest;
// the bit reflection is then handled by the shift in reduce().
GHASH_CLMUL_TARGET inline __m128i load_rev(const uint8_t *p) {
  return _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)p),
                          _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

GHASH_CLMUL_TARGET inline void store_rev(uint8_t *p, __m128i x) {
  _mm_storeu_si128((__m128i *)p,
                   _mm_shuffle_epi8(x, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                    14, 15)));
}

struct product_t {
  __m128i lo, mid, hi;
};

// Adds the unreduced 256-bit product a * b (schoolbook: four multiplies).
GHASH_CLMUL_TARGET inline void mul_add(product_t &p, __m128i a, __m128i b) {
  p.lo = _mm_xor_si128(p.lo, _mm_clmulepi64_si128(a, b, 0x00));
  p.hi = _mm_xor_si128(p.hi, _mm_clmulepi64_si128(a, b, 0x11));
  p.mid = _mm_xor_si128(p.mid, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10),
                                             _mm_clmulepi64_si128(a, b, 0x01)));
}

// The sum of products, shifted left by one bit (the reflected order puts
// the product one bit too low), then reduced modulo x^128 + x^7 + x^2 + x + 1
// in two folding steps. Reduction is linear, so one reduction serves a sum
// of several products.
GHASH_CLMUL_TARGET inline __m128i reduce(const product_t &p) {
  __m128i lo = _mm_xor_si128(p.lo, _mm_slli_si128(p.mid, 8));
  __m128i hi = _mm_xor_si128(p.hi, _mm_srli_si128(p.mid, 8));
  __m128i c_lo = _mm_srli_epi32(lo, 31);
  __m128i c_hi = _mm_srli_epi32(hi, 31);
  lo = _mm_slli_epi32(lo, 1);
  hi = _mm_slli_epi32(hi, 1);
  const __m128i cross = _mm_srli_si128(c_lo, 12);
  c_hi = _mm_slli_si128(c_hi, 4);
  c_lo = _mm_slli_si128(c_lo, 4);
  lo = _mm_or_si128(lo, c_lo);
  hi = _mm_or_si128(_mm_or_si128(hi, c_hi), cross);

  __m128i a = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi32(lo, 31), _mm_slli_epi32(lo, 30)),
                            _mm_slli_epi32(lo, 25));
  const __m128i a_hi = _mm_srli_si128(a, 4);
  a = _mm_slli_si128(a, 12);
  lo = _mm_xor_si128(lo, a);
  __m128i b = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(lo, 1), _mm_srli_epi32(lo, 2)),
                            _mm_srli_epi32(lo, 7));
  b = _mm_xor_si128(b, a_hi);
  lo = _mm_xor_si128(lo, b);
  return _mm_xor_si128(hi, lo);
}

GHASH_CLMUL_TARGET inline __m128i mul(__m128i a, __m128i b) {
  product_t p{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  mul_add(p, a, b);
  return reduce(p);
}

// A power of H with the XOR of its halves beside it, for Karatsuba.
struct hkey_t {
  __m128i h, k;
};

GHASH_CLMUL_TARGET inline hkey_t hkey(__m128i h) {
  return hkey_t{h, _mm_xor_si128(h, _mm_shuffle_epi32(h, 0x4E))};
}

// Adds a * h unreduced with three multiplies: the middle term is
// (a1 + a0)(h1 + h0) and gets a1 h1 + a0 h0 taken out once per sum.
GHASH_CLMUL_TARGET inline void mul_add_k(product_t &p, __m128i a, const hkey_t &h) {
  p.lo = _mm_xor_si128(p.lo, _mm_clmulepi64_si128(a, h.h, 0x00));
  p.hi = _mm_xor_si128(p.hi, _mm_clmulepi64_si128(a, h.h, 0x11));
  const __m128i ak = _mm_xor_si128(a, _mm_shuffle_epi32(a, 0x4E));
  p.mid = _mm_xor_si128(p.mid, _mm_clmulepi64_si128(ak, h.k, 0x00));
}

// ((((x + b0) H + b1) H + b2) H + b3) H = (x + b0) H^4 + b1 H^3 + b2 H^2 + b3 H,
// and likewise for N blocks: N products, one reduction.
template <int N>
GHASH_CLMUL_TARGET inline __m128i group(__m128i x, const hkey_t *h, const uint8_t *in) {
  product_t p{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  mul_add_k(p, _mm_xor_si128(x, load_rev(in)), h[N - 1]);
  for (int j = 1; j < N; j++) mul_add_k(p, load_rev(in + 16 * j), h[N - 1 - j]);
  p.mid = _mm_xor_si128(p.mid, _mm_xor_si128(p.lo, p.hi));
  return reduce(p);
}

}  // namespace

GHASH_CLMUL_TARGET void ghash_mul_clmul(uint8_t s[16], const uint8_t h[16]) {
  store_rev(s, mul(load_rev(s), load_rev(h)));
}

GHASH_CLMUL_TARGET void ghash_blocks_clmul(uint8_t s[16], const uint8_t hpow[64],
                                           const uint8_t *in, uint64_t nblocks) {
  hkey_t h[8];
  for (int i = 0; i < 4; i++) h[i] = hkey(load_rev(hpow + 16 * i));
  __m128i x = load_rev(s);
  // Eight blocks per reduction for long input; H^5 .. H^8 are made here,
  // which pays off from a few groups on.
  if (nblocks >= 32) {
    for (int i = 4; i < 8; i++) h[i] = hkey(mul(h[i - 1].h, h[0].h));
    for (; nblocks >= 8; nblocks -= 8, in += 128) x = group<8>(x, h, in);
  }
  for (; nblocks >= 4; nblocks -= 4, in += 64) x = group<4>(x, h, in);
  for (; nblocks > 0; nblocks--, in += 16) x = mul(_mm_xor_si128(x, load_rev(in)), h[0].h);
  store_rev(s, x);
  secure_zero(h, sizeof h);
}

#else

void ghash_mul_clmul(uint8_t s[16], const uint8_t h[16]) { ghash_mul_portable(s, h); }

void ghash_blocks_clmul(uint8_t s[16], const uint8_t hpow[64], const uint8_t *in,
                        uint64_t nblocks) {
  ghash_blocks_portable(s, hpow, in, nblocks);
}

#endif
