#include "crypto/pk/dstu4145.h"

#include <string.h>

#include "crypto/pk/bn_mod.h"
#include "crypto/sym/ct.h"

namespace {

/* Little-endian bytes into a zeroed array (byte images of limbs are
 * little-endian for both limb sizes). */
void load_le(bn_limb_t *r, int32_t limbs, const uint8_t *in, uint64_t len) {
  bn_zero(r, limbs);
  memcpy(r, in, (size_t)len);
}

void store_le(uint8_t *out, const bn_limb_t *a, uint64_t len) { memcpy(out, a, (size_t)len); }

/* h = the hash as a field element: the first nf bytes, cut to m bits; 0
 * becomes 1. */
void hash_to_field(bn_limb_t *h, const uint8_t *hash, uint64_t hash_len, const ec_curve_t *c) {
  const uint64_t nf = ec_field_bytes(c);
  const uint64_t L = hash_len < nf ? hash_len : nf;
  load_le(h, ec_field_limbs(c), hash, L);
  if (hash_len >= nf) {
    uint8_t *bytes = (uint8_t *)h;
    bytes[nf - 1] &= (uint8_t)((1u << (c->m % 8)) - 1);
  }
  if (bn_is_zero(h, ec_field_limbs(c))) h[0] = 1;
}

/* y mod 2^(n_bits - 1), over the scalar limbs. */
void truncate_order(bn_limb_t *y, const ec_curve_t *c) {
  const int32_t fl = ec_field_limbs(c);
  const int32_t keep = (int32_t)c->n_bits - 1;
  for (int32_t i = 0; i < fl; i++) {
    int32_t lo = i * BN_LIMB_BITS;
    if (lo >= keep)
      y[i] = 0;
    else if (keep - lo < BN_LIMB_BITS)
      y[i] &= ((bn_limb_t)1 << (keep - lo)) - 1;
  }
}

/* Q from the compressed public key: 201 for another length than nf (a
 * stored key of another size must not be read past its end), 202 for bits
 * above m, which cannot belong to a field element, the decompression's
 * status when no point has that x. */
crypto_status_t load_public(bn_limb_t *qx, bn_limb_t *qy, const uint8_t *pub, uint64_t pub_len,
                            const ec_curve_t *c) {
  const int32_t fl = ec_field_limbs(c);
  const uint64_t nf = ec_field_bytes(c);
  if (pub_len != nf) return CRYPTO_ERR_KEY_FORMAT;
  load_le(qx, fl, pub, nf);
  if (bn_bit_length(qx, fl) > (int32_t)c->m) return CRYPTO_ERR_POINT;
  return ec_point_decompress(qx, qy, c);
}

bool private_key_ok(const bn_limb_t *d, const ec_curve_t *c) {
  const int32_t nl = ec_scalar_limbs(c);
  return !bn_is_zero(d, nl) && bn_cmp_ct(d, c->n, nl) < 0;
}

}  // namespace

crypto_status_t dstu4145_public_key(uint8_t *pub_out, uint64_t *pub_len_out, const bn_limb_t *d,
                                    const ec_curve_t *curve) {
  if (curve->kind != EC_CURVE_BINARY) return CRYPTO_ERR_BAD_ARG;
  if (!private_key_ok(d, curve)) return CRYPTO_ERR_PRIVATE_KEY;
  bn_limb_t x[EC_MAX_LIMBS] = {0}, y[EC_MAX_LIMBS] = {0};
  crypto_status_t st = curve->point_mul(x, y, d, nullptr, nullptr, nullptr);
  if (st != CRYPTO_OK) return st;
  st = ec_point_compress(x, y, curve);
  if (st != CRYPTO_OK) return st;
  /* For odd m, Tr((x + y) / x) = 1 + Tr(y / x): flipping the bit gives the
   * compressed -dG = (x, x + y). */
  x[0] ^= 1;
  store_le(pub_out, x, ec_field_bytes(curve));
  *pub_len_out = ec_field_bytes(curve);
  return CRYPTO_OK;
}

