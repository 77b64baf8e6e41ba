#include "crypto/pk/gf2m.h"

#include <string.h>

namespace {

constexpr int32_t LB = BN_LIMB_BITS;

inline bool m_ok(const gf2m_field_t *f) { return f->m >= 1 && f->m <= GF2M_MAX_BITS; }

/* Carry-less limb x limb -> two limbs. A table of the multiples of the first
 * operand with its top bits cleared (so that no multiple overflows a limb) is
 * scanned by windows of the second operand; the cleared top bits are then
 * added back one by one. */
#if BN_LIMB_BITS == 64
inline void clmul_limb(bn_limb_t a, bn_limb_t b, bn_limb_t *lo, bn_limb_t *hi) {
  const bn_limb_t a1 = a & 0x1FFFFFFFFFFFFFFFull; /* 61 bits */
  bn_limb_t tab[16];
  tab[0] = 0;
  tab[1] = a1;
  tab[2] = a1 << 1;
  tab[3] = tab[2] ^ a1;
  tab[4] = a1 << 2;
  tab[5] = tab[4] ^ a1;
  tab[6] = tab[4] ^ tab[2];
  tab[7] = tab[6] ^ a1;
  tab[8] = a1 << 3;
  for (int i = 9; i < 16; i++) tab[i] = tab[8] ^ tab[i - 8];
  bn_limb_t l = tab[b & 15], h = 0;
  for (int k = 4; k < 64; k += 4) {
    bn_limb_t t = tab[(b >> k) & 15];
    l ^= t << k;
    h ^= t >> (64 - k);
  }
  for (int bit = 61; bit < 64; bit++) {
    bn_limb_t mask = (bn_limb_t)0 - ((a >> bit) & 1);
    l ^= (b << bit) & mask;
    h ^= (b >> (64 - bit)) & mask;
  }
  *lo = l;
  *hi = h;
}

/* Spreads the low 32 bits of x over 64 (bit i to bit 2i). */
inline bn_limb_t spread_half(bn_limb_t x) {
  x &= 0xFFFFFFFFull;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
  x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
  x = (x | (x << 2)) & 0x3333333333333333ull;
  x = (x | (x << 1)) & 0x5555555555555555ull;
  return x;
}
#else
inline void clmul_limb(bn_limb_t a, bn_limb_t b, bn_limb_t *lo, bn_limb_t *hi) {
  const bn_limb_t a1 = a & 0x3FFFFFFFu; /* 30 bits */
  bn_limb_t tab[8];
  tab[0] = 0;
  tab[1] = a1;
  tab[2] = a1 << 1;
  tab[3] = tab[2] ^ a1;
  tab[4] = a1 << 2;
  tab[5] = tab[4] ^ a1;
  tab[6] = tab[4] ^ tab[2];
  tab[7] = tab[6] ^ a1;
  bn_limb_t l = tab[b & 7], h = 0;
  for (int k = 3; k < 32; k += 3) {
    bn_limb_t t = tab[(b >> k) & 7];
    l ^= t << k;
    h ^= t >> (32 - k);
  }
  for (int bit = 30; bit < 32; bit++) {
    bn_limb_t mask = (bn_limb_t)0 - ((a >> bit) & 1);
    l ^= (b << bit) & mask;
    h ^= (b >> (32 - bit)) & mask;
  }
  *lo = l;
  *hi = h;
}

inline bn_limb_t spread_half(bn_limb_t x) {
  x &= 0xFFFFu;
  x = (x | (x << 8)) & 0x00FF00FFu;
  x = (x | (x << 4)) & 0x0F0F0F0Fu;
  x = (x | (x << 2)) & 0x33333333u;
  x = (x | (x << 1)) & 0x55555555u;
  return x;
}
#endif

/* (a1 X + a0)(b1 X + b0), X = x^LB, by Karatsuba: three limb products. */
inline void clmul_2x2(bn_limb_t a0, bn_limb_t a1, bn_limb_t b0, bn_limb_t b1, bn_limb_t out[4]) {
  bn_limb_t p0l, p0h, p2l, p2h, p1l, p1h;
  clmul_limb(a0, b0, &p0l, &p0h);
  clmul_limb(a1, b1, &p2l, &p2h);
  clmul_limb(a0 ^ a1, b0 ^ b1, &p1l, &p1h);
  bn_limb_t ml = p1l ^ p0l ^ p2l, mh = p1h ^ p0h ^ p2h;
  out[0] = p0l;
  out[1] = p0h ^ ml;
  out[2] = mh ^ p2l;
  out[3] = p2h;
}

int32_t degree(const bn_limb_t *a, int32_t n) { return bn_bit_length(a, n) - 1; }

/* Folds every bit at or above m of the nz-limb polynomial z back below m,
 * a whole limb at a time (f is sparse). nz must exceed m / LB. */
void reduce_limbs(bn_limb_t *z, int32_t nz, const gf2m_field_t *f) {
  const int32_t m = (int32_t)f->m;
  const int32_t mw = m / LB, ms = m % LB;
  int32_t exps[4];
  int32_t ne = 0;
  const bn_limb_t ks[3] = {f->k1, f->k2, f->k3};
  for (int i = 0; i < 3 && ks[i] != 0; i++) exps[ne++] = (int32_t)ks[i];
  exps[ne++] = 0;

  for (int32_t w = nz - 1; w > mw; w--) {
    /* x^m = x^k1 + x^k2 + x^k3 + 1 moves a limb down by m - e bits for each
     * term; repeat while a fold lands in the same limb (k1 close to m). */
    bn_limb_t t;
    while ((t = z[w]) != 0) {
      z[w] = 0;
      for (int32_t i = 0; i < ne; i++) {
        int32_t d = m - exps[i];
        int32_t dw = d / LB, ds = d % LB;
        z[w - dw] ^= t >> ds;
        if (ds != 0) z[w - dw - 1] ^= t << (LB - ds);
      }
    }
  }
  const bn_limb_t keep = ms != 0 ? (((bn_limb_t)1 << ms) - 1) : 0;
  for (;;) {
    bn_limb_t t = z[mw] >> ms;
    if (t == 0) break;
    z[mw] &= keep;
    for (int32_t i = 0; i < ne; i++) {
      int32_t e = exps[i];
      int32_t ew = e / LB, es = e % LB;
      z[ew] ^= t << es;
      if (es != 0) {
        bn_limb_t spill = t >> (LB - es);
        if (spill != 0) z[ew + 1] ^= spill;
      }
    }
  }
}

/* dst ^= src << j over nl limbs (bits pushed past nl are dropped). */
void xor_shifted(bn_limb_t *dst, const bn_limb_t *src, int32_t nl, int32_t j) {
  int32_t w = j / LB, s = j % LB;
  for (int32_t i = nl - 1; i >= w; i--) {
    bn_limb_t v = src[i - w] << s;
    if (s != 0 && i - w - 1 >= 0) v |= src[i - w - 1] >> (LB - s);
    dst[i] ^= v;
  }
}

}  // namespace

