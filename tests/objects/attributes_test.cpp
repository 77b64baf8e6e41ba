// What objects answer attribute by attribute, over objects made in memory
// (a device record with nothing behind it, a session). Expected bytes come
// from python3-cryptography and the OpenSSL command line
// (vectors/gen_attribute_vectors.py, vectors/gen_cert_vectors.py); every
// row of the class x attribute table is read with the length rules: null
// pValue, exact buffer, a buffer one byte short, a larger buffer.
#include "objects/attributes.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "crypto/pk/x509.h"
#include "device/device.h"
#include "objects/attribute_read.h"
#include "objects/cert_vectors.h"
#include "objects/tables_fixture.h"
#include "pkcs11/session.h"
#include "tolvex/pkcs11_vendor.h"

namespace {
using Bytes = std::vector<uint8_t>;
using tolvex::test::cert_vector;

Bytes v(const std::string &name) { return cert_vector(name); }
Bytes str(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes b(bool x) { return Bytes{(uint8_t)(x ? 1 : 0)}; }
Bytes ul(CK_ULONG x) {
  Bytes r(sizeof x);
  memcpy(r.data(), &x, sizeof x);
  return r;
}
Bytes cat(Bytes a, const Bytes &c) {
  a.insert(a.end(), c.begin(), c.end());
  return a;
}

constexpr CK_ULONG kUnavailable = CK_UNAVAILABLE_INFORMATION;

struct StagedObject {
  CK_OBJECT_CLASS cls;
  int token;
  uint8_t type;
  uint16_t size;
  uint8_t flags;
  Bytes value;
  Bytes aux; /* a private key's kept public data */
  std::string label;
  Bytes id;
  Bytes hash;
  uint8_t short_len;
};

struct Attributes : Tables {
  void SetUp() override {
    dev->info.fw_major = 9; /* firmware "8.5" over TCP */
    dev->info.model = 3000;
    dev->info.serial = 0x01020304;
  }
  CK_OBJECT_HANDLE make(const StagedObject &s) {
    CK_OBJECT_HANDLE h = 0;
    object_t *o = nullptr;
    if (s.token) {
      EXPECT_EQ(CKR_OK, obj_token_alloc(dev, &h, &o));
    } else {
      EXPECT_EQ(CKR_OK, obj_session_alloc(sess, &h, &o));
    }
    o->object_class = s.cls;
    o->header.obj_type = s.type;
    o->header.flags = s.flags;
    obj_header_set_size(&o->header, s.size);
    o->header.short_len = s.short_len;
    o->header.label_len = (uint8_t)s.label.size();
    memcpy(o->header.label, s.label.data(), s.label.size());
    o->header.id_len = (uint8_t)s.id.size();
    if (!s.id.empty()) memcpy(o->header.id, s.id.data(), s.id.size());
    o->header.hash_len = (uint8_t)s.hash.size();
    if (!s.hash.empty()) memcpy(o->header.hash, s.hash.data(), s.hash.size());
    if (!s.value.empty()) {
      o->value = (uint8_t *)malloc(s.value.size());
      memcpy(o->value, s.value.data(), s.value.size());
      o->value_len = s.value.size();
    }
    if (!s.aux.empty()) {
      o->aux = malloc(s.aux.size());
      memcpy(o->aux, s.aux.data(), s.aux.size());
      o->aux_size = s.aux.size();
    }
    return h;
  }
  CK_RV get(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type, Bytes *out) {
    return read_attribute(dev, sess, h, type, out);
  }
  Bytes must(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) {
    Bytes r;
    EXPECT_EQ(CKR_OK, get(h, type, &r)) << std::hex << type;
    return r;
  }
};

/* ---- the class x attribute table ---- */

enum Obj {
  DATA,
  CERT,
  EC_PUB,
  RSA_PUB,
  DSTU_PUB,
  EC_PRIV,
  RSA_PRIV,
  AES_SESSION,
  AES_SENSITIVE,
  AES_TOKEN,
  GOST,
  HMAC_LOCAL,
  GENERIC_LOCAL,
  OBJ_COUNT
};

struct Row {
  Obj obj;
  CK_ATTRIBUTE_TYPE type;
  CK_RV rv;
  Bytes want; /* for CKR_OK */
  const char *why;
};

TEST_F(Attributes, ClassByAttributeTableWithTheLengthRules) {
  const Bytes aes = Bytes(16, 0x5A);
  StagedObject staged[OBJ_COUNT] = {
      /* DATA */ {CKO_DATA, 0, OBJ_TYPE_NONE, 5, ATTR_FLAG_NOT_MODIFIABLE, str("hello"), {},
                  "data label", {1, 2, 3}, str("application"), 0xFF},
      /* CERT */ {CKO_CERTIFICATE, 1, OBJ_TYPE_NONE, 0, 0x04, v("p256"), {}, "cert", {9}, {}, 0},
      /* EC_PUB */ {CKO_PUBLIC_KEY, 0, OBJ_TYPE_EC, 4, 0, v("p256_value"), {}, "", {}, {}, 0},
      /* RSA_PUB */ {CKO_PUBLIC_KEY, 0, OBJ_TYPE_RSA, 2048, 0, v("rsa2048_der"), {}, "", {},
                     {}, 0},
      /* DSTU_PUB */ {CKO_PUBLIC_KEY, 0, 3, 33, 0, v("dstu257_value"), {}, "", {}, {}, 0},
      /* EC_PRIV */ {CKO_PRIVATE_KEY, 1, OBJ_TYPE_EC, 4,
                     ATTR_FLAG_LOCAL | ATTR_FLAG_SENSITIVE | ATTR_FLAG_DERIVE | ATTR_FLAG_CONFIRM_2,
                     {}, v("p256_value"), "", {}, {}, 0},
      /* RSA_PRIV */ {CKO_PRIVATE_KEY, 1, OBJ_TYPE_RSA_CRT, 2048, ATTR_FLAG_DERIVE, {},
                      v("rsa2048_der"), "", {}, {}, 0},
      /* AES_SESSION */ {CKO_SECRET_KEY, 0, OBJ_TYPE_AES, 16, ATTR_FLAG_EXTRACTABLE, aes, {}, "",
                         {}, {}, 16},
      /* AES_SENSITIVE */ {CKO_SECRET_KEY, 0, OBJ_TYPE_AES, 16,
                           ATTR_FLAG_EXTRACTABLE | ATTR_FLAG_SENSITIVE, aes, {}, "", {}, {}, 16},
      /* AES_TOKEN */ {CKO_SECRET_KEY, 1, OBJ_TYPE_AES, 16,
                       ATTR_FLAG_EXTRACTABLE | ATTR_FLAG_NOT_MODIFIABLE, aes, {}, "", {}, {}, 16},
      /* GOST */ {CKO_SECRET_KEY, 0, OBJ_TYPE_GOST28147, 32, ATTR_FLAG_LOCAL, Bytes(32, 1), {}, "",
                  {}, {}, 32},
      /* HMAC_LOCAL */ {CKO_SECRET_KEY, 0, 0xE2, 48, ATTR_FLAG_LOCAL | ATTR_FLAG_SENSITIVE,
                        Bytes(48, 2), {}, "", {}, {}, 0},
      /* GENERIC_LOCAL */ {CKO_SECRET_KEY, 1, OBJ_TYPE_GENERIC_SECRET, 24, ATTR_FLAG_LOCAL, {}, {},
                           "", {}, {}, 7},
  };
  CK_OBJECT_HANDLE h[OBJ_COUNT];
  for (int i = 0; i < OBJ_COUNT; i++) h[i] = make(staged[i]);
  const Bytes sbox = v("dke"); /* Bouncy Castle's DEFAULT_DKE */
  const Bytes p256_oid = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
  const CK_RV INVALID = CKR_ATTRIBUTE_TYPE_INVALID, SENSITIVE = CKR_ATTRIBUTE_SENSITIVE;

  const Row rows[] = {
      // Every class.
      {DATA, CKA_CLASS, CKR_OK, ul(CKO_DATA), ""},
      {CERT, CKA_TOKEN, CKR_OK, b(true), ""},
      {DATA, CKA_TOKEN, CKR_OK, b(false), ""},
      {DATA, CKA_LABEL, CKR_OK, str("data label"), ""},
      {DATA, CKA_APPLICATION, CKR_OK, str("application"), ""},
      {CERT, CKA_APPLICATION, INVALID, {}, "data objects only"},
      {DATA, CKA_ID, CKR_OK, {1, 2, 3}, ""},
      {DATA, CKA_OBJECT_ID, CKR_OK, {1, 2, 3}, "shares CKA_ID's bytes"},
      {DATA, CKA_KEY_TYPE, INVALID, {}, "key classes only"},
      {AES_TOKEN, CKA_DESTROYABLE, CKR_OK, b(true), ""},
      {DATA, CKA_VALUE, CKR_OK, str("hello"), ""},
      {DATA, CKA_COPYABLE, CKR_OK, b(true), ""},
      {DATA, CKA_MODIFIABLE, CKR_OK, b(false), "made with CKA_MODIFIABLE FALSE"},
      {DATA, CKA_SUBJECT, INVALID, {}, ""},
      // Certificates (the record rows are checked against every vector below).
      {CERT, CKA_CERTIFICATE_TYPE, CKR_OK, ul(CKC_X_509), ""},
      {CERT, CKA_CERTIFICATE_CATEGORY, CKR_OK, ul(2), "flag bits 0x04"},
      {CERT, CKA_JAVA_MIDP_SECURITY_DOMAIN, CKR_OK, ul(0), ""},
      {CERT, CKA_TRUSTED, CKR_OK, b(false), ""},
      {CERT, CKA_URL, CKR_OK, {}, "empty"},
      {CERT, CKA_VALUE, CKR_OK, v("p256"), ""},
      {CERT, CKA_MODIFIABLE, CKR_OK, b(true), ""},
      {CERT, CKA_COPYABLE, CKR_OK, b(true), "C_CopyObject copies certificates"},
      {CERT, CKA_NAME_HASH_ALGORITHM, CKR_OK, ul(CKM_VENDOR_KUPYNA_256), "32-byte key id"},
      {CERT, CKA_OWNER, INVALID, {}, ""},
      {CERT, CKA_AC_ISSUER, INVALID, {}, ""},
      // Public keys.
      {EC_PUB, CKA_KEY_TYPE, CKR_OK, ul(CKK_EC), ""},
      {EC_PUB, CKA_EC_POINT, CKR_OK, v("p256_value"), "67 bytes"},
      {EC_PUB, CKA_EC_PARAMS, CKR_OK, p256_oid, ""},
      {EC_PUB, CKA_PUBLIC_KEY_INFO, CKR_OK, v("p256.spki"), "openssl pkey -pubout"},
      {EC_PUB, CKA_VERIFY, CKR_OK, b(true), ""},
      {EC_PUB, CKA_ENCRYPT, CKR_OK, b(false), ""},
      {EC_PUB, CKA_WRAP_TEMPLATE, CKR_OK, {}, ""},
      {EC_PUB, CKA_UNWRAP_TEMPLATE, INVALID, {}, ""},
      {EC_PUB, CKA_WRAP_WITH_TRUSTED, INVALID, {}, ""},
      {EC_PUB, CKA_TRUSTED, CKR_OK, b(false), ""},
      {EC_PUB, CKA_SUBJECT, CKR_OK, {}, ""},
      {EC_PUB, CKA_EXTRACTABLE, CKR_OK, b(true), ""},
      {EC_PUB, CKA_MODIFIABLE, CKR_OK, b(true), ""},
      {EC_PUB, CKA_COPYABLE, CKR_OK, b(false), ""},
      {EC_PUB, CKA_MODULUS, INVALID, {}, ""},
      {EC_PUB, CKA_KEY_GEN_MECHANISM, CKR_OK, ul(kUnavailable), "not made on the device"},
      {RSA_PUB, CKA_KEY_TYPE, CKR_OK, ul(CKK_RSA), ""},
      {RSA_PUB, CKA_MODULUS, CKR_OK, v("rsa2048_n"), "openssl rsa -modulus"},
      {RSA_PUB, CKA_PUBLIC_EXPONENT, CKR_OK, v("rsa2048_e"), ""},
      {RSA_PUB, CKA_MODULUS_BITS, CKR_OK, ul(2048), ""},
      {RSA_PUB, CKA_PUBLIC_KEY_INFO, CKR_OK, v("rsa2048_spki"), ""},
      {RSA_PUB, CKA_ENCRYPT, CKR_OK, b(true), ""},
      {RSA_PUB, CKA_WRAP, CKR_OK, b(true), ""},
      {RSA_PUB, CKA_EC_POINT, INVALID, {}, ""},
      {DSTU_PUB, CKA_KEY_TYPE, CKR_OK, ul(CKK_VENDOR_DSTU4145), ""},
      {DSTU_PUB, CKA_EC_POINT, CKR_OK, v("dstu257_value"), "35 bytes"},
      {DSTU_PUB, CKA_VALUE, INVALID, {}, ""},
      {DSTU_PUB, CKA_EC_PARAMS, CKR_OK, v("dstu_params_257"), "83 bytes"},
      // Private keys (public data already kept, as after generation).
      {EC_PRIV, CKA_KEY_TYPE, CKR_OK, ul(CKK_EC), ""},
      {EC_PRIV, CKA_SIGN, CKR_OK, b(true), ""},
      {EC_PRIV, CKA_DECRYPT, CKR_OK, b(false), ""},
      {EC_PRIV, CKA_DERIVE, CKR_OK, b(true), "ATTR_FLAG_DERIVE"},
      {EC_PRIV, CKA_EC_POINT, CKR_OK, v("p256_value"), ""},
      {EC_PRIV, CKA_EC_PARAMS, CKR_OK, p256_oid, ""},
      {EC_PRIV, CKA_PUBLIC_KEY_INFO, CKR_OK, v("p256.spki"), ""},
      {EC_PRIV, CKA_VALUE, SENSITIVE, {}, ""},
      {EC_PRIV, CKA_KEY_GEN_MECHANISM, CKR_OK, ul(CKM_EC_KEY_PAIR_GEN), ""},
      {EC_PRIV, CKA_LOCAL, CKR_OK, b(true), ""},
      {EC_PRIV, CKA_ALWAYS_SENSITIVE, CKR_OK, b(true), ""},
      {EC_PRIV, CKA_NEVER_EXTRACTABLE, CKR_OK, b(true), ""},
      {EC_PRIV, CKA_VENDOR_CONFIRM_1, CKR_OK, b(false), ""},
      {EC_PRIV, CKA_VENDOR_CONFIRM_2, CKR_OK, b(true), "model 3000"},
      {EC_PRIV, CKA_ALWAYS_AUTHENTICATE, CKR_OK, b(true), ""},
      {EC_PRIV, CKA_WRAP_TEMPLATE, INVALID, {}, ""},
      {EC_PRIV, CKA_UNWRAP_TEMPLATE, CKR_OK, {}, ""},
      {EC_PRIV, CKA_WRAP_WITH_TRUSTED, CKR_OK, b(false), ""},
      {EC_PRIV, CKA_TRUSTED, INVALID, {}, ""},
      {EC_PRIV, CKA_MODIFIABLE, CKR_OK, b(true), "firmware 8.5"},
      {EC_PRIV, CKA_COPYABLE, CKR_OK, b(true), "firmware 8.5"},
      {RSA_PRIV, CKA_DERIVE, CKR_OK, b(false), "RSA never derives"},
      {RSA_PRIV, CKA_DECRYPT, CKR_OK, b(true), ""},
      {RSA_PRIV, CKA_MODULUS, CKR_OK, v("rsa2048_n"), ""},
      {RSA_PRIV, CKA_PUBLIC_EXPONENT, CKR_OK, v("rsa2048_e"), ""},
      {RSA_PRIV, CKA_MODULUS_BITS, CKR_OK, ul(2048), ""},
      {RSA_PRIV, CKA_PUBLIC_KEY_INFO, CKR_OK, v("rsa2048_spki"), ""},
      {RSA_PRIV, CKA_PRIVATE_EXPONENT, SENSITIVE, {}, ""},
      {RSA_PRIV, CKA_COEFFICIENT, SENSITIVE, {}, ""},
      {RSA_PRIV, CKA_VALUE, INVALID, {}, ""},
      {RSA_PRIV, CKA_VENDOR_KEY_ATTESTATION, CKR_OK, {}, "imported: empty"},
      {RSA_PRIV, CKA_KEY_GEN_MECHANISM, CKR_OK, ul(kUnavailable), ""},
      {RSA_PRIV, 0x167, INVALID, {}, ""},
      // Secret keys.
      {AES_SESSION, CKA_KEY_TYPE, CKR_OK, ul(CKK_AES), ""},
      {AES_SESSION, CKA_VALUE, CKR_OK, aes, "session, extractable"},
      {AES_SENSITIVE, CKA_VALUE, SENSITIVE, {}, "CKA_SENSITIVE counts too"},
      {AES_TOKEN, CKA_VALUE, SENSITIVE, {}, "token keys never leave"},
      {AES_SESSION, CKA_VALUE_LEN, CKR_OK, ul(16), "short_len"},
      {AES_SESSION, CKA_ENCRYPT, CKR_OK, b(true), ""},
      {AES_SESSION, CKA_SIGN_RECOVER, CKR_OK, b(false), ""},
      {AES_SESSION, CKA_DERIVE, CKR_OK, b(false), ""},
      {AES_SESSION, CKA_SUBJECT, INVALID, {}, ""},
      {AES_SESSION, CKA_PUBLIC_KEY_INFO, INVALID, {}, ""},
      // openssl enc -aes-128-ecb -nopad -K 5a..5a of a zero block
      {AES_SESSION, CKA_CHECK_VALUE, CKR_OK, {0x7e, 0xc4, 0xe2}, "E(0), first 3 bytes"},
      {HMAC_LOCAL, CKA_CHECK_VALUE, INVALID, {}, "keyed-hash keys have none"},
      {AES_SESSION, CKA_GOST28147_PARAMS, INVALID, {}, ""},
      {AES_SESSION, CKA_MODIFIABLE, CKR_OK, b(true), "session key: by its flag"},
      {AES_SESSION, CKA_COPYABLE, CKR_OK, b(false), "session key"},
      {AES_SESSION, CKA_ALWAYS_SENSITIVE, CKR_OK, b(false), ""},
      {AES_TOKEN, CKA_MODIFIABLE, CKR_OK, b(false), "made not modifiable"},
      {AES_TOKEN, CKA_COPYABLE, CKR_OK, b(true), ""},
      {GOST, CKA_KEY_TYPE, CKR_OK, ul(CKK_VENDOR_GOST28147), ""},
      {GOST, CKA_GOST28147_PARAMS, CKR_OK, cat({0x04, 0x40}, sbox), "66 bytes"},
      {GOST, CKA_VENDOR_GOST28147_SBOX, CKR_OK, sbox, ""},
      {GOST, CKA_KEY_GEN_MECHANISM, CKR_OK, ul(CKM_VENDOR_GOST28147_KEY_GEN), ""},
      {GOST, CKA_NEVER_EXTRACTABLE, CKR_OK, b(true), ""},
      {GOST, CKA_ALWAYS_SENSITIVE, CKR_OK, b(false), "local but not sensitive"},
      {HMAC_LOCAL, CKA_KEY_TYPE, CKR_OK, ul(CKK_SHA256_HMAC), ""},
      {HMAC_LOCAL, CKA_VALUE_LEN, CKR_OK, ul(48), "size"},
      {HMAC_LOCAL, CKA_DERIVE, CKR_OK, b(true), ""},
      {HMAC_LOCAL, CKA_ALWAYS_SENSITIVE, CKR_OK, b(true), ""},
      {HMAC_LOCAL, CKA_KEY_GEN_MECHANISM, CKR_OK, ul(CKM_SHA256_KEY_GEN), ""},
      {GENERIC_LOCAL, CKA_VALUE_LEN, CKR_OK, ul(24), "size, not short_len"},
      {GENERIC_LOCAL, CKA_KEY_GEN_MECHANISM, CKR_OK, ul(CKM_GENERIC_SECRET_KEY_GEN), ""},
      {GENERIC_LOCAL, CKA_DERIVE, CKR_OK, b(true), ""},
      {GENERIC_LOCAL, CKA_ALLOWED_MECHANISMS, CKR_OK, {}, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "object " << r.obj << " attribute 0x" << std::hex << r.type
                                    << " " << r.why);
    CK_ATTRIBUTE a = {r.type, nullptr, 12345};
    EXPECT_EQ(r.rv, obj_get_attribute(dev, sess, h[r.obj], &a)) << "null pValue";
    if (r.rv != CKR_OK) {
      EXPECT_EQ(kUnavailable, a.ulValueLen);
      Bytes buf(64, 0xEE);
      CK_ATTRIBUTE c = {r.type, buf.data(), (CK_ULONG)buf.size()};
      EXPECT_EQ(r.rv, obj_get_attribute(dev, sess, h[r.obj], &c));
      EXPECT_EQ(kUnavailable, c.ulValueLen);
      EXPECT_EQ(Bytes(64, 0xEE), buf) << "nothing written";
      continue;
    }
    EXPECT_EQ(r.want.size(), a.ulValueLen);
    // Exact and larger buffers: the bytes, the length.
    for (size_t extra : {0, 9}) {
      Bytes buf(r.want.size() + extra, 0xEE);
      CK_ATTRIBUTE c = {r.type, buf.data(), (CK_ULONG)buf.size()};
      EXPECT_EQ(CKR_OK, obj_get_attribute(dev, sess, h[r.obj], &c));
      EXPECT_EQ(r.want.size(), c.ulValueLen);
      EXPECT_EQ(r.want, Bytes(buf.begin(), buf.begin() + r.want.size()));
    }
    if (r.want.empty()) continue;
    // One byte short: the needed length, except CKA_EC_PARAMS, which
    // leaves the caller's length alone.
    Bytes buf(r.want.size(), 0xEE);
    const CK_ULONG short_len = r.want.size() - 1;
    CK_ATTRIBUTE c = {r.type, buf.data(), short_len};
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, obj_get_attribute(dev, sess, h[r.obj], &c));
    EXPECT_EQ(r.type == CKA_EC_PARAMS ? short_len : r.want.size(), c.ulValueLen);
    EXPECT_EQ(Bytes(buf.size(), 0xEE), buf) << "nothing written";
  }
}

TEST_F(Attributes, LengthRuleEdges) {
  CK_OBJECT_HANDLE cert = make({CKO_CERTIFICATE, 1, OBJ_TYPE_NONE, 0, 0, v("p256"), {}, "", {}, {}, 0});
  CK_OBJECT_HANDLE data = make({CKO_DATA, 0, OBJ_TYPE_NONE, 0, 0, {}, {}, "0123456789", {}, {}, 0});
  // An empty answer is CKR_OK with length 0 whatever the buffer.
  uint8_t one = 0xEE;
  for (CK_ULONG given : {0ul, 1ul, 1000ul}) {
    CK_ATTRIBUTE a = {CKA_URL, &one, given};
    EXPECT_EQ(CKR_OK, obj_get_attribute(dev, sess, cert, &a));
    EXPECT_EQ(0u, a.ulValueLen);
  }
  EXPECT_EQ(0xEE, one);
  // A 10-byte label into 5 bytes.
  uint8_t five[5];
  CK_ATTRIBUTE a = {CKA_LABEL, five, sizeof five};
  EXPECT_EQ(CKR_BUFFER_TOO_SMALL, obj_get_attribute(dev, sess, data, &a));
  EXPECT_EQ(10u, a.ulValueLen);
  // An unknown handle touches nothing.
  CK_ATTRIBUTE u = {CKA_CLASS, nullptr, 77};
  EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, obj_get_attribute(dev, sess, 0x8000 | 99, &u));
  EXPECT_EQ(77u, u.ulValueLen);
  EXPECT_EQ(CKR_ARGUMENTS_BAD, obj_get_attribute(dev, sess, data, nullptr));
  // CKA_UNIQUE_ID: 32 hex digits.
  Bytes id = must(data, CKA_UNIQUE_ID);
  EXPECT_EQ(32u, id.size());
  // An unknown class answers only the common attributes.
  object_t *o = nullptr;
  ASSERT_EQ(CKR_OK, obj_lookup(dev, sess, data, &o));
  o->object_class = 7;
  CK_ATTRIBUTE x = {CKA_VALUE, nullptr, 0};
  EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, obj_get_attribute(dev, sess, data, &x));
  EXPECT_EQ(ul(7), must(data, CKA_CLASS));
}

