// Public values, key hashes, certificate keys and the find-or-create rules
// of public-key objects, against values from OpenSSL's command line and
// Bouncy Castle (objects/cert_vectors.h). No device is reached: every
// object here lives in a device cache or a session table only.
#include "objects/public_key.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "device/device.h"
#include "objects/cert_vectors.h"
#include "objects/store.h"
#include "objects/tables_fixture.h"
#include "pkcs11/session.h"

namespace {
using Bytes = std::vector<uint8_t>;
using tolvex::test::cert_vector;

struct PublicKeys : Tables {
  object_t *get(CK_OBJECT_HANDLE h) {
    object_t *o = nullptr;
    EXPECT_EQ(CKR_OK, obj_lookup(dev, sess, h, &o));
    return o;
  }
  int count(CK_OBJECT_CLASS cls) {
    int n = 0;
    for (auto *table : {dev->cache, sess->objects}) {
      for (CK_ULONG i = 0; i < P11_MAX_OBJECTS; i++) n += table[i] != nullptr && table[i]->object_class == cls;
    }
    return n;
  }
};

Bytes encode(uint8_t type, const Bytes &data, uint64_t cap = 1024) {
  Bytes out(cap);
  uint64_t n = 99;
  CK_RV rv = obj_pubkey_value_encode(type, data.data(), data.size(), out.data(), cap, &n);
  EXPECT_EQ(rv == CKR_OK, n != 0);
  EXPECT_EQ(n, obj_pubkey_value_encode_len(type, data.data(), data.size(), out.data(), cap));
  out.resize(n);
  return out;
}

Bytes drop_front(const Bytes &b, size_t n) { return Bytes(b.begin() + (long)n, b.end()); }

TEST(PublicValue, EncodingsByKeyType) {
  const Bytes dstu = drop_front(cert_vector("dstu257_value"), 2);
  struct {
    const char *what;
    uint8_t type;
    Bytes data;
    Bytes want;
  } cases[] = {
      {"P-256 X Y", 1, cert_vector("p256_xy"), cert_vector("p256_value")},
      {"P-521 X Y", 1, cert_vector("p521_xy"), cert_vector("p521_value")},
      {"DSTU 4145, type 3", 3, dstu, cert_vector("dstu257_value")},
      {"DSTU 4145, type 6", 6, dstu, cert_vector("dstu257_value")},
      {"RSA", 7, cert_vector("rsa2048_value"), cert_vector("rsa2048_value")},
      {"RSA CRT", 8, cert_vector("rsa2048_value"), cert_vector("rsa2048_value")},
      {"DSTU contents of 255 bytes", 4, Bytes(255, 7), [] {
         Bytes b{0x04, 0x81, 0xFF};
         b.resize(258, 7);
         return b;
       }()},
      {"EC contents of 127 bytes", 1, Bytes(126, 9), [] {
         Bytes b{0x04, 0x7F, 0x04};
         b.resize(129, 9);
         return b;
       }()},
      {"EC contents of 128 bytes", 1, Bytes(127, 9), [] {
         Bytes b{0x04, 0x81, 0x80, 0x04};
         b.resize(131, 9);
         return b;
       }()},
      {"EC contents of 256 bytes", 1, Bytes(255, 1), {}},
      {"DSTU contents of 256 bytes", 5, Bytes(256, 1), {}},
      {"AES has none", 11, Bytes(16, 1), {}},
      {"generic secret has none", 0, Bytes(16, 1), {}},
      {"type 2 has none", 2, Bytes(16, 1), {}},
      {"empty data", 1, {}, {}},
  };
  for (auto &c : cases) EXPECT_EQ(c.want, encode(c.type, c.data)) << c.what;
  // P-521: 133 bytes of contents take the two length bytes 81 85.
  EXPECT_EQ((Bytes{0x04, 0x81, 0x85, 0x04}), Bytes(cert_vector("p521_value").begin(),
                                                   cert_vector("p521_value").begin() + 4));
}

TEST(PublicValue, CapacityBoundsEveryType) {
  const Bytes xy = cert_vector("p256_xy");
  const Bytes rsa = cert_vector("rsa2048_value");
  EXPECT_EQ(67u, encode(1, xy, 67).size());
  EXPECT_TRUE(encode(1, xy, 66).empty()) << "one byte short";
  EXPECT_EQ(rsa.size(), encode(7, rsa, rsa.size()).size());
  EXPECT_TRUE(encode(7, rsa, rsa.size() - 1).empty());
  uint64_t n = 5;
  EXPECT_EQ(CKR_FUNCTION_FAILED, obj_pubkey_value_encode(1, xy.data(), xy.size(), nullptr, 100, &n));
  EXPECT_EQ(0u, n);
}

// Every prefix of a valid encoding, and the encoding with one more byte,
// each from a heap buffer of exactly its size (AddressSanitizer sees any
// read past it).
TEST(PublicValue, OctetStringUnwrapPrefixes) {
  const Bytes encodings[] = {
      {0x04, 0x00},
      {0x04, 0x03, 1, 2, 3},
      cert_vector("p256_value"),
      cert_vector("p521_value"),
      [] {
        Bytes b{0x04, 0x82, 0x01, 0x00};
        b.resize(4 + 256, 0x5A);
        return b;
      }(),
  };
  for (const Bytes &enc : encodings) {
    const size_t head = enc[1] < 0x80 ? 2 : 2 + (enc[1] & 0x7F);
    for (size_t len = 0; len <= enc.size() + 1; len++) {
      std::unique_ptr<uint8_t[]> buf(new uint8_t[len == 0 ? 1 : len]);
      for (size_t i = 0; i < len; i++) buf[i] = i < enc.size() ? enc[i] : 0xEE;
      const uint8_t *contents = nullptr;
      uint64_t n = 0;
      const int ok = obj_octet_string_unwrap(len == 0 ? nullptr : buf.get(), len, &contents, &n);
      EXPECT_EQ(len >= enc.size() ? 1 : 0, ok) << "prefix " << len << " of " << enc.size();
      if (ok) {
        EXPECT_EQ(buf.get() + head, contents);
        EXPECT_EQ(enc.size() - head, n);
      }
    }
  }
  const Bytes refused[] = {
      {0x03, 0x01, 0x00},              // another tag
      {0x04, 0x80, 0x00, 0x00},        // indefinite length
      {0x04, 0x83, 0x00, 0x00, 0x01, 0x00},  // three length bytes
      {0x04, 0x81, 0x05, 1, 2, 3, 4},  // longer than the input
  };
  for (const Bytes &r : refused) EXPECT_EQ(0, obj_octet_string_unwrap(r.data(), r.size(), nullptr, nullptr));
}

TEST_F(PublicKeys, KeyHashesOfCreatedObjects) {
  struct {
    const char *name;
    uint8_t type;
    uint8_t hash_len;
  } cases[] = {
      {"p256", 1, 20}, {"p521", 1, 20}, {"p384_req", 1, 20}, {"rsa2048", 7, 20}, {"dstu257", 3, 32},
  };
  for (auto &c : cases) {
    object_header_t h;
    memset(&h, 0, sizeof h);
    h.obj_type = c.type;
    h.flags = ATTR_FLAG_SENSITIVE | ATTR_FLAG_LOCAL;
    const Bytes &value = cert_vector(std::string(c.name) + "_value");
    CK_OBJECT_HANDLE ph = 0;
    ASSERT_EQ(CKR_OK, obj_public_create(dev, sess, 0, &h, value.data(), value.size(), &ph)) << c.name;
    object_t *o = get(ph);
    EXPECT_EQ(CKO_PUBLIC_KEY, o->object_class);
    EXPECT_EQ(0, o->token);
    EXPECT_EQ(ATTR_FLAG_EXTRACTABLE | ATTR_FLAG_LOCAL, o->header.flags) << "never sensitive";
    EXPECT_EQ(c.hash_len, o->header.hash_len) << c.name;
    EXPECT_EQ(cert_vector(std::string(c.name) + "_hash"), Bytes(o->header.hash, o->header.hash + o->header.hash_len))
        << c.name;
    EXPECT_EQ(value, Bytes(o->value, o->value + o->value_len));
  }
  CK_OBJECT_HANDLE ph = 7;
  object_header_t h{};
  EXPECT_EQ(CKR_FUNCTION_FAILED, obj_public_create(dev, sess, 1, &h, nullptr, 4, &ph));
  EXPECT_EQ(0u, ph);
}

Bytes der_oid(const Bytes &contents) {
  Bytes b{0x06, (uint8_t)contents.size()};
  b.insert(b.end(), contents.begin(), contents.end());
  return b;
}

TEST(CurveCodes, FromParameterBytes) {
  const Bytes p256 = der_oid({0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07});
  const Bytes p384 = der_oid({0x2B, 0x81, 0x04, 0x00, 0x22});
  const Bytes p521 = der_oid({0x2B, 0x81, 0x04, 0x00, 0x23});
  auto dstu = [](uint8_t arc) {
    return der_oid({0x2A, 0x86, 0x24, 0x02, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x01, 0x02, arc});
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  struct {
    const char *what;
    Bytes params;
    ec_curve_code_t want;
  } cases[] = {
      {"P-256", p256, 4},
      {"P-384", p384, 8},
      {"P-521", p521, 16},
      {"DSTU m=233", dstu(5), 32},
      {"DSTU m=257 in a SEQUENCE", cat({{0x30, 0x0F}, dstu(6)}), 33},
      {"DSTU m=307", dstu(7), 34},
      {"DSTU m=367", dstu(8), 35},
      {"DSTU m=431", dstu(9), 36},
      {"P-384 before P-256 in one string: P-256 is searched first", cat({p384, p256}), 4},
      {"after other bytes", cat({{0x05, 0x00, 0x06}, p521}), 16},
      {"DSTU m=191 has no code", dstu(4), 0},
      {"P-256 without its last byte", Bytes(p256.begin(), p256.end() - 1), 0},
      {"contents without the tag", Bytes(p256.begin() + 1, p256.end()), 0},
      {"empty", {}, 0},
  };
  for (auto &c : cases) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[c.params.size() + 1]);
    if (!c.params.empty()) memcpy(buf.get(), c.params.data(), c.params.size());
    EXPECT_EQ(c.want, ec_curve_code_from_params(buf.get(), c.params.size())) << c.what;
  }
  EXPECT_EQ(0u, ec_curve_code_from_params(nullptr, 5));
}

