// Test-side checks of what a device computed with its keys, on OpenSSL's
// high-level interfaces (EVP, BN), apart from the emulator's own key code:
// signature verification against the public data a device gives out,
// reference key agreement, reference raw RSA, and keys made by the test
// for import.
#ifndef TOLVEX_TESTS_EMULATOR_OSSL_CHECKS_H
#define TOLVEX_TESTS_EMULATOR_OSSL_CHECKS_H

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tolvex::test::ossl {

using Bytes = std::vector<uint8_t>;

struct PkeyFree {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Group names and byte lengths of the curve codes 4, 8, 16.
inline const char *curve_name(uint16_t code) {
  return code == 4 ? "P-256" : code == 8 ? "P-384" : code == 16 ? "P-521" : "";
}
inline size_t curve_len(uint16_t code) { return code == 4 ? 32 : code == 8 ? 48 : code == 16 ? 66 : 0; }

// A public key of the named type from the parameters pushed into b
// (freed here); null when OpenSSL refuses them.
inline Pkey public_from(OSSL_PARAM_BLD *b, const char *type) {
  OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(b);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY *key = nullptr;
  if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 ||
      EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
    key = nullptr;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(b);
  return Pkey(key);
}

// A public EC key from the device's X Y.
inline Pkey ec_public(uint16_t code, const Bytes &xy) {
  Bytes point{0x04};
  point.insert(point.end(), xy.begin(), xy.end());
  OSSL_PARAM_BLD *b = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(b, OSSL_PKEY_PARAM_GROUP_NAME, curve_name(code), 0);
  OSSL_PARAM_BLD_push_octet_string(b, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  return public_from(b, "EC");
}

// ECDSA verification of r then s over a digest with the device's X Y.
inline bool ecdsa_verify(uint16_t code, const Bytes &xy, const Bytes &digest, const Bytes &rs) {
  const size_t n = curve_len(code);
  if (rs.size() != 2 * n) return false;
  Pkey key = ec_public(code, xy);
  if (!key) return false;
  ECDSA_SIG *sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), static_cast<int>(n), nullptr),
                 BN_bin2bn(rs.data() + n, static_cast<int>(n), nullptr));
  unsigned char *der = nullptr;
  const int der_len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
  const bool ok = der_len > 0 && ctx && EVP_PKEY_verify_init(ctx) == 1 &&
                  EVP_PKEY_verify(ctx, der, static_cast<size_t>(der_len), digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  OPENSSL_free(der);
  return ok;
}

// A fresh EC key of the test's own.
inline Pkey ec_generate(uint16_t code) { return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve_name(code))); }

// Its public point as X Y (without the 04).
inline Bytes ec_public_xy(const Pkey &key) {
  Bytes buf(200);
  size_t n = 0;
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, buf.data(), buf.size(), &n) != 1 || n < 1)
    return {};
  return Bytes(buf.begin() + 1, buf.begin() + static_cast<long>(n));
}

// Its private scalar, little-endian over len bytes (the device's import form).
inline Bytes ec_private_le(const Pkey &key, size_t len) {
  BIGNUM *d = nullptr;
  Bytes out(len);
  if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1 ||
      BN_bn2lebinpad(d, out.data(), static_cast<int>(len)) != static_cast<int>(len))
    out.clear();
  BN_clear_free(d);
  return out;
}

// ECDH of the test's key with the device's X Y: the X coordinate.
inline Bytes ecdh(const Pkey &mine, uint16_t code, const Bytes &peer_xy) {
  Pkey peer = ec_public(code, peer_xy);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(mine.get(), nullptr);
  size_t n = 0;
  Bytes out;
  if (peer && ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer.get()) == 1 &&
      EVP_PKEY_derive(ctx, nullptr, &n) == 1) {
    out.resize(n);
    if (EVP_PKEY_derive(ctx, out.data(), &n) != 1) out.clear();
  }
  EVP_PKEY_CTX_free(ctx);
  return out;
}

// Reads the two INTEGERs of a DER RSAPublicKey; false when it is not one.
inline bool rsa_public_der(const Bytes &der, Bytes *n, Bytes *e) {
  size_t pos = 0;
  auto read_len = [&](size_t *len) {
    if (pos >= der.size()) return false;
    uint8_t b = der[pos++];
    if (b < 0x80) {
      *len = b;
      return true;
    }
    const int k = b & 0x7F;
    if (k < 1 || k > 2 || pos + static_cast<size_t>(k) > der.size()) return false;
    *len = 0;
    for (int i = 0; i < k; ++i) *len = (*len << 8) | der[pos++];
    return true;
  };
  auto read_int = [&](Bytes *out) {
    size_t len = 0;
    if (pos >= der.size() || der[pos++] != 0x02 || !read_len(&len) || pos + len > der.size()) return false;
    out->assign(der.begin() + static_cast<long>(pos), der.begin() + static_cast<long>(pos + len));
    pos += len;
    return true;
  };
  size_t seq = 0;
  if (der.empty() || der[pos++] != 0x30 || !read_len(&seq) || pos + seq != der.size()) return false;
  return read_int(n) && read_int(e) && pos == der.size();
}

