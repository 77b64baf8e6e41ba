// As in crypto.cpp, the EC_KEY and RSA interfaces are the direct way to
// raw scalars, points, (r, s) pairs and the unpadded RSA operation; their
// deprecation warnings are silenced here.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "keys.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

namespace tolvex::emu {

namespace {

int curve_nid(uint16_t code) {
  switch (code) {
    case kCurveP256: return NID_X9_62_prime256v1;
    case kCurveP384: return NID_secp384r1;
    case kCurveP521: return NID_secp521r1;
    default: return 0;
  }
}

struct BnCtx {
  BN_CTX *ctx = BN_CTX_new();
  ~BnCtx() { BN_CTX_free(ctx); }
};

BIGNUM *bn_from_le(const uint8_t *p, size_t n) { return BN_lebin2bn(p, static_cast<int>(n), nullptr); }

bool put_be(const BIGNUM *bn, size_t len, uint8_t *out) {
  return BN_bn2binpad(bn, out, static_cast<int>(len)) == static_cast<int>(len);
}

void der_len(Bytes &out, size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  }
}

// A non-negative INTEGER: big-endian magnitude, a zero byte in front when
// the top bit is set.
void der_integer(Bytes &out, const BIGNUM *bn) {
  Bytes mag(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, mag.data());
  if (mag.empty() || (mag[0] & 0x80)) mag.insert(mag.begin(), 0);
  out.push_back(0x02);
  der_len(out, mag.size());
  out.insert(out.end(), mag.begin(), mag.end());
}

}  // namespace

size_t curve_order_len(uint16_t code) {
  switch (code) {
    case kCurveP256: return 32;
    case kCurveP384: return 48;
    case kCurveP521: return 66;
    default: return 0;
  }
}

struct AsymKey::Impl {
  EC_KEY *ec = nullptr;
  RSA *rsa = nullptr;
  uint16_t curve = 0;
  ~Impl() {
    EC_KEY_free(ec);
    RSA_free(rsa);
  }
};

AsymKey::AsymKey() : impl_(std::make_unique<Impl>()) {}
AsymKey::~AsymKey() = default;

std::shared_ptr<const AsymKey> AsymKey::generate_ec(uint16_t curve_code) {
  const int nid = curve_nid(curve_code);
  if (nid == 0) return nullptr;
  std::shared_ptr<AsymKey> k(new AsymKey());
  k->impl_->curve = curve_code;
  k->impl_->ec = EC_KEY_new_by_curve_name(nid);
  if (!k->impl_->ec || EC_KEY_generate_key(k->impl_->ec) != 1) return nullptr;
  return k;
}

std::shared_ptr<const AsymKey> AsymKey::generate_rsa(unsigned bits) {
  std::shared_ptr<AsymKey> k(new AsymKey());
  k->impl_->rsa = RSA_new();
  BIGNUM *e = BN_new();
  const bool ok = k->impl_->rsa && e && BN_set_word(e, RSA_F4) == 1 &&
                  RSA_generate_key_ex(k->impl_->rsa, static_cast<int>(bits), e, nullptr) == 1;
  BN_free(e);
  return ok ? k : nullptr;
}

std::shared_ptr<const AsymKey> AsymKey::import_ec(uint16_t curve_code, const Bytes &scalar_le) {
  const int nid = curve_nid(curve_code);
  if (nid == 0 || scalar_le.size() != curve_order_len(curve_code)) return nullptr;
  std::shared_ptr<AsymKey> k(new AsymKey());
  k->impl_->curve = curve_code;
  k->impl_->ec = EC_KEY_new_by_curve_name(nid);
  if (!k->impl_->ec) return nullptr;
  const EC_GROUP *g = EC_KEY_get0_group(k->impl_->ec);
  BIGNUM *d = bn_from_le(scalar_le.data(), scalar_le.size());
  EC_POINT *q = EC_POINT_new(g);
  BnCtx c;
  bool ok = d && q && c.ctx && !BN_is_zero(d) && BN_cmp(d, EC_GROUP_get0_order(g)) < 0 &&
            EC_POINT_mul(g, q, d, nullptr, nullptr, c.ctx) == 1 &&
            EC_KEY_set_private_key(k->impl_->ec, d) == 1 && EC_KEY_set_public_key(k->impl_->ec, q) == 1;
  BN_clear_free(d);
  EC_POINT_free(q);
  return ok ? k : nullptr;
}