struct Cert {
  explicit Cert(const std::string &name) : der(cert_vector(name)), crt(x509_crt_parse(der.data(), der.size())) {}
  ~Cert() { x509_crt_free(crt); }
  Bytes der;
  x509_crt_t *crt;
};

TEST(CertificateKeys, SubjectPublicKeyInfoByAlgorithm) {
  struct {
    const char *name;
    CK_RV rv;
    uint8_t type;
    ec_curve_code_t curve;
    Bytes key;
  } cases[] = {
      {"p256", CKR_OK, 1, 4, cert_vector("p256_xy")},
      {"p521", CKR_OK, 1, 16, cert_vector("p521_xy")},
      {"p384_req", CKR_OK, 1, 8, drop_front(cert_vector("p384_req_value"), 3)},
      {"rsa2048", CKR_OK, 7, 0, cert_vector("rsa2048_value")},
      {"dstu257", CKR_OK, 3, 33, drop_front(cert_vector("dstu257_value"), 2)},
      {"dsa_ski20", CKR_FUNCTION_FAILED, 0, 0, {}},
  };
  for (auto &c : cases) {
    Cert cert(c.name);
    ASSERT_NE(nullptr, cert.crt) << c.name;
    uint8_t type = 0;
    ec_curve_code_t curve = 99;
    const uint8_t *key = nullptr;
    uint64_t len = 0;
    ASSERT_EQ(c.rv, obj_cert_spki_parse(cert.crt, &type, &curve, &key, &len)) << c.name;
    uint8_t t2 = 0xAA;
    ec_curve_code_t c2 = 0xAA;
    obj_cert_key_type(cert.crt, &t2, &c2);
    EXPECT_EQ(c.type, t2) << c.name;
    EXPECT_EQ(c.curve, c2) << c.name;
    if (c.rv != CKR_OK) continue;
    EXPECT_EQ(c.type, type) << c.name;
    EXPECT_EQ(c.curve, curve) << c.name;
    EXPECT_EQ(c.key, Bytes(key, key + len)) << c.name;
  }
  EXPECT_EQ(CKR_ARGUMENTS_BAD, obj_cert_spki_parse(nullptr, nullptr, nullptr, nullptr, nullptr));
}

