#include "crypto/pk/ecdh.h"

#include "crypto/sym/ct.h"

crypto_status_t ecdh_compute_shared(uint8_t *out, uint64_t *out_len, const bn_limb_t *d,
                                    const uint8_t *peer, uint64_t peer_len, int cofactor,
                                    const ec_curve_t *curve) {
  *out_len = 0;
  const uint64_t nf = ec_field_bytes(curve);
  const int32_t fl = ec_field_limbs(curve), nl = ec_scalar_limbs(curve);
  if (peer_len != 2 * nf) return CRYPTO_ERR_KEY_FORMAT;
  bn_limb_t x[EC_MAX_LIMBS], y[EC_MAX_LIMBS];
  bn_zero(x, fl);
  bn_zero(y, fl);
  bn_from_bytes_be(x, peer, nf);
  bn_from_bytes_be(y, peer + nf, nf);
  crypto_status_t st = ec_point_on_curve(x, y, curve);
  if (st != CRYPTO_OK) return st;
  if (bn_is_zero(d, nl) || bn_cmp_ct(d, curve->n, nl) >= 0) return CRYPTO_ERR_PRIVATE_KEY;
  if (cofactor && curve->kind == EC_CURVE_BINARY) {
    bn_limb_t Z[EC_MAX_LIMBS];
    bn_zero(Z, fl);
    Z[0] = 1;
    st = ec_ld_double(x, y, Z, curve);
    if (st == CRYPTO_OK && curve->A == 0) st = ec_ld_double(x, y, Z, curve);
    if (st == CRYPTO_OK) st = ec_ld_to_affine(x, y, Z, curve);
    if (st != CRYPTO_OK) return st;
  }
  bn_limb_t sx[EC_MAX_LIMBS];
  st = ec_point_mul_any(sx, nullptr, x, y, d, curve);
  if (st == CRYPTO_OK) {
    bn_to_bytes_be(out, nf, sx);
    *out_len = nf;
  }
  secure_zero(sx, sizeof sx);
  return st;
}

namespace {
/* B-163 with the cofactor flag: the first such row of the test vectors
 * (tests/crypto/pk/vectors/ec_vectors.h), derived by OpenSSL. */
constexpr uint8_t ST_D[21] = {
    0x02, 0x6a, 0x36, 0xdc, 0xdd, 0xef, 0x79, 0x13, 0x8f, 0xe3, 0x0c, 0xd3,
    0x3f, 0xc7, 0xa3, 0xf0, 0x21, 0xc9, 0xa8, 0x52, 0x8e,};
constexpr uint8_t ST_PEER[42] = {
    0x05, 0x35, 0xc4, 0x0c, 0xb3, 0x78, 0xeb, 0xa5, 0xd0, 0xf4, 0xa8, 0xbd,
    0x71, 0xa7, 0xda, 0xdc, 0x49, 0x58, 0x77, 0xe0, 0x12, 0x02, 0x75, 0x06,
    0xe6, 0x67, 0xe5, 0xac, 0xac, 0x81, 0xbb, 0xae, 0xee, 0xdd, 0x10, 0x44,
    0xd7, 0x08, 0x7a, 0x82, 0x79, 0x5a,};
constexpr uint8_t ST_Z[21] = {
    0x07, 0xa7, 0x48, 0xcb, 0x4b, 0x34, 0x09, 0x15, 0x10, 0xf3, 0xb4, 0x38,
    0x5c, 0xd6, 0x85, 0x60, 0x54, 0x0f, 0x96, 0x18, 0xe4,};
}  // namespace

crypto_status_t ecdh_self_test(void) {
  const ec_curve_t *c = &ec_curve_table[EC_ROW_B163];
  const int32_t nl = ec_scalar_limbs(c);
  bn_limb_t d[EC_MAX_LIMBS];
  bn_zero(d, nl);
  bn_from_bytes_be(d, ST_D, sizeof ST_D);
  uint8_t z[21];
  uint64_t z_len = 0;
  crypto_status_t st = ecdh_compute_shared(z, &z_len, d, ST_PEER, sizeof ST_PEER, 1, c);
  secure_zero(d, sizeof d);
  if (st != CRYPTO_OK) return st;
  if (z_len != sizeof z || ct_memdiff(z, ST_Z, sizeof z) != 0) return CRYPTO_ERR_SELF_TEST;
  return CRYPTO_OK;
}
