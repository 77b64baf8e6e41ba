#include "crypto/pk/ecdsa.h"

#include "crypto/pk/bn_mod.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/sha1.h"

namespace {

/* d in [1, n - 1], without data-dependent branches on d. */
bool private_key_ok(const bn_limb_t *d, const ec_curve_t *curve) {
  const int32_t nl = ec_scalar_limbs(curve);
  return !bn_is_zero(d, nl) && bn_cmp_ct(d, curve->n, nl) < 0;
}

bool scalar_in_range(const bn_limb_t *v, const ec_curve_t *curve) {
  const int32_t nl = ec_scalar_limbs(curve);
  return !bn_is_zero(v, nl) && bn_cmp(v, curve->n, nl) < 0;
}

/* k^-1 mod n: the row's constant-time inversion where it has one (the
 * nonce is secret), the binary extended Euclid otherwise. */
crypto_status_t order_inverse(bn_limb_t *r, const bn_limb_t *k, const ec_curve_t *curve) {
  if (curve->fast != nullptr) return curve->fast->order_inverse(r, k);
  return bn_mod_inverse_odd(r, k, curve->n, ec_scalar_limbs(curve));
}

/* r = a b mod n: the row's Montgomery products where it has them (no
 * index or branch on a secret factor), the fixed-round reduction
 * otherwise. r may be a or b. */
void order_mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b, const ec_curve_t *curve) {
  if (curve->fast != nullptr) {
    curve->fast->order_mul(r, a, b);
  } else {
    bn_mod_mul(r, a, b, curve->n, ec_scalar_limbs(curve));
  }
}

/* Big-endian bytes into a zeroed array of `limbs` limbs. */
void load_be(bn_limb_t *r, int32_t limbs, const uint8_t *in, uint64_t len) {
  bn_zero(r, limbs);
  bn_from_bytes_be(r, in, len);
}

/* Q from the public key x || y: 201 for another length than 2 nf, 202
 * for a point off the curve. The length comes first: a caller's stored key
 * of the wrong size must not be read past its end. */
crypto_status_t load_public(bn_limb_t *qx, bn_limb_t *qy, const uint8_t *pub, uint64_t pub_len,
                            const ec_curve_t *curve) {
  const int32_t fl = ec_field_limbs(curve);
  const uint64_t nf = ec_field_bytes(curve);
  if (pub_len != 2 * nf) return CRYPTO_ERR_KEY_FORMAT;
  load_be(qx, fl, pub, nf);
  load_be(qy, fl, pub + nf, nf);
  return ec_point_on_curve(qx, qy, curve);
}

/* x1 = x of u1 G + u2 Q from two scalar multiplications and an affine
 * sum; CRYPTO_ERR_VERIFY when the sum is the point at infinity. */
crypto_status_t verify_sum_generic(bn_limb_t *x1, bn_limb_t *y1, const bn_limb_t *u1,
                                   const bn_limb_t *u2, const bn_limb_t *qx, const bn_limb_t *qy,
                                   const ec_curve_t *curve) {
  const int32_t nl = ec_scalar_limbs(curve), fl = ec_field_limbs(curve);
  crypto_status_t st;
  bn_limb_t x2[EC_MAX_LIMBS] = {0}, y2[EC_MAX_LIMBS] = {0};
  st = ec_point_mul(x2, y2, nullptr, qx, qy, u2, curve);
  if (st != CRYPTO_OK) return st;
  if (bn_is_zero(u1, nl)) {
    /* e = 0 mod n: R = u2 Q alone. */
    bn_copy(x1, x2, fl);
  } else {
    st = ec_point_mul(x1, y1, u1, nullptr, nullptr, nullptr, curve);
    if (st != CRYPTO_OK) return st;
    if (bn_cmp(x1, x2, fl) == 0) {
      /* Equal x: u1 G = -u2 Q sums to infinity (invalid); u1 G = u2 Q is
       * a doubling, which the affine addition cannot do. */
      if (bn_cmp(y1, y2, fl) != 0) return CRYPTO_ERR_VERIFY;
      bn_limb_t two[EC_MAX_LIMBS];
      bn_zero(two, nl);
      two[0] = 2;
      st = ec_point_mul(x1, y1, nullptr, x2, y2, two, curve);
    } else {
      st = ec_point_add_affine(x1, y1, x2, y2, curve);
    }
    if (st != CRYPTO_OK) return st;
  }
  return CRYPTO_OK;
}

}  // namespace