object_header_t cert_header(const std::string &label, const Bytes &id) {
  object_header_t h;
  memset(&h, 0, sizeof h);
  h.obj_type = OBJ_TYPE_NONE;
  h.label_len = (uint8_t)label.size();
  memcpy(h.label, label.data(), label.size());
  h.id_len = (uint8_t)id.size();
  memcpy(h.id, id.data(), id.size());
  return h;
}

TEST_F(PublicKeys, CertificatesBringTheirPublicKey) {
  const Bytes id{0x11, 0x22};
  struct {
    const char *name;
    uint8_t type;
    uint16_t size;
  } cases[] = {
      // RSA keys show their modulus bits, as `openssl x509 -text` counts
      // them; curves their code.
      {"rsa2048", 7, (uint16_t)(cert_vector("rsa2048_bits")[0] << 8 | cert_vector("rsa2048_bits")[1])},
      {"p256", 1, 4},
      {"p521", 1, 16},
      {"dstu257", 3, 33},
  };
  for (auto &c : cases) {
    Cert cert(c.name);
    const object_header_t ch = cert_header(std::string("cert ") + c.name, id);
    CK_OBJECT_HANDLE h = 0, again = 0;
    ASSERT_EQ(CKR_OK, obj_cert_public_key_create(dev, sess, &ch, cert.crt, &h)) << c.name;
    ASSERT_NE(0u, h) << c.name;
    EXPECT_EQ(0u, h & SESSION_OBJECT_BIT) << "a token object";
    object_t *o = get(h);
    EXPECT_EQ(c.type, o->header.obj_type) << c.name;
    EXPECT_EQ(c.size, obj_header_size(&o->header)) << c.name;
    EXPECT_EQ(std::string("cert ") + c.name, std::string((char *)o->header.label, o->header.label_len));
    EXPECT_EQ(id, Bytes(o->header.id, o->header.id + o->header.id_len));
    EXPECT_EQ(cert_vector(std::string(c.name) + "_value"), Bytes(o->value, o->value + o->value_len));
    EXPECT_EQ(cert_vector(std::string(c.name) + "_hash"),
              Bytes(o->header.hash, o->header.hash + o->header.hash_len));
    ASSERT_EQ(CKR_OK, obj_cert_public_key_create(dev, sess, &ch, cert.crt, &again));
    EXPECT_EQ(h, again) << "the same key and id are one object";
  }
  EXPECT_EQ(4, count(CKO_PUBLIC_KEY));
  Cert dsa("dsa_ski20");
  const object_header_t ch = cert_header("dsa", id);
  CK_OBJECT_HANDLE h = 5;
  EXPECT_EQ(CKR_OK, obj_cert_public_key_create(dev, sess, &ch, dsa.crt, &h)) << "no key, no error";
  EXPECT_EQ(0u, h);
  EXPECT_EQ(4, count(CKO_PUBLIC_KEY));
}

