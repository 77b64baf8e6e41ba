#include "crypto/pk/p256.h"

#ifdef EC_P256_FAST_BUILT

#include "crypto/sym/ct.h"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace {

typedef uint64_t fe_t[4];
typedef bn_dlimb_t u128;

struct p256_affine_t {
  fe_t x, y;
};
struct p256_point_t {
  fe_t X, Y, Z;
};

#include "crypto/pk/p256_tables.inc"

/* Carry chains: the intrinsics become plain adc/sbb sequences, which the
 * 128-bit formulation does not reliably give. */
#if defined(__x86_64__)
inline uint8_t adc64(uint8_t c, uint64_t a, uint64_t b, uint64_t *out) {
  unsigned long long o;
  c = _addcarry_u64(c, a, b, &o);
  *out = o;
  return c;
}
inline uint8_t sbb64(uint8_t c, uint64_t a, uint64_t b, uint64_t *out) {
  unsigned long long o;
  c = _subborrow_u64(c, a, b, &o);
  *out = o;
  return c;
}
#else
inline uint8_t adc64(uint8_t c, uint64_t a, uint64_t b, uint64_t *out) {
  u128 s = (u128)a + b + c;
  *out = (uint64_t)s;
  return (uint8_t)(s >> 64);
}
inline uint8_t sbb64(uint8_t c, uint64_t a, uint64_t b, uint64_t *out) {
  u128 d = (u128)a - b - c;
  *out = (uint64_t)d;
  return (uint8_t)((d >> 64) & 1);
}
#endif

/* r = t - m when t (with the extra top word t4) is at least m, else t;
 * by masks. t < 2m. */
inline void sub_if_above(uint64_t *r, uint64_t t0, uint64_t t1, uint64_t t2, uint64_t t3,
                         uint64_t t4, const uint64_t *m) {
  uint64_t s0, s1, s2, s3;
  uint8_t b = sbb64(0, t0, m[0], &s0);
  b = sbb64(b, t1, m[1], &s1);
  b = sbb64(b, t2, m[2], &s2);
  b = sbb64(b, t3, m[3], &s3);
  const uint64_t keep_t = (uint64_t)0 - ((uint64_t)b & (t4 ^ 1));
  r[0] = (t0 & keep_t) | (s0 & ~keep_t);
  r[1] = (t1 & keep_t) | (s1 & ~keep_t);
  r[2] = (t2 & keep_t) | (s2 & ~keep_t);
  r[3] = (t3 & keep_t) | (s3 & ~keep_t);
}

/* w[0 .. 4] = a (4 limbs) times b. */
inline void mul_row(uint64_t *w, const uint64_t *a, uint64_t b) {
  const u128 p0 = (u128)a[0] * b, p1 = (u128)a[1] * b, p2 = (u128)a[2] * b, p3 = (u128)a[3] * b;
  w[0] = (uint64_t)p0;
  uint8_t c = adc64(0, (uint64_t)(p0 >> 64), (uint64_t)p1, &w[1]);
  c = adc64(c, (uint64_t)(p1 >> 64), (uint64_t)p2, &w[2]);
  c = adc64(c, (uint64_t)(p2 >> 64), (uint64_t)p3, &w[3]);
  adc64(c, (uint64_t)(p3 >> 64), 0, &w[4]);
}

/* t[0 .. 4] += w[0 .. 4]; returns the carry out. */
inline uint8_t add5(uint64_t *t, const uint64_t *w) {
  uint8_t c = adc64(0, t[0], w[0], &t[0]);
  c = adc64(c, t[1], w[1], &t[1]);
  c = adc64(c, t[2], w[2], &t[2]);
  c = adc64(c, t[3], w[3], &t[3]);
  return adc64(c, t[4], w[4], &t[4]);
}

/* ---- Montgomery arithmetic modulo a 4-limb m (m < 2^256, odd) ----
 * r = a b / 2^256 mod m for a b < m 2^256; r below m. Operand scanning
 * with one reduction step per word of b; the final subtraction is by mask. */
