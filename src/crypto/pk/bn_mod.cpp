#include "crypto/pk/bn_mod.h"

#include "crypto/sym/ct.h"

namespace {

constexpr int32_t LB = BN_LIMB_BITS;

inline bool n_ok(int32_t n) { return n >= 1 && n <= BN_MAX_LIMBS; }

inline int32_t effective_length(const bn_limb_t *a, int32_t n) {
  while (n > 0 && a[n - 1] == 0) n--;
  return n;
}

/* r (nm limbs) = a mod m for any dividend. The dividend is given a zero top
 * limb so that bn_divmod's top-limb condition always holds: an exponentiation
 * must not fail on a square whose top limb happens to reach the modulus's. */
crypto_status_t reduce_any(bn_limb_t *r, const bn_limb_t *a, int32_t na, const bn_limb_t *m,
                           int32_t nm) {
  bn_limb_t ext[2 * BN_MAX_LIMBS + 2];
  if (na > 2 * BN_MAX_LIMBS + 1) return CRYPTO_ERR_BAD_ARG;
  bn_copy(ext, a, na);
  ext[na] = 0;
  crypto_status_t st = bn_divmod(nullptr, r, ext, na + 1, m, nm);
  secure_zero(ext, sizeof(bn_limb_t) * (size_t)(na + 1));
  return st;
}

/* x = x / 2 mod m for odd m: an odd x gets m added first, and the carry of
 * that addition becomes the top bit. */
void half_mod(bn_limb_t *x, const bn_limb_t *m, int32_t n) {
  bn_limb_t mask = (bn_limb_t)0 - (x[0] & 1);
  bn_limb_t c = 0;
  for (int32_t i = 0; i < n; i++) {
    bn_dlimb_t t = (bn_dlimb_t)x[i] + (m[i] & mask) + c;
    x[i] = (bn_limb_t)t;
    c = (bn_limb_t)(t >> LB);
  }
  bn_shr1(x, n);
  x[n - 1] |= c << (LB - 1);
}

/* Left shift within n limbs (the caller knows nothing is lost). */
void shl_within(bn_limb_t *x, int32_t n, int32_t bits) {
  int32_t w = bits / LB, s = bits % LB;
  for (int32_t i = n - 1; i >= 0; i--) {
    int32_t src = i - w;
    bn_limb_t v = 0;
    if (src >= 0) {
      v = x[src] << s;
      if (s != 0 && src >= 1) v |= x[src - 1] >> (LB - s);
    }
    x[i] = v;
  }
}

/* Two's-complement helpers for the signed cofactors of the extended gcd. */
inline bool is_negative(const bn_limb_t *x, int32_t n) { return (x[n - 1] >> (LB - 1)) != 0; }

void sar1(bn_limb_t *x, int32_t n) {
  bn_limb_t sign = x[n - 1] & ((bn_limb_t)1 << (LB - 1));
  bn_shr1(x, n);
  x[n - 1] |= sign;
}

}  // namespace

void bn_mod_add(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b, const bn_limb_t *m,
                int32_t n) {
  if (n < 1) return;
  bn_limb_t carry = bn_add(r, a, b, n);
  /* Borrow of r - m first, then one masked subtraction. */
  bn_limb_t borrow = 0;
  for (int32_t i = 0; i < n; i++) {
    bn_limb_t t = r[i] - m[i];
    bn_limb_t b1 = (bn_limb_t)(t > r[i]);
    bn_limb_t t2 = t - borrow;
    borrow = b1 | (bn_limb_t)(t2 > t);
  }
  bn_limb_t mask = (bn_limb_t)0 - (carry | (borrow ^ 1));
  borrow = 0;
  for (int32_t i = 0; i < n; i++) {
    bn_limb_t mi = m[i] & mask;
    bn_limb_t t = r[i] - mi;
    bn_limb_t b1 = (bn_limb_t)(t > r[i]);
    bn_limb_t t2 = t - borrow;
    borrow = b1 | (bn_limb_t)(t2 > t);
    r[i] = t2;
  }
}