crypto_status_t dstu4145_keygen(bn_limb_t *d_out, uint8_t *pub_out, uint64_t *pub_len_out,
                                const ec_curve_t *curve, rng_fn_t source, void *ctx) {
  const int32_t nl = ec_scalar_limbs(curve);
  crypto_status_t st;
  do {
    bn_zero(d_out, nl);
    st = bn_random_bits(d_out, (int32_t)curve->n_bits - 1, source, ctx);
    if (st != CRYPTO_OK) return st;
  } while (bn_is_zero(d_out, nl));
  return dstu4145_public_key(pub_out, pub_len_out, d_out, curve);
}

crypto_status_t dstu4145_sign_core(uint8_t *sig_out, uint64_t *sig_len_out, const bn_limb_t *d,
                                   const bn_limb_t *e, const bn_limb_t *Fe, const uint8_t *hash,
                                   uint64_t hash_len, const ec_curve_t *curve) {
  const int32_t nl = ec_scalar_limbs(curve);
  const uint64_t nb = ec_order_bytes(curve);
  bn_limb_t h[EC_MAX_LIMBS], r[EC_MAX_LIMBS];
  hash_to_field(h, hash, hash_len, curve);
  curve->field_mul(r, h, Fe);
  truncate_order(r, curve);
  if (bn_is_zero(r, nl)) return CRYPTO_ERR_SIGN_RETRY;
  store_le(sig_out, r, nb);
  bn_limb_t s[EC_MAX_LIMBS];
  bn_mod_mul(s, r, d, curve->n, nl);
  bn_mod_add(s, s, e, curve->n, nl);
  crypto_status_t st = CRYPTO_OK;
  if (bn_is_zero(s, nl)) {
    st = CRYPTO_ERR_SIGN_RETRY;
  } else {
    store_le(sig_out + nb, s, nb);
    *sig_len_out = 2 * nb;
  }
  secure_zero(s, sizeof s);
  return st;
}

crypto_status_t dstu4145_sign_with_nonce(uint8_t *sig_out, uint64_t *sig_len_out,
                                         const bn_limb_t *d, const bn_limb_t *e,
                                         const uint8_t *hash, uint64_t hash_len,
                                         const ec_curve_t *curve) {
  const int32_t nl = ec_scalar_limbs(curve);
  if (curve->kind != EC_CURVE_BINARY) return CRYPTO_ERR_BAD_ARG;
  if (!private_key_ok(d, curve)) return CRYPTO_ERR_PRIVATE_KEY;
  if (bn_is_zero(e, nl) || bn_cmp_ct(e, curve->n, nl) >= 0) return CRYPTO_ERR_BAD_ARG;
  bn_limb_t fe[EC_MAX_LIMBS] = {0};
  crypto_status_t st = curve->point_mul(fe, nullptr, e, nullptr, nullptr, nullptr);
  if (st != CRYPTO_OK) return st;
  if (bn_is_zero(fe, ec_field_limbs(curve))) return CRYPTO_ERR_SIGN_RETRY;
  st = dstu4145_sign_core(sig_out, sig_len_out, d, e, fe, hash, hash_len, curve);
  secure_zero(fe, sizeof fe);
  return st;
}

crypto_status_t dstu4145_sign(uint8_t *sig_out, uint64_t *sig_len_out, const bn_limb_t *d,
                              const uint8_t *hash, uint64_t hash_len, const ec_curve_t *curve,
                              rng_fn_t source, void *ctx) {
  const int32_t nl = ec_scalar_limbs(curve);
  if (curve->kind != EC_CURVE_BINARY) return CRYPTO_ERR_BAD_ARG;
  if (!private_key_ok(d, curve)) return CRYPTO_ERR_PRIVATE_KEY;
  bn_limb_t e[EC_MAX_LIMBS];
  crypto_status_t st = CRYPTO_ERR_SIGN_RETRY;
  for (int attempt = 0; attempt < 10; attempt++) {
    bn_zero(e, nl);
    st = bn_random_range(e, curve->n, nl, source, ctx);
    if (st != CRYPTO_OK) break;
    st = dstu4145_sign_with_nonce(sig_out, sig_len_out, d, e, hash, hash_len, curve);
    if (st != CRYPTO_ERR_SIGN_RETRY) break;
  }
  secure_zero(e, sizeof e);
  return st;
}