inline void mont_mul(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m,
                     uint64_t n0) {
  uint64_t t[5] = {0, 0, 0, 0, 0}, w[5];
  for (int i = 0; i < 4; i++) {
    mul_row(w, a, b[i]);
    uint64_t t5 = add5(t, w);
    mul_row(w, m, t[0] * n0);
    t5 += add5(t, w); /* t[0] is now zero */
    t[0] = t[1];
    t[1] = t[2];
    t[2] = t[3];
    t[3] = t[4];
    t[4] = t5;
  }
  sub_if_above(r, t[0], t[1], t[2], t[3], t[4], m);
}

/* ---- the field (Montgomery domain, fully reduced) ---- */

/* Montgomery product modulo p. Since p = -1 mod 2^64, each reduction
 * step uses q = the low word, and (t + q p) / 2^64 = t / 2^64 rounded down
 * + q (p + 1) / 2^64, where (p + 1) / 2^64 has the limbs 2^32, 0 and
 * 0xffffffff00000001: one product per step instead of four. */
inline void fe_mul(uint64_t *r, const uint64_t *a, const uint64_t *b) {
  constexpr uint64_t P3 = 0xffffffff00000001ull;
  uint64_t t[5] = {0, 0, 0, 0, 0}, w[5];
  for (int i = 0; i < 4; i++) {
    mul_row(w, a, b[i]);
    const uint64_t t5 = add5(t, w);
    const uint64_t q = t[0];
    const u128 qp = (u128)q * P3;
    uint8_t c = adc64(0, t[1], q << 32, &t[0]);
    c = adc64(c, t[2], q >> 32, &t[1]);
    c = adc64(c, t[3], (uint64_t)qp, &t[2]);
    c = adc64(c, t[4], (uint64_t)(qp >> 64), &t[3]);
    t[4] = t5 + c;
  }
  sub_if_above(r, t[0], t[1], t[2], t[3], t[4], P256_P);
}

inline void fe_sqr(uint64_t *r, const uint64_t *a) { fe_mul(r, a, a); }

inline void fe_add(uint64_t *r, const uint64_t *a, const uint64_t *b) {
  uint64_t s0, s1, s2, s3;
  uint8_t c = adc64(0, a[0], b[0], &s0);
  c = adc64(c, a[1], b[1], &s1);
  c = adc64(c, a[2], b[2], &s2);
  c = adc64(c, a[3], b[3], &s3);
  sub_if_above(r, s0, s1, s2, s3, c, P256_P);
}

inline void fe_sub(uint64_t *r, const uint64_t *a, const uint64_t *b) {
  uint64_t t0, t1, t2, t3;
  uint8_t br = sbb64(0, a[0], b[0], &t0);
  br = sbb64(br, a[1], b[1], &t1);
  br = sbb64(br, a[2], b[2], &t2);
  br = sbb64(br, a[3], b[3], &t3);
  /* Add p back when it borrowed. */
  const uint64_t mask = (uint64_t)0 - br;
  uint8_t c = adc64(0, t0, P256_P[0] & mask, &r[0]);
  c = adc64(c, t1, P256_P[1] & mask, &r[1]);
  c = adc64(c, t2, P256_P[2] & mask, &r[2]);
  adc64(c, t3, P256_P[3] & mask, &r[3]);
}

inline void fe_copy(uint64_t *r, const uint64_t *a) {
  for (int i = 0; i < 4; i++) r[i] = a[i];
}

inline uint64_t fe_is_zero(const uint64_t *a) {
  return ((a[0] | a[1] | a[2] | a[3]) == 0) ? 1 : 0;
}

/* r = a when mask is all ones, unchanged when it is zero. */
inline void fe_cmov(uint64_t *r, const uint64_t *a, uint64_t mask) {
  for (int i = 0; i < 4; i++) r[i] = (r[i] & ~mask) | (a[i] & mask);
}

void fe_sqr_n(uint64_t *r, const uint64_t *a, int n) {
  fe_sqr(r, a);
  for (int i = 1; i < n; i++) fe_sqr(r, r);
}

/* r = a^(p - 2) (0 for 0). p - 2 has, from the top, 32 ones, 31 zeros, a
 * one, 96 zeros, 94 ones, a zero and a one. */