void bn_mod_sub(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b, const bn_limb_t *m,
                int32_t n) {
  if (n < 1) return;
  bn_limb_t mask = (bn_limb_t)0 - bn_sub(r, a, b, n);
  bn_limb_t c = 0;
  for (int32_t i = 0; i < n; i++) {
    bn_dlimb_t t = (bn_dlimb_t)r[i] + (m[i] & mask) + c;
    r[i] = (bn_limb_t)t;
    c = (bn_limb_t)(t >> LB);
  }
}

crypto_status_t bn_mod_mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b,
                           const bn_limb_t *m, int32_t n) {
  if (!n_ok(n)) return CRYPTO_ERR_BAD_ARG;
  bn_limb_t t[2 * BN_MAX_LIMBS];
  bn_mul(t, a, b, n);
  return bn_mod_reduce_wide(r, t, m, n);
}

crypto_status_t bn_mod_sqr(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *m, int32_t n) {
  if (!n_ok(n)) return CRYPTO_ERR_BAD_ARG;
  bn_limb_t t[2 * BN_MAX_LIMBS];
  bn_sqr(t, a, n);
  return bn_mod_reduce_wide(r, t, m, n);
}

crypto_status_t bn_mod_exp(bn_limb_t *r, const bn_limb_t *base, const bn_limb_t *e, int32_t ne,
                           const bn_limb_t *m, int32_t n) {
  if (!n_ok(n)) return CRYPTO_ERR_BAD_ARG;
  int32_t nm = effective_length(m, n);
  if (nm == 0) return CRYPTO_ERR_DIVISION;
  bn_limb_t b[BN_MAX_LIMBS], t[BN_MAX_LIMBS], prod[2 * BN_MAX_LIMBS];
  crypto_status_t st = reduce_any(b, base, n, m, nm);
  int32_t k = bn_bit_length(e, ne);
  if (st == CRYPTO_OK && k == 0) {
    /* 1 mod m: 0 for m = 1. */
    bn_zero(t, nm);
    t[0] = 1;
    st = reduce_any(t, t, nm, m, nm);
  } else {
    bn_copy(t, b, nm);
  }
  for (int32_t i = k - 2; i >= 0 && st == CRYPTO_OK; i--) {
    bn_sqr(prod, t, nm);
    st = reduce_any(t, prod, 2 * nm, m, nm);
    if (st == CRYPTO_OK && bn_test_bit(e, i)) {
      bn_mul(prod, t, b, nm);
      st = reduce_any(t, prod, 2 * nm, m, nm);
    }
  }
  if (st == CRYPTO_OK) {
    bn_copy(r, t, nm);
    bn_zero(r + nm, n - nm);
  }
  secure_zero(b, sizeof(b));
  secure_zero(t, sizeof(t));
  secure_zero(prod, sizeof(prod));
  return st;
}

namespace {

/* Sliding-window power over a caller's multiplication: acc = table[0]^e
 * for the k-bit exponent e (k >= 1), where ops.mul(r, a, b) and
 * ops.sqr(r, a) multiply in the caller's domain (r may be a or b) and
 * return a status. table has room for 32 entries of nm limbs; table[0]
 * holds the base and is not zero. The window width grows with k. */
template <class Ops>
crypto_status_t window_pow(Ops &ops, bn_limb_t *acc, bn_limb_t *table, const bn_limb_t *e,
                           int32_t k, int32_t nm) {
  crypto_status_t st = CRYPTO_OK;
  int32_t w = k >= 672 ? 6 : k >= 240 ? 5 : k >= 80 ? 4 : k >= 24 ? 3 : 1;
  int32_t entries = 1 << (w - 1);
  if (w > 1) {
    /* Odd powers base^1, base^3, ..., each the previous times base^2. */
    bn_limb_t g2[BN_MAX_LIMBS];
    st = ops.sqr(g2, table);
    for (int32_t j = 1; j < entries && st == CRYPTO_OK; j++)
      st = ops.mul(table + j * nm, table + (j - 1) * nm, g2);
    secure_zero(g2, sizeof(g2));
  }
  bool started = false;
  int32_t i = k - 1;
  while (i >= 0 && st == CRYPTO_OK) {
    if (!bn_test_bit(e, i)) {
      if (started) st = ops.sqr(acc, acc);
      i--;
      continue;
    }
    /* Longest window of at most w bits that ends in a one bit. */
    int32_t j = i - w + 1 < 0 ? 0 : i - w + 1;
    while (!bn_test_bit(e, j)) j++;
    int32_t val = 0;
    for (int32_t b = i; b >= j; b--) val = (val << 1) | bn_test_bit(e, b);
    if (started) {
      for (int32_t s = 0; s < i - j + 1 && st == CRYPTO_OK; s++) st = ops.sqr(acc, acc);
      if (st == CRYPTO_OK) st = ops.mul(acc, acc, table + ((val - 1) / 2) * nm);
    } else {
      bn_copy(acc, table + ((val - 1) / 2) * nm, nm);
      started = true;
    }
    i = j - 1;
  }
  secure_zero(table, sizeof(bn_limb_t) * (size_t)(entries * nm));
  return st;
}

/* Products reduced by long division. */
struct division_ops {
  const bn_limb_t *m;
  int32_t nm;
  bn_limb_t prod[2 * BN_MAX_LIMBS];
  crypto_status_t mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b) {
    bn_mul(prod, a, b, nm);
    return reduce_any(r, prod, 2 * nm, m, nm);
  }
  crypto_status_t sqr(bn_limb_t *r, const bn_limb_t *a) {
    bn_sqr(prod, a, nm);
    return reduce_any(r, prod, 2 * nm, m, nm);
  }
};

}  // namespace