void gf2m_add(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b, int32_t n_limbs) {
  for (int32_t i = 0; i < n_limbs; i++) r[i] = a[i] ^ b[i];
}

crypto_status_t gf2m_poly_sqr(bn_limb_t *r, const bn_limb_t *a, int32_t n) {
  /* Top down, so that r may be a. */
  for (int32_t i = n - 1; i >= 0; i--) {
    bn_limb_t x = a[i];
    r[2 * i + 1] = spread_half(x >> (LB / 2));
    r[2 * i] = spread_half(x);
  }
  return CRYPTO_OK;
}

crypto_status_t gf2m_poly_mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b, int32_t n) {
  if (n < 1) return CRYPTO_OK;
  if (a == b) return gf2m_poly_sqr(r, a, n);
  const int32_t n2 = 2 * n;
  bn_zero(r, n2);
  for (int32_t j = 0; j < n; j += 2) {
    bn_limb_t b0 = b[j], b1 = j + 1 < n ? b[j + 1] : 0;
    for (int32_t i = 0; i < n; i += 2) {
      bn_limb_t a0 = a[i], a1 = i + 1 < n ? a[i + 1] : 0;
      bn_limb_t p[4];
      clmul_2x2(a0, a1, b0, b1, p);
      /* For an odd n the last pair's upper limbs are zero: stop at 2n. */
      int32_t lim = n2 - (i + j);
      if (lim > 4) lim = 4;
      for (int32_t t = 0; t < lim; t++) r[i + j + t] ^= p[t];
    }
  }
  return CRYPTO_OK;
}

crypto_status_t gf2m_reduce(bn_limb_t *z, const gf2m_field_t *f) {
  if (!m_ok(f)) return CRYPTO_ERR_BAD_ARG;
  int32_t nz = (int32_t)((2 * f->m + LB - 1) / LB);
  reduce_limbs(z, nz, f);
  return CRYPTO_OK;
}

crypto_status_t gf2m_mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b,
                         const gf2m_field_t *f) {
  if (!m_ok(f)) return CRYPTO_ERR_BAD_ARG;
  const int32_t n = GF2M_LIMBS((int32_t)f->m);
  bn_limb_t t[2 * GF2M_MAX_LIMBS];
  if (a == b)
    gf2m_poly_sqr(t, a, n);
  else
    gf2m_poly_mul(t, a, b, n);
  reduce_limbs(t, 2 * n, f);
  bn_copy(r, t, n);
  return CRYPTO_OK;
}