void fe_inv(uint64_t *r, const uint64_t *a) {
  fe_t x2, x4, x8, x16, x32, t;
  fe_sqr(t, a);
  fe_mul(x2, t, a);
  fe_sqr_n(t, x2, 2);
  fe_mul(x4, t, x2);
  fe_sqr_n(t, x4, 4);
  fe_mul(x8, t, x4);
  fe_sqr_n(t, x8, 8);
  fe_mul(x16, t, x8);
  fe_sqr_n(t, x16, 16);
  fe_mul(x32, t, x16);
  fe_sqr_n(t, x32, 32);
  fe_mul(t, t, a);
  fe_sqr_n(t, t, 96);
  fe_sqr_n(t, t, 32);
  fe_mul(t, t, x32);
  fe_sqr_n(t, t, 32);
  fe_mul(t, t, x32);
  fe_sqr_n(t, t, 16);
  fe_mul(t, t, x16);
  fe_sqr_n(t, t, 8);
  fe_mul(t, t, x8);
  fe_sqr_n(t, t, 4);
  fe_mul(t, t, x4);
  fe_sqr_n(t, t, 2);
  fe_mul(t, t, x2);
  fe_sqr_n(t, t, 2);
  fe_mul(r, t, a);
}

inline void fe_from_int(uint64_t *r, const bn_limb_t *a) { fe_mul(r, a, P256_RR_P); }
inline void fe_to_int(bn_limb_t *r, const uint64_t *a) {
  static const uint64_t one[4] = {1, 0, 0, 0};
  fe_mul(r, a, one);
}

/* ---- points: projective, complete formulas for a = -3 ---- */

void pt_set_infinity(p256_point_t *p) {
  for (int i = 0; i < 4; i++) p->X[i] = p->Z[i] = 0;
  fe_copy(p->Y, P256_ONE_MONT);
}

/* The shared end of both complete sums, from t0 = X1 X2, t1 = Y1 Y2,
 * t2 = Z1 Z2, t3 = X1 Y2 + X2 Y1, t4 = Y1 Z2 + Y2 Z1 and
 * xz = X1 Z2 + X2 Z1 (all destroyed). */
void pt_add_finish(p256_point_t *r, uint64_t *t0, uint64_t *t1, uint64_t *t2, const uint64_t *t3,
                   const uint64_t *t4, uint64_t *xz) {
  fe_t X3, Z3;
  uint64_t *Y3 = xz;
  fe_mul(Z3, P256_B_MONT, t2);
  fe_sub(X3, Y3, Z3);
  fe_add(Z3, X3, X3);
  fe_add(X3, X3, Z3);
  fe_sub(Z3, t1, X3);
  fe_add(X3, t1, X3);
  fe_mul(Y3, P256_B_MONT, Y3);
  fe_add(t1, t2, t2);
  fe_add(t2, t1, t2);
  fe_sub(Y3, Y3, t2);
  fe_sub(Y3, Y3, t0);
  fe_add(t1, Y3, Y3);
  fe_add(Y3, t1, Y3);
  fe_add(t1, t0, t0);
  fe_add(t0, t1, t0);
  fe_sub(t0, t0, t2);
  fe_mul(t1, t4, Y3);
  fe_mul(t2, t0, Y3);
  fe_mul(Y3, X3, Z3);
  fe_add(r->Y, Y3, t2);
  fe_mul(X3, t3, X3);
  fe_sub(r->X, X3, t1);
  fe_mul(Z3, t4, Z3);
  fe_mul(t1, t3, t0);
  fe_add(r->Z, Z3, t1);
}

/* r = p + q; r may be p or q. */
void pt_add(p256_point_t *r, const p256_point_t *p, const p256_point_t *q) {
  fe_t t0, t1, t2, t3, t4, u, xz;
  fe_mul(t0, p->X, q->X);
  fe_mul(t1, p->Y, q->Y);
  fe_mul(t2, p->Z, q->Z);
  fe_add(t3, p->X, p->Y);
  fe_add(t4, q->X, q->Y);
  fe_mul(t3, t3, t4);
  fe_add(t4, t0, t1);
  fe_sub(t3, t3, t4);
  fe_add(t4, p->Y, p->Z);
  fe_add(u, q->Y, q->Z);
  fe_mul(t4, t4, u);
  fe_add(u, t1, t2);
  fe_sub(t4, t4, u);
  fe_add(xz, p->X, p->Z);
  fe_add(u, q->X, q->Z);
  fe_mul(xz, xz, u);
  fe_add(u, t0, t2);
  fe_sub(xz, xz, u);
  pt_add_finish(r, t0, t1, t2, t3, t4, xz);
}

