/* Binary-curve arithmetic: Lopez-Dahab projective points, scalar
 * multiplication on h = 3k, point check, DSTU 4145 point compression, and
 * the field of the m = 257 row. */
#include "crypto/pk/ec_curves.h"
#include "crypto/sym/ct.h"

#if BN_LIMB_BITS == 64 && defined(__x86_64__) && defined(__GNUC__)
#define EC_HAVE_CLMUL_PATH 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define EC_HAVE_CLMUL_PATH 0
#endif

namespace {

constexpr int32_t NL257 = BN_LIMBS(257);
void reduce_257(bn_limb_t *r, bn_limb_t *t);

#if EC_HAVE_CLMUL_PATH
/* The processor's carry-less multiply, when it has one, for the point
 * arithmetic's products; the rows' own field operations stay portable and
 * give the same bits. Asked once per point operation, never at load. */
bool cpu_has_clmul() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & bit_PCLMUL) != 0;
}

/* r (2n limbs) = a b in GF(2)[x], schoolbook over limb products. */
__attribute__((target("pclmul,sse2"))) void clmul_poly(bn_limb_t *r, const bn_limb_t *a,
                                                       const bn_limb_t *b, int32_t n) {
  for (int32_t i = 0; i < 2 * n; i++) r[i] = 0;
  for (int32_t i = 0; i < n; i++) {
    const __m128i ai = _mm_cvtsi64_si128((long long)a[i]);
    for (int32_t j = 0; j < n; j++) {
      const __m128i p = _mm_clmulepi64_si128(ai, _mm_cvtsi64_si128((long long)b[j]), 0x00);
      r[i + j] ^= (bn_limb_t)_mm_cvtsi128_si64(p);
      r[i + j + 1] ^= (bn_limb_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(p, p));
    }
  }
}
#else
bool cpu_has_clmul() { return false; }
void clmul_poly(bn_limb_t *, const bn_limb_t *, const bn_limb_t *, int32_t) {}
#endif

struct bf_t {
  const ec_curve_t *c;
  const gf2m_field_t *f;
  int32_t n;
  bool clmul;
};

inline bf_t bf_of(const ec_curve_t *c) {
  return bf_t{c, c->field.f2m, ec_field_limbs(c), cpu_has_clmul()};
}
inline void fmul(const bf_t &f, bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b) {
  if (!f.clmul || a == b) {
    f.c->field_mul(r, a, b);
    return;
  }
  bn_limb_t t[2 * EC_MAX_LIMBS];
  clmul_poly(t, a, b, f.n);
  if (f.c->field_mul == ec_f257_mul) {
    reduce_257(r, t);
  } else {
    gf2m_reduce(t, f.f);
    bn_copy(r, t, f.n);
  }
}
inline void fsqr(const bf_t &f, bn_limb_t *r, const bn_limb_t *a) { f.c->field_sqr(r, a); }
inline void fadd(const bf_t &f, bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b) {
  gf2m_add(r, a, b, f.n);
}
inline bool is_one(const bf_t &f, const bn_limb_t *a) { return bn_is_one(a, f.n) != 0; }
inline bool is_zero(const bf_t &f, const bn_limb_t *a) { return bn_is_zero(a, f.n) != 0; }

void set_infinity(const bf_t &f, bn_limb_t *X, bn_limb_t *Y, bn_limb_t *Z) {
  bn_zero(X, f.n);
  bn_zero(Y, f.n);
  bn_zero(Z, f.n);
}

/* dst ^= src << s over nd limbs of dst (bits beyond are dropped). */
void xor_shl(bn_limb_t *dst, int32_t nd, const bn_limb_t *src, int32_t ns, int32_t s) {
  const int32_t w = s / BN_LIMB_BITS, b = s % BN_LIMB_BITS;
  for (int32_t i = 0; i < ns; i++) {
    if (i + w < nd) dst[i + w] ^= src[i] << b;
    if (b != 0 && i + w + 1 < nd) dst[i + w + 1] ^= src[i] >> (BN_LIMB_BITS - b);
  }
}

/* Folds the bits at and above 257 of a product back with
 * x^257 = x^12 + 1, twice (the first fold leaves at most 11 bits above). */