// Every certificate of the store tests, read as python3-cryptography and
// openssl dgst read the same DER.
TEST_F(Attributes, CertificateRecordAgainstPythonCryptography) {
  for (const char *name : {"p256", "p521", "rsa2048", "p256_no_ski", "dsa_ski20", "p384_req", "dstu257", "serial_top_bit"}) {
    SCOPED_TRACE(name);
    const std::string n = name;
    CK_OBJECT_HANDLE h = make({CKO_CERTIFICATE, 1, OBJ_TYPE_NONE, 0, 0, v(n), {}, "", {}, {}, 0});
    EXPECT_EQ(v(n + ".subject"), must(h, CKA_SUBJECT));
    EXPECT_EQ(v(n + ".issuer"), must(h, CKA_ISSUER));
    EXPECT_EQ(v(n + ".serial"), must(h, CKA_SERIAL_NUMBER)) << "the whole DER INTEGER";
    EXPECT_EQ(v(n + ".start"), must(h, CKA_START_DATE));
    EXPECT_EQ(v(n + ".end"), must(h, CKA_END_DATE));
    EXPECT_EQ(v(n + ".ski"), must(h, CKA_HASH_OF_SUBJECT_PUBLIC_KEY));
    EXPECT_EQ(v(n + ".aki"), must(h, CKA_HASH_OF_ISSUER_PUBLIC_KEY));
    EXPECT_EQ(v(n + ".check"), must(h, CKA_CHECK_VALUE));
    EXPECT_EQ(ul(v(n + ".ski").size() == 32 ? CKM_VENDOR_KUPYNA_256 : CKM_SHA_1),
              must(h, CKA_NAME_HASH_ALGORITHM));
    if (n == "p256" || n == "p521" || n == "rsa2048" || n == "p384_req") {
      EXPECT_EQ(v(n + ".spki"), must(h, CKA_PUBLIC_KEY_INFO)) << "the certificate's own";
    }
    // The record is parsed from the object's own copy and kept.
    object_t *o = nullptr;
    ASSERT_EQ(CKR_OK, obj_lookup(dev, sess, h, &o));
    ASSERT_NE(nullptr, o->aux);
    const x509_crt_t *crt = (const x509_crt_t *)o->aux;
    EXPECT_TRUE(crt->raw.p >= o->value && crt->raw.p < o->value + o->value_len);
  }
}

