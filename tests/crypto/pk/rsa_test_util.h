/* Helpers shared by the RSA tests: records built from the hex rows of
 * vectors/rsa_vectors.inc, exactly-sized heap buffers and scripted random
 * sources. */
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "crypto/pk/rsa.h"
#include "crypto/pk/rsa_pad.h"
#include "crypto/sym/hash.h"
#include "pk_test_util.h"
#include "vectors/rsa_vectors.inc"

namespace rsatest {

using Bytes = std::vector<uint8_t>;

inline Bytes Hex(const char *hex) { return *hex ? pktest::HexBytes(hex) : Bytes(); }

inline std::string ToHex(const uint8_t *p, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Bytes &b) { return ToHex(b.data(), b.size()); }

/* Big-endian bytes of exactly len (the value must fit). */
inline Bytes HexPadded(const char *hex, size_t len) {
  Bytes b = Hex(hex);
  while (b.size() > len && b[0] == 0) b.erase(b.begin());
  Bytes out(len - b.size(), 0);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

inline uint32_t BitsOf(const char *n_hex) {
  Bytes b = Hex(n_hex);
  size_t i = 0;
  while (i < b.size() && b[i] == 0) i++;
  if (i == b.size()) return 0;
  uint32_t bits = (uint32_t)(b.size() - i - 1) * 8;
  for (uint8_t top = b[i]; top; top >>= 1) bits++;
  return bits;
}

inline uint64_t KOf(const rsavec::Key &key) { return (BitsOf(key.n) + 7) / 8; }

inline void LoadField(bn_limb_t *field, const char *hex) {
  Bytes b = Hex(hex);
  if (!b.empty()) bn_from_bytes_be(field, b.data(), b.size());
}

inline rsa_public_key_t PublicOf(const rsavec::Key &key) {
  rsa_public_key_t pub;
  memset(&pub, 0, sizeof(pub));
  LoadField(pub.n, key.n);
  LoadField(pub.e, key.e);
  pub.bits = BitsOf(key.n);
  return pub;
}

inline rsa_private_key_t PrivateOf(const rsavec::Key &key) {
  rsa_private_key_t k;
  memset(&k, 0, sizeof(k));
  LoadField(k.n, key.n);
  LoadField(k.e, key.e);
  LoadField(k.d, key.d);
  k.bits = BitsOf(key.n);
  return k;
}

inline bool HasCrt(const rsavec::Key &key) { return *key.p != 0; }

inline rsa_crt_key_t CrtOf(const rsavec::Key &key) {
  rsa_crt_key_t k;
  memset(&k, 0, sizeof(k));
  LoadField(k.p, key.p);
  LoadField(k.q, key.q);
  LoadField(k.dP, key.dp);
  LoadField(k.dQ, key.dq);
  LoadField(k.qInv, key.qinv);
  LoadField(k.e, key.e);
  k.bits = BitsOf(key.n);
  return k;
}

inline Bytes Digest(hash_id_t id, const Bytes &msg) {
  Bytes out(hash_digest_size(id));
  EXPECT_EQ(hash_digest(id, msg.data(), msg.size(), out.data()), CRYPTO_OK) << id;
  return out;
}

/* Hands out a fixed byte string in order, (n_bits + 7) / 8 bytes per call,
 * and records the requests. */
struct ByteRng {
  Bytes data;
  size_t pos = 0;
  std::vector<uint64_t> requests;
  crypto_status_t fail_with = CRYPTO_OK;
};

inline crypto_status_t ByteRngFn(void *ctx, uint8_t *out, uint64_t n_bits) {
  ByteRng *r = static_cast<ByteRng *>(ctx);
  r->requests.push_back(n_bits);
  if (r->fail_with != CRYPTO_OK) return r->fail_with;
  uint64_t n = (n_bits + 7) / 8;
  for (uint64_t i = 0; i < n; i++) out[i] = r->pos < r->data.size() ? r->data[r->pos++] : 0;
  return CRYPTO_OK;
}

/* A software key behind the key-object interface, plain or CRT. */
struct SoftKey {
  rsa_private_key_t plain;
  rsa_crt_key_t crt;
  rsa_key_object_t obj;
};

inline void MakePlainObject(SoftKey *s, const rsavec::Key &key) {
  s->plain = PrivateOf(key);
  s->obj = {&s->plain, rsa_private_op, s->plain.bits};
}

inline void MakeCrtObject(SoftKey *s, const rsavec::Key &key) {
  s->crt = CrtOf(key);
  s->obj = {&s->crt, rsa_private_op_crt, s->crt.bits};
}

/* Which key forms a vector row runs through: the CRT form whenever the key
 * has its factors, the much slower plain form on every fourth row walked
 * (and always when there is no CRT form). Both forms are shown equal on
 * every key, or every key size where tables are thinned, by the
 * raw-operation tests. */
inline bool PickKeyForm(int crt, const rsavec::Key &key, int row) {
  if (crt) return HasCrt(key);
  return !HasCrt(key) || row % 4 == 0;
}

/* Rows of one key (so of one size) and one hash form a group when a build
 * walks only some rows of a table. */
template <class Row>
std::pair<int, hash_id_t> KeyAndHash(const Row &row) {
  return {row.key, row.hash};
}

inline const char *HashName(hash_id_t id) {
  static const char *names[] = {"none",   "gost",   "kupyna256", "kupyna384", "kupyna512",
                                "sha1",   "sha224", "sha256",    "sha384",    "sha512",
                                "sha3-224", "sha3-256", "sha3-384", "sha3-512"};
  return id < 14 ? names[id] : "?";
}

}  // namespace rsatest
