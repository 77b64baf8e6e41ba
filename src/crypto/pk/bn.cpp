#include "crypto/pk/bn.h"

#include <string.h>

namespace {

constexpr int32_t LB = BN_LIMB_BITS;
constexpr int32_t LBYTES = BN_LIMB_BYTES;
/* A dividend may be a double-length product plus the one zero limb that
 * callers prepend to meet the division's top-limb condition. */
constexpr int32_t DIV_MAX_DIVIDEND = 2 * BN_MAX_LIMBS + 2;

/* 1 when w != 0, without a branch. */
inline bn_limb_t nonzero_bit(bn_limb_t w) { return (w | (bn_limb_t)(0 - w)) >> (LB - 1); }

inline int32_t word_bits(bn_limb_t w) {
  int32_t n = 0;
  bn_limb_t s;
#if BN_LIMB_BITS == 64
  s = nonzero_bit(w >> 32) << 5;
  w >>= s;
  n += (int32_t)s;
#endif
  s = nonzero_bit(w >> 16) << 4;
  w >>= s;
  n += (int32_t)s;
  s = nonzero_bit(w >> 8) << 3;
  w >>= s;
  n += (int32_t)s;
  s = nonzero_bit(w >> 4) << 2;
  w >>= s;
  n += (int32_t)s;
  s = nonzero_bit(w >> 2) << 1;
  w >>= s;
  n += (int32_t)s;
  s = nonzero_bit(w >> 1);
  w >>= s;
  n += (int32_t)s;
  return n + (int32_t)w;
}

/* r[0..n-1] += a[0..n-1] * b; returns the carry limb. */
inline bn_limb_t mul_add_row(bn_limb_t *r, const bn_limb_t *a, int32_t n, bn_limb_t b) {
  bn_limb_t c = 0;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    bn_dlimb_t t0 = (bn_dlimb_t)a[i] * b + r[i] + c;
    r[i] = (bn_limb_t)t0;
    bn_dlimb_t t1 = (bn_dlimb_t)a[i + 1] * b + r[i + 1] + (bn_limb_t)(t0 >> LB);
    r[i + 1] = (bn_limb_t)t1;
    bn_dlimb_t t2 = (bn_dlimb_t)a[i + 2] * b + r[i + 2] + (bn_limb_t)(t1 >> LB);
    r[i + 2] = (bn_limb_t)t2;
    bn_dlimb_t t3 = (bn_dlimb_t)a[i + 3] * b + r[i + 3] + (bn_limb_t)(t2 >> LB);
    r[i + 3] = (bn_limb_t)t3;
    c = (bn_limb_t)(t3 >> LB);
  }
  for (; i < n; i++) {
    bn_dlimb_t t = (bn_dlimb_t)a[i] * b + r[i] + c;
    r[i] = (bn_limb_t)t;
    c = (bn_limb_t)(t >> LB);
  }
  return c;
}

inline int32_t effective_length(const bn_limb_t *a, int32_t n) {
  while (n > 0 && a[n - 1] == 0) n--;
  return n;
}

}  // namespace

void bn_to_bytes_be(uint8_t *out, uint64_t nbytes, const bn_limb_t *a) {
  for (uint64_t i = 0; i < nbytes; i++) {
    uint64_t b = nbytes - 1 - i;
    out[i] = (uint8_t)(a[b / LBYTES] >> (8 * (b % LBYTES)));
  }
}

void bn_from_bytes_be(bn_limb_t *r, const uint8_t *in, uint64_t len) {
  uint64_t nl = (len + LBYTES - 1) / LBYTES;
  for (uint64_t i = 0; i < nl; i++) r[i] = 0;
  for (uint64_t i = 0; i < len; i++) {
    uint64_t b = len - 1 - i;
    r[b / LBYTES] |= (bn_limb_t)in[i] << (8 * (b % LBYTES));
  }
}

void bn_zero(bn_limb_t *a, int32_t n) {
  for (int32_t i = 0; i < n; i++) a[i] = 0;
}

void bn_copy(bn_limb_t *dst, const bn_limb_t *src, int32_t n) {
  if (n > 0 && dst != src) memmove(dst, src, (size_t)n * sizeof(bn_limb_t));
}

int bn_test_bit(const bn_limb_t *a, int32_t i) { return (int)((a[i / LB] >> (i % LB)) & 1); }