void ecdsa_hash_to_int(bn_limb_t *e, const uint8_t *hash, uint64_t hash_len,
                       const ec_curve_t *curve) {
  const int32_t nl = ec_scalar_limbs(curve);
  const uint64_t nb = ec_order_bytes(curve);
  const uint64_t L = hash_len < nb ? hash_len : nb;
  load_be(e, nl, hash, L);
  if (8 * L > curve->n_bits) bn_shr(e, e, nl, (int32_t)(8 * L - curve->n_bits));
  if (bn_cmp(e, curve->n, nl) >= 0) bn_sub(e, e, curve->n, nl);
}

crypto_status_t ecdsa_verify(const uint8_t *pub, uint64_t pub_len, const uint8_t *hash,
                             uint64_t hash_len, const uint8_t *sig, uint64_t sig_len,
                             const ec_curve_t *curve) {
  const int32_t nl = ec_scalar_limbs(curve);
  const uint64_t nb = ec_order_bytes(curve);
  if (sig_len != 2 * nb) return CRYPTO_ERR_VERIFY;
  bn_limb_t r[EC_MAX_LIMBS], s[EC_MAX_LIMBS];
  load_be(r, nl, sig, nb);
  load_be(s, nl, sig + nb, nb);
  if (!scalar_in_range(r, curve) || !scalar_in_range(s, curve)) return CRYPTO_ERR_VERIFY;
  /* A point off the curve must not take part in the arithmetic. */
  bn_limb_t qx[EC_MAX_LIMBS], qy[EC_MAX_LIMBS];
  crypto_status_t st = load_public(qx, qy, pub, pub_len, curve);
  if (st != CRYPTO_OK) return st;

  bn_limb_t e[EC_MAX_LIMBS], w[EC_MAX_LIMBS], u1[EC_MAX_LIMBS], u2[EC_MAX_LIMBS];
  ecdsa_hash_to_int(e, hash, hash_len, curve);
  st = bn_mod_inverse_odd(w, s, curve->n, nl);
  if (st != CRYPTO_OK) return st;
  order_mul(u1, e, w, curve);
  order_mul(u2, r, w, curve);

  bn_limb_t x1[EC_MAX_LIMBS] = {0}, y1[EC_MAX_LIMBS] = {0};
  if (curve->fast != nullptr) {
    /* The sum at infinity is an invalid signature, as below. */
    st = curve->fast->mul_add(x1, u1, u2, qx, qy);
    if (st == CRYPTO_ERR_POINT) return CRYPTO_ERR_VERIFY;
    if (st != CRYPTO_OK) return st;
  } else {
    st = verify_sum_generic(x1, y1, u1, u2, qx, qy, curve);
    if (st != CRYPTO_OK) return st;
  }
  curve->reduce_order(x1);
  return bn_cmp(x1, r, nl) == 0 ? CRYPTO_OK : CRYPTO_ERR_VERIFY;
}

crypto_status_t ecdsa_public_key_check(const uint8_t *pub, uint64_t pub_len,
                                       const ec_curve_t *curve) {
  if (pub == nullptr) return CRYPTO_ERR_BAD_ARG;
  bn_limb_t qx[EC_MAX_LIMBS], qy[EC_MAX_LIMBS];
  return load_public(qx, qy, pub, pub_len, curve);
}

crypto_status_t ecdsa_public_key(uint8_t *pub_out, uint64_t *pub_len_out, const bn_limb_t *d,
                                 const ec_curve_t *curve) {
  if (!private_key_ok(d, curve)) return CRYPTO_ERR_PRIVATE_KEY;
  bn_limb_t x[EC_MAX_LIMBS], y[EC_MAX_LIMBS];
  crypto_status_t st = ec_point_mul(x, y, d, nullptr, nullptr, nullptr, curve);
  if (st != CRYPTO_OK) return st;
  const uint64_t nf = ec_field_bytes(curve);
  bn_to_bytes_be(pub_out, nf, x);
  bn_to_bytes_be(pub_out + nf, nf, y);
  *pub_len_out = 2 * nf;
  return CRYPTO_OK;
}

