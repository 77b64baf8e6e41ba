// The national algorithms on the module's own code (see national.h). The
// module's functions take caller-owned contexts and limb arrays; every one
// of them is wiped here before it goes out of scope.
#include "national.h"

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstring>

#include "crypto/pk/dstu4145.h"
#include "crypto/pk/ec_curves.h"
#include "crypto/sym/gost34311.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/gost89.h"
#include "crypto/sym/kalyna.h"

namespace tolvex::emu {

namespace {

// The random source of the module's interface, fed by OpenSSL: (n_bits + 7)
// / 8 bytes, the bits above n_bits in the last byte cleared. The module is
// built without exceptions, so a failure goes back as a status rather than
// unwinding through its frames.
crypto_status_t openssl_random(void *, uint8_t *out, uint64_t n_bits) {
  const size_t n = static_cast<size_t>((n_bits + 7) / 8);
  try {
    random_bytes(out, n);
  } catch (...) {
    return CRYPTO_ERR_ENTROPY;
  }
  if (n_bits % 8 != 0) out[n - 1] &= static_cast<uint8_t>((1u << (n_bits % 8)) - 1);
  return CRYPTO_OK;
}

// A GOST key context that wipes itself.
struct GostKey {
  gost89_ctx_t ctx{};
  bool ok = false;
  explicit GostKey(const Bytes &key) {
    ok = key.size() == GOST89_KEY_SIZE && gost89_set_key(&ctx, key.data(), nullptr) == CRYPTO_OK;
  }
  ~GostKey() { wipe(&ctx, sizeof ctx); }
};

// The curve row of a DSTU 4145 code the device knows, else null.
const ec_curve_t *dstu_curve(uint16_t code) {
  if (code < kCurveDstu233 || code > kCurveDstu431) return nullptr;
  return ec_curve_by_code(code);
}

// Limb arrays hold the same little-endian byte image on 32- and 64-bit
// limbs, so a scalar moves between bytes and limbs by copying.
struct Scalar {
  bn_limb_t limbs[EC_MAX_LIMBS] = {};
  ~Scalar() { wipe(limbs, sizeof limbs); }
  void load(const Bytes &le) { std::memcpy(limbs, le.data(), le.size()); }
  Bytes bytes(size_t len) const {
    const auto *p = reinterpret_cast<const uint8_t *>(limbs);
    return Bytes(p, p + len);
  }
};

// OpenSSL's view of a DSTU 4145 row: the group on the row's explicit
// parameters, with the cofactor the curve's coefficient a fixes (2 for
// a = 1, 4 for a = 0 on the standard's curves).
struct Gf2mGroup {
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *poly = BN_new(), *a = BN_new(), *b = BN_new();
  EC_GROUP *group = nullptr;
  int poly_bits[5] = {};
  explicit Gf2mGroup(const ec_curve_t *c) {
    const size_t nf = static_cast<size_t>(ec_field_bytes(c));
    const gf2m_field_t *f = c->field.f2m;
    int k = 0;
    poly_bits[k++] = static_cast<int>(f->m);
    for (bn_limb_t t : {f->k1, f->k2, f->k3})
      if (t != 0) poly_bits[k++] = static_cast<int>(t);
    poly_bits[k++] = 0;
    poly_bits[k] = -1;
    BIGNUM *gx = BN_lebin2bn(reinterpret_cast<const uint8_t *>(c->Gx), static_cast<int>(nf), nullptr);
    BIGNUM *gy = BN_lebin2bn(reinterpret_cast<const uint8_t *>(c->Gy), static_cast<int>(nf), nullptr);
    BIGNUM *n = BN_lebin2bn(reinterpret_cast<const uint8_t *>(c->n), static_cast<int>(nf), nullptr);
    BIGNUM *h = BN_new();
    EC_POINT *g = nullptr;
    bool ok = ctx && poly && a && b && gx && gy && n && h && BN_GF2m_arr2poly(poly_bits, poly) == 1 &&
              BN_set_word(a, c->A) == 1 && BN_set_word(h, c->A ? 2 : 4) == 1 &&
              BN_lebin2bn(reinterpret_cast<const uint8_t *>(c->b), static_cast<int>(nf), b) != nullptr;
    if (ok) group = EC_GROUP_new_curve_GF2m(poly, a, b, ctx);
    if (group) g = EC_POINT_new(group);
    ok = ok && group && g && EC_POINT_set_affine_coordinates(group, g, gx, gy, ctx) == 1 &&
         EC_GROUP_set_generator(group, g, n, h) == 1;
    if (!ok) {
      EC_GROUP_free(group);
      group = nullptr;
    }
    EC_POINT_free(g);
    BN_free(gx);
    BN_free(gy);
    BN_free(n);
    BN_free(h);
  }
  ~Gf2mGroup() {
    EC_GROUP_free(group);
    BN_free(poly);
    BN_free(a);
    BN_free(b);
    BN_CTX_free(ctx);
  }
  // tr(v) = v + v^2 + ... + v^(2^(m-1)), 0 or 1.
  int trace(const BIGNUM *v) const {
    BIGNUM *t = BN_dup(v), *acc = BN_dup(v);
    for (int i = 1; t && acc && i < poly_bits[0]; i++) {
      BN_GF2m_mod_sqr_arr(t, t, poly_bits, ctx);
      BN_GF2m_add(acc, acc, t);
    }
    const int r = acc ? BN_is_one(acc) : -1;
    BN_free(t);
    BN_free(acc);
    return r;
  }
  // The standard's point decompression: the low bit of the compressed x is
  // tr(y / x); the true low bit is the one that makes tr(x) = tr(a).
  bool decompress(const Bytes &le, EC_POINT *p) const {
    BIGNUM *x = BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr);
    BIGNUM *w = BN_new(), *z = BN_new(), *y = BN_new();
    bool ok = x && w && z && y;
    if (ok && BN_is_zero(x)) {
      // (0, sqrt(b)).
      ok = BN_GF2m_mod_sqrt_arr(y, b, poly_bits, ctx) == 1 &&
           EC_POINT_set_affine_coordinates(group, p, x, y, ctx) == 1;
    } else if (ok) {
      const int k = BN_is_bit_set(x, 0);
      if (trace(x) != static_cast<int>(BN_get_word(a))) {
        ok = k ? BN_clear_bit(x, 0) == 1 : BN_set_bit(x, 0) == 1;
      }
      // z^2 + z = x + a + b / x^2, then y = z x with tr(z) = k.
      ok = ok && BN_GF2m_mod_sqr_arr(w, x, poly_bits, ctx) == 1 &&
           BN_GF2m_mod_div_arr(w, b, w, poly_bits, ctx) == 1 && BN_GF2m_add(w, w, x) == 1 &&
           BN_GF2m_add(w, w, a) == 1 && BN_GF2m_mod_solve_quad_arr(z, w, poly_bits, ctx) == 1;
      if (ok && trace(z) != k) ok = BN_GF2m_add(z, z, BN_value_one()) == 1;
      ok = ok && BN_GF2m_mod_mul_arr(y, z, x, poly_bits, ctx) == 1 &&
           EC_POINT_set_affine_coordinates(group, p, x, y, ctx) == 1;
    }
    BN_free(x);
    BN_free(w);
    BN_free(z);
    BN_free(y);
    return ok && EC_POINT_is_on_curve(group, p, ctx) == 1;
  }
};

}  // namespace