void bn_set_bit(bn_limb_t *a, int32_t i) { a[i / LB] |= (bn_limb_t)1 << (i % LB); }

int32_t bn_word_bit_length(bn_limb_t w) { return word_bits(w); }

int32_t bn_bit_length(const bn_limb_t *a, int32_t n) {
  int32_t l = effective_length(a, n);
  if (l == 0) return 0;
  return (l - 1) * LB + word_bits(a[l - 1]);
}

int32_t bn_bit_length_ct(const bn_limb_t *a, int32_t n) {
  /* Once the top non-zero limb has been passed every lower limb counts as
   * a full limb; ORing it with the all-ones mask keeps the work uniform. */
  bn_limb_t seen = 0;
  int32_t len = 0;
  for (int32_t i = n - 1; i >= 0; i--) {
    len += word_bits(a[i] | seen);
    seen |= (bn_limb_t)0 - nonzero_bit(a[i]);
  }
  return len;
}

int bn_is_zero(const bn_limb_t *a, int32_t n) {
  bn_limb_t acc = 0;
  for (int32_t i = 0; i < n; i++) acc |= a[i];
  return (int)(1 ^ nonzero_bit(acc));
}

int bn_is_one(const bn_limb_t *a, int32_t n) {
  if (n < 1) return 0;
  bn_limb_t acc = a[0] ^ 1;
  for (int32_t i = 1; i < n; i++) acc |= a[i];
  return (int)(1 ^ nonzero_bit(acc));
}

int bn_equal_ct(const bn_limb_t *a, const bn_limb_t *b, int32_t n) {
  bn_limb_t acc = 0;
  for (int32_t i = 0; i < n; i++) acc |= a[i] ^ b[i];
  return (int)(1 ^ nonzero_bit(acc));
}

int bn_cmp(const bn_limb_t *a, const bn_limb_t *b, int32_t n) {
  for (int32_t i = n - 1; i >= 0; i--) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

int bn_cmp_ct(const bn_limb_t *a, const bn_limb_t *b, int32_t n) {
  /* Sign from the borrow of a - b, zero test from the OR of its limbs. */
  bn_limb_t borrow = 0, diff = 0;
  for (int32_t i = 0; i < n; i++) {
    bn_limb_t t = a[i] - b[i];
    bn_limb_t b1 = (bn_limb_t)(t > a[i]);
    bn_limb_t t2 = t - borrow;
    bn_limb_t b2 = (bn_limb_t)(t2 > t);
    borrow = b1 | b2;
    diff |= t2;
  }
  return (int)nonzero_bit(diff) + 2 * (int)(1 - borrow) - 2;
}

bn_limb_t bn_add(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b, int32_t n) {
  bn_limb_t c = 0;
  for (int32_t i = 0; i < n; i++) {
    bn_dlimb_t t = (bn_dlimb_t)a[i] + b[i] + c;
    r[i] = (bn_limb_t)t;
    c = (bn_limb_t)(t >> LB);
  }
  return c;
}

bn_limb_t bn_sub(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b, int32_t n) {
  bn_limb_t borrow = 0;
  for (int32_t i = 0; i < n; i++) {
    bn_limb_t ai = a[i], bi = b[i];
    bn_limb_t t = ai - bi;
    bn_limb_t b1 = (bn_limb_t)(t > ai);
    bn_limb_t t2 = t - borrow;
    bn_limb_t b2 = (bn_limb_t)(t2 > t);
    r[i] = t2;
    borrow = b1 | b2;
  }
  return borrow;
}

void bn_shr1(bn_limb_t *a, int32_t n) {
  for (int32_t i = 0; i < n - 1; i++) a[i] = (a[i] >> 1) | (a[i + 1] << (LB - 1));
  if (n > 0) a[n - 1] >>= 1;
}

bn_limb_t bn_shl(bn_limb_t *r, const bn_limb_t *a, int32_t n, int32_t bits) {
  int32_t w = bits / LB, s = bits % LB;
  bn_limb_t out = 0;
  if (n > 0) {
    if (s != 0) out = a[n - 1] >> (LB - s);
    /* Top down, so that r may be a. */
    for (int32_t i = n - 1; i >= 0; i--) {
      bn_limb_t lo = (s != 0 && i > 0) ? a[i - 1] >> (LB - s) : 0;
      r[i + w] = (a[i] << s) | lo;
    }
  }
  for (int32_t i = 0; i < w; i++) r[i] = 0;
  return out;
}

void bn_shr(bn_limb_t *r, const bn_limb_t *a, int32_t n, int32_t bits) {
  int32_t w = bits / LB, s = bits % LB;
  for (int32_t i = 0; i < n; i++) {
    int32_t src = i + w;
    bn_limb_t v = 0;
    if (src < n) {
      v = a[src] >> s;
      if (s != 0 && src + 1 < n) v |= a[src + 1] << (LB - s);
    }
    r[i] = v;
  }
}

int32_t bn_lowest_set_bit(const bn_limb_t *a, int32_t n) {
  if (a == nullptr) return 0;
  for (int32_t i = 0; i < n; i++) {
    if (a[i] != 0) return i * LB + (int32_t)__builtin_ctzll((unsigned long long)a[i]);
  }
  return 0;
}

crypto_status_t bn_mul_full(bn_limb_t *r, const bn_limb_t *a, int32_t na, const bn_limb_t *b,
                            int32_t nb) {
  if (na <= 0 || nb <= 0) {
    bn_zero(r, (na > 0 ? na : 0) + (nb > 0 ? nb : 0));
    return CRYPTO_OK;
  }
  if (nb > na) {
    const bn_limb_t *t = a;
    a = b;
    b = t;
    int32_t tn = na;
    na = nb;
    nb = tn;
  }
  bn_zero(r, na);
  for (int32_t j = 0; j < nb; j++) r[j + na] = mul_add_row(r + j, a, na, b[j]);
  return CRYPTO_OK;
}

bn_limb_t bn_mul_add_word(bn_limb_t *r, const bn_limb_t *a, int32_t n, bn_limb_t b) {
  return mul_add_row(r, a, n, b);
}

crypto_status_t bn_mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b, int32_t n) {
  return bn_mul_full(r, a, n, b, n);
}