crypto_status_t ecdsa_keygen(bn_limb_t *d_out, uint8_t *pub_out, uint64_t *pub_len_out,
                             const ec_curve_t *curve, rng_fn_t source, void *ctx) {
  const int32_t nl = ec_scalar_limbs(curve);
  bn_zero(d_out, nl);
  crypto_status_t st = bn_random_range(d_out, curve->n, nl, source, ctx);
  if (st != CRYPTO_OK) return st;
  return ecdsa_public_key(pub_out, pub_len_out, d_out, curve);
}

crypto_status_t ecdsa_sign_core(uint8_t *sig_out, uint64_t *sig_len_out, const bn_limb_t *d,
                                const bn_limb_t *k_inv, const bn_limb_t *r, const uint8_t *hash,
                                uint64_t hash_len, const ec_curve_t *curve) {
  const int32_t nl = ec_scalar_limbs(curve);
  const uint64_t nb = ec_order_bytes(curve);
  bn_limb_t e[EC_MAX_LIMBS], s[EC_MAX_LIMBS];
  ecdsa_hash_to_int(e, hash, hash_len, curve);
  bn_to_bytes_be(sig_out, nb, r);
  order_mul(s, d, r, curve);
  bn_mod_add(s, e, s, curve->n, nl);
  order_mul(s, s, k_inv, curve);
  crypto_status_t st = CRYPTO_OK;
  if (bn_is_zero(s, nl)) {
    st = CRYPTO_ERR_SIGN_RETRY;
  } else {
    bn_to_bytes_be(sig_out + nb, nb, s);
    *sig_len_out = 2 * nb;
  }
  secure_zero(s, sizeof s);
  return st;
}

crypto_status_t ecdsa_sign_with_nonce(uint8_t *sig_out, uint64_t *sig_len_out, const bn_limb_t *d,
                                      const bn_limb_t *k, const uint8_t *hash, uint64_t hash_len,
                                      const ec_curve_t *curve) {
  const int32_t nl = ec_scalar_limbs(curve);
  if (!private_key_ok(d, curve)) return CRYPTO_ERR_PRIVATE_KEY;
  if (bn_is_zero(k, nl) || bn_cmp_ct(k, curve->n, nl) >= 0) return CRYPTO_ERR_BAD_ARG;
  bn_limb_t x[EC_MAX_LIMBS] = {0};
  crypto_status_t st = ec_point_mul(x, nullptr, k, nullptr, nullptr, nullptr, curve);
  if (st != CRYPTO_OK) return st;
  curve->reduce_order(x);
  if (bn_is_zero(x, nl)) return CRYPTO_ERR_SIGN_RETRY;
  bn_limb_t k_inv[EC_MAX_LIMBS];
  st = order_inverse(k_inv, k, curve);
  if (st == CRYPTO_OK) st = ecdsa_sign_core(sig_out, sig_len_out, d, k_inv, x, hash, hash_len, curve);
  secure_zero(k_inv, sizeof k_inv);
  return st;
}

crypto_status_t ecdsa_sign(uint8_t *sig_out, uint64_t *sig_len_out, const bn_limb_t *d,
                           const uint8_t *hash, uint64_t hash_len, const ec_curve_t *curve,
                           rng_fn_t source, void *ctx) {
  const int32_t nl = ec_scalar_limbs(curve);
  if (!private_key_ok(d, curve)) return CRYPTO_ERR_PRIVATE_KEY;
  bn_limb_t k[EC_MAX_LIMBS];
  crypto_status_t st = CRYPTO_ERR_SIGN_RETRY;
  for (int attempt = 0; attempt < 10; attempt++) {
    bn_zero(k, nl);
    st = bn_random_range(k, curve->n, nl, source, ctx);
    if (st != CRYPTO_OK) break;
    st = ecdsa_sign_with_nonce(sig_out, sig_len_out, d, k, hash, hash_len, curve);
    if (st != CRYPTO_ERR_SIGN_RETRY) break;
  }
  secure_zero(k, sizeof k);
  return st;
}