TEST_F(PublicKeys, FindOrCreateLooksOnlyInTheTableAsked) {
  const Bytes &value = cert_vector("p256_value");
  object_header_t h;
  memset(&h, 0, sizeof h);
  h.obj_type = 1;
  h.id_len = 2;
  h.id[0] = 0xAB;
  h.id[1] = 0xCD;
  CK_OBJECT_HANDLE in_session = 0, on_token = 0, again = 0;
  ASSERT_EQ(CKR_OK, obj_public_find_or_create(dev, sess, 0, &h, value.data(), value.size(), &in_session));
  EXPECT_NE(0u, in_session & SESSION_OBJECT_BIT);
  ASSERT_EQ(CKR_OK, obj_public_find_or_create(dev, sess, 1, &h, value.data(), value.size(), &on_token));
  EXPECT_EQ(0u, on_token & SESSION_OBJECT_BIT) << "a session key does not answer for a token key";
  ASSERT_EQ(CKR_OK, obj_public_find_or_create(dev, sess, 0, &h, value.data(), value.size(), &again));
  EXPECT_EQ(in_session, again);
  ASSERT_EQ(CKR_OK, obj_public_find_or_create(dev, sess, 1, &h, value.data(), value.size(), &again));
  EXPECT_EQ(on_token, again);

  // Search rules: the cache first; an empty id matches only an empty id.
  CK_OBJECT_HANDLE found = 0;
  obj_public_find(dev, sess, value.data(), value.size(), h.id, 2, &found);
  EXPECT_EQ(on_token, found);
  obj_public_find(nullptr, sess, value.data(), value.size(), h.id, 2, &found);
  EXPECT_EQ(in_session, found);
  obj_public_find(dev, sess, value.data(), value.size(), nullptr, 0, &found);
  EXPECT_EQ(0u, found);
  obj_public_find(dev, sess, value.data(), value.size() - 1, h.id, 2, &found);
  EXPECT_EQ(0u, found);
  obj_public_find(dev, sess, value.data(), value.size(), h.id, 1, &found);
  EXPECT_EQ(0u, found) << "a prefix of the id is another id";
  EXPECT_EQ(CKR_TEMPLATE_INCOMPLETE, obj_public_find_or_create(dev, sess, 1, &h, nullptr, 0, &found));
}