TEST_F(Attributes, UnparsableCertificate) {
  Bytes junk = v("p256");
  junk.resize(40);
  CK_OBJECT_HANDLE h = make({CKO_CERTIFICATE, 1, OBJ_TYPE_NONE, 0, 0, junk, {}, "", {}, {}, 0});
  EXPECT_EQ(Bytes(8, 0), must(h, CKA_START_DATE));
  EXPECT_EQ(Bytes(8, 0), must(h, CKA_END_DATE));
  for (CK_ATTRIBUTE_TYPE t : {CKA_SUBJECT, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_PUBLIC_KEY_INFO,
                              CKA_HASH_OF_SUBJECT_PUBLIC_KEY, CKA_NAME_HASH_ALGORITHM}) {
    CK_ATTRIBUTE a = {t, nullptr, 0};
    EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, obj_get_attribute(dev, sess, h, &a)) << std::hex << t;
    EXPECT_EQ(kUnavailable, a.ulValueLen);
  }
  EXPECT_EQ(junk, must(h, CKA_VALUE));
  EXPECT_EQ(3u, must(h, CKA_CHECK_VALUE).size());
}

TEST_F(Attributes, PublicKeysAgainstOpenSsl) {
  struct {
    uint8_t type;
    uint16_t size;
    const char *value, *spki;
    size_t point_len;
  } keys[] = {
      {OBJ_TYPE_EC, 4, "p256_value", "p256.spki", 67},
      {OBJ_TYPE_EC, 8, "p384_req_value", "p384_req.spki", 99},
      {OBJ_TYPE_EC, 16, "p521_value", "p521.spki", 136},
      {3, 33, "dstu257_point", "dstu257_spki", 35},
      {OBJ_TYPE_RSA, 1024, "rsa1024_der", "rsa1024_spki", 0},
      {OBJ_TYPE_RSA, 2048, "rsa2048_der", "rsa2048_spki", 0},
      {OBJ_TYPE_RSA, 3072, "rsa3072_der", "rsa3072_spki", 0},
      {OBJ_TYPE_RSA_CRT, 4096, "rsa4096_der", "rsa4096_spki", 0},
  };
  for (auto &k : keys) {
    SCOPED_TRACE(k.value);
    CK_OBJECT_HANDLE h = make({CKO_PUBLIC_KEY, 0, k.type, k.size, 0, v(k.value), {}, "", {}, {}, 0});
    EXPECT_EQ(v(k.spki), must(h, CKA_PUBLIC_KEY_INFO));
    if (k.point_len != 0) {
      EXPECT_EQ(k.point_len, must(h, CKA_EC_POINT).size());
      continue;
    }
    const std::string base = std::string(k.value).substr(0, std::string(k.value).find('_'));
    EXPECT_EQ(v(base + "_n"), must(h, CKA_MODULUS));
    EXPECT_EQ(v(base + "_e"), must(h, CKA_PUBLIC_EXPONENT));
    EXPECT_EQ(ul(k.size), must(h, CKA_MODULUS_BITS));
  }
}