namespace {

// The device checks an imported RSA key before it keeps it: 2^e^d = 2.
bool rsa_consistent(RSA *rsa) {
  const int k = RSA_size(rsa);
  Bytes m(static_cast<size_t>(k), 0), s(m.size()), back(m.size());
  m.back() = 2;
  if (RSA_private_encrypt(k, m.data(), s.data(), rsa, RSA_NO_PADDING) != k) return false;
  if (RSA_public_decrypt(k, s.data(), back.data(), rsa, RSA_NO_PADDING) != k) return false;
  return back == m;
}

bool rsa_bits_ok(const BIGNUM *n, uint32_t bits) {
  return BN_num_bits(n) == static_cast<int>(bits) && bits >= 512 && bits <= 4096;
}

uint32_t image_u32(const Bytes &b, size_t off) {
  return static_cast<uint32_t>(b[off]) | static_cast<uint32_t>(b[off + 1]) << 8 |
         static_cast<uint32_t>(b[off + 2]) << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}

}  // namespace

std::shared_ptr<const AsymKey> AsymKey::import_rsa_plain(const Bytes &image) {
  if (image.size() != 1540) return nullptr;
  BIGNUM *d = bn_from_le(image.data(), 512);
  BIGNUM *n = bn_from_le(image.data() + 512, 512);
  BIGNUM *e = bn_from_le(image.data() + 1024, 512);
  std::shared_ptr<AsymKey> k(new AsymKey());
  k->impl_->rsa = RSA_new();
  if (!d || !n || !e || !k->impl_->rsa || BN_is_zero(e) || BN_is_zero(d) ||
      !rsa_bits_ok(n, image_u32(image, 1536)) || RSA_set0_key(k->impl_->rsa, n, e, d) != 1) {
    BN_free(n);
    BN_free(e);
    BN_clear_free(d);
    return nullptr;
  }
  return rsa_consistent(k->impl_->rsa) ? k : nullptr;
}

std::shared_ptr<const AsymKey> AsymKey::import_rsa_crt(const Bytes &image) {
  if (image.size() != 1796) return nullptr;
  BIGNUM *p = bn_from_le(image.data(), 256);
  BIGNUM *q = bn_from_le(image.data() + 256, 256);
  BIGNUM *dp = bn_from_le(image.data() + 512, 256);
  BIGNUM *dq = bn_from_le(image.data() + 768, 256);
  BIGNUM *qinv = bn_from_le(image.data() + 1024, 256);
  BIGNUM *e = bn_from_le(image.data() + 1280, 512);
  BIGNUM *n = BN_new();
  BIGNUM *d = BN_new();
  BIGNUM *p1 = BN_new();
  BIGNUM *q1 = BN_new();
  BIGNUM *phi = BN_new();
  BnCtx c;
  std::shared_ptr<AsymKey> k(new AsymKey());
  k->impl_->rsa = RSA_new();
  bool ok = p && q && dp && dq && qinv && e && n && d && p1 && q1 && phi && c.ctx && k->impl_->rsa &&
            !BN_is_zero(p) && !BN_is_zero(q) && !BN_is_zero(e) && BN_mul(n, p, q, c.ctx) == 1 &&
            rsa_bits_ok(n, image_u32(image, 1792)) && BN_sub(p1, p, BN_value_one()) == 1 &&
            BN_sub(q1, q, BN_value_one()) == 1 && BN_mul(phi, p1, q1, c.ctx) == 1 &&
            BN_mod_inverse(d, e, phi, c.ctx) != nullptr;
  // The CRT values must belong to the primes: the library's own fault check
  // would quietly fall back to d and hide a wrong coefficient.
  if (ok) {
    BIGNUM *t = BN_new();
    ok = t && BN_mod_mul(t, q, qinv, p, c.ctx) == 1 && BN_is_one(t) &&
         BN_mod_mul(t, dp, e, p1, c.ctx) == 1 && BN_is_one(t) &&
         BN_mod_mul(t, dq, e, q1, c.ctx) == 1 && BN_is_one(t);
    BN_clear_free(t);
  }
  if (ok) {
    ok = RSA_set0_key(k->impl_->rsa, n, e, d) == 1;
    if (ok) n = e = d = nullptr;
  }
  if (ok) {
    ok = RSA_set0_factors(k->impl_->rsa, p, q) == 1;
    if (ok) p = q = nullptr;
  }
  if (ok) {
    ok = RSA_set0_crt_params(k->impl_->rsa, dp, dq, qinv) == 1;
    if (ok) dp = dq = qinv = nullptr;
  }
  BN_clear_free(p);
  BN_clear_free(q);
  BN_clear_free(dp);
  BN_clear_free(dq);
  BN_clear_free(qinv);
  BN_free(e);
  BN_free(n);
  BN_clear_free(d);
  BN_clear_free(p1);
  BN_clear_free(q1);
  BN_clear_free(phi);
  return ok && rsa_consistent(k->impl_->rsa) ? k : nullptr;
}

bool AsymKey::is_rsa() const { return impl_->rsa != nullptr; }

size_t AsymKey::length() const {
  if (impl_->rsa) return static_cast<size_t>(RSA_size(impl_->rsa));
  return curve_order_len(impl_->curve);
}