bool gost_ecb(const Bytes &key, bool encrypt, const uint8_t *in, size_t len, uint8_t *out) {
  GostKey k(key);
  if (!k.ok || len % GOST89_BLOCK_SIZE != 0) return false;
  for (size_t off = 0; off < len; off += GOST89_BLOCK_SIZE) {
    const crypto_status_t s = encrypt ? gost89_encrypt_block(&k.ctx, in + off, out + off)
                                      : gost89_decrypt_block(&k.ctx, in + off, out + off);
    if (s != CRYPTO_OK) return false;
  }
  return true;
}

bool kalyna_ecb(const Bytes &key, size_t block_bytes, bool encrypt, const uint8_t *in, size_t len,
                uint8_t *out) {
  kalyna_ctx_t ctx;
  if (block_bytes == 0 || len % block_bytes != 0 ||
      kalyna_set_key(&ctx, block_bytes, key.data(), key.size(), nullptr, nullptr, nullptr,
                     nullptr) != CRYPTO_OK) {
    return false;
  }
  bool ok = true;
  for (size_t off = 0; ok && off < len; off += block_bytes) {
    ok = (encrypt ? kalyna_encrypt_block(&ctx, in + off, out + off)
                  : kalyna_decrypt_block(&ctx, in + off, out + off)) == CRYPTO_OK;
  }
  secure_zero(&ctx, sizeof ctx);
  return ok;
}

bool gost_mac_step(const Bytes &key, uint64_t *chain, const uint8_t block[8], uint32_t *mac) {
  GostKey k(key);
  if (!k.ok) return false;
  // The chaining value lives with the device, not with the key: it is
  // lent to the key context for the one step.
  k.ctx.mac_state = *chain;
  if (gost89_mac_step(&k.ctx, block, mac) != CRYPTO_OK) return false;
  *chain = k.ctx.mac_state;
  return true;
}