crypto_status_t dstu4145_presign(bn_limb_t *e_out, bn_limb_t *Fe_out, const ec_curve_t *curve,
                                 rng_fn_t source, void *ctx) {
  const int32_t nl = ec_scalar_limbs(curve), fl = ec_field_limbs(curve);
  if (curve->kind != EC_CURVE_BINARY) return CRYPTO_ERR_BAD_ARG;
  crypto_status_t st;
  do {
    bn_zero(e_out, nl);
    st = bn_random_range(e_out, curve->n, nl, source, ctx);
    if (st != CRYPTO_OK) return st;
    st = curve->point_mul(Fe_out, nullptr, e_out, nullptr, nullptr, nullptr);
    if (st != CRYPTO_OK) return st;
  } while (bn_is_zero(Fe_out, fl));
  return CRYPTO_OK;
}

crypto_status_t dstu4145_verify(const uint8_t *pub, uint64_t pub_len, const uint8_t *hash,
                                uint64_t hash_len, const uint8_t *sig, uint64_t sig_len,
                                const ec_curve_t *curve) {
  if (curve->kind != EC_CURVE_BINARY) return CRYPTO_ERR_BAD_ARG;
  const int32_t nl = ec_scalar_limbs(curve);
  const uint64_t nb = ec_order_bytes(curve);
  if (sig_len != 2 * nb) return CRYPTO_ERR_VERIFY;
  bn_limb_t qx[EC_MAX_LIMBS], qy[EC_MAX_LIMBS];
  crypto_status_t st = load_public(qx, qy, pub, pub_len, curve);
  if (st != CRYPTO_OK) return st;
  bn_limb_t h[EC_MAX_LIMBS];
  hash_to_field(h, hash, hash_len, curve);
  bn_limb_t r[EC_MAX_LIMBS], s[EC_MAX_LIMBS];
  load_le(r, nl, sig, nb);
  load_le(s, nl, sig + nb, nb);
  if (bn_is_zero(r, nl) || bn_cmp(r, curve->n, nl) >= 0 || bn_is_zero(s, nl) ||
      bn_cmp(s, curve->n, nl) >= 0)
    return CRYPTO_ERR_VERIFY;
  bn_limb_t x1[EC_MAX_LIMBS] = {0}, y1[EC_MAX_LIMBS] = {0}, x2[EC_MAX_LIMBS] = {0},
            y2[EC_MAX_LIMBS] = {0};
  st = curve->point_mul(x1, y1, s, nullptr, nullptr, nullptr);
  if (st != CRYPTO_OK) return st;
  st = curve->point_mul(x2, y2, nullptr, qx, qy, r);
  if (st != CRYPTO_OK) return st;
  st = ec_point_add_affine(x1, y1, x2, y2, curve);
  if (st != CRYPTO_OK) return st;
  bn_limb_t y[EC_MAX_LIMBS];
  curve->field_mul(y, h, x1);
  truncate_order(y, curve);
  return bn_cmp(y, r, nl) == 0 ? CRYPTO_OK : CRYPTO_ERR_VERIFY;
}

crypto_status_t dstu4145_public_key_check(const uint8_t *pub, uint64_t pub_len,
                                          const ec_curve_t *curve) {
  if (pub == nullptr || curve->kind != EC_CURVE_BINARY) return CRYPTO_ERR_BAD_ARG;
  bn_limb_t qx[EC_MAX_LIMBS], qy[EC_MAX_LIMBS];
  return load_public(qx, qy, pub, pub_len, curve);
}