crypto_status_t ecdsa_sign_setup(bn_limb_t *k_inv_out, bn_limb_t *r_out, const ec_curve_t *curve,
                                 rng_fn_t source, void *ctx) {
  const int32_t nl = ec_scalar_limbs(curve);
  bn_limb_t k[EC_MAX_LIMBS], x[EC_MAX_LIMBS];
  crypto_status_t st;
  for (;;) {
    bn_zero(k, nl);
    st = bn_random_range(k, curve->n, nl, source, ctx);
    if (st != CRYPTO_OK) break;
    bn_zero(x, EC_MAX_LIMBS);
    st = ec_point_mul(x, nullptr, k, nullptr, nullptr, nullptr, curve);
    if (st != CRYPTO_OK) break;
    curve->reduce_order(x);
    if (bn_is_zero(x, nl)) continue;
    bn_copy(r_out, x, nl);
    st = order_inverse(k_inv_out, k, curve);
    break;
  }
  secure_zero(k, sizeof k);
  return st;
}

namespace {
/* ANSI X9.62 example on P-192 (SHA-1 of "abc"). */
constexpr uint8_t ST_D[24] = {0x1a, 0x8d, 0x59, 0x8f, 0xc1, 0x5b, 0xf0, 0xfd, 0x89, 0x03, 0x0b, 0x5c,
                              0xb1, 0x11, 0x1a, 0xeb, 0x92, 0xae, 0x8b, 0xaf, 0x5e, 0xa4, 0x75, 0xfb};
constexpr uint8_t ST_K[24] = {0xfa, 0x6d, 0xe2, 0x97, 0x46, 0xbb, 0xeb, 0x7f, 0x8b, 0xb1, 0xe7, 0x61,
                              0xf8, 0x5f, 0x7d, 0xfb, 0x29, 0x83, 0x16, 0x9d, 0x82, 0xfa, 0x2f, 0x4e};
constexpr uint8_t ST_PUB[48] = {
    0x62, 0xb1, 0x2d, 0x60, 0x69, 0x0c, 0xdc, 0xf3, 0x30, 0xba, 0xba, 0xb6, 0xe6, 0x97, 0x63, 0xb4,
    0x71, 0xf9, 0x94, 0xdd, 0x70, 0x2d, 0x16, 0xa5, 0x63, 0xbf, 0x5e, 0xc0, 0x80, 0x69, 0x70, 0x5f,
    0xff, 0xf6, 0x5e, 0x5c, 0xa5, 0xc0, 0xd6, 0x97, 0x16, 0xdf, 0xcb, 0x34, 0x74, 0x37, 0x39, 0x02};
constexpr uint8_t ST_SIG[48] = {
    0x88, 0x50, 0x52, 0x38, 0x0f, 0xf1, 0x47, 0xb7, 0x34, 0xc3, 0x30, 0xc4, 0x3d, 0x39, 0xb2, 0xc4,
    0xa8, 0x9f, 0x29, 0xb0, 0xf7, 0x49, 0xfe, 0xad, 0xe9, 0xec, 0xc7, 0x81, 0x06, 0xde, 0xf8, 0x2b,
    0xf1, 0x07, 0x0c, 0xf1, 0xd4, 0xd8, 0x04, 0xc3, 0xcb, 0x39, 0x00, 0x46, 0x95, 0x1d, 0xf6, 0x86};
}  // namespace

crypto_status_t ecdsa_self_test(void) {
  const ec_curve_t *c = &ec_curve_table[EC_ROW_P192];
  const int32_t nl = ec_scalar_limbs(c);
  bn_limb_t d[EC_MAX_LIMBS], k[EC_MAX_LIMBS];
  load_be(d, nl, ST_D, sizeof ST_D);
  load_be(k, nl, ST_K, sizeof ST_K);
  uint8_t hash[SHA1_DIGEST_SIZE];
  sha1_digest((const uint8_t *)"abc", 3, hash);
  uint8_t pub[48], sig[48];
  uint64_t pub_len = 0, sig_len = 0;
  crypto_status_t st = ecdsa_public_key(pub, &pub_len, d, c);
  if (st != CRYPTO_OK) return st;
  if (pub_len != sizeof pub || ct_memdiff(pub, ST_PUB, sizeof pub) != 0) return CRYPTO_ERR_SELF_TEST;
  st = ecdsa_sign_with_nonce(sig, &sig_len, d, k, hash, sizeof hash, c);
  if (st != CRYPTO_OK) return st;
  if (sig_len != sizeof sig || ct_memdiff(sig, ST_SIG, sizeof sig) != 0) return CRYPTO_ERR_SELF_TEST;
  return ecdsa_verify(pub, pub_len, hash, sizeof hash, sig, sig_len, c);
}
