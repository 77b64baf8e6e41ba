/* Prime-curve arithmetic: the fast reductions of the four NIST primes and
 * co-Z Jacobian point arithmetic with a Montgomery ladder. */
#include <string.h>

#include "crypto/pk/bn_mod.h"
#include "crypto/pk/ec_curves.h"
#include "crypto/sym/ct.h"

namespace {

/* ---- fast reductions ----
 *
 * The double-length product is read as 32-bit words (its byte image is the
 * same for both limb sizes), the terms of each prime's reduction are summed
 * per word column in signed 64-bit accumulators, and the small multiple of
 * p that remains is removed at the end. */

constexpr int32_t MAX_WORDS = 2 * EC_MAX_LIMBS * BN_LIMB_BYTES / 4;

inline void load_words(uint32_t *w, const bn_limb_t *c, int32_t limbs) {
  memcpy(w, c, (size_t)limbs * BN_LIMB_BYTES);
  int32_t have = limbs * BN_LIMB_BYTES / 4;
  for (int32_t i = have; i < MAX_WORDS; i++) w[i] = 0;
}

/* acc[0 .. nw - 1] hold signed column sums; propagates the carries into
 * 32-bit words and returns the signed carry out of the top word. */
inline int64_t normalize(uint32_t *out, const int64_t *acc, int32_t nw) {
  int64_t carry = 0;
  for (int32_t i = 0; i < nw; i++) {
    int64_t v = acc[i] + carry;
    out[i] = (uint32_t)v;
    carry = v >> 32; /* arithmetic shift: floor division by 2^32 */
  }
  return carry;
}

/* r = words + carry 2^(32 nw), brought into [0, p). The carry is small. */
void finish(bn_limb_t *r, const uint32_t *words, int64_t carry, const bn_limb_t *p, int32_t nl) {
  memcpy(r, words, (size_t)nl * BN_LIMB_BYTES);
  while (carry < 0) carry += (int64_t)bn_add(r, r, p, nl);
  while (carry > 0 || bn_cmp(r, p, nl) >= 0) carry -= (int64_t)bn_sub(r, r, p, nl);
}

constexpr int32_t NL192 = BN_LIMBS(192), NL256 = BN_LIMBS(256), NL384 = BN_LIMBS(384),
                  NL521 = BN_LIMBS(521);

/* p192 = 2^192 - 2^64 - 1: 2^192 = 2^64 + 1, folded word pairs. */
void reduce_p192(bn_limb_t *r, const bn_limb_t *c) {
  uint32_t w[MAX_WORDS];
  load_words(w, c, 2 * NL192);
  int64_t a[6];
  a[0] = (int64_t)w[0] + w[6] + w[10];
  a[1] = (int64_t)w[1] + w[7] + w[11];
  a[2] = (int64_t)w[2] + w[8] + w[6] + w[10];
  a[3] = (int64_t)w[3] + w[9] + w[7] + w[11];
  a[4] = (int64_t)w[4] + w[10] + w[8];
  a[5] = (int64_t)w[5] + w[11] + w[9];
  uint32_t o[6];
  int64_t carry = normalize(o, a, 6);
  finish(r, o, carry, ec_curve_table[EC_ROW_P192].field.p, NL192);
}

/* p256: the nine-term reduction of FIPS 186-4, D.2.3, by columns. */
void reduce_p256(bn_limb_t *r, const bn_limb_t *c) {
  uint32_t w[MAX_WORDS];
  load_words(w, c, 2 * NL256);
  const int64_t c0 = w[0], c1 = w[1], c2 = w[2], c3 = w[3], c4 = w[4], c5 = w[5], c6 = w[6],
                c7 = w[7], c8 = w[8], c9 = w[9], c10 = w[10], c11 = w[11], c12 = w[12],
                c13 = w[13], c14 = w[14], c15 = w[15];
  int64_t a[8];
  a[0] = c0 + c8 + c9 - c11 - c12 - c13 - c14;
  a[1] = c1 + c9 + c10 - c12 - c13 - c14 - c15;
  a[2] = c2 + c10 + c11 - c13 - c14 - c15;
  a[3] = c3 + 2 * c11 + 2 * c12 + c13 - c15 - c8 - c9;
  a[4] = c4 + 2 * c12 + 2 * c13 + c14 - c9 - c10;
  a[5] = c5 + 2 * c13 + 2 * c14 + c15 - c10 - c11;
  a[6] = c6 + 3 * c14 + 2 * c15 + c13 - c8 - c9;
  a[7] = c7 + 3 * c15 + c8 - c10 - c11 - c12 - c13;
  uint32_t o[8];
  int64_t carry = normalize(o, a, 8);
  finish(r, o, carry, ec_curve_table[EC_ROW_P256].field.p, NL256);
}

/* p384: 2^384 = 2^128 + 2^96 - 2^32 + 1 (mod p); the upper part is folded
 * down until nothing is left above bit 383. */
void reduce_p384(bn_limb_t *r, const bn_limb_t *c) {
  uint32_t w[MAX_WORDS];
  load_words(w, c, 2 * NL384);
  int32_t top = 24; /* words in use */
  for (;;) {
    int32_t hiw = top - 12;
    bool any = false;
    for (int32_t i = 0; i < hiw; i++) any |= w[12 + i] != 0;
    if (!any) break;
    int64_t a[24] = {0};
    for (int32_t i = 0; i < 12; i++) a[i] = w[i];
    for (int32_t i = 0; i < hiw; i++) {
      int64_t h = w[12 + i];
      a[i] += h;
      a[i + 1] -= h;
      a[i + 3] += h;
      a[i + 4] += h;
    }
    int32_t nw = hiw + 5 > 12 ? hiw + 5 : 12;
    int64_t carry = normalize(w, a, nw);
    /* The folded value is positive, so the carry is too. */
    w[nw] = (uint32_t)carry;
    for (int32_t i = nw + 1; i < MAX_WORDS; i++) w[i] = 0;
    top = nw + 1;
  }
  finish(r, w, 0, ec_curve_table[EC_ROW_P384].field.p, NL384);
}

/* p521 = 2^521 - 1: the low 521 bits plus the rest shifted down. */
void reduce_p521(bn_limb_t *r, const bn_limb_t *c) {
  uint32_t w[MAX_WORDS];
  load_words(w, c, 2 * NL521);
  int64_t a[17];
  for (int32_t i = 0; i < 17; i++) {
    uint32_t hi = (w[16 + i] >> 9) | (w[17 + i] << 23);
    uint32_t lo = i < 16 ? w[i] : (w[16] & 0x1FF);
    a[i] = (int64_t)lo + hi;
  }
  uint32_t o[MAX_WORDS] = {0};
  int64_t carry = normalize(o, a, 17);
  /* The sum is below 2^522: move bit 521 and above back to the bottom. */
  uint32_t over = (o[16] >> 9) | (uint32_t)(carry << 23);
  o[16] &= 0x1FF;
  int64_t b[17];
  for (int32_t i = 0; i < 17; i++) b[i] = o[i];
  b[0] += over;
  carry = normalize(o, b, 17);
  finish(r, o, carry, ec_curve_table[EC_ROW_P521].field.p, NL521);
}

/* ---- fixed-size products ----
 * The same schoolbook rows as bn_mul and bn_sqr, with the limb count a
 * compile-time constant so that the loops unroll: the field products are
 * almost all of the work of a scalar multiplication. */

template <int N>
inline void mul_fixed(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b) {
  for (int i = 0; i < N; i++) r[i] = 0;
  for (int j = 0; j < N; j++) {
    bn_limb_t c = 0;
    const bn_limb_t bj = b[j];
    for (int i = 0; i < N; i++) {
      bn_dlimb_t t = (bn_dlimb_t)a[i] * bj + r[i + j] + c;
      r[i + j] = (bn_limb_t)t;
      c = (bn_limb_t)(t >> BN_LIMB_BITS);
    }
    r[j + N] = c;
  }
}

template <int N>
inline void sqr_fixed(bn_limb_t *r, const bn_limb_t *a) {
  for (int i = 0; i < 2 * N; i++) r[i] = 0;
  /* Cross products once, doubled, then the squares added. */
  for (int i = 0; i + 1 < N; i++) {
    bn_limb_t c = 0;
    for (int j = i + 1; j < N; j++) {
      bn_dlimb_t t = (bn_dlimb_t)a[i] * a[j] + r[i + j] + c;
      r[i + j] = (bn_limb_t)t;
      c = (bn_limb_t)(t >> BN_LIMB_BITS);
    }
    r[i + N] = c;
  }
  bn_limb_t top = 0;
  for (int i = 0; i < 2 * N; i++) {
    bn_limb_t v = r[i];
    r[i] = (v << 1) | top;
    top = v >> (BN_LIMB_BITS - 1);
  }
  bn_limb_t c = 0;
  for (int i = 0; i < N; i++) {
    bn_dlimb_t sq = (bn_dlimb_t)a[i] * a[i];
    bn_dlimb_t t = (bn_dlimb_t)r[2 * i] + (bn_limb_t)sq + c;
    r[2 * i] = (bn_limb_t)t;
    t = (bn_dlimb_t)r[2 * i + 1] + (bn_limb_t)(sq >> BN_LIMB_BITS) + (bn_limb_t)(t >> BN_LIMB_BITS);
    r[2 * i + 1] = (bn_limb_t)t;
    c = (bn_limb_t)(t >> BN_LIMB_BITS);
  }
}

/* ---- field context ---- */

struct pf_t {
  const ec_curve_t *c;
  const bn_limb_t *p;
  int32_t n;
};

inline pf_t pf_of(const ec_curve_t *c) { return pf_t{c, c->field.p, ec_field_limbs(c)}; }
inline void fmul(const pf_t &f, bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b) {
  f.c->field_mul(r, a, b);
}
inline void fsqr(const pf_t &f, bn_limb_t *r, const bn_limb_t *a) { f.c->field_sqr(r, a); }
/* r = a + b mod p and r = a - b mod p for reduced inputs, without
 * branches on the values (bn_mod_add and bn_mod_sub, kept inline here for
 * the ladder's many small steps). */
inline void fadd(const pf_t &f, bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b) {
  const int32_t n = f.n;
  bn_limb_t s[EC_MAX_LIMBS], t[EC_MAX_LIMBS];
  bn_limb_t c = 0, br = 0;
  for (int32_t i = 0; i < n; i++) {
    bn_dlimb_t v = (bn_dlimb_t)a[i] + b[i] + c;
    s[i] = (bn_limb_t)v;
    c = (bn_limb_t)(v >> BN_LIMB_BITS);
  }
  for (int32_t i = 0; i < n; i++) {
    bn_dlimb_t v = (bn_dlimb_t)s[i] - f.p[i] - br;
    t[i] = (bn_limb_t)v;
    br = (bn_limb_t)(v >> BN_LIMB_BITS) & 1;
  }
  /* Keep s - p unless the subtraction borrowed beyond the carry. */
  bn_limb_t keep_s = (bn_limb_t)0 - (br & (c ^ 1));
  for (int32_t i = 0; i < n; i++) r[i] = (s[i] & keep_s) | (t[i] & ~keep_s);
}
inline void fsub(const pf_t &f, bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b) {
  const int32_t n = f.n;
  bn_limb_t br = 0;
  bn_limb_t t[EC_MAX_LIMBS];
  for (int32_t i = 0; i < n; i++) {
    bn_dlimb_t v = (bn_dlimb_t)a[i] - b[i] - br;
    t[i] = (bn_limb_t)v;
    br = (bn_limb_t)(v >> BN_LIMB_BITS) & 1;
  }
  bn_limb_t mask = (bn_limb_t)0 - br, c = 0;
  for (int32_t i = 0; i < n; i++) {
    bn_dlimb_t v = (bn_dlimb_t)t[i] + (f.p[i] & mask) + c;
    r[i] = (bn_limb_t)v;
    c = (bn_limb_t)(v >> BN_LIMB_BITS);
  }
}
inline void fcopy(const pf_t &f, bn_limb_t *r, const bn_limb_t *a) { bn_copy(r, a, f.n); }

/* a / 2 mod p: add p when odd, shift right, carry into the top bit. */
void fhalf(const pf_t &f, bn_limb_t *a) {
  bn_limb_t mask = (bn_limb_t)0 - (a[0] & 1);
  bn_limb_t pm[EC_MAX_LIMBS];
  for (int32_t i = 0; i < f.n; i++) pm[i] = f.p[i] & mask;
  bn_limb_t carry = bn_add(a, a, pm, f.n);
  bn_shr1(a, f.n);
  a[f.n - 1] |= carry << (BN_LIMB_BITS - 1);
}

/* Conditional swap of two n-limb arrays by a 0/1 flag, without a branch. */
inline void cswap(bn_limb_t *a, bn_limb_t *b, int32_t n, bn_limb_t bit) {
  bn_limb_t mask = (bn_limb_t)0 - bit;
  for (int32_t i = 0; i < n; i++) {
    bn_limb_t t = (a[i] ^ b[i]) & mask;
    a[i] ^= t;
    b[i] ^= t;
  }
}

/* ---- co-Z operations ----
 * Two points (X1, Y1), (X2, Y2) share one Z that is not stored; each
 * operation multiplies it by X2 - X1. When Z is given it is tracked
 * explicitly (needed only for input points with x = 0, where the usual
 * recovery of Z from the base point's coordinates divides by x). */

void ec_xycz_add(const pf_t &f, bn_limb_t *X1, bn_limb_t *Y1, bn_limb_t *X2, bn_limb_t *Y2,
              bn_limb_t *Z) {
  bn_limb_t A[EC_MAX_LIMBS], B[EC_MAX_LIMBS], C[EC_MAX_LIMBS], D[EC_MAX_LIMBS], t[EC_MAX_LIMBS];
  fsub(f, t, X2, X1);
  if (Z != nullptr) fmul(f, Z, Z, t);
  fsqr(f, A, t);
  fmul(f, B, X1, A);
  fmul(f, C, X2, A);
  fsub(f, t, Y2, Y1);
  fsqr(f, D, t);
  /* X3 = D - B - C into X2; Y3 = (Y2 - Y1)(B - X3) - Y1 (C - B). */
  fsub(f, D, D, B);
  fsub(f, X2, D, C);
  fsub(f, A, C, B);
  fmul(f, Y1, Y1, A); /* new Y1 = Y1 (C - B) */
  fsub(f, A, B, X2);
  fmul(f, A, t, A);
  fsub(f, Y2, A, Y1);
  fcopy(f, X1, B);
}

/* (X2, Y2) = P + Q and (X1, Y1) = P - Q for P = (X1, Y1), Q = (X2, Y2). */
void ec_xycz_add_conj(const pf_t &f, bn_limb_t *X1, bn_limb_t *Y1, bn_limb_t *X2, bn_limb_t *Y2,
                   bn_limb_t *Z) {
  bn_limb_t A[EC_MAX_LIMBS], B[EC_MAX_LIMBS], C[EC_MAX_LIMBS], E[EC_MAX_LIMBS], BC[EC_MAX_LIMBS];
  bn_limb_t s[EC_MAX_LIMBS], d[EC_MAX_LIMBS], t[EC_MAX_LIMBS];
  fsub(f, t, X2, X1);
  if (Z != nullptr) fmul(f, Z, Z, t);
  fsqr(f, A, t);
  fmul(f, B, X1, A);
  fmul(f, C, X2, A);
  fsub(f, t, C, B);
  fmul(f, E, Y1, t);
  fadd(f, BC, B, C);
  fsub(f, d, Y2, Y1);
  fadd(f, s, Y2, Y1);
  /* P + Q */
  fsqr(f, t, d);
  fsub(f, X2, t, BC);
  fsub(f, t, B, X2);
  fmul(f, t, d, t);
  fsub(f, Y2, t, E);
  /* P - Q */
  fsqr(f, t, s);
  fsub(f, X1, t, BC);
  fsub(f, t, X1, B);
  fmul(f, t, s, t);
  fsub(f, Y1, t, E);
}

/* R1 = 2P and R0 = P under one Z, from affine P; Z (when given) receives
 * that Z. */
void ec_xycz_initial_double(const pf_t &f, bn_limb_t *X0, bn_limb_t *Y0, bn_limb_t *X1, bn_limb_t *Y1,
                         const bn_limb_t *x, const bn_limb_t *y, bn_limb_t *Z) {
  bn_limb_t Zd[EC_MAX_LIMBS];
  fcopy(f, X1, x);
  fcopy(f, Y1, y);
  bn_zero(Zd, f.n);
  Zd[0] = 1;
  bn_limb_t y2[EC_MAX_LIMBS];
  fsqr(f, y2, y);
  ec_jacobian_double(X1, Y1, Zd, f.c); /* Z of 2P = y */
  /* P under that Z: (x y^2, y^4) = (x y^2, y y^3). */
  fmul(f, X0, x, y2);
  fsqr(f, Y0, y2);
  if (Z != nullptr) fcopy(f, Z, Zd);
}

void ec_apply_z(const pf_t &f, bn_limb_t *X, bn_limb_t *Y, const bn_limb_t *Z) {
  bn_limb_t t[EC_MAX_LIMBS];
  fsqr(f, t, Z);
  fmul(f, X, X, t);
  if (Y != nullptr) {
    fmul(f, t, t, Z);
    fmul(f, Y, Y, t);
  }
}

}  // namespace