void reduce_257(bn_limb_t *r, bn_limb_t *t) {
  constexpr int32_t NT = GF2M_PRODUCT_LIMBS(NL257);
  constexpr int32_t W = 257 / BN_LIMB_BITS, B = 257 % BN_LIMB_BITS;
  for (int pass = 0; pass < 2; pass++) {
    bn_limb_t h[NT];
    int32_t nh = NT - W;
    /* h = t >> 257 */
    for (int32_t i = 0; i < nh; i++) {
      bn_limb_t v = t[i + W] >> B;
      if (i + W + 1 < NT) v |= t[i + W + 1] << (BN_LIMB_BITS - B);
      h[i] = v;
    }
    t[W] &= ((bn_limb_t)1 << B) - 1;
    for (int32_t i = W + 1; i < NT; i++) t[i] = 0;
    xor_shl(t, NT, h, nh, 0);
    xor_shl(t, NT, h, nh, 12);
  }
  bn_copy(r, t, NL257);
}

}  // namespace

crypto_status_t ec_f257_mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b) {
  bn_limb_t t[GF2M_PRODUCT_LIMBS(NL257)];
  gf2m_poly_mul(t, a, b, NL257);
  reduce_257(r, t);
  return CRYPTO_OK;
}

crypto_status_t ec_f257_sqr(bn_limb_t *r, const bn_limb_t *a) {
  bn_limb_t t[GF2M_PRODUCT_LIMBS(NL257)];
  gf2m_poly_sqr(t, a, NL257);
  reduce_257(r, t);
  return CRYPTO_OK;
}

namespace {

crypto_status_t ld_double(const bf_t &f, bn_limb_t *X, bn_limb_t *Y, bn_limb_t *Z) {
  const ec_curve_t *curve = f.c;
  if (is_zero(f, Z)) return CRYPTO_ERR_POINT;
  if (is_zero(f, X)) {
    set_infinity(f, X, Y, Z);
    return CRYPTO_ERR_POINT;
  }
  bn_limb_t U[EC_MAX_LIMBS], V[EC_MAX_LIMBS], X2[EC_MAX_LIMBS], UV[EC_MAX_LIMBS], t[EC_MAX_LIMBS];
  fsqr(f, X2, X);
  fadd(f, U, X2, Y);
  if (is_one(f, Z))
    bn_copy(V, X, f.n);
  else
    fmul(f, V, X, Z);
  fsqr(f, Z, V);      /* Z3 = V^2 */
  fmul(f, UV, U, V);
  fsqr(f, X, U);
  fadd(f, X, X, UV);
  if (curve->A) fadd(f, X, X, Z); /* X3 = U^2 + UV (+ Z3) */
  fadd(f, t, Z, UV);
  fmul(f, Y, X, t);
  fsqr(f, X2, X2);
  fmul(f, X2, X2, Z);
  fadd(f, Y, Y, X2); /* Y3 = X3 (Z3 + UV) + X^4 Z3 */
  return CRYPTO_OK;
}

crypto_status_t ld_add_mixed(const bf_t &f, bn_limb_t *X1, bn_limb_t *Y1, bn_limb_t *Z1,
                             const bn_limb_t *x2, const bn_limb_t *y2) {
  const ec_curve_t *curve = f.c;
  bn_limb_t A[EC_MAX_LIMBS], B[EC_MAX_LIMBS], C[EC_MAX_LIMBS], D[EC_MAX_LIMBS], t[EC_MAX_LIMBS];
  bn_limb_t Z3[EC_MAX_LIMBS];
  const bool z1_one = is_one(f, Z1);
  if (z1_one) {
    fadd(f, A, X1, x2);
    fadd(f, B, Y1, y2);
  } else {
    fmul(f, t, x2, Z1);
    fadd(f, A, X1, t);
    fsqr(f, t, Z1);
    fmul(f, t, y2, t);
    fadd(f, B, Y1, t);
  }
  if (is_zero(f, A)) {
    if (is_zero(f, B)) return ld_double(f, X1, Y1, Z1);
    set_infinity(f, X1, Y1, Z1);
    return CRYPTO_ERR_POINT;
  }
  if (z1_one)
    bn_copy(C, A, f.n);
  else
    fmul(f, C, A, Z1);
  fsqr(f, Z3, C);
  fmul(f, D, x2, Z3);
  /* X3 = B^2 + C (B + A^2 (+ C)) */
  fsqr(f, t, A);
  fadd(f, t, t, B);
  if (curve->A) fadd(f, t, t, C);
  fmul(f, t, C, t);
  fsqr(f, X1, B);
  fadd(f, X1, X1, t);
  /* Y3 = (X3 + D)(B C + Z3) + (x2 + y2) Z3^2 */
  fmul(f, B, B, C);
  fadd(f, B, B, Z3);
  fadd(f, D, X1, D);
  fmul(f, Y1, D, B);
  fadd(f, t, x2, y2);
  fsqr(f, C, Z3);
  fmul(f, t, t, C);
  fadd(f, Y1, Y1, t);
  bn_copy(Z1, Z3, f.n);
  return CRYPTO_OK;
}

crypto_status_t ld_to_affine(const bf_t &f, bn_limb_t *X, bn_limb_t *Y, bn_limb_t *Z) {
  if (is_zero(f, Z)) return CRYPTO_ERR_POINT;
  if (is_one(f, Z)) return CRYPTO_OK;
  bn_limb_t t[EC_MAX_LIMBS];
  crypto_status_t st = gf2m_inverse(t, Z, f.f);
  if (st != CRYPTO_OK) return st;
  fmul(f, X, X, t);
  if (Y != nullptr) {
    fsqr(f, t, t);
    fmul(f, Y, Y, t);
    bn_zero(Z, f.n);
    Z[0] = 1;
  }
  return CRYPTO_OK;
}

}  // namespace