// What the device model and firmware change: button confirmation exists
// on models 3000 and 4000 only; token keys may be changed and copied from
// firmware 8.5 on; session keys follow their flag.
TEST_F(Attributes, ModelAndFirmwareRules) {
  struct {
    uint32_t model;
    uint8_t major;
    uint32_t minor;
    bool confirm, fw85;
  } cases[] = {
      {1000, 9, 0, false, true}, {3000, 8, 4, true, false}, {4000, 8, 5, true, true},
      {2000, 7, 9, false, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.model << " " << (int)c.major << "." << c.minor);
    dev->info.model = c.model;
    dev->info.fw_major = c.major;
    dev->fw_minor = c.minor;
    CK_OBJECT_HANDLE priv = make({CKO_PRIVATE_KEY, 1, OBJ_TYPE_EC, 4,
                                  ATTR_FLAG_CONFIRM_1 | ATTR_FLAG_CONFIRM_2, {}, v("p256_value"),
                                  "", {}, {}, 0});
    CK_OBJECT_HANDLE secret = make({CKO_SECRET_KEY, 1, OBJ_TYPE_AES, 16, 0, {}, {}, "", {}, {}, 16});
    CK_OBJECT_HANDLE fixed = make({CKO_SECRET_KEY, 1, OBJ_TYPE_AES, 16, ATTR_FLAG_NOT_MODIFIABLE, {},
                                   {}, "", {}, {}, 16});
    EXPECT_EQ(b(c.confirm), must(priv, CKA_VENDOR_CONFIRM_1));
    EXPECT_EQ(b(c.confirm), must(priv, CKA_VENDOR_CONFIRM_2));
    EXPECT_EQ(b(true), must(priv, CKA_ALWAYS_AUTHENTICATE));
    EXPECT_EQ(b(c.fw85), must(secret, CKA_MODIFIABLE));
    EXPECT_EQ(b(c.fw85), must(secret, CKA_COPYABLE));
    EXPECT_EQ(b(false), must(fixed, CKA_MODIFIABLE));
    EXPECT_EQ(b(c.fw85), must(priv, CKA_MODIFIABLE));
    obj_token_cache_free(dev);
  }
  CK_OBJECT_HANDLE session_fixed =
      make({CKO_SECRET_KEY, 0, OBJ_TYPE_AES, 16, ATTR_FLAG_NOT_MODIFIABLE, Bytes(16, 1), {}, "", {}, {}, 16});
  EXPECT_EQ(b(false), must(session_fixed, CKA_MODIFIABLE));
  EXPECT_EQ(b(false), must(session_fixed, CKA_COPYABLE));
}

