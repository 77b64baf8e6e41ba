// The national algorithms on the module's own code (see national.h). The
// module's functions take caller-owned contexts and limb arrays; every one
// of them is wiped here before it goes out of scope.
#include "national.h"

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

}  // namespace tolvex::emu