crypto_status_t gf2m_sqr(bn_limb_t *r, const bn_limb_t *a, const gf2m_field_t *f) {
  if (!m_ok(f)) return CRYPTO_ERR_BAD_ARG;
  const int32_t n = GF2M_LIMBS((int32_t)f->m);
  bn_limb_t t[2 * GF2M_MAX_LIMBS];
  gf2m_poly_sqr(t, a, n);
  reduce_limbs(t, 2 * n, f);
  bn_copy(r, t, n);
  return CRYPTO_OK;
}

crypto_status_t gf2m_inverse(bn_limb_t *r, const bn_limb_t *a, const gf2m_field_t *f) {
  if (f->m < 1) return CRYPTO_ERR_INVERSE_ZERO;
  if (!m_ok(f)) return CRYPTO_ERR_BAD_ARG;
  const int32_t m = (int32_t)f->m;
  const int32_t n = GF2M_LIMBS(m);
  /* One limb more than an element: f itself has m + 1 bits. */
  const int32_t nl = n + 1;
  bn_limb_t ubuf[GF2M_MAX_LIMBS + 1], vbuf[GF2M_MAX_LIMBS + 1];
  bn_limb_t g1buf[GF2M_MAX_LIMBS + 1], g2buf[GF2M_MAX_LIMBS + 1];
  bn_copy(ubuf, a, n);
  ubuf[n] = 0;
  reduce_limbs(ubuf, nl, f);
  if (bn_is_zero(ubuf, nl)) return CRYPTO_ERR_INVERSE_ZERO;
  bn_zero(vbuf, nl);
  bn_set_bit(vbuf, m);
  bn_set_bit(vbuf, 0);
  if (f->k1) bn_set_bit(vbuf, (int32_t)f->k1);
  if (f->k1 && f->k2) bn_set_bit(vbuf, (int32_t)f->k2);
  if (f->k1 && f->k2 && f->k3) bn_set_bit(vbuf, (int32_t)f->k3);
  bn_zero(g1buf, nl);
  bn_zero(g2buf, nl);
  g1buf[0] = 1;

  bn_limb_t *u = ubuf, *v = vbuf, *g1 = g1buf, *g2 = g2buf;
  int32_t du = degree(u, nl), dv = m;
  /* g1 a = u and g2 a = v (mod f); the degrees of u and v fall until u = 1. */
  while (du != 0) {
    if (du < 0) return CRYPTO_ERR_NOT_INVERTIBLE; /* gcd(a, f) != 1 */
    int32_t j = du - dv;
    if (j < 0) {
      bn_limb_t *t = u;
      u = v;
      v = t;
      t = g1;
      g1 = g2;
      g2 = t;
      int32_t td = du;
      du = dv;
      dv = td;
      j = -j;
    }
    xor_shifted(u, v, nl, j);
    xor_shifted(g1, g2, nl, j);
    du = degree(u, nl);
  }
  bn_copy(r, g1, n);
  return CRYPTO_OK;
}

crypto_status_t gf2m_sqrt(bn_limb_t *r, const bn_limb_t *a, const gf2m_field_t *f) {
  if (!m_ok(f)) return CRYPTO_ERR_BAD_ARG;
  const int32_t n = GF2M_LIMBS((int32_t)f->m);
  bn_copy(r, a, n);
  for (bn_limb_t i = 1; i < f->m; i++) gf2m_sqr(r, r, f);
  return CRYPTO_OK;
}

crypto_status_t gf2m_trace(bn_limb_t *t, const bn_limb_t *a, const gf2m_field_t *f) {
  if (!m_ok(f)) return CRYPTO_ERR_BAD_ARG;
  const int32_t n = GF2M_LIMBS((int32_t)f->m);
  bn_limb_t acc[GF2M_MAX_LIMBS];
  bn_copy(acc, a, n);
  for (bn_limb_t i = 1; i < f->m; i++) {
    gf2m_sqr(acc, acc, f);
    gf2m_add(acc, acc, a, n);
  }
  *t = acc[0];
  return CRYPTO_OK;
}

crypto_status_t gf2m_half_trace_solve(bn_limb_t *z, const bn_limb_t *b, const gf2m_field_t *f) {
  if (!m_ok(f)) return CRYPTO_ERR_BAD_ARG;
  const int32_t n = GF2M_LIMBS((int32_t)f->m);
  if (bn_is_zero(b, n)) {
    bn_zero(z, n);
    return CRYPTO_ERR_BAD_ARG;
  }
  bn_limb_t t[GF2M_MAX_LIMBS], c[GF2M_MAX_LIMBS];
  bn_copy(t, b, n);
  if (f->m > 2) {
    for (bn_limb_t i = 0; i < (f->m - 1) / 2; i++) {
      gf2m_sqr(t, t, f);
      gf2m_sqr(t, t, f);
      gf2m_add(t, t, b, n);
    }
  }
  gf2m_sqr(c, t, f);
  gf2m_add(c, c, t, n);
  if (bn_cmp_ct(c, b, n) != 0) return CRYPTO_ERR_NOT_INVERTIBLE;
  bn_copy(z, t, n);
  return CRYPTO_OK;
}