// Public keys, data objects and certificates made not modifiable say so.
TEST_F(Attributes, NotModifiableFlagOfEveryClass) {
  const StagedObject staged[] = {
      {CKO_DATA, 0, OBJ_TYPE_NONE, 0, ATTR_FLAG_NOT_MODIFIABLE, str("x"), {}, "", {}, {}, 0},
      {CKO_CERTIFICATE, 1, OBJ_TYPE_NONE, 0, ATTR_FLAG_NOT_MODIFIABLE, v("p256"), {}, "", {}, {}, 0},
      {CKO_PUBLIC_KEY, 0, OBJ_TYPE_EC, 4, ATTR_FLAG_NOT_MODIFIABLE, v("p256_value"), {}, "", {}, {}, 0},
      {CKO_PRIVATE_KEY, 1, OBJ_TYPE_EC, 4, ATTR_FLAG_NOT_MODIFIABLE, {}, v("p256_value"), "", {}, {}, 0},
      {CKO_SECRET_KEY, 0, OBJ_TYPE_AES, 16, ATTR_FLAG_NOT_MODIFIABLE, Bytes(16, 3), {}, "", {}, {}, 16},
  };
  for (const StagedObject &s : staged) {
    SCOPED_TRACE(s.cls);
    EXPECT_EQ(b(false), must(make(s), CKA_MODIFIABLE));
  }
}