#ifdef BN_MONT_BUILT

namespace {

/* r = t + top 2^(64 n) reduced once: t - m unless that borrows beyond
 * top (t < 2m), chosen by masks. */
void keep_below(bn_limb_t *r, const bn_limb_t *t, bn_limb_t top, const bn_limb_t *m, int32_t n) {
  bn_limb_t d[BN_MAX_LIMBS];
  bn_limb_t borrow = bn_sub(d, t, m, n);
  bn_limb_t keep_t = (bn_limb_t)0 - (borrow & (top ^ 1));
  for (int32_t j = 0; j < n; j++) r[j] = (t[j] & keep_t) | (d[j] & ~keep_t);
}

/* r = a b / 2^(64 n) mod m; a, b < m, m odd, n0 = -m^-1 mod 2^64. r may
 * be a or b. Each word of b is multiplied in and reduced in the same pass
 * over the limbs (two carry chains), which keeps the running sum t in
 * registers and cache lines once per word instead of twice. */
void mont_mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b, const bn_limb_t *m,
              int32_t n, bn_limb_t n0) {
  bn_limb_t t[BN_MAX_LIMBS + 1] = {};
  for (int32_t i = 0; i < n; i++) {
    const bn_limb_t bi = b[i];
    bn_dlimb_t p = (bn_dlimb_t)a[0] * bi + t[0];
    const bn_limb_t lo = (bn_limb_t)p;
    bn_limb_t c1 = (bn_limb_t)(p >> LB);
    const bn_limb_t q = lo * n0;
    bn_dlimb_t p2 = (bn_dlimb_t)q * m[0] + lo; /* low word 0 */
    bn_limb_t c2 = (bn_limb_t)(p2 >> LB);
    for (int32_t j = 1; j < n; j++) {
      p = (bn_dlimb_t)a[j] * bi + t[j] + c1;
      c1 = (bn_limb_t)(p >> LB);
      p2 = (bn_dlimb_t)q * m[j] + (bn_limb_t)p + c2;
      t[j - 1] = (bn_limb_t)p2;
      c2 = (bn_limb_t)(p2 >> LB);
    }
    const bn_dlimb_t s = (bn_dlimb_t)t[n] + c1 + c2;
    t[n - 1] = (bn_limb_t)s;
    t[n] = (bn_limb_t)(s >> LB);
  }
  keep_below(r, t, t[n], m, n);
}

/* r = a^2 / 2^(64 n) mod m: the product's cross terms once (bn_sqr), then
 * n reduction rows; about three quarters of the work of mont_mul. */
void mont_sqr(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *m, int32_t n, bn_limb_t n0) {
  bn_limb_t t[2 * BN_MAX_LIMBS];
  bn_sqr(t, a, n);
  bn_limb_t hi = 0;
  for (int32_t i = 0; i < n; i++) {
    bn_limb_t c = bn_mul_add_word(t + i, m, n, t[i] * n0); /* t[i] becomes 0 */
    bn_dlimb_t s = (bn_dlimb_t)t[i + n] + c + hi;
    t[i + n] = (bn_limb_t)s;
    hi = (bn_limb_t)(s >> LB);
  }
  keep_below(r, t + n, hi, m, n);
}

