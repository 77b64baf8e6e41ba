#include "crypto/pk/rsa.h"

#include <string.h>

#include "crypto/pk/bn_mod.h"
#include "crypto/pk/prime.h"
#include "crypto/pk/rsa_selftest_data.h"
#include "crypto/sym/ct.h"

static_assert(sizeof(((rsa_private_key_t *)nullptr)->d) == 512, "full field is 512 bytes");
static_assert(sizeof(((rsa_crt_key_t *)nullptr)->p) == 256, "half field is 256 bytes");

namespace {

constexpr int32_t FULL = RSA_FULL_LIMBS;
constexpr int32_t HALF = RSA_HALF_LIMBS;
constexpr uint32_t RSA_E = 65537;

inline bool bits_ok(uint32_t bits) { return bits >= 16 && bits <= RSA_MAX_BITS; }
inline uint64_t bytes_of(uint32_t bits) { return ((uint64_t)bits + 7) / 8; }

int32_t limbs_in_use(const bn_limb_t *a, int32_t n) {
  while (n > 0 && a[n - 1] == 0) n--;
  return n;
}

void put_u32_le(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
uint32_t get_u32_le(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void set_e65537(bn_limb_t *e) {
  bn_zero(e, FULL);
  e[0] = RSA_E;
}

/* Primes, phi and d of one key, shared by both generation forms. */
struct keygen_parts {
  bn_limb_t p[HALF];
  bn_limb_t q[HALF];
  bn_limb_t phi[FULL];
  bn_limb_t d[FULL];
  bn_limb_t e[FULL];
  int32_t pl; /* limbs of one prime */
};

crypto_status_t keygen_common(keygen_parts *k, uint32_t bits, rng_fn_t rng, void *rng_ctx,
                              rsa_candidate_fn_t cb, bool p_larger) {
  uint32_t pbits = bits / 2;
  k->pl = BN_LIMBS(pbits);
  bn_zero(k->p, HALF);
  bn_zero(k->q, HALF);
  set_e65537(k->e);
  crypto_status_t st = rsa_gen_prime(k->p, pbits, rng, rng_ctx, cb);
  if (st != CRYPTO_OK) return st;
  st = rsa_gen_prime(k->q, pbits, rng, rng_ctx, cb);
  if (st != CRYPTO_OK) return st;
  int c = bn_cmp(k->p, k->q, k->pl);
  if (c == 0) return CRYPTO_ERR_RANDOM;
  if (p_larger && c < 0) {
    for (int32_t i = 0; i < k->pl; i++) {
      bn_limb_t t = k->p[i];
      k->p[i] = k->q[i];
      k->q[i] = t;
    }
  }
  /* p and q are odd: p - 1 and q - 1 only clear bit 0. */
  k->p[0] ^= 1;
  k->q[0] ^= 1;
  bn_zero(k->phi, FULL);
  bn_mul(k->phi, k->p, k->q, k->pl);
  k->p[0] ^= 1;
  k->q[0] ^= 1;
  bn_zero(k->d, FULL);
  return bn_mod_inverse(k->d, k->e, k->phi, 2 * k->pl);
}

/* r (n limbs) = a mod m, where a has n limbs or fewer (zero-extended). */
crypto_status_t reduce_into(bn_limb_t *r, const bn_limb_t *a, int32_t na, const bn_limb_t *m,
                            int32_t n) {
  bn_limb_t wide[2 * HALF];
  bn_zero(wide, 2 * n);
  bn_copy(wide, a, na < 2 * n ? na : 2 * n);
  crypto_status_t st = bn_mod_reduce_wide(r, wide, m, n);
  secure_zero(wide, sizeof(wide));
  return st;
}

}  // namespace

/* ---- stored images ---- */

void rsa_private_key_store(uint8_t out[RSA_PRIVATE_KEY_IMAGE_SIZE], const rsa_private_key_t *key) {
  memcpy(out, key->d, 512);
  memcpy(out + 512, key->n, 512);
  memcpy(out + 1024, key->e, 512);
  put_u32_le(out + 1536, key->bits);
}

void rsa_private_key_load(rsa_private_key_t *key, const uint8_t in[RSA_PRIVATE_KEY_IMAGE_SIZE]) {
  memcpy(key->d, in, 512);
  memcpy(key->n, in + 512, 512);
  memcpy(key->e, in + 1024, 512);
  key->bits = get_u32_le(in + 1536);
}

void rsa_crt_key_store(uint8_t out[RSA_CRT_KEY_IMAGE_SIZE], const rsa_crt_key_t *key) {
  memcpy(out, key->p, 256);
  memcpy(out + 256, key->q, 256);
  memcpy(out + 512, key->dP, 256);
  memcpy(out + 768, key->dQ, 256);
  memcpy(out + 1024, key->qInv, 256);
  memcpy(out + 1280, key->e, 512);
  put_u32_le(out + 1792, key->bits);
}

void rsa_crt_key_load(rsa_crt_key_t *key, const uint8_t in[RSA_CRT_KEY_IMAGE_SIZE]) {
  memcpy(key->p, in, 256);
  memcpy(key->q, in + 256, 256);
  memcpy(key->dP, in + 512, 256);
  memcpy(key->dQ, in + 768, 256);
  memcpy(key->qInv, in + 1024, 256);
  memcpy(key->e, in + 1280, 512);
  key->bits = get_u32_le(in + 1792);
}

/* ---- key generation ---- */

crypto_status_t rsa_gen_prime(bn_limb_t *p, uint32_t pbits, rng_fn_t rng, void *rng_ctx,
                              rsa_candidate_fn_t candidate_cb) {
  if (p == nullptr || pbits < 16 || pbits > RSA_MAX_BITS / 2) return CRYPTO_ERR_BAD_ARG;
  int32_t nl = BN_LIMBS(pbits);
  for (;;) {
    if (candidate_cb != nullptr) candidate_cb();
    p[nl - 1] = 0;
    crypto_status_t st = bn_random_bits(p, (int32_t)pbits, rng, rng_ctx);
    if (st != CRYPTO_OK) return st;
    /* Top two bits set: the product of two such primes has exactly twice
     * their length. */
    bn_set_bit(p, 0);
    bn_set_bit(p, (int32_t)pbits - 1);
    bn_set_bit(p, (int32_t)pbits - 2);
    st = bn_trial_division(p, nl);
    if (st == CRYPTO_ERR_COMPOSITE) continue;
    if (st != CRYPTO_OK) return st;
    st = bn_is_probable_prime(p, nl, rng, rng_ctx);
    if (st == CRYPTO_ERR_COMPOSITE) continue;
    if (st != CRYPTO_OK) return st;
    /* e must be invertible modulo p - 1. */
    if (bn_mod_word(p, RSA_E, nl) == 1) continue;
    return CRYPTO_OK;
  }
}

crypto_status_t rsa_keygen(rsa_private_key_t *key, uint32_t bits, rng_fn_t rng, void *rng_ctx,
                           rsa_candidate_fn_t candidate_cb) {
  if (key == nullptr) return CRYPTO_ERR_BAD_ARG;
  if (bits % 2 != 0 || bits < RSA_MIN_BITS || bits > RSA_MAX_BITS) return CRYPTO_ERR_KEY_SIZE;
  secure_zero(key, sizeof(*key));
  set_e65537(key->e);
  keygen_parts k;
  crypto_status_t st = keygen_common(&k, bits, rng, rng_ctx, candidate_cb, false);
  if (st == CRYPTO_OK) {
    bn_mul(key->n, k.p, k.q, k.pl);
    bn_copy(key->d, k.d, 2 * k.pl);
    key->bits = bits;
  }
  if (st != CRYPTO_OK) secure_zero(key, sizeof(*key));
  secure_zero(&k, sizeof(k));
  return st;
}

crypto_status_t rsa_keygen_crt(rsa_crt_key_t *key, uint32_t bits, rng_fn_t rng, void *rng_ctx,
                               rsa_candidate_fn_t candidate_cb) {
  if (key == nullptr) return CRYPTO_ERR_BAD_ARG;
  if (bits % 2 != 0 || bits < RSA_MIN_BITS || bits > RSA_MAX_BITS) return CRYPTO_ERR_KEY_SIZE;
  secure_zero(key, sizeof(*key));
  set_e65537(key->e);
  keygen_parts k;
  crypto_status_t st = keygen_common(&k, bits, rng, rng_ctx, candidate_cb, true);
  if (st == CRYPTO_OK) {
    int32_t pl = k.pl;
    bn_copy(key->p, k.p, pl);
    bn_copy(key->q, k.q, pl);
    k.p[0] ^= 1; /* p - 1 */
    k.q[0] ^= 1; /* q - 1 */
    st = reduce_into(key->dP, k.d, 2 * pl, k.p, pl);
    if (st == CRYPTO_OK) st = reduce_into(key->dQ, k.d, 2 * pl, k.q, pl);
    if (st == CRYPTO_OK) st = bn_mod_inverse(key->qInv, key->q, key->p, pl);
    key->bits = bits;
  }
  if (st != CRYPTO_OK) secure_zero(key, sizeof(*key));
  secure_zero(&k, sizeof(k));
  return st;
}

/* ---- conversions ---- */

crypto_status_t rsa_public_from_private(rsa_public_key_t *pub, const rsa_private_key_t *key) {
  if (pub == nullptr || key == nullptr) return CRYPTO_ERR_BAD_ARG;
  secure_zero(pub, sizeof(*pub));
  int32_t L = bits_ok(key->bits) ? BN_LIMBS(key->bits) : FULL;
  bn_copy(pub->n, key->n, L);
  bn_copy(pub->e, key->e, L);
  pub->bits = key->bits;
  return CRYPTO_OK;
}

crypto_status_t rsa_public_from_crt(rsa_public_key_t *pub, const rsa_crt_key_t *key) {
  if (pub == nullptr || key == nullptr) return CRYPTO_ERR_BAD_ARG;
  secure_zero(pub, sizeof(*pub));
  pub->bits = key->bits;
  bn_copy(pub->e, key->e, FULL);
  return bn_mul(pub->n, key->p, key->q, HALF);
}

/* ---- raw operations ---- */

crypto_status_t rsa_private_op(uint8_t *out, const uint8_t *in, void *key_ctx) {
  const rsa_private_key_t *key = static_cast<const rsa_private_key_t *>(key_ctx);
  if (out == nullptr || in == nullptr || key == nullptr || !bits_ok(key->bits))
    return CRYPTO_ERR_BAD_ARG;
  int32_t L = BN_LIMBS(key->bits);
  uint64_t k = bytes_of(key->bits);
  bn_limb_t x[FULL], y[FULL];
  bn_from_bytes_be(x, in, k);
  crypto_status_t st = CRYPTO_ERR_BAD_ARG;
  if (bn_cmp(x, key->n, L) < 0) st = bn_mod_exp(y, x, key->d, L, key->n, L);
  if (st == CRYPTO_OK) bn_to_bytes_be(out, k, y);
  secure_zero(x, sizeof(x));
  secure_zero(y, sizeof(y));
  return st;
}

crypto_status_t rsa_private_op_crt(uint8_t *out, const uint8_t *in, void *key_ctx) {
  const rsa_crt_key_t *key = static_cast<const rsa_crt_key_t *>(key_ctx);
  if (out == nullptr || in == nullptr || key == nullptr || !bits_ok(key->bits))
    return CRYPTO_ERR_BAD_ARG;
  int32_t L = BN_LIMBS(key->bits);
  uint64_t k = bytes_of(key->bits);
  /* Work over twice the longer prime, not over L: with an odd limb count
   * (1088, 2112, ... bits) the primes do not fit in L / 2 limbs, and an
   * imported key may have unbalanced primes. */
  int32_t h = (L + 1) / 2;
  int32_t hp = limbs_in_use(key->p, HALF), hq = limbs_in_use(key->q, HALF);
  if (hp > h) h = hp;
  if (hq > h) h = hq;
  int32_t nn = 2 * h;
  bn_limb_t n[FULL], x[FULL], y[FULL], z[FULL];
  bn_mul(n, key->p, key->q, h);
  if (bn_bit_length(n, nn) != (int32_t)key->bits) return CRYPTO_ERR_PRIVATE_KEY;
  bn_zero(x, nn);
  bn_from_bytes_be(x, in, k);
  crypto_status_t st = CRYPTO_ERR_BAD_ARG;
  if (bn_cmp(x, n, nn) < 0)
    st = bn_mod_exp_crt(y, x, key->p, key->q, key->dP, key->dQ, key->qInv, nn);
  if (st == CRYPTO_OK) {
    int32_t ne = BN_LIMBS(bn_bit_length(key->e, FULL));
    st = bn_mod_exp_public(z, y, key->e, ne > 0 ? ne : 1, n, nn);
    if (st == CRYPTO_OK && !bn_equal_ct(z, x, nn)) st = CRYPTO_ERR_FAULT;
  }
  if (st == CRYPTO_OK) bn_to_bytes_be(out, k, y);
  secure_zero(x, sizeof(x));
  secure_zero(y, sizeof(y));
  secure_zero(z, sizeof(z));
  return st;
}

crypto_status_t rsa_public_op(uint8_t *out, const uint8_t *in, const rsa_public_key_t *pub) {
  if (out == nullptr || in == nullptr || pub == nullptr || !bits_ok(pub->bits))
    return CRYPTO_ERR_BAD_ARG;
  int32_t L = BN_LIMBS(pub->bits);
  uint64_t k = bytes_of(pub->bits);
  int32_t ne = BN_LIMBS(bn_bit_length(pub->e, FULL));
  bn_limb_t x[FULL], y[FULL];
  bn_from_bytes_be(x, in, k);
  if (bn_cmp(x, pub->n, L) >= 0) return CRYPTO_ERR_BAD_ARG;
  crypto_status_t st = bn_mod_exp_public(y, x, pub->e, ne > 0 ? ne : 1, pub->n, L);
  if (st == CRYPTO_OK) bn_to_bytes_be(out, k, y);
  return st;
}

/* ---- import ---- */

crypto_status_t rsa_private_import(rsa_private_key_t *key, const uint8_t *n, uint64_t n_len,
                                   const uint8_t *unused1, uint64_t unused1_len,
                                   const uint8_t *unused2, uint64_t unused2_len, const uint8_t *d,
                                   uint64_t d_len, const uint8_t *e, uint64_t e_len) {
  (void)unused1;
  (void)unused1_len;
  (void)unused2;
  (void)unused2_len;
  if (key == nullptr) return CRYPTO_ERR_BAD_ARG;
  /* All lengths first: each string is copied into a 512-byte field. */
  if (n_len < RSA_MIN_BITS / 8 || n_len > RSA_MAX_BYTES) return CRYPTO_ERR_KEY_SIZE;
  if (d_len == 0 || d_len > RSA_MAX_BYTES || e_len == 0 || e_len > RSA_MAX_BYTES)
    return CRYPTO_ERR_KEY_SIZE;
  if (n == nullptr || d == nullptr || e == nullptr) return CRYPTO_ERR_BAD_ARG;
  secure_zero(key, sizeof(*key));
  bn_from_bytes_be(key->n, n, n_len);
  int32_t bits = bn_bit_length(key->n, FULL);
  if (bits < RSA_MIN_BITS) return CRYPTO_ERR_KEY_SIZE;
  key->bits = (uint32_t)bits;
  bn_from_bytes_be(key->d, d, d_len);
  if (bn_cmp(key->d, key->n, FULL) >= 0) return CRYPTO_ERR_PRIVATE_KEY;
  bn_from_bytes_be(key->e, e, e_len);
  bn_limb_t two[FULL];
  bn_zero(two, FULL);
  two[0] = 2;
  if (bn_cmp(key->e, two, FULL) < 0 || bn_cmp(key->e, key->n, FULL) >= 0)
    return CRYPTO_ERR_PRIVATE_KEY;
  return CRYPTO_OK;
}

/* ---- DER ---- */

crypto_status_t der_read_len(const uint8_t **p, const uint8_t *end, uint64_t *len) {
  if (p == nullptr || *p == nullptr || end == nullptr || len == nullptr || *p >= end)
    return CRYPTO_ERR_DER_LENGTH;
  const uint8_t *q = *p;
  uint64_t v;
  uint8_t first = *q++;
  if (first < 0x80) {
    v = first;
  } else {
    unsigned nb = first & 0x7F;
    if (nb < 1 || nb > 4 || (uint64_t)(end - q) < nb) return CRYPTO_ERR_DER_LENGTH;
    v = 0;
    for (unsigned i = 0; i < nb; i++) v = v << 8 | *q++;
  }
  if (v > (uint64_t)(end - q)) return CRYPTO_ERR_DER_LENGTH;
  *len = v;
  *p = q;
  return CRYPTO_OK;
}

crypto_status_t der_read_tag_len(const uint8_t **p, const uint8_t *end, uint64_t *len,
                                 uint8_t tag) {
  if (p == nullptr || *p == nullptr || end == nullptr || *p >= end || **p != tag)
    return CRYPTO_ERR_DER_LENGTH;
  const uint8_t *q = *p + 1;
  crypto_status_t st = der_read_len(&q, end, len);
  if (st == CRYPTO_OK) *p = q;
  return st;
}

namespace {

void strip_leading_zeros(const uint8_t **v, uint64_t *len) {
  while (*len > 1 && **v == 0) {
    (*v)++;
    (*len)--;
  }
}

}  // namespace

crypto_status_t rsa_parse_public_der(const uint8_t *der, uint64_t der_len, const uint8_t **n,
                                     uint64_t *n_len, const uint8_t **e, uint64_t *e_len) {
  if (n == nullptr || n_len == nullptr || e == nullptr || e_len == nullptr)
    return CRYPTO_ERR_BAD_ARG;
  if (der == nullptr || der_len < 2 || der[0] != 0x30) return CRYPTO_ERR_KEY_FORMAT;
  const uint8_t *end = der + der_len;
  const uint8_t *p = der + 1;
  uint64_t len;
  if (der_read_len(&p, end, &len) != CRYPTO_OK || p + len != end) return CRYPTO_ERR_KEY_FORMAT;
  if (der_read_tag_len(&p, end, &len, 0x02) != CRYPTO_OK) return CRYPTO_ERR_KEY_FORMAT;
  const uint8_t *nv = p;
  uint64_t nl = len;
  p += len;
  if (der_read_tag_len(&p, end, &len, 0x02) != CRYPTO_OK) return CRYPTO_ERR_KEY_FORMAT;
  const uint8_t *ev = p;
  uint64_t el = len;
  strip_leading_zeros(&nv, &nl);
  strip_leading_zeros(&ev, &el);
  *n = nv;
  *n_len = nl;
  *e = ev;
  *e_len = el;
  return CRYPTO_OK;
}

crypto_status_t rsa_public_import_der(rsa_public_key_t *pub, const uint8_t *der, uint64_t der_len) {
  if (pub == nullptr) return CRYPTO_ERR_BAD_ARG;
  secure_zero(pub, sizeof(*pub));
  const uint8_t *n, *e;
  uint64_t n_len, e_len;
  crypto_status_t st = rsa_parse_public_der(der, der_len, &n, &n_len, &e, &e_len);
  if (st != CRYPTO_OK) return st;
  if (n_len > RSA_MAX_BYTES || e_len > RSA_MAX_BYTES) return CRYPTO_ERR_KEY_SIZE;
  bn_from_bytes_be(pub->n, n, n_len);
  pub->bits = (uint32_t)bn_bit_length(pub->n, FULL);
  if (pub->bits < RSA_MIN_BITS) return CRYPTO_ERR_KEY_SIZE;
  bn_from_bytes_be(pub->e, e, e_len);
  pub->e_bits = (uint32_t)bn_bit_length(pub->e, FULL);
  return CRYPTO_OK;
}

crypto_status_t rsa_public_der_extract(const uint8_t *der, uint64_t der_len, uint8_t *n_out,
                                       uint64_t *n_len, uint8_t *e_out, uint64_t *e_len) {
  if (n_len == nullptr || e_len == nullptr) return CRYPTO_ERR_BAD_ARG;
  const uint8_t *n, *e;
  uint64_t nl, el;
  crypto_status_t st = rsa_parse_public_der(der, der_len, &n, &nl, &e, &el);
  if (st != CRYPTO_OK) return st;
  bool fits = nl <= *n_len && el <= *e_len;
  *n_len = nl;
  *e_len = el;
  if (!fits) return CRYPTO_ERR_BUFFER_SMALL;
  if (n_out == nullptr || e_out == nullptr) return CRYPTO_ERR_BAD_ARG;
  memcpy(n_out, n, nl);
  memcpy(e_out, e, el);
  return CRYPTO_OK;
}

/* ---- self-test ---- */

crypto_status_t rsa_self_test_raw(void) {
  rsa_private_key_t key;
  crypto_status_t st =
      rsa_private_import(&key, rsa_selftest_raw_n, sizeof(rsa_selftest_raw_n), nullptr, 0,
                         nullptr, 0, rsa_selftest_raw_d, sizeof(rsa_selftest_raw_d),
                         rsa_selftest_raw_e, sizeof(rsa_selftest_raw_e));
  uint8_t out[sizeof(rsa_selftest_raw_in)];
  if (st == CRYPTO_OK && key.bits != 1024) st = CRYPTO_ERR_SELF_TEST;
  if (st == CRYPTO_OK) st = rsa_private_op(out, rsa_selftest_raw_in, &key);
  if (st == CRYPTO_OK && ct_memdiff(out, rsa_selftest_raw_out, sizeof(out)) != 0)
    st = CRYPTO_ERR_SELF_TEST;
  if (st == CRYPTO_OK) {
    rsa_public_key_t pub;
    rsa_public_from_private(&pub, &key);
    st = rsa_public_op(out, out, &pub);
    if (st == CRYPTO_OK && ct_memdiff(out, rsa_selftest_raw_in, sizeof(out)) != 0)
      st = CRYPTO_ERR_SELF_TEST;
  }
  secure_zero(&key, sizeof(key));
  secure_zero(out, sizeof(out));
  return st;
}