namespace {
/* The worked example of DSTU 4145-2002 on the m = 163 curve, in the
 * module's little-endian byte order. */
constexpr uint8_t EX_D[21] = {
    0x3e, 0x5a, 0x9b, 0x1c, 0x0c, 0x79, 0x73, 0xd0, 0xf8, 0x93, 0x71, 0xd6,
    0x47, 0xff, 0x51, 0x79, 0xdf, 0x0f, 0xf6, 0x83, 0x01,};
constexpr uint8_t EX_E[21] = {
    0xc6, 0x61, 0x7f, 0x24, 0x2d, 0x93, 0x12, 0x8e, 0xde, 0x79, 0x1d, 0x7a,
    0x2b, 0x01, 0xdb, 0x97, 0xbd, 0x40, 0x5e, 0x02, 0x01,};
constexpr uint8_t EX_HASH[32] = {
    0xff, 0x47, 0x22, 0xf5, 0xae, 0xed, 0x76, 0xeb, 0x2e, 0x53, 0x73, 0xdf,
    0x6d, 0x16, 0x80, 0x71, 0x5b, 0xb9, 0x2e, 0x3a, 0x88, 0x86, 0xe4, 0xae,
    0x9a, 0x0c, 0x91, 0x77, 0x42, 0xc4, 0xc9, 0x09,};
constexpr uint8_t EX_PUB[21] = {
    0xda, 0xc2, 0xbd, 0x4a, 0xf6, 0x9c, 0xb7, 0xe4, 0x5c, 0x78, 0xac, 0xb6,
    0x9c, 0x92, 0xff, 0x23, 0xe0, 0xfd, 0xe7, 0x7d, 0x05,};
constexpr uint8_t EX_SIG[42] = {
    0xa7, 0x08, 0x8d, 0x06, 0x93, 0x7a, 0xde, 0x9a, 0xf5, 0x24, 0xa4, 0x80,
    0x0d, 0x4a, 0x01, 0xaa, 0x0c, 0x2c, 0xea, 0x74, 0x02, 0xca, 0x5a, 0x61,
    0xb3, 0x32, 0xa3, 0xd6, 0x5b, 0x0f, 0x23, 0x8c, 0x8e, 0x2b, 0x83, 0x31,
    0x73, 0x95, 0x86, 0x0d, 0x10, 0x02,};
}  // namespace

crypto_status_t dstu4145_self_test(void) {
  const ec_curve_t *c = &ec_curve_table[EC_ROW_DSTU163];
  const int32_t nl = ec_scalar_limbs(c);
  bn_limb_t d[EC_MAX_LIMBS], e[EC_MAX_LIMBS];
  load_le(d, nl, EX_D, sizeof EX_D);
  load_le(e, nl, EX_E, sizeof EX_E);
  uint8_t pub[21], sig[42];
  uint64_t pub_len = 0, sig_len = 0;
  crypto_status_t st = dstu4145_public_key(pub, &pub_len, d, c);
  if (st == CRYPTO_OK && (pub_len != sizeof pub || ct_memdiff(pub, EX_PUB, sizeof pub) != 0))
    st = CRYPTO_ERR_SELF_TEST;
  if (st == CRYPTO_OK) st = dstu4145_sign_with_nonce(sig, &sig_len, d, e, EX_HASH, sizeof EX_HASH, c);
  if (st == CRYPTO_OK && (sig_len != sizeof sig || ct_memdiff(sig, EX_SIG, sizeof sig) != 0))
    st = CRYPTO_ERR_SELF_TEST;
  secure_zero(d, sizeof d);
  secure_zero(e, sizeof e);
  if (st != CRYPTO_OK) return st;
  return dstu4145_verify(EX_PUB, sizeof EX_PUB, EX_HASH, sizeof EX_HASH, EX_SIG, sizeof EX_SIG, c);
}