struct mont_ops {
  const bn_limb_t *m;
  int32_t nm;
  bn_limb_t n0;
  crypto_status_t mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b) {
    mont_mul(r, a, b, m, nm, n0);
    return CRYPTO_OK;
  }
  crypto_status_t sqr(bn_limb_t *r, const bn_limb_t *a) {
    mont_sqr(r, a, m, nm, n0);
    return CRYPTO_OK;
  }
};

/* acc = x^e mod m (x = table[0], reduced, not zero) in the Montgomery
 * domain, entered by one division: x 2^(64 nm) mod m. For an odd e > 1
 * the last step is a product with x itself rather than its Montgomery
 * form, which leaves the domain in the same product (e = 65537: 16
 * squarings and that product); otherwise one product with 1 leaves it. */
crypto_status_t mont_power(bn_limb_t *acc, bn_limb_t *table, const bn_limb_t *e, int32_t k,
                           const bn_limb_t *m, int32_t nm) {
  bn_limb_t shifted[2 * BN_MAX_LIMBS];
  bn_zero(shifted, nm);
  bn_copy(shifted + nm, table, nm);
  bn_limb_t x[BN_MAX_LIMBS];
  bn_copy(x, table, nm);
  crypto_status_t st = reduce_any(table, shifted, 2 * nm, m, nm);
  secure_zero(shifted, sizeof(bn_limb_t) * (size_t)(2 * nm));
  if (st != CRYPTO_OK) return st;
  /* -m^-1 mod 2^64 by Newton steps; m[0] is its own inverse mod 8. */
  bn_limb_t inv = m[0];
  for (int s = 0; s < 5; s++) inv *= 2 - m[0] * inv;
  mont_ops ops{m, nm, (bn_limb_t)0 - inv};
  const int32_t ne = BN_LIMBS(k);
  bn_limb_t e1[BN_MAX_LIMBS];
  const bool odd = k > 1 && (e[0] & 1) != 0;
  if (odd) {
    bn_copy(e1, e, ne);
    e1[0] &= ~(bn_limb_t)1;
  } else {
    bn_zero(x, nm);
    x[0] = 1;
  }
  st = window_pow(ops, acc, table, odd ? e1 : e, k, nm);
  if (st == CRYPTO_OK) mont_mul(acc, acc, x, m, nm, ops.n0);
  secure_zero(x, sizeof(x));
  return st;
}

}  // namespace

#endif

namespace {

/* base^e mod m by sliding windows, in the Montgomery domain (odd m,
 * 64-bit limbs) or with long-division reductions. */
crypto_status_t exp_sliding(bn_limb_t *r, const bn_limb_t *base, const bn_limb_t *e, int32_t ne,
                            const bn_limb_t *m, int32_t n, bool montgomery) {
  if (!n_ok(n)) return CRYPTO_ERR_BAD_ARG;
  int32_t nm = effective_length(m, n);
  if (nm == 0) return CRYPTO_ERR_DIVISION;
  int32_t k = bn_bit_length(e, ne);
  bn_limb_t acc[BN_MAX_LIMBS];
  bn_limb_t table[32 * BN_MAX_LIMBS];
  crypto_status_t st = CRYPTO_OK;
  bn_zero(acc, nm);

  if (k == 0) {
    acc[0] = 1;
    st = reduce_any(acc, acc, nm, m, nm);
  } else {
    st = reduce_any(table, base, n, m, nm);
    if (st == CRYPTO_OK && !bn_is_zero(table, nm)) {
#ifdef BN_MONT_BUILT
      if (montgomery) {
        st = mont_power(acc, table, e, k, m, nm);
      } else
#endif
      {
        division_ops ops;
        ops.m = m;
        ops.nm = nm;
        st = window_pow(ops, acc, table, e, k, nm);
        secure_zero(ops.prod, sizeof(ops.prod));
      }
    }
  }
  (void)montgomery;
  if (st == CRYPTO_OK) {
    bn_copy(r, acc, nm);
    bn_zero(r + nm, n - nm);
  }
  secure_zero(acc, sizeof(acc));
  return st;
}

}  // namespace