// Two device keys with the same key hash and id: the second finds the
// first one's public-key object by its hash, and no device is asked.
TEST_F(PublicKeys, PrivateKeysOfOneHashShareTheirPublicKey) {
  CK_OBJECT_HANDLE keys[2] = {0, 0};
  for (CK_OBJECT_HANDLE &k : keys) {
    object_t *o = nullptr;
    ASSERT_EQ(CKR_OK, obj_token_alloc(dev, &k, &o));
    o->object_class = CKO_PRIVATE_KEY;
    o->is_private = 1;
    o->header.obj_type = 1;
    o->header.hash_len = 20;
    const Bytes &hash = cert_vector("p256_hash");
    memcpy(o->header.hash, hash.data(), 20);
    o->header.id_len = 1;
    o->header.id[0] = 9;
  }
  object_header_t ph;
  memset(&ph, 0, sizeof ph);
  ph.obj_type = 1;
  const Bytes &value = cert_vector("p256_value");
  CK_OBJECT_HANDLE from_cert = 0;
  ASSERT_EQ(CKR_OK, obj_public_create(dev, sess, 0, &ph, value.data(), value.size(), &from_cert));
  CK_OBJECT_HANDLE pub[2] = {0, 0};
  for (int i = 0; i < 2; i++) ASSERT_EQ(CKR_OK, obj_private_key_public_create(dev, sess, keys[i], &pub[i]));
  EXPECT_NE(0u, pub[0]);
  EXPECT_EQ(pub[0], pub[1]) << "one public-key object for both";
  EXPECT_EQ(0u, pub[0] & SESSION_OBJECT_BIT) << "in the keys' own table";
  EXPECT_EQ(2, count(CKO_PUBLIC_KEY));
  object_t *k0 = get(keys[0]);
  ASSERT_NE(nullptr, k0->aux);
  EXPECT_EQ(value, Bytes((uint8_t *)k0->aux, (uint8_t *)k0->aux + k0->aux_size));
  EXPECT_EQ(CKR_KEY_TYPE_INCONSISTENT, obj_private_key_public_create(dev, sess, pub[0], nullptr));
  EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, obj_private_key_public_create(dev, sess, 77, nullptr));
}