crypto_status_t bn_sqr(bn_limb_t *r, const bn_limb_t *a, int32_t n) {
  if (n <= 0) return CRYPTO_OK;
  bn_zero(r, 2 * n);
  /* Cross products a[i] a[j], i < j, once; row i ends at limb i + n. */
  for (int32_t i = 0; i + 1 < n; i++) r[i + n] = mul_add_row(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
  bn_add(r, r, r, 2 * n);
  bn_limb_t c = 0;
  for (int32_t i = 0; i < n; i++) {
    bn_dlimb_t sq = (bn_dlimb_t)a[i] * a[i];
    bn_dlimb_t t = (bn_dlimb_t)r[2 * i] + (bn_limb_t)sq + c;
    r[2 * i] = (bn_limb_t)t;
    t = (bn_dlimb_t)r[2 * i + 1] + (bn_limb_t)(sq >> LB) + (bn_limb_t)(t >> LB);
    r[2 * i + 1] = (bn_limb_t)t;
    c = (bn_limb_t)(t >> LB);
  }
  return CRYPTO_OK;
}

crypto_status_t bn_divmod(bn_limb_t *q, bn_limb_t *r, const bn_limb_t *a, int32_t na,
                          const bn_limb_t *m, int32_t nm) {
  if (nm < 1 || m[nm - 1] == 0) return CRYPTO_ERR_DIVISION;
  if (na < 0) na = 0;
  if (na >= nm && a[na - 1] >= m[nm - 1]) return CRYPTO_ERR_DIVISION;
  if (nm > BN_MAX_LIMBS || na > DIV_MAX_DIVIDEND) return CRYPTO_ERR_BAD_ARG;

  int32_t L = effective_length(a, na);
  if (L < nm || (L == nm && bn_cmp(a, m, nm) < 0)) {
    if (q != nullptr && na > nm) bn_zero(q, na - nm);
    if (r != nullptr) {
      int32_t nc = na < nm ? na : nm;
      bn_copy(r, a, nc);
      bn_zero(r + nc, nm - nc);
    }
    return CRYPTO_OK;
  }

  /* Normalise so that the divisor's top bit is set: the two-limb quotient
   * estimate is then at most one too large after its correction test. */
  bn_limb_t v[BN_MAX_LIMBS];
  bn_limb_t u[DIV_MAX_DIVIDEND + 1];
  int32_t shift = LB - word_bits(m[nm - 1]);
  bn_shl(v, m, nm, shift);
  u[L] = bn_shl(u, a, L, shift);

  int32_t nU = (u[L] == 0 && u[L - 1] < v[nm - 1]) ? L : L + 1;
  int32_t nq = nU - nm;
  bn_limb_t d1 = v[nm - 1];
  bn_limb_t d2 = nm >= 2 ? v[nm - 2] : 0;

  if (q != nullptr) bn_zero(q, na - nm);
  for (int32_t j = nq - 1; j >= 0; j--) {
    bn_limb_t *win = u + j; /* nm + 1 limbs */
    bn_limb_t utop = win[nm];
    bn_limb_t unext = win[nm - 1];
    bn_limb_t uthird = nm >= 2 ? win[nm - 2] : 0;
    bn_limb_t qhat;
    if (utop == d1) {
      qhat = (bn_limb_t)~(bn_limb_t)0;
    } else {
      bn_dlimb_t num = ((bn_dlimb_t)utop << LB) | unext;
      qhat = (bn_limb_t)(num / d1);
      bn_limb_t rhat = (bn_limb_t)(num - (bn_dlimb_t)qhat * d1);
      while ((((bn_dlimb_t)rhat << LB) | uthird) < (bn_dlimb_t)qhat * d2) {
        qhat--;
        bn_limb_t prev = rhat;
        rhat += d1;
        if (rhat < prev) break;
      }
    }
    /* win -= qhat * v over nm + 1 limbs. */
    bn_limb_t mulc = 0, borrow = 0;
    for (int32_t i = 0; i <= nm; i++) {
      bn_limb_t pl;
      if (i < nm) {
        bn_dlimb_t p = (bn_dlimb_t)qhat * v[i] + mulc;
        pl = (bn_limb_t)p;
        mulc = (bn_limb_t)(p >> LB);
      } else {
        pl = mulc;
      }
      bn_limb_t t = win[i] - pl;
      bn_limb_t b1 = (bn_limb_t)(t > win[i]);
      bn_limb_t t2 = t - borrow;
      bn_limb_t b2 = (bn_limb_t)(t2 > t);
      win[i] = t2;
      borrow = b1 | b2;
    }
    /* The estimate was one too large exactly when that borrowed: add v back
     * under a mask rather than a branch. */
    bn_limb_t mask = (bn_limb_t)0 - borrow;
    bn_limb_t c = 0;
    for (int32_t i = 0; i < nm; i++) {
      bn_dlimb_t t = (bn_dlimb_t)win[i] + (v[i] & mask) + c;
      win[i] = (bn_limb_t)t;
      c = (bn_limb_t)(t >> LB);
    }
    win[nm] += c;
    if (q != nullptr) q[j] = qhat - borrow;
  }
  if (r != nullptr) bn_shr(r, u, nm, shift);
  return CRYPTO_OK;
}

bn_limb_t bn_mod_word(const bn_limb_t *a, bn_limb_t w, int32_t n) {
  if (w < 2 || n < 1) return 0;
  bn_limb_t rem = 0;
  for (int32_t i = n - 1; i >= 0; i--) rem = (bn_limb_t)((((bn_dlimb_t)rem << LB) | a[i]) % w);
  return rem;
}

crypto_status_t bn_mod_reduce_wide(bn_limb_t *r, bn_limb_t *a, const bn_limb_t *m, int32_t n) {
  if (n < 1 || n > BN_MAX_LIMBS) return CRYPTO_ERR_BAD_ARG;
  int32_t k = bn_bit_length(m, n);
  if (k == 0) return CRYPTO_ERR_BAD_ARG;
  int32_t n2 = 2 * n;
  int32_t shift = LB * n2 - k;
  bn_limb_t M[2 * BN_MAX_LIMBS];
  bn_limb_t spare[2 * BN_MAX_LIMBS];
  /* m << shift has its top bit at bit LB * n2 - 1 and fills M exactly. */
  bn_shl(M, m, BN_LIMBS(k), shift);

  bn_limb_t *buf[2] = {spare, a};
  unsigned cur = 1;
  for (int32_t round = 0; round <= shift; round++) {
    bn_limb_t borrow = bn_sub(buf[1 - cur], buf[cur], M, n2);
    /* Keep the difference when it did not borrow, else the old value. */
    cur = 1u ^ cur ^ (unsigned)borrow;
    bn_shr1(M, n2);
  }
  bn_copy(r, buf[cur], n);
  return CRYPTO_OK;
}