// CKA_KEY_TYPE and CKA_KEY_GEN_MECHANISM over every header type byte.
TEST_F(Attributes, KeyTypeAndGeneratorOfEveryTypeByte) {
  struct Want {
    CK_KEY_TYPE ckk; /* kUnavailable: type invalid */
    CK_MECHANISM_TYPE gen;
  };
  auto want = [](int t) -> Want {
    switch (t) {
      case 0: return {CKK_GENERIC_SECRET, CKM_GENERIC_SECRET_KEY_GEN};
      case 1: return {CKK_EC, CKM_EC_KEY_PAIR_GEN};
      case 3: case 4: case 5: case 6: return {CKK_VENDOR_DSTU4145, CKM_VENDOR_DSTU4145_KEY_PAIR_GEN};
      case 7: case 8: return {CKK_RSA, CKM_RSA_PKCS_KEY_PAIR_GEN};
      case 11: return {CKK_AES, CKM_AES_KEY_GEN};
      case 12: return {CKK_VENDOR_KALYNA_128, CKM_VENDOR_KALYNA_128_KEY_GEN};
      case 13: return {CKK_VENDOR_KALYNA_256, CKM_VENDOR_KALYNA_256_KEY_GEN};
      case 14: return {CKK_VENDOR_KALYNA_512, CKM_VENDOR_KALYNA_512_KEY_GEN};
      case 15: return {CKK_VENDOR_GOST28147, CKM_VENDOR_GOST28147_KEY_GEN};
      case 0xE0: return {CKK_SHA_1_HMAC, CKM_SHA_1_KEY_GEN};
      case 0xE1: return {CKK_SHA224_HMAC, CKM_SHA224_KEY_GEN};
      case 0xE2: return {CKK_SHA256_HMAC, CKM_SHA256_KEY_GEN};
      case 0xE3: return {CKK_SHA384_HMAC, CKM_SHA384_KEY_GEN};
      case 0xE4: return {CKK_SHA512_HMAC, CKM_SHA512_KEY_GEN};
      case 0xE5: return {CKK_SHA3_224_HMAC, kUnavailable};
      case 0xE6: return {CKK_SHA3_256_HMAC, kUnavailable};
      case 0xE7: return {CKK_SHA3_384_HMAC, kUnavailable};
      case 0xE8: return {CKK_SHA3_512_HMAC, kUnavailable};
      case 0xE9: return {CKK_VENDOR_GOST34311_HMAC, CKM_VENDOR_GOST34311_HMAC_KEY_GEN};
      case 0xEA: return {CKK_VENDOR_KUPYNA_256_MAC, CKM_VENDOR_KUPYNA_256_MAC_KEY_GEN};
      case 0xEB: return {CKK_VENDOR_KUPYNA_384_MAC, CKM_VENDOR_KUPYNA_384_MAC_KEY_GEN};
      case 0xEC: return {CKK_VENDOR_KUPYNA_512_MAC, CKM_VENDOR_KUPYNA_512_MAC_KEY_GEN};
      default: return {t >= 0xED ? CKK_GENERIC_SECRET : kUnavailable, kUnavailable};
    }
  };
  for (int t = 0; t < 256; t++) {
    SCOPED_TRACE(t);
    const Want w = want(t);
    CK_OBJECT_HANDLE local = make({CKO_SECRET_KEY, 0, (uint8_t)t, 16, ATTR_FLAG_LOCAL, {}, {}, "", {}, {}, 16});
    CK_OBJECT_HANDLE imported = make({CKO_SECRET_KEY, 0, (uint8_t)t, 16, 0, {}, {}, "", {}, {}, 16});
    Bytes got;
    if (w.ckk == kUnavailable) {
      EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, get(local, CKA_KEY_TYPE, &got));
    } else {
      EXPECT_EQ(ul(w.ckk), must(local, CKA_KEY_TYPE));
    }
    EXPECT_EQ(ul(w.gen), must(local, CKA_KEY_GEN_MECHANISM));
    EXPECT_EQ(ul(kUnavailable), must(imported, CKA_KEY_GEN_MECHANISM));
    obj_session_objects_free_all(sess);
  }
}