Bytes gost34311_hash(const uint8_t *data, size_t len) {
  Bytes out(GOST34311_DIGEST_SIZE);
  gost34311_digest(data, len, out.data());
  return out;
}

size_t dstu_order_len(uint16_t curve_code) {
  const ec_curve_t *c = dstu_curve(curve_code);
  return c ? static_cast<size_t>(ec_order_bytes(c)) : 0;
}

DstuKey::DstuKey(uint16_t curve_code, Bytes d, Bytes pub)
    : curve_(curve_code), d_(std::move(d)), public_(std::move(pub)) {}

DstuKey::~DstuKey() { wipe(d_.data(), d_.size()); }

size_t DstuKey::order_len() const { return dstu_order_len(curve_); }

std::shared_ptr<const DstuKey> DstuKey::generate(uint16_t curve_code) {
  const ec_curve_t *c = dstu_curve(curve_code);
  if (!c) return nullptr;
  Scalar d;
  uint8_t pub[EC_MAX_BYTES + 8];
  uint64_t pub_len = 0;
  if (dstu4145_keygen(d.limbs, pub, &pub_len, c, openssl_random, nullptr) != CRYPTO_OK) return nullptr;
  return std::shared_ptr<const DstuKey>(
      new DstuKey(curve_code, d.bytes(static_cast<size_t>(ec_order_bytes(c))), Bytes(pub, pub + pub_len)));
}

std::shared_ptr<const DstuKey> DstuKey::import(uint16_t curve_code, const Bytes &scalar_le) {
  const ec_curve_t *c = dstu_curve(curve_code);
  if (!c || scalar_le.size() != ec_order_bytes(c)) return nullptr;
  Scalar d;
  d.load(scalar_le);
  uint8_t pub[EC_MAX_BYTES + 8];
  uint64_t pub_len = 0;
  // The module refuses d = 0 and d >= n here (and bits above the order).
  if (dstu4145_public_key(pub, &pub_len, d.limbs, c) != CRYPTO_OK) return nullptr;
  return std::shared_ptr<const DstuKey>(new DstuKey(curve_code, scalar_le, Bytes(pub, pub + pub_len)));
}

bool DstuKey::sign(const Bytes &hash, Bytes *sig, const Bytes *nonce) const {
  const ec_curve_t *c = dstu_curve(curve_);
  if (!c || hash.empty()) return false;
  if (nonce && nonce->size() != ec_order_bytes(c)) return false;
  Scalar d;
  d.load(d_);
  uint8_t out[2 * EC_MAX_BYTES + 8];
  uint64_t out_len = 0;
  crypto_status_t st;
  if (nonce) {
    Scalar e;
    e.load(*nonce);
    st = dstu4145_sign_with_nonce(out, &out_len, d.limbs, e.limbs, hash.data(), hash.size(), c);
  } else {
    st = dstu4145_sign(out, &out_len, d.limbs, hash.data(), hash.size(), c, openssl_random, nullptr);
  }
  if (st != CRYPTO_OK) return false;
  sig->assign(out, out + out_len);
  return true;
}

size_t DstuKey::field_len() const {
  const ec_curve_t *c = dstu_curve(curve_);
  return c ? static_cast<size_t>(ec_field_bytes(c)) : 0;
}

bool DstuKey::agree(const Bytes &peer, bool cofactor, Bytes *secret) const {
  const ec_curve_t *c = dstu_curve(curve_);
  if (!c || peer.size() != ec_field_bytes(c)) return false;
  Gf2mGroup g(c);
  if (!g.group) return false;
  EC_POINT *q = EC_POINT_new(g.group), *r = EC_POINT_new(g.group);
  BIGNUM *d = BN_lebin2bn(d_.data(), static_cast<int>(d_.size()), BN_secure_new());
  BIGNUM *x = BN_new();
  bool ok = q && r && d && x && g.decompress(peer, q);
  if (ok && cofactor) ok = BN_mul(d, d, EC_GROUP_get0_cofactor(g.group), g.ctx) == 1;
  ok = ok && EC_POINT_mul(g.group, r, nullptr, q, d, g.ctx) == 1 && EC_POINT_is_at_infinity(g.group, r) == 0 &&
       EC_POINT_get_affine_coordinates(g.group, r, x, nullptr, g.ctx) == 1;
  if (ok) {
    secret->assign(field_len(), 0);
    ok = BN_bn2lebinpad(x, secret->data(), static_cast<int>(secret->size())) == static_cast<int>(secret->size());
  }
  EC_POINT_free(q);
  EC_POINT_clear_free(r);
  BN_clear_free(d);
  BN_clear_free(x);
  return ok;
}

}  // namespace tolvex::emu