crypto_status_t bn_mod_exp_window(bn_limb_t *r, const bn_limb_t *base, const bn_limb_t *e,
                                  int32_t ne, const bn_limb_t *m, int32_t n) {
  return exp_sliding(r, base, e, ne, m, n, false);
}

#ifdef BN_MONT_BUILT
crypto_status_t bn_mod_exp_mont(bn_limb_t *r, const bn_limb_t *base, const bn_limb_t *e,
                                int32_t ne, const bn_limb_t *m, int32_t n) {
  if (n_ok(n) && effective_length(m, n) != 0 && (m[0] & 1) == 0) return CRYPTO_ERR_BAD_ARG;
  return exp_sliding(r, base, e, ne, m, n, true);
}
#endif

crypto_status_t bn_mod_exp_public(bn_limb_t *r, const bn_limb_t *base, const bn_limb_t *e,
                                  int32_t ne, const bn_limb_t *m, int32_t n) {
#if defined(BN_MONT_BUILT) && !defined(TOLVEX_PORTABLE_CRYPTO)
  if (n >= 1 && (m[0] & 1) != 0) return bn_mod_exp_mont(r, base, e, ne, m, n);
#endif
  return bn_mod_exp_window(r, base, e, ne, m, n);
}

crypto_status_t bn_mod_exp_crt(bn_limb_t *out, const bn_limb_t *in, const bn_limb_t *p,
                               const bn_limb_t *q, const bn_limb_t *dP, const bn_limb_t *dQ,
                               const bn_limb_t *qInv, int32_t n) {
  if (!n_ok(n)) return CRYPTO_ERR_BAD_ARG;
  int32_t h = (n + 1) / 2;
  int32_t hp = effective_length(p, h), hq = effective_length(q, h);
  if (hp == 0 || hq == 0) return CRYPTO_ERR_DIVISION;
  bn_limb_t t[BN_MAX_LIMBS], m1[BN_MAX_LIMBS], m2[BN_MAX_LIMBS], prod[2 * BN_MAX_LIMBS];
  bn_zero(t, h);
  bn_zero(m1, h);
  bn_zero(m2, h);

  crypto_status_t st = reduce_any(t, in, n, p, hp);
  if (st == CRYPTO_OK) st = bn_mod_exp(m1, t, dP, h, p, h);
  if (st == CRYPTO_OK) st = reduce_any(t, in, n, q, hq);
  if (st == CRYPTO_OK) {
    bn_zero(t + hq, h - hq);
    st = bn_mod_exp(m2, t, dQ, h, q, h);
  }
  /* Garner: t = (m1 - m2) qInv mod p. m2 is reduced mod p first so that a
   * key whose p is the smaller prime still gives the right answer. */
  if (st == CRYPTO_OK) st = reduce_any(t, m2, h, p, hp);
  if (st == CRYPTO_OK) {
    bn_zero(t + hp, h - hp);
    bn_mod_sub(t, m1, t, p, h);
    bn_mul(prod, t, qInv, h);
    st = reduce_any(t, prod, 2 * h, p, hp);
  }
  if (st == CRYPTO_OK) {
    bn_zero(t + hp, h - hp);
    /* out = m2 + t q < p q, so the carry stops inside out. */
    bn_mul(out, t, q, h);
    bn_limb_t c = bn_add(out, out, m2, h);
    for (int32_t i = h; i < 2 * h && c != 0; i++) {
      out[i] += c;
      c = out[i] == 0;
    }
  }
  secure_zero(t, sizeof(t));
  secure_zero(m1, sizeof(m1));
  secure_zero(m2, sizeof(m2));
  secure_zero(prod, sizeof(prod));
  return st;
}