// The usage policy over class x type x the derive flag, written out from
// the rule: public keys verify (and RSA ones encrypt and wrap), private
// keys sign (RSA ones decrypt and unwrap; others derive by their flag),
// secret keys do all but recover (derive: generic and keyed-hash types).
TEST_F(Attributes, UsagePolicy) {
  const CK_ATTRIBUTE_TYPE usage[] = {CKA_ENCRYPT, CKA_DECRYPT, CKA_WRAP, CKA_UNWRAP, CKA_SIGN,
                                     CKA_SIGN_RECOVER, CKA_VERIFY, CKA_VERIFY_RECOVER, CKA_DERIVE};
  struct {
    CK_OBJECT_CLASS cls;
    uint8_t type, flags;
    const char *allowed; /* one letter per usage above: E D W U S s V v X */
  } cases[] = {
      {CKO_PUBLIC_KEY, OBJ_TYPE_EC, 0, "......V.."},
      {CKO_PUBLIC_KEY, OBJ_TYPE_EC, ATTR_FLAG_DERIVE, "......V.."},
      {CKO_PUBLIC_KEY, OBJ_TYPE_RSA, 0, "E.W...V.."},
      {CKO_PUBLIC_KEY, 4, 0, "......V.."},
      {CKO_PRIVATE_KEY, OBJ_TYPE_EC, 0, "....S...."},
      {CKO_PRIVATE_KEY, OBJ_TYPE_EC, ATTR_FLAG_DERIVE, "....S...X"},
      {CKO_PRIVATE_KEY, 5, ATTR_FLAG_DERIVE, "....S...X"},
      {CKO_PRIVATE_KEY, OBJ_TYPE_RSA_CRT, ATTR_FLAG_DERIVE, ".D.US...."},
      {CKO_SECRET_KEY, OBJ_TYPE_AES, 0, "EDWUS.V.."},
      {CKO_SECRET_KEY, OBJ_TYPE_GENERIC_SECRET, 0, "EDWUS.V.X"},
      {CKO_SECRET_KEY, 0xE7, 0, "EDWUS.V.X"},
      {CKO_SECRET_KEY, 0xFF, 0, "EDWUS.V.X"},
  };
  for (auto &c : cases) {
    for (size_t i = 0; i < 9; i++) {
      CK_BBOOL got = 0xAA;
      ASSERT_EQ(1, obj_key_usage_allowed(c.type, c.cls, c.flags, usage[i], &got));
      EXPECT_EQ(c.allowed[i] != '.' ? CK_TRUE : CK_FALSE, got)
          << "class " << c.cls << " type " << (int)c.type << " usage " << i;
    }
  }
  CK_BBOOL untouched = 0xAA;
  EXPECT_EQ(0, obj_key_usage_allowed(OBJ_TYPE_AES, CKO_SECRET_KEY, 0, CKA_SENSITIVE, &untouched));
  EXPECT_EQ(0, obj_key_usage_allowed(OBJ_TYPE_AES, CKO_SECRET_KEY, 0, CKA_ID, &untouched));
  EXPECT_EQ(0xAA, untouched);
}