// RSASSA-PKCS1-v1_5 verification of sig over msg, hashed with the named
// digest ("SHA256"), under the public key of modulus n and exponent e
// (big-endian bytes, as CKA_MODULUS and CKA_PUBLIC_EXPONENT give them).
inline bool rsa_pkcs1_verify(const Bytes &n, const Bytes &e, const char *digest, const Bytes &msg,
                             const Bytes &sig) {
  BIGNUM *bn_n = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
  BIGNUM *bn_e = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
  OSSL_PARAM_BLD *b = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_N, bn_n);
  OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_E, bn_e);
  Pkey key = public_from(b, "RSA");
  BN_free(bn_n);
  BN_free(bn_e);
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  const bool ok = key && md != nullptr &&
                  EVP_DigestVerifyInit_ex(md, nullptr, digest, nullptr, nullptr, key.get(), nullptr) == 1 &&
                  EVP_DigestVerify(md, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

// in^exp mod n on big-endian byte strings, padded to the length of n's bytes.
inline Bytes mod_exp(const Bytes &in, const Bytes &exp, const Bytes &n, size_t out_len) {
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *a = BN_bin2bn(in.data(), static_cast<int>(in.size()), nullptr);
  BIGNUM *p = BN_bin2bn(exp.data(), static_cast<int>(exp.size()), nullptr);
  BIGNUM *m = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
  BIGNUM *r = BN_new();
  Bytes out(out_len);
  if (BN_mod_exp(r, a, p, m, ctx) != 1 || BN_bn2binpad(r, out.data(), static_cast<int>(out_len)) < 0) out.clear();
  BN_free(a);
  BN_clear_free(p);
  BN_free(m);
  BN_free(r);
  BN_CTX_free(ctx);
  return out;
}

// A number parameter of a key as big-endian bytes; empty when it has none.
inline Bytes pkey_bn(const EVP_PKEY *k, const char *name) {
  BIGNUM *bn = nullptr;
  Bytes out;
  if (EVP_PKEY_get_bn_param(k, name, &bn) == 1) {
    out.resize(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
  }
  BN_clear_free(bn);
  return out;
}

// An RSA key of the test's own with its parts as big-endian bytes.
struct RsaParts {
  Bytes n, e, d, p, q, dp, dq, qinv;
  unsigned bits = 0;
};
inline RsaParts rsa_generate(unsigned bits) {
  RsaParts r;
  r.bits = bits;
  EVP_PKEY *k = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
  r.n = pkey_bn(k, OSSL_PKEY_PARAM_RSA_N);
  r.e = pkey_bn(k, OSSL_PKEY_PARAM_RSA_E);
  r.d = pkey_bn(k, OSSL_PKEY_PARAM_RSA_D);
  r.p = pkey_bn(k, OSSL_PKEY_PARAM_RSA_FACTOR1);
  r.q = pkey_bn(k, OSSL_PKEY_PARAM_RSA_FACTOR2);
  r.dp = pkey_bn(k, OSSL_PKEY_PARAM_RSA_EXPONENT1);
  r.dq = pkey_bn(k, OSSL_PKEY_PARAM_RSA_EXPONENT2);
  r.qinv = pkey_bn(k, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  EVP_PKEY_free(k);
  return r;
}

// Big-endian bytes into a little-endian field of `width` bytes at off.
inline void put_le_field(Bytes &image, size_t off, size_t width, const Bytes &be) {
  for (size_t i = 0; i < be.size() && i < width; ++i) image[off + i] = be[be.size() - 1 - i];
}
inline void put_le_u32(Bytes &image, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) image[off + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The host's import images of an RSA key: plain (d, n, e, bits; 1540 bytes)
// and CRT (p, q, dP, dQ, qInv, e, bits; 1796 bytes).
inline Bytes rsa_plain_image(const RsaParts &r) {
  Bytes img(1540, 0);
  put_le_field(img, 0, 512, r.d);
  put_le_field(img, 512, 512, r.n);
  put_le_field(img, 1024, 512, r.e);
  put_le_u32(img, 1536, r.bits);
  return img;
}
inline Bytes rsa_crt_image(const RsaParts &r) {
  Bytes img(1796, 0);
  put_le_field(img, 0, 256, r.p);
  put_le_field(img, 256, 256, r.q);
  put_le_field(img, 512, 256, r.dp);
  put_le_field(img, 768, 256, r.dq);
  put_le_field(img, 1024, 256, r.qinv);
  put_le_field(img, 1280, 512, r.e);
  put_le_u32(img, 1792, r.bits);
  return img;
}

inline Bytes sha1(const Bytes &data) {
  Bytes out(20);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha1(), nullptr);
  return out;
}
inline Bytes sha256(const Bytes &data) {
  Bytes out(32);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

// One AES-ECB encryption of whole blocks under a 16-, 24- or 32-byte key;
// empty on any other key length.
inline Bytes aes_ecb_encrypt(const Bytes &key, const Bytes &blocks) {
  const EVP_CIPHER *c = key.size() == 16   ? EVP_aes_128_ecb()
                        : key.size() == 24 ? EVP_aes_192_ecb()
                        : key.size() == 32 ? EVP_aes_256_ecb()
                                           : nullptr;
  if (c == nullptr) return {};
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX *)> ctx(EVP_CIPHER_CTX_new(),
                                                                   EVP_CIPHER_CTX_free);
  Bytes out(blocks.size() + 16);
  int n = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), c, nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &n, blocks.data(), (int)blocks.size()) != 1) {
    return {};
  }
  out.resize((size_t)n);
  return out;
}

}  // namespace tolvex::test::ossl

#endif