/* ---- row field operations ---- */

#define EC_PRIME_FIELD_OPS(NAME, NL, REDUCE)                                     \
  crypto_status_t ec_##NAME##_mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b) { \
    bn_limb_t t[2 * NL];                                                         \
    mul_fixed<NL>(t, a, b);                                                      \
    REDUCE(r, t);                                                                \
    return CRYPTO_OK;                                                            \
  }                                                                              \
  crypto_status_t ec_##NAME##_sqr(bn_limb_t *r, const bn_limb_t *a) {            \
    bn_limb_t t[2 * NL];                                                         \
    sqr_fixed<NL>(t, a);                                                         \
    REDUCE(r, t);                                                                \
    return CRYPTO_OK;                                                            \
  }

EC_PRIME_FIELD_OPS(p192, NL192, reduce_p192)
EC_PRIME_FIELD_OPS(p256, NL256, reduce_p256)
EC_PRIME_FIELD_OPS(p384, NL384, reduce_p384)
EC_PRIME_FIELD_OPS(p521, NL521, reduce_p521)

/* ---- point operations ---- */

crypto_status_t ec_jacobian_double(bn_limb_t *X, bn_limb_t *Y, bn_limb_t *Z,
                                   const ec_curve_t *curve) {
  pf_t f = pf_of(curve);
  if (bn_is_zero(Z, f.n)) return CRYPTO_ERR_POINT;
  bn_limb_t A[EC_MAX_LIMBS], B[EC_MAX_LIMBS], t[EC_MAX_LIMBS], u[EC_MAX_LIMBS], y2[EC_MAX_LIMBS];
  fsqr(f, y2, Y);
  fmul(f, A, X, y2);
  fsqr(f, t, Z);
  fsub(f, u, X, t);
  fadd(f, t, X, t);
  fmul(f, B, u, t);
  fadd(f, t, B, B);
  fadd(f, B, t, B);
  fhalf(f, B); /* B = 3 (X - Z^2)(X + Z^2) / 2 */
  fmul(f, Z, Y, Z);
  fsqr(f, t, B);
  fsub(f, t, t, A);
  fsub(f, X, t, A);  /* X3 = B^2 - 2A */
  fsub(f, t, A, X);
  fmul(f, t, B, t);
  fsqr(f, u, y2);
  fsub(f, Y, t, u);  /* Y3 = B (A - X3) - Y^4 */
  return CRYPTO_OK;
}