// A private key without kept public data and without a device answers
// CKR_DEVICE_ERROR; RSA public data that does not parse is dropped so the
// next read asks again.
TEST_F(Attributes, MissingOrBadPublicData) {
  CK_OBJECT_HANDLE lone = make({CKO_PRIVATE_KEY, 0, OBJ_TYPE_EC, 4, 0, {}, {}, "", {}, {}, 0});
  Bytes got;
  EXPECT_EQ(CKR_DEVICE_ERROR, get(lone, CKA_EC_POINT, &got));
  EXPECT_EQ(CKR_DEVICE_ERROR, get(lone, CKA_PUBLIC_KEY_INFO, &got));
  Bytes bad = v("rsa2048_der");
  bad[1] ^= 0x01; /* the SEQUENCE no longer spans the bytes */
  CK_OBJECT_HANDLE rsa = make({CKO_PRIVATE_KEY, 0, OBJ_TYPE_RSA, 2048, 0, {}, bad, "", {}, {}, 0});
  EXPECT_EQ(CKR_DEVICE_ERROR, get(rsa, CKA_MODULUS, &got));
  object_t *o = nullptr;
  ASSERT_EQ(CKR_OK, obj_lookup(dev, sess, rsa, &o));
  EXPECT_EQ(nullptr, o->aux) << "dropped";
  EXPECT_EQ(CKR_DEVICE_ERROR, get(rsa, CKA_MODULUS, &got));
  CK_OBJECT_HANDLE pub = make({CKO_PUBLIC_KEY, 0, OBJ_TYPE_RSA, 2048, 0, bad, {}, "", {}, {}, 0});
  EXPECT_EQ(CKR_DEVICE_ERROR, get(pub, CKA_PUBLIC_EXPONENT, &got));
  ASSERT_EQ(CKR_OK, obj_lookup(dev, sess, pub, &o));
  EXPECT_EQ(bad, Bytes(o->value, o->value + o->value_len)) << "a public key's value stays";
  // A key type without an SPKI form.
  CK_OBJECT_HANDLE kalyna = make({CKO_PUBLIC_KEY, 0, OBJ_TYPE_KALYNA_256, 32, 0, str("x"), {}, "", {}, {}, 0});
  CK_ATTRIBUTE a = {CKA_PUBLIC_KEY_INFO, nullptr, 0};
  EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, obj_get_attribute(dev, sess, kalyna, &a));
  EXPECT_EQ(kUnavailable, a.ulValueLen);
}

}  // namespace