/* r = p + (q.x, q.y) for an affine q that is a curve point (not
 * infinity); r may be p. */
void pt_add_affine(p256_point_t *r, const p256_point_t *p, const p256_affine_t *q) {
  fe_t t0, t1, t2, t3, t4, xz;
  fe_mul(t0, p->X, q->x);
  fe_mul(t1, p->Y, q->y);
  fe_add(t3, q->x, q->y);
  fe_add(t4, p->X, p->Y);
  fe_mul(t3, t3, t4);
  fe_add(t4, t0, t1);
  fe_sub(t3, t3, t4);
  fe_mul(t4, q->y, p->Z);
  fe_add(t4, t4, p->Y);
  fe_mul(xz, q->x, p->Z);
  fe_add(xz, xz, p->X);
  fe_copy(t2, p->Z);
  pt_add_finish(r, t0, t1, t2, t3, t4, xz);
}

/* r = 2 p; r may be p. */
void pt_double(p256_point_t *r, const p256_point_t *p) {
  fe_t t0, t1, t2, t3, X3, Y3, Z3;
  fe_sqr(t0, p->X);
  fe_sqr(t1, p->Y);
  fe_sqr(t2, p->Z);
  fe_mul(t3, p->X, p->Y);
  fe_add(t3, t3, t3);
  fe_mul(Z3, p->X, p->Z);
  fe_add(Z3, Z3, Z3);
  fe_mul(Y3, P256_B_MONT, t2);
  fe_sub(Y3, Y3, Z3);
  fe_add(X3, Y3, Y3);
  fe_add(Y3, X3, Y3);
  fe_sub(X3, t1, Y3);
  fe_add(Y3, t1, Y3);
  fe_mul(Y3, X3, Y3);
  fe_mul(X3, X3, t3);
  fe_add(t3, t2, t2);
  fe_add(t2, t2, t3);
  fe_mul(Z3, P256_B_MONT, Z3);
  fe_sub(Z3, Z3, t2);
  fe_sub(Z3, Z3, t0);
  fe_add(t3, Z3, Z3);
  fe_add(Z3, Z3, t3);
  fe_add(t3, t0, t0);
  fe_add(t0, t3, t0);
  fe_sub(t0, t0, t2);
  fe_mul(t0, t0, Z3);
  fe_add(Y3, Y3, t0);
  fe_mul(t0, p->Y, p->Z);
  fe_add(t0, t0, t0);
  fe_mul(Z3, t0, Z3);
  fe_sub(X3, X3, Z3);
  fe_mul(Z3, t0, t1);
  fe_add(Z3, Z3, Z3);
  fe_add(Z3, Z3, Z3);
  fe_copy(r->X, X3);
  fe_copy(r->Y, Y3);
  fe_copy(r->Z, Z3);
}

/* Affine plain-integer output; CRYPTO_ERR_POINT for the point at
 * infinity (the inversion of Z = 0 gives 0). */
crypto_status_t pt_to_affine(bn_limb_t *ox, bn_limb_t *oy, const p256_point_t *p) {
  if (fe_is_zero(p->Z)) return CRYPTO_ERR_POINT;
  fe_t zi, x, y;
  fe_inv(zi, p->Z);
  fe_mul(x, p->X, zi);
  fe_to_int(ox, x);
  if (oy != nullptr) {
    fe_mul(y, p->Y, zi);
    fe_to_int(oy, y);
  }
  secure_zero(zi, sizeof zi);
  return CRYPTO_OK;
}

inline uint64_t window4(const bn_limb_t *k, int i) { return (k[i / 16] >> (4 * (i % 16))) & 15; }

/* All ones when a == b (both below 2^32), else zero; no branch. */
inline uint64_t eq_mask(uint64_t a, uint64_t b) { return (uint64_t)0 - (((a ^ b) - 1) >> 63); }

inline bool scalar_is_zero(const bn_limb_t *k) { return (k[0] | k[1] | k[2] | k[3]) == 0; }