crypto_status_t ec_ld_double(bn_limb_t *X, bn_limb_t *Y, bn_limb_t *Z, const ec_curve_t *curve) {
  return ld_double(bf_of(curve), X, Y, Z);
}

crypto_status_t ec_ld_add_mixed(bn_limb_t *X1, bn_limb_t *Y1, bn_limb_t *Z1, const bn_limb_t *x2,
                                const bn_limb_t *y2, const ec_curve_t *curve) {
  return ld_add_mixed(bf_of(curve), X1, Y1, Z1, x2, y2);
}

crypto_status_t ec_ld_to_affine(bn_limb_t *X, bn_limb_t *Y, bn_limb_t *Z, const ec_curve_t *curve) {
  return ld_to_affine(bf_of(curve), X, Y, Z);
}

crypto_status_t ec_binary_scalar_mul(bn_limb_t *ox, bn_limb_t *oy, const bn_limb_t *Px,
                                     const bn_limb_t *Py, const bn_limb_t *k,
                                     const ec_curve_t *curve) {
  bf_t f = bf_of(curve);
  const int32_t nl = ec_scalar_limbs(curve);
  if (bn_is_zero(k, nl)) {
    bn_zero(ox, f.n);
    return CRYPTO_ERR_BAD_ARG;
  }
  /* h = 3k with one limb more for the carries. */
  bn_limb_t h[EC_MAX_LIMBS + 1];
  bn_copy(h, k, nl);
  h[nl] = bn_add(h, h, h, nl);
  h[nl] += bn_add(h, h, k, nl);
  const int32_t hl = bn_bit_length(h, nl + 1);

  bn_limb_t px[EC_MAX_LIMBS], py[EC_MAX_LIMBS], ny[EC_MAX_LIMBS];
  bn_copy(px, Px, f.n);
  bn_copy(py, Py, f.n);
  fadd(f, ny, px, py); /* -P = (x, x + y) */
  bn_limb_t X[EC_MAX_LIMBS], Y[EC_MAX_LIMBS], Z[EC_MAX_LIMBS];
  bn_copy(X, px, f.n);
  bn_copy(Y, py, f.n);
  bn_zero(Z, f.n);
  Z[0] = 1;
  crypto_status_t st = CRYPTO_OK;
  for (int32_t i = hl - 2; i >= 1; i--) {
    st = ld_double(f, X, Y, Z);
    if (st != CRYPTO_OK) break;
    int hb = bn_test_bit(h, i), kb = i < BN_LIMB_BITS * nl ? bn_test_bit(k, i) : 0;
    /* An addition that reaches infinity leaves (0, 0, 0); the next
     * doubling or the conversion reports it. */
    if (hb && !kb) (void)ld_add_mixed(f, X, Y, Z, px, py);
    if (!hb && kb) (void)ld_add_mixed(f, X, Y, Z, px, ny);
  }
  if (st == CRYPTO_OK) st = ld_to_affine(f, X, Y, Z);
  if (st == CRYPTO_OK) {
    bn_copy(ox, X, f.n);
    if (oy != nullptr) bn_copy(oy, Y, f.n);
  }
  secure_zero(h, sizeof h);
  return st;
}

