// OpenSSL 3 still ships the EC_KEY interface; it is the shortest honest way to
// get raw P-256 scalars, points and (r, s) pairs, so its deprecation warnings
// are silenced here and only here.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "crypto.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

namespace tolvex::emu {

void wipe(void *p, size_t n) {
  volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
  while (n--) *v++ = 0;
}

void random_bytes(uint8_t *out, size_t n) {
  if (n == 0) return;
  if (RAND_bytes(out, static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes failed");
}

Block16 aes128_encrypt(const Key16 &key, const uint8_t in[16]) {
  Block16 out{};
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_EncryptUpdate(ctx, out.data(), &len, in, 16) == 1 && len == 16;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("AES-128 failed");
  return out;
}

Mac6 cbc_mac6(const Key16 &key, const uint8_t *data, size_t len) {
  Block16 chain{};
  size_t pos = 0;
  for (size_t i = 0; i < len; ++i) {
    chain[pos++] ^= data[i];
    if (pos == 16) {
      chain = aes128_encrypt(key, chain.data());
      pos = 0;
    }
  }
  if (pos != 0) chain = aes128_encrypt(key, chain.data());
  Mac6 mac{};
  std::memcpy(mac.data(), chain.data(), 6);
  return mac;
}

namespace {
template <size_t N>
std::array<uint8_t, N> digest(const EVP_MD *md, const uint8_t *data, size_t len) {
  std::array<uint8_t, N> out{};
  unsigned int olen = 0;
  if (EVP_Digest(data, len, out.data(), &olen, md, nullptr) != 1 || olen != N)
    throw std::runtime_error("digest failed");
  return out;
}
}  // namespace

Digest32 sha256(const uint8_t *data, size_t len) { return digest<32>(EVP_sha256(), data, len); }
Digest64 sha512(const uint8_t *data, size_t len) { return digest<64>(EVP_sha512(), data, len); }

CtrStream::CtrStream(const Key16 &key, const Block16 &counter) : key_(key), counter_(counter) {}
CtrStream::~CtrStream() { wipe(this, sizeof *this); }
CtrStream::CtrStream(CtrStream &&o) noexcept { *this = std::move(o); }
CtrStream &CtrStream::operator=(CtrStream &&o) noexcept {
  key_ = o.key_;
  counter_ = o.counter_;
  stream_ = o.stream_;
  offset_ = o.offset_;
  used_ = o.used_;
  wipe(&o.key_, sizeof o.key_);
  wipe(&o.stream_, sizeof o.stream_);
  return *this;
}

void CtrStream::crypt(uint8_t *data, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (offset_ == 16) {
      stream_ = aes128_encrypt(key_, counter_.data());
      for (int j = 15; j >= 0; --j)
        if (++counter_[j] != 0) break;
      offset_ = 0;
    }
    data[i] ^= stream_[offset_++];
    ++used_;
  }
}

struct P256Key::Impl {
  EC_KEY *key = nullptr;
  ~Impl() { EC_KEY_free(key); }
};

namespace {
EC_KEY *new_p256() {
  EC_KEY *k = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  if (!k) throw std::runtime_error("EC_KEY_new failed");
  return k;
}

void bn_to_32(const BIGNUM *bn, uint8_t out[32]) {
  if (BN_bn2binpad(bn, out, 32) != 32) throw std::runtime_error("number too long");
}

EC_POINT *point_from_64(const EC_GROUP *g, const Point64 &p) {
  BIGNUM *x = BN_bin2bn(p.data(), 32, nullptr);
  BIGNUM *y = BN_bin2bn(p.data() + 32, 32, nullptr);
  EC_POINT *pt = EC_POINT_new(g);
  bool ok = x && y && pt && EC_POINT_set_affine_coordinates(g, pt, x, y, nullptr) == 1 &&
            EC_POINT_is_on_curve(g, pt, nullptr) == 1;
  BN_free(x);
  BN_free(y);
  if (!ok) {
    EC_POINT_free(pt);
    throw std::runtime_error("not a P-256 point");
  }
  return pt;
}
}  // namespace

P256Key::P256Key(P256Key &&) noexcept = default;
P256Key &P256Key::operator=(P256Key &&) noexcept = default;
P256Key::~P256Key() = default;

P256Key P256Key::generate() {
  P256Key k;
  k.impl_ = std::make_unique<Impl>();
  k.impl_->key = new_p256();
  if (EC_KEY_generate_key(k.impl_->key) != 1) throw std::runtime_error("P-256 keygen failed");
  return k;
}

P256Key P256Key::from_private(const uint8_t scalar[32]) {
  P256Key k;
  k.impl_ = std::make_unique<Impl>();
  k.impl_->key = new_p256();
  const EC_GROUP *g = EC_KEY_get0_group(k.impl_->key);
  BIGNUM *d = BN_bin2bn(scalar, 32, nullptr);
  EC_POINT *q = EC_POINT_new(g);
  bool ok = d && q && EC_POINT_mul(g, q, d, nullptr, nullptr, nullptr) == 1 &&
            EC_KEY_set_private_key(k.impl_->key, d) == 1 &&
            EC_KEY_set_public_key(k.impl_->key, q) == 1;
  BN_clear_free(d);
  EC_POINT_free(q);
  if (!ok) throw std::runtime_error("bad P-256 private key");
  return k;
}

P256Key P256Key::from_public(const Point64 &pub) {
  P256Key k;
  k.impl_ = std::make_unique<Impl>();
  k.impl_->key = new_p256();
  EC_POINT *q = point_from_64(EC_KEY_get0_group(k.impl_->key), pub);
  bool ok = EC_KEY_set_public_key(k.impl_->key, q) == 1;
  EC_POINT_free(q);
  if (!ok) throw std::runtime_error("bad P-256 public key");
  return k;
}

Point64 P256Key::public_point() const {
  const EC_GROUP *g = EC_KEY_get0_group(impl_->key);
  BIGNUM *x = BN_new();
  BIGNUM *y = BN_new();
  Point64 out{};
  bool ok = x && y &&
            EC_POINT_get_affine_coordinates(g, EC_KEY_get0_public_key(impl_->key), x, y, nullptr) == 1;
  if (ok) {
    bn_to_32(x, out.data());
    bn_to_32(y, out.data() + 32);
  }
  BN_free(x);
  BN_free(y);
  if (!ok) throw std::runtime_error("no public point");
  return out;
}

Sig64 P256Key::sign_digest(const Digest32 &digest) const {
  ECDSA_SIG *sig = ECDSA_do_sign(digest.data(), 32, impl_->key);
  if (!sig) throw std::runtime_error("ECDSA sign failed");
  Sig64 out{};
  bn_to_32(ECDSA_SIG_get0_r(sig), out.data());
  bn_to_32(ECDSA_SIG_get0_s(sig), out.data() + 32);
  ECDSA_SIG_free(sig);
  return out;
}

bool P256Key::verify_digest(const Digest32 &digest, const Sig64 &sig) const {
  ECDSA_SIG *s = ECDSA_SIG_new();
  BIGNUM *r = BN_bin2bn(sig.data(), 32, nullptr);
  BIGNUM *ss = BN_bin2bn(sig.data() + 32, 32, nullptr);
  if (!s || !r || !ss || ECDSA_SIG_set0(s, r, ss) != 1) {
    BN_free(r);
    BN_free(ss);
    ECDSA_SIG_free(s);
    return false;
  }
  int rc = ECDSA_do_verify(digest.data(), 32, s, impl_->key);
  ECDSA_SIG_free(s);
  return rc == 1;
}

Digest32 P256Key::ecdh(const Point64 &peer) const {
  EC_POINT *q = point_from_64(EC_KEY_get0_group(impl_->key), peer);
  Digest32 out{};
  int n = ECDH_compute_key(out.data(), out.size(), q, impl_->key, nullptr);
  EC_POINT_free(q);
  if (n != 32) throw std::runtime_error("ECDH failed");
  return out;
}

Digest64 pin_digest(std::string_view pin) {
  Digest64 d = sha512(reinterpret_cast<const uint8_t *>(pin.data()), pin.size());
  for (int i = 1; i < kPinHashRounds; ++i) d = sha512(d.data(), d.size());
  return d;
}

PinKeys pin_keys(std::string_view pin) {
  Digest64 d = pin_digest(pin);
  PinKeys k;
  std::memcpy(k.a.data(), d.data(), 16);
  std::memcpy(k.b.data(), d.data() + 32, 16);
  wipe(d.data(), d.size());
  return k;
}

std::array<uint8_t, 32> pin_verifier(std::string_view pin) {
  PinKeys k = pin_keys(pin);
  std::array<uint8_t, 32> v{};
  std::memcpy(v.data(), k.a.data(), 16);
  std::memcpy(v.data() + 16, k.b.data(), 16);
  return v;
}

Block16 encrypted_pin_key(const Key16 &a, const Key16 &b) { return aes128_encrypt(b, a.data()); }

}  // namespace tolvex::emu