unsigned AsymKey::rsa_bits() const { return impl_->rsa ? static_cast<unsigned>(RSA_bits(impl_->rsa)) : 0; }

Bytes AsymKey::public_data() const {
  Bytes out;
  if (impl_->rsa) {
    const BIGNUM *n = nullptr, *e = nullptr;
    RSA_get0_key(impl_->rsa, &n, &e, nullptr);
    Bytes body;
    der_integer(body, n);
    der_integer(body, e);
    out.push_back(0x30);
    der_len(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
  const size_t len = curve_order_len(impl_->curve);
  const EC_GROUP *g = EC_KEY_get0_group(impl_->ec);
  BIGNUM *x = BN_new(), *y = BN_new();
  out.resize(2 * len);
  const bool ok = x && y && EC_POINT_get_affine_coordinates(g, EC_KEY_get0_public_key(impl_->ec), x, y, nullptr) == 1 &&
                  put_be(x, len, out.data()) && put_be(y, len, out.data() + len);
  BN_free(x);
  BN_free(y);
  if (!ok) out.clear();
  return out;
}

bool AsymKey::ecdsa_sign(const Bytes &digest, Bytes *sig) const {
  if (!impl_->ec) return false;
  ECDSA_SIG *s = ECDSA_do_sign(digest.data(), static_cast<int>(digest.size()), impl_->ec);
  if (!s) return false;
  const size_t len = curve_order_len(impl_->curve);
  sig->assign(2 * len, 0);
  const bool ok = put_be(ECDSA_SIG_get0_r(s), len, sig->data()) && put_be(ECDSA_SIG_get0_s(s), len, sig->data() + len);
  ECDSA_SIG_free(s);
  return ok;
}

bool AsymKey::rsa_private(const Bytes &in, Bytes *out) const {
  if (!impl_->rsa || in.size() != length()) return false;
  out->assign(in.size(), 0);
  return RSA_private_decrypt(static_cast<int>(in.size()), in.data(), out->data(), impl_->rsa, RSA_NO_PADDING) ==
         static_cast<int>(in.size());
}

bool AsymKey::ecdh(const Bytes &peer, bool cofactor, Bytes *secret) const {
  if (!impl_->ec) return false;
  const size_t len = curve_order_len(impl_->curve);
  size_t off = 0;
  if (peer.size() == 2 * len + 1 && peer[0] == 0x04) off = 1;
  else if (peer.size() != 2 * len) return false;
  const EC_GROUP *g = EC_KEY_get0_group(impl_->ec);
  BnCtx c;
  BIGNUM *x = BN_bin2bn(peer.data() + off, static_cast<int>(len), nullptr);
  BIGNUM *y = BN_bin2bn(peer.data() + off + len, static_cast<int>(len), nullptr);
  BIGNUM *scalar = BN_dup(EC_KEY_get0_private_key(impl_->ec));
  BIGNUM *sx = BN_new();
  EC_POINT *q = EC_POINT_new(g);
  EC_POINT *r = EC_POINT_new(g);
  bool ok = c.ctx && x && y && scalar && sx && q && r &&
            EC_POINT_set_affine_coordinates(g, q, x, y, c.ctx) == 1 && EC_POINT_is_on_curve(g, q, c.ctx) == 1;
  if (ok && cofactor) ok = BN_mul(scalar, scalar, EC_GROUP_get0_cofactor(g), c.ctx) == 1;
  ok = ok && EC_POINT_mul(g, r, nullptr, q, scalar, c.ctx) == 1 && EC_POINT_is_at_infinity(g, r) == 0 &&
       EC_POINT_get_affine_coordinates(g, r, sx, nullptr, c.ctx) == 1;
  if (ok) {
    secret->assign(len, 0);
    ok = put_be(sx, len, secret->data());
  }
  BN_free(x);
  BN_free(y);
  BN_clear_free(scalar);
  BN_clear_free(sx);
  EC_POINT_free(q);
  EC_POINT_clear_free(r);
  return ok;
}

Bytes sha1(const uint8_t *data, size_t len) {
  Bytes out(20);
  unsigned int n = 0;
  if (EVP_Digest(data, len, out.data(), &n, EVP_sha1(), nullptr) != 1 || n != 20) out.clear();
  return out;
}

bool aes_ecb(const Bytes &key, bool encrypt, const uint8_t *in, size_t len, uint8_t *out) {
  const EVP_CIPHER *c = key.size() == 16 ? EVP_aes_128_ecb()
                        : key.size() == 24 ? EVP_aes_192_ecb()
                        : key.size() == 32 ? EVP_aes_256_ecb()
                                           : nullptr;
  if (!c || len % 16 != 0) return false;
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  const bool ok = ctx && EVP_CipherInit_ex(ctx, c, nullptr, key.data(), nullptr, encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(len)) == 1 && n == static_cast<int>(len);
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace tolvex::emu