crypto_status_t bn_mod_inverse_odd(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *m,
                                   int32_t n) {
  if (n < 1) return CRYPTO_ERR_INVERSE_ZERO;
  if (n > BN_MAX_LIMBS || (m[0] & 1) == 0) return CRYPTO_ERR_BAD_ARG;
  if (bn_is_zero(a, n)) {
    bn_zero(r, n);
    return CRYPTO_ERR_INVERSE_ZERO;
  }
  if (bn_is_one(m, n)) {
    bn_zero(r, n);
    return CRYPTO_OK;
  }
  bn_limb_t u[BN_MAX_LIMBS], v[BN_MAX_LIMBS], x1[BN_MAX_LIMBS], x2[BN_MAX_LIMBS];
  bn_copy(u, a, n);
  bn_copy(v, m, n);
  bn_zero(x1, n);
  bn_zero(x2, n);
  x1[0] = 1;
  /* Invariants: x1 a = u and x2 a = v (mod m); u + v shrinks every step. */
  for (;;) {
    int c = bn_cmp(u, v, n);
    if (c == 0) break;
    if (u[0] & 1) {
      if (v[0] & 1) {
        if (c > 0) {
          bn_sub(u, u, v, n);
          bn_shr1(u, n);
          bn_mod_sub(x1, x1, x2, m, n);
          half_mod(x1, m, n);
        } else {
          bn_sub(v, v, u, n);
          bn_shr1(v, n);
          bn_mod_sub(x2, x2, x1, m, n);
          half_mod(x2, m, n);
        }
      } else {
        bn_shr1(v, n);
        half_mod(x2, m, n);
      }
    } else {
      bn_shr1(u, n);
      half_mod(x1, m, n);
    }
  }
  /* The loop stops at u = v = gcd(a, m); only 1 gives an inverse. */
  crypto_status_t st = CRYPTO_ERR_NOT_INVERTIBLE;
  if (bn_is_one(u, n)) {
    bn_copy(r, x1, n);
    st = CRYPTO_OK;
  }
  secure_zero(u, sizeof(u));
  secure_zero(v, sizeof(v));
  secure_zero(x1, sizeof(x1));
  secure_zero(x2, sizeof(x2));
  return st;
}

crypto_status_t bn_gcd(bn_limb_t *g, const bn_limb_t *a, const bn_limb_t *b, int32_t n) {
  if (!n_ok(n)) return CRYPTO_ERR_BAD_ARG;
  if (bn_is_zero(a, n)) {
    bn_copy(g, b, n);
    return CRYPTO_OK;
  }
  if (bn_is_zero(b, n)) {
    bn_copy(g, a, n);
    return CRYPTO_OK;
  }
  bn_limb_t u[BN_MAX_LIMBS], v[BN_MAX_LIMBS];
  int32_t za = bn_lowest_set_bit(a, n), zb = bn_lowest_set_bit(b, n);
  int32_t common = za < zb ? za : zb;
  bn_shr(u, a, n, za);
  bn_shr(v, b, n, zb);
  /* Both odd here; the difference of two odd numbers is even and non-zero
   * until they meet. */
  for (;;) {
    int c = bn_cmp(u, v, n);
    if (c == 0) break;
    if (c > 0) {
      bn_sub(u, u, v, n);
      bn_shr(u, u, n, bn_lowest_set_bit(u, n));
    } else {
      bn_sub(v, v, u, n);
      bn_shr(v, v, n, bn_lowest_set_bit(v, n));
    }
  }
  shl_within(u, n, common);
  bn_copy(g, u, n);
  return CRYPTO_OK;
}