void pt_cmov(p256_point_t *r, const p256_point_t *a, uint64_t mask) {
  fe_cmov(r->X, a->X, mask);
  fe_cmov(r->Y, a->Y, mask);
  fe_cmov(r->Z, a->Z, mask);
}

/* ---- Jacobian points for verification (x = X / Z^2, y = Y / Z^3) ----
 * Cheaper doublings than the complete formulas; the exceptional sums are
 * handled by branches, which only public scalars reach. Z = 0 is the point
 * at infinity. */

void jac_double(p256_point_t *r, const p256_point_t *p) {
  fe_t delta, gamma, beta, alpha, t, u;
  fe_sqr(delta, p->Z);
  fe_sqr(gamma, p->Y);
  fe_mul(beta, p->X, gamma);
  fe_sub(t, p->X, delta);
  fe_add(u, p->X, delta);
  fe_mul(alpha, t, u);
  fe_add(t, alpha, alpha);
  fe_add(alpha, t, alpha); /* 3 (X - Z^2)(X + Z^2) */
  fe_add(t, p->Y, p->Z);
  fe_sqr(t, t);
  fe_sub(t, t, gamma);
  fe_sub(r->Z, t, delta); /* (Y + Z)^2 - Y^2 - Z^2 = 2 Y Z */
  fe_add(beta, beta, beta);
  fe_add(beta, beta, beta); /* 4 beta */
  fe_sqr(t, alpha);
  fe_add(u, beta, beta);
  fe_sub(r->X, t, u);
  fe_sub(t, beta, r->X);
  fe_mul(t, alpha, t);
  fe_sqr(gamma, gamma);
  fe_add(gamma, gamma, gamma);
  fe_add(gamma, gamma, gamma);
  fe_add(gamma, gamma, gamma); /* 8 Y^4 */
  fe_sub(r->Y, t, gamma);
}

/* r = p + q where q has Z = 1 when q_affine is set (its Z is not read). */
void jac_add(p256_point_t *r, const p256_point_t *p, const p256_point_t *q, bool q_affine) {
  if (fe_is_zero(p->Z)) {
    *r = *q;
    if (q_affine) fe_copy(r->Z, P256_ONE_MONT);
    return;
  }
  fe_t z1z1, u1, u2, s1, s2, h, rr, t;
  fe_sqr(z1z1, p->Z);
  if (q_affine) {
    fe_copy(u1, p->X);
    fe_copy(s1, p->Y);
  } else {
    if (fe_is_zero(q->Z)) {
      *r = *p;
      return;
    }
    fe_t z2z2;
    fe_sqr(z2z2, q->Z);
    fe_mul(u1, p->X, z2z2);
    fe_mul(t, q->Z, z2z2);
    fe_mul(s1, p->Y, t);
  }
  fe_mul(u2, q->X, z1z1);
  fe_mul(t, p->Z, z1z1);
  fe_mul(s2, q->Y, t);
  fe_sub(h, u2, u1);
  fe_sub(rr, s2, s1);
  if (fe_is_zero(h)) {
    if (fe_is_zero(rr)) {
      p256_point_t a = *q;
      if (q_affine) fe_copy(a.Z, P256_ONE_MONT);
      jac_double(r, &a);
    } else {
      pt_set_infinity(r);
      for (int i = 0; i < 4; i++) r->Y[i] = 0;
    }
    return;
  }
  /* Z3 = Z1 Z2 H; X3 = R^2 - H^3 - 2 U1 H^2; Y3 = R (U1 H^2 - X3) - S1 H^3. */
  fe_t hh, hhh, v, z3;
  fe_mul(z3, p->Z, h);
  if (!q_affine) fe_mul(z3, z3, q->Z);
  fe_sqr(hh, h);
  fe_mul(hhh, hh, h);
  fe_mul(v, u1, hh);
  fe_sqr(t, rr);
  fe_sub(t, t, hhh);
  fe_sub(t, t, v);
  fe_sub(r->X, t, v);
  fe_sub(t, v, r->X);
  fe_mul(t, rr, t);
  fe_mul(s1, s1, hhh);
  fe_sub(r->Y, t, s1);
  fe_copy(r->Z, z3);
}

/* ---- scalars modulo n ---- */