crypto_status_t ec_prime_scalar_mul(bn_limb_t *ox, bn_limb_t *oy, const bn_limb_t *Px,
                                    const bn_limb_t *Py, const bn_limb_t *k,
                                    const ec_curve_t *curve) {
  pf_t f = pf_of(curve);
  const int32_t nl = ec_scalar_limbs(curve);
  const int32_t L = bn_bit_length(k, nl);
  if (L == 0) return CRYPTO_ERR_BAD_ARG;
  if (L == 1) {
    fcopy(f, ox, Px);
    if (oy != nullptr) fcopy(f, oy, Py);
    return CRYPTO_OK;
  }
  /* k = n - 1: the ladder's last sum would be n P, the point at infinity.
   * The answer is -P. Only this one scalar takes the shortcut. */
  bn_limb_t nm1[EC_MAX_LIMBS];
  bn_copy(nm1, curve->n, nl);
  nm1[0] -= 1; /* n is odd */
  if (bn_equal_ct(k, nm1, nl)) {
    bn_limb_t zero[EC_MAX_LIMBS];
    bn_zero(zero, f.n);
    fcopy(f, ox, Px);
    if (oy != nullptr) fsub(f, oy, zero, Py);
    return CRYPTO_OK;
  }

  bn_limb_t px[EC_MAX_LIMBS], py[EC_MAX_LIMBS];
  fcopy(f, px, Px);
  fcopy(f, py, Py);
  const bool track_z = bn_is_zero(px, f.n) != 0;
  bn_limb_t Zbuf[EC_MAX_LIMBS];
  bn_limb_t *Z = track_z ? Zbuf : nullptr;

  /* Slot 0 and slot 1 hold R0 and R1; before each step they are swapped
   * (by masks) so that slot 0 holds R[b], then swapped back. */
  bn_limb_t X[2][EC_MAX_LIMBS], Y[2][EC_MAX_LIMBS];
  ec_xycz_initial_double(f, X[0], Y[0], X[1], Y[1], px, py, Z);
  for (int32_t i = L - 2; i >= 1; i--) {
    bn_limb_t b = (bn_limb_t)bn_test_bit(k, i);
    cswap(X[0], X[1], f.n, b);
    cswap(Y[0], Y[1], f.n, b);
    ec_xycz_add_conj(f, X[0], Y[0], X[1], Y[1], Z);
    ec_xycz_add(f, X[1], Y[1], X[0], Y[0], Z);
    cswap(X[0], X[1], f.n, b);
    cswap(Y[0], Y[1], f.n, b);
  }
  bn_limb_t b = (bn_limb_t)bn_test_bit(k, 0);
  cswap(X[0], X[1], f.n, b);
  cswap(Y[0], Y[1], f.n, b);
  ec_xycz_add_conj(f, X[0], Y[0], X[1], Y[1], Z);
  /* Slot 0 now holds s P (s = +1 for b = 1, -1 for b = 0) under the
   * current Z, and the last addition multiplies Z by D = X(slot 0) -
   * X(slot 1). With X0 = x Z^2 and Y0 = s y Z^3:
   * 1 / (Z D) = s X0 y / (x Y0 D). */
  bn_limb_t lam[EC_MAX_LIMBS], t[EC_MAX_LIMBS], D[EC_MAX_LIMBS];
  fsub(f, D, X[0], X[1]);
  crypto_status_t st;
  if (track_z) {
    fmul(f, t, Z, D);
    st = bn_mod_inverse_odd(lam, t, f.p, f.n);
  } else {
    /* s D by a masked negation: the sign follows the secret bit. */
    bn_limb_t zero[EC_MAX_LIMBS], nD[EC_MAX_LIMBS];
    bn_zero(zero, f.n);
    fsub(f, nD, zero, D);
    cswap(D, nD, f.n, b ^ 1);
    fmul(f, t, D, Y[0]);
    fmul(f, t, t, px);
    st = bn_mod_inverse_odd(t, t, f.p, f.n);
    fmul(f, lam, X[0], py);
    fmul(f, lam, lam, t);
  }
  ec_xycz_add(f, X[1], Y[1], X[0], Y[0], nullptr);
  cswap(X[0], X[1], f.n, b);
  cswap(Y[0], Y[1], f.n, b);
  if (st == CRYPTO_OK) {
    ec_apply_z(f, X[0], Y[0], lam);
    fcopy(f, ox, X[0]);
    if (oy != nullptr) fcopy(f, oy, Y[0]);
  }
  secure_zero(X, sizeof X);
  secure_zero(Y, sizeof Y);
  secure_zero(lam, sizeof lam);
  secure_zero(D, sizeof D);
  secure_zero(t, sizeof t);
  return st;
}