crypto_status_t ec_binary_on_curve(const bn_limb_t *x, const bn_limb_t *y, const ec_curve_t *curve) {
  bf_t f = bf_of(curve);
  const int32_t m = (int32_t)curve->m;
  if (bn_bit_length(x, f.n) > m || bn_bit_length(y, f.n) > m) return CRYPTO_ERR_POINT;
  bn_limb_t l[EC_MAX_LIMBS], r[EC_MAX_LIMBS], t[EC_MAX_LIMBS];
  /* y^2 + xy = x^3 + a x^2 + b, as y (y + x) = x^2 (x + a) + b */
  fadd(f, t, y, x);
  fmul(f, l, y, t);
  bn_copy(t, x, f.n);
  if (curve->A) t[0] ^= 1;
  fsqr(f, r, x);
  fmul(f, r, r, t);
  fadd(f, r, r, curve->b);
  return bn_cmp(l, r, f.n) == 0 ? CRYPTO_OK : CRYPTO_ERR_POINT;
}

crypto_status_t ec_point_compress(bn_limb_t *x, const bn_limb_t *y, const ec_curve_t *curve) {
  bf_t f = bf_of(curve);
  if (is_zero(f, x)) return CRYPTO_ERR_POINT;
  bn_limb_t t[EC_MAX_LIMBS], tr = 0;
  crypto_status_t st = gf2m_inverse(t, x, f.f);
  if (st != CRYPTO_OK) return st;
  fmul(f, t, t, y);
  st = gf2m_trace(&tr, t, f.f);
  if (st != CRYPTO_OK) return st;
  x[0] = (x[0] & ~(bn_limb_t)1) | (tr & 1);
  return CRYPTO_OK;
}

crypto_status_t ec_point_decompress(bn_limb_t *x, bn_limb_t *y, const ec_curve_t *curve) {
  bf_t f = bf_of(curve);
  const bn_limb_t c = x[0] & 1;
  bn_limb_t tr = 0;
  x[0] &= ~(bn_limb_t)1;
  crypto_status_t st = gf2m_trace(&tr, x, f.f);
  if (st != CRYPTO_OK) return st;
  /* Points of the prime-order subgroup have Tr(x) = A: that fixes bit 0. */
  if ((tr & 1) != curve->A) x[0] |= 1;
  bn_limb_t w[EC_MAX_LIMBS], t[EC_MAX_LIMBS];
  /* w = x^3 + a x^2 + b = x^2 (x + a) + b */
  bn_copy(t, x, f.n);
  if (curve->A) t[0] ^= 1;
  fsqr(f, w, x);
  fmul(f, w, w, t);
  fadd(f, w, w, curve->b);
  if (is_zero(f, x)) return gf2m_sqrt(y, curve->b, f.f);
  fsqr(f, t, x);
  st = gf2m_inverse(t, t, f.f);
  if (st != CRYPTO_OK) return st;
  fmul(f, t, t, w);
  bn_limb_t z[EC_MAX_LIMBS];
  st = gf2m_half_trace_solve(z, t, f.f);
  if (st != CRYPTO_OK) return st;
  st = gf2m_trace(&tr, z, f.f);
  if (st != CRYPTO_OK) return st;
  if ((tr & 1) != c) z[0] ^= 1;
  fmul(f, y, z, x);
  return CRYPTO_OK;
}