inline void sc_mul(uint64_t *r, const uint64_t *a, const uint64_t *b) {
  mont_mul(r, a, b, P256_N, P256_N0_N);
}

/* ---- width-w non-adjacent form of a public scalar ---- */

/* digits[i] in {0, +-1, +-3, ..., +-(2^(w-1) - 1)}; returns the count. */
int wnaf(int8_t *digits, const bn_limb_t *k, int w) {
  uint64_t v[5] = {k[0], k[1], k[2], k[3], 0};
  const int64_t full = (int64_t)1 << w, half = full >> 1;
  int len = 0;
  while ((v[0] | v[1] | v[2] | v[3] | v[4]) != 0) {
    int64_t d = 0;
    if (v[0] & 1) {
      d = (int64_t)(v[0] & (uint64_t)(full - 1));
      if (d >= half) d -= full;
      /* v -= d: the low w bits become zero. */
      u128 c;
      if (d > 0) {
        c = (u128)v[0] - (uint64_t)d;
        v[0] = (uint64_t)c;
        for (int i = 1; i < 5 && (c >> 64) != 0; i++) {
          c = (u128)v[i] - 1;
          v[i] = (uint64_t)c;
        }
      } else {
        c = (u128)v[0] + (uint64_t)(-d);
        v[0] = (uint64_t)c;
        for (int i = 1; i < 5 && (c >> 64) != 0; i++) {
          c = (u128)v[i] + 1;
          v[i] = (uint64_t)c;
        }
      }
    }
    digits[len++] = (int8_t)d;
    for (int i = 0; i < 4; i++) v[i] = (v[i] >> 1) | (v[i + 1] << 63);
    v[4] >>= 1;
  }
  return len;
}

}  // namespace

crypto_status_t ec_p256_fast_base_mul(bn_limb_t *ox, bn_limb_t *oy, const bn_limb_t *k) {
  if (scalar_is_zero(k)) return CRYPTO_ERR_BAD_ARG;
  p256_point_t acc, sum;
  p256_affine_t sel;
  pt_set_infinity(&acc);
  for (int i = 0; i < 64; i++) {
    const uint64_t d = window4(k, i);
    for (int j = 0; j < 4; j++) sel.x[j] = sel.y[j] = 0;
    for (uint64_t j = 0; j < 15; j++) {
      const uint64_t m = eq_mask(d, j + 1);
      fe_cmov(sel.x, P256_COMB[i][j].x, m);
      fe_cmov(sel.y, P256_COMB[i][j].y, m);
    }
    /* A zero window adds (0, 0), which is no point: that sum is dropped. */
    pt_add_affine(&sum, &acc, &sel);
    pt_cmov(&acc, &sum, ~eq_mask(d, 0));
  }
  crypto_status_t st = pt_to_affine(ox, oy, &acc);
  secure_zero(&acc, sizeof acc);
  secure_zero(&sum, sizeof sum);
  secure_zero(&sel, sizeof sel);
  return st;
}

crypto_status_t ec_p256_fast_mul(bn_limb_t *ox, bn_limb_t *oy, const bn_limb_t *Px,
                                 const bn_limb_t *Py, const bn_limb_t *k) {
  if (scalar_is_zero(k)) return CRYPTO_ERR_BAD_ARG;
  p256_point_t table[16], acc, sel;
  pt_set_infinity(&table[0]);
  fe_from_int(table[1].X, Px);
  fe_from_int(table[1].Y, Py);
  fe_copy(table[1].Z, P256_ONE_MONT);
  for (int j = 2; j < 16; j++) {
    if (j % 2 == 0) {
      pt_double(&table[j], &table[j / 2]);
    } else {
      pt_add(&table[j], &table[j - 1], &table[1]);
    }
  }
  pt_set_infinity(&acc);
  for (int i = 63; i >= 0; i--) {
    for (int s = 0; s < 4; s++) pt_double(&acc, &acc);
    const uint64_t d = window4(k, i);
    sel = table[0];
    for (uint64_t j = 1; j < 16; j++) pt_cmov(&sel, &table[j], eq_mask(d, j));
    pt_add(&acc, &acc, &sel);
  }
  crypto_status_t st = pt_to_affine(ox, oy, &acc);
  secure_zero(table, sizeof table);
  secure_zero(&acc, sizeof acc);
  secure_zero(&sel, sizeof sel);
  return st;
}