crypto_status_t ec_prime_add_affine(bn_limb_t *x1, bn_limb_t *y1, const bn_limb_t *x2,
                                    const bn_limb_t *y2, const ec_curve_t *curve) {
  pf_t f = pf_of(curve);
  bn_limb_t TX[EC_MAX_LIMBS], TY[EC_MAX_LIMBS];
  fcopy(f, TX, x2);
  fcopy(f, TY, y2);
  /* Affine inputs share Z = 1; tracking Z here costs one product and
   * avoids dividing by x2. */
  bn_limb_t Z[EC_MAX_LIMBS];
  bn_zero(Z, f.n);
  Z[0] = 1;
  ec_xycz_add(f, TX, TY, x1, y1, Z);
  /* Now (x1, y1) = P1 + P2 under Z = x1 - x2: 0 for equal x. */
  crypto_status_t st = bn_mod_inverse_odd(Z, Z, f.p, f.n);
  if (st != CRYPTO_OK) return st;
  ec_apply_z(f, x1, y1, Z);
  return CRYPTO_OK;
}

crypto_status_t ec_prime_on_curve(const bn_limb_t *x, const bn_limb_t *y, const ec_curve_t *curve) {
  pf_t f = pf_of(curve);
  if (bn_is_zero(x, f.n) && bn_is_zero(y, f.n)) return CRYPTO_ERR_POINT;
  if (bn_cmp(x, f.p, f.n) >= 0 || bn_cmp(y, f.p, f.n) >= 0) return CRYPTO_ERR_POINT;
  bn_limb_t l[EC_MAX_LIMBS], r[EC_MAX_LIMBS];
  fsqr(f, l, y);
  fsqr(f, r, x);
  fadd(f, r, r, curve->a);
  fmul(f, r, r, x);
  fadd(f, r, r, curve->b);
  return bn_cmp(l, r, f.n) == 0 ? CRYPTO_OK : CRYPTO_ERR_POINT;
}