TEST(KeySizes, AcceptedLengthsByType) {
  struct {
    uint8_t type;
    std::vector<int32_t> ok;
    std::vector<int32_t> refused;
  } cases[] = {
      {11, {16, 24, 32}, {0, 8, 15, 17, 31, 33, 64, -16}},
      {12, {16, 32}, {24, 64}},
      {13, {32, 64}, {16, 48}},
      {14, {64}, {32, 128}},
      {15, {32}, {16, 64}},
      {0xEA, {32}, {31, 48}},
      {0xEB, {48}, {32, 64}},
      {0xEC, {64}, {32, 48}},
      {0, {1, 256, 512}, {0, 513, -1}},
      {0xE0, {1, 20, 512}, {0, 513}},
      {0xE9, {32}, {513}},
      {0xFF, {1, 512}, {0, 513}},
      {1, {}, {32}},
      {7, {}, {256}},
      {16, {}, {32}},
  };
  for (auto &c : cases) {
    for (int32_t n : c.ok) EXPECT_EQ(CKR_OK, obj_key_size_check(c.type, n)) << int(c.type) << "/" << n;
    for (int32_t n : c.refused) {
      EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID, obj_key_size_check(c.type, n)) << int(c.type) << "/" << n;
    }
  }
}

}  // namespace

namespace {

// Session objects take their own copy of the value; a certificate's record
// points into that copy, never into the caller's template.
TEST_F(Tables, SessionCertificateRecordPointsIntoItsOwnValue) {
  Bytes der = cert_vector("rsa2048");
  object_header_t h;
  memset(&h, 0, sizeof h);
  obj_header_set_size(&h, (uint16_t)der.size());
  CK_OBJECT_HANDLE ch = 0;
  ASSERT_EQ(CKR_OK, obj_create(dev, sess, CKO_CERTIFICATE, 0, 0, &h, der.data(), &ch));
  std::fill(der.begin(), der.end(), 0);  // the caller's buffer goes away
  object_t *o = nullptr;
  ASSERT_EQ(CKR_OK, obj_lookup(dev, sess, ch, &o));
  const x509_crt_t *crt = (const x509_crt_t *)o->aux;
  ASSERT_NE(nullptr, crt);
  EXPECT_EQ(o->value, crt->raw.p);
  EXPECT_EQ(20, o->header.hash_len) << "the subject key identifier";
  EXPECT_EQ(cert_vector("rsa2048"), Bytes(o->value, o->value + o->value_len));
  EXPECT_EQ(0, o->token);
  // Rewriting a session certificate parses the new copy.
  const Bytes &der2 = cert_vector("p256");
  obj_header_set_size(&h, (uint16_t)der2.size());
  ASSERT_EQ(CKR_OK, obj_rewrite(dev, sess, ch, 1, &h, der2.data()));
  EXPECT_EQ(o->value, ((const x509_crt_t *)o->aux)->raw.p);
  EXPECT_EQ(32, o->header.hash_len);
  EXPECT_EQ(1, o->is_private);
  Bytes bad = der2;
  bad[0] = 0x31;
  EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID, obj_rewrite(dev, sess, ch, 1, &h, bad.data()));
  EXPECT_EQ(der2, Bytes(o->value, o->value + o->value_len)) << "a refused rewrite changes nothing";
}

TEST_F(Tables, PublicKeyValueOfAPublicKeyObject) {
  const Bytes &value = cert_vector("p521_value");
  object_header_t h;
  memset(&h, 0, sizeof h);
  h.obj_type = OBJ_TYPE_EC;
  CK_OBJECT_HANDLE ph = 0;
  ASSERT_EQ(CKR_OK, obj_public_create(dev, sess, 1, &h, value.data(), value.size(), &ph));
  object_t *o = nullptr;
  ASSERT_EQ(CKR_OK, obj_lookup(dev, sess, ph, &o));
  Bytes out(value.size());
  uint64_t n = 0;
  ASSERT_EQ(CKR_OK, obj_public_key_value(dev, o, out.data(), out.size(), &n));
  EXPECT_EQ(value, out);
  EXPECT_EQ(CKR_BUFFER_TOO_SMALL, obj_public_key_value(dev, o, out.data(), out.size() - 1, &n));
  EXPECT_EQ(value.size(), n);
}

}  // namespace