crypto_status_t ec_p256_fast_mul_add(bn_limb_t *ox, const bn_limb_t *u1, const bn_limb_t *u2,
                                     const bn_limb_t *Qx, const bn_limb_t *Qy) {
  int8_t d1[258], d2[258];
  const int n1 = wnaf(d1, u1, 7), n2 = wnaf(d2, u2, 5);
  /* Odd multiples Q, 3Q, ..., 15Q. */
  p256_point_t q[8], q2, acc;
  fe_from_int(q[0].X, Qx);
  fe_from_int(q[0].Y, Qy);
  fe_copy(q[0].Z, P256_ONE_MONT);
  jac_double(&q2, &q[0]);
  for (int j = 1; j < 8; j++) jac_add(&q[j], &q[j - 1], &q2, false);

  acc.Z[0] = acc.Z[1] = acc.Z[2] = acc.Z[3] = 0; /* infinity */
  static const fe_t zero = {0, 0, 0, 0};
  for (int i = (n1 > n2 ? n1 : n2) - 1; i >= 0; i--) {
    if (!fe_is_zero(acc.Z)) jac_double(&acc, &acc);
    if (i < n1 && d1[i] != 0) {
      const p256_affine_t &g = P256_G_ODD[(d1[i] < 0 ? -d1[i] : d1[i]) / 2];
      p256_point_t t;
      fe_copy(t.X, g.x);
      if (d1[i] < 0) {
        fe_sub(t.Y, zero, g.y);
      } else {
        fe_copy(t.Y, g.y);
      }
      jac_add(&acc, &acc, &t, true);
    }
    if (i < n2 && d2[i] != 0) {
      p256_point_t t = q[(d2[i] < 0 ? -d2[i] : d2[i]) / 2];
      if (d2[i] < 0) fe_sub(t.Y, zero, t.Y);
      jac_add(&acc, &acc, &t, false);
    }
  }
  if (fe_is_zero(acc.Z)) return CRYPTO_ERR_POINT;
  fe_t zi, x;
  fe_inv(zi, acc.Z);
  fe_sqr(zi, zi);
  fe_mul(x, acc.X, zi);
  fe_to_int(ox, x);
  return CRYPTO_OK;
}

crypto_status_t ec_p256_fast_order_inverse(bn_limb_t *r, const bn_limb_t *a) {
  /* a R mod n, then the powers a^0 .. a^15 (Montgomery domain) for 4-bit
   * windows of the public exponent n - 2. */
  uint64_t pw[16][4], acc[4];
  sc_mul(pw[1], a, P256_RR_N);
  if (fe_is_zero(pw[1])) {
    for (int i = 0; i < 4; i++) r[i] = 0;
    return CRYPTO_ERR_BAD_ARG;
  }
  static const uint64_t one[4] = {1, 0, 0, 0};
  sc_mul(pw[0], one, P256_RR_N);
  for (int j = 2; j < 16; j++) sc_mul(pw[j], pw[j - 1], pw[1]);
  uint64_t e[4] = {P256_N[0] - 2, P256_N[1], P256_N[2], P256_N[3]}; /* n is odd and > 2 */
  fe_copy(acc, pw[0]);
  for (int i = 63; i >= 0; i--) {
    for (int s = 0; s < 4; s++) sc_mul(acc, acc, acc);
    sc_mul(acc, acc, pw[window4(e, i)]);
  }
  sc_mul(r, acc, one);
  secure_zero(pw, sizeof pw);
  secure_zero(acc, sizeof acc);
  return CRYPTO_OK;
}

crypto_status_t ec_p256_fast_order_mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b) {
  uint64_t t[4];
  sc_mul(t, a, b);         /* a b / 2^256 */
  sc_mul(r, t, P256_RR_N); /* times 2^512 / 2^256 */
  secure_zero(t, sizeof t);
  return CRYPTO_OK;
}

const ec_fast_ops_t ec_p256_fast_ops = {ec_p256_fast_base_mul, ec_p256_fast_mul,
                                        ec_p256_fast_mul_add, ec_p256_fast_order_inverse,
                                        ec_p256_fast_order_mul};

#endif