crypto_status_t bn_mod_inverse(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *m, int32_t n) {
  if (!n_ok(n)) return CRYPTO_ERR_BAD_ARG;
  if (bn_is_zero(m, n)) return CRYPTO_ERR_BAD_ARG;
  if (bn_is_one(m, n)) {
    bn_zero(r, n);
    return CRYPTO_OK;
  }
  bn_limb_t g[BN_MAX_LIMBS];
  bn_gcd(g, a, m, n);
  if (!bn_is_one(g, n)) return CRYPTO_ERR_NOT_INVERTIBLE;

  /* Binary extended gcd with x = a, y = m: keeps x A + y B = u and
   * x C + y D = v. The cofactors are signed; they are held in two's
   * complement over n + 2 limbs, far more room than their bound of 2m. */
  const int32_t sn = n + 2;
  bn_limb_t x[BN_MAX_LIMBS + 2], y[BN_MAX_LIMBS + 2];
  bn_limb_t u[BN_MAX_LIMBS + 2], v[BN_MAX_LIMBS + 2];
  bn_limb_t A[BN_MAX_LIMBS + 2], B[BN_MAX_LIMBS + 2], C[BN_MAX_LIMBS + 2], D[BN_MAX_LIMBS + 2];
  bn_copy(x, a, n);
  x[n] = x[n + 1] = 0;
  bn_copy(y, m, n);
  y[n] = y[n + 1] = 0;
  bn_copy(u, x, sn);
  bn_copy(v, y, sn);
  bn_zero(A, sn);
  bn_zero(B, sn);
  bn_zero(C, sn);
  bn_zero(D, sn);
  A[0] = 1;
  D[0] = 1;
  while (!bn_is_zero(u, sn)) {
    while ((u[0] & 1) == 0) {
      bn_shr1(u, sn);
      if ((A[0] & 1) || (B[0] & 1)) {
        bn_add(A, A, y, sn);
        bn_sub(B, B, x, sn);
      }
      sar1(A, sn);
      sar1(B, sn);
    }
    while ((v[0] & 1) == 0) {
      bn_shr1(v, sn);
      if ((C[0] & 1) || (D[0] & 1)) {
        bn_add(C, C, y, sn);
        bn_sub(D, D, x, sn);
      }
      sar1(C, sn);
      sar1(D, sn);
    }
    if (bn_cmp(u, v, sn) >= 0) {
      bn_sub(u, u, v, sn);
      bn_sub(A, A, C, sn);
      bn_sub(B, B, D, sn);
    } else {
      bn_sub(v, v, u, sn);
      bn_sub(C, C, A, sn);
      bn_sub(D, D, B, sn);
    }
  }
  /* x C = 1 (mod y); bring C into [0, m). */
  while (is_negative(C, sn)) bn_add(C, C, y, sn);
  while (bn_cmp(C, y, sn) >= 0) bn_sub(C, C, y, sn);
  bn_copy(r, C, n);
  secure_zero(A, sizeof(A));
  secure_zero(B, sizeof(B));
  secure_zero(C, sizeof(C));
  secure_zero(D, sizeof(D));
  secure_zero(u, sizeof(u));
  secure_zero(v, sizeof(v));
  secure_zero(x, sizeof(x));
  return CRYPTO_OK;
}

int bn_add_modulus_twice(const bn_limb_t *a, bn_limb_t *r1, bn_limb_t *r2, const bn_limb_t *m,
                         int32_t n) {
  if (n < 1) return 0;
  bn_limb_t c = bn_add(r1, a, m, n);
  bn_add(r2, r1, m, n);
  if (c) return 1;
  int32_t k = bn_bit_length(m, n);
  if (k >= LB * n) return 0;
  return bn_test_bit(r1, k);
}

crypto_status_t bn_random_bits(bn_limb_t *r, int32_t bits, rng_fn_t source, void *ctx) {
  if (source == nullptr || bits < 0) return CRYPTO_ERR_BAD_ARG;
  int32_t nl = BN_LIMBS(bits);
  bn_zero(r, nl);
  crypto_status_t st = source(ctx, (uint8_t *)r, (uint64_t)bits);
  if (bits % LB != 0) r[nl - 1] &= ((bn_limb_t)1 << (bits % LB)) - 1;
  return st;
}

crypto_status_t bn_random_range(bn_limb_t *r, const bn_limb_t *m, int32_t n, rng_fn_t source,
                                void *ctx) {
  if (!n_ok(n) || source == nullptr) return CRYPTO_ERR_BAD_ARG;
  int32_t k = bn_bit_length(m, n);
  if (k < 2) return CRYPTO_ERR_BAD_ARG;
  for (;;) {
    /* All n limbs are cleared, not only the drawn ones, so that stale upper
     * limbs of the caller's array cannot leak into the comparison. */
    bn_zero(r, n);
    crypto_status_t st = source(ctx, (uint8_t *)r, (uint64_t)k);
    if (k % LB != 0) r[BN_LIMBS(k) - 1] &= ((bn_limb_t)1 << (k % LB)) - 1;
    if (st != CRYPTO_OK) return st;
    if (bn_is_zero(r, n)) continue;
    if (bn_cmp_ct(m, r, n) == 1) return CRYPTO_OK;
  }
}
