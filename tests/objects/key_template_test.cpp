// Generate, unwrap, key-pair and derivation template parsers, KDF hash choice and header
// sizes, as tables: each row a template, the expected CK_RV and, on
// success, the header bytes the parser leaves. Template values sit in
// exact-size heap buffers so that an over-read shows under AddressSanitizer.
// Curve sizes come from the published curve parameters (order and field bit
// lengths), not from our tables.
#include "objects/key_template.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "device/device.h"
#include "objects/attributes.h"
#include "objects/host_tpl.h"
#include "tolvex/pkcs11_vendor.h"

namespace {
using tolvex::test::Attr;
using tolvex::test::Bytes;
using tolvex::test::HostTpl;
using tolvex::test::Tpl;

Bytes b(uint8_t x) { return Bytes{x}; }
Bytes ul(CK_ULONG x) {
  Bytes r(sizeof x);
  memcpy(r.data(), &x, sizeof x);
  return r;
}
// A CK_ULONG entry of the wrong width (4 bytes where CK_ULONG has 8, as
// on Linux; 8 where it has 4, as on Windows).
const Bytes WRONG_UL(sizeof(CK_ULONG) == 8 ? 4 : 8);
// A length beyond 32 bits where CK_ULONG has them, else beyond INT32_MAX.
const CK_ULONG HUGE_LEN = sizeof(CK_ULONG) == 8 ? (CK_ULONG)0x100000010ULL : (CK_ULONG)0x80000010UL;
Bytes str(const std::string &s) { return Bytes(s.begin(), s.end()); }
const Bytes P256_OID = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
// 1.2.804.2.1.1.1.1.3.1.1.2.6: DSTU 4145 polynomial basis, m = 257.
const Bytes DSTU257_OID = {0x06, 0x0D, 0x2A, 0x86, 0x24, 0x02, 0x01, 0x01, 0x01,
                           0x01, 0x03, 0x01, 0x01, 0x02, 0x06};
const Bytes P384_OID = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};

constexpr uint8_t SENS = ATTR_FLAG_SENSITIVE, EXTR = ATTR_FLAG_EXTRACTABLE;

// ---------------------------------------------------------------- derive

struct DeriveRow {
  const char *name;
  obj_derive_mode_t mode;
  obj_type_t default_type;
  CK_ULONG requested;
  CK_ULONG available;
  Tpl tpl;
  CK_RV rv;
  obj_type_t type = 0;
  uint8_t flags = 0;
  uint16_t size = 0;
  uint8_t short_len = 0;
  uint8_t is_private = 0;
};

const Tpl none;

const std::vector<DeriveRow> derive_rows = {
    {"raw, whole secret", OBJ_DERIVE_RAW, 0, 0, 32, none, CKR_OK, 0, EXTR, 32, 32, 1},
    {"raw, shorter value", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_VALUE_LEN, ul(16)}}, CKR_OK, 0, EXTR, 16, 16, 1},
    {"raw, one byte longer than the secret", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_VALUE_LEN, ul(33)}},
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"raw, length 0", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_VALUE_LEN, ul(0)}}, CKR_ATTRIBUTE_VALUE_INVALID},
    {"raw, 66-byte P-521 secret", OBJ_DERIVE_RAW, 0, 0, 66, none, CKR_OK, 0, EXTR, 66, 66, 1},
    {"raw, AES type", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_KEY_TYPE, ul(CKK_AES)}}, CKR_TEMPLATE_INCONSISTENT},
    {"raw, generic type", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_KEY_TYPE, ul(CKK_GENERIC_SECRET)}}, CKR_OK, 0,
     EXTR, 32, 32, 1},
    {"key type of 4 bytes", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_KEY_TYPE, WRONG_UL}},
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"value length of 4 bytes", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_VALUE_LEN, WRONG_UL}},
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"vendor KDF, GOST default", OBJ_DERIVE_VENDOR_KDF, OBJ_TYPE_GOST28147, 0, 0, none, CKR_OK,
     OBJ_TYPE_GOST28147, 0, 32, 32, 1},
    {"vendor KDF, Kalyna-256 default, extractable", OBJ_DERIVE_VENDOR_KDF, OBJ_TYPE_KALYNA_256, 0, 0,
     {{CKA_EXTRACTABLE, b(1)}}, CKR_OK, OBJ_TYPE_KALYNA_256, EXTR, 32, 32, 1},
    {"vendor KDF, AES", OBJ_DERIVE_VENDOR_KDF, 15, 0, 0, {{CKA_KEY_TYPE, ul(CKK_AES)}}, CKR_OK,
     OBJ_TYPE_AES, 0, 32, 32, 1},
    {"vendor KDF, Kalyna-512", OBJ_DERIVE_VENDOR_KDF, 15, 0, 0,
     {{CKA_KEY_TYPE, ul(CKK_VENDOR_KALYNA_512)}}, CKR_TEMPLATE_INCONSISTENT},
    {"vendor KDF, HMAC type", OBJ_DERIVE_VENDOR_KDF, 15, 0, 0,
     {{CKA_KEY_TYPE, ul(CKK_SHA256_HMAC)}}, CKR_TEMPLATE_INCONSISTENT},
    {"vendor KDF, 16 bytes", OBJ_DERIVE_VENDOR_KDF, 15, 0, 0, {{CKA_VALUE_LEN, ul(16)}},
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"vendor KDF, 32 bytes", OBJ_DERIVE_VENDOR_KDF, 15, 0, 0, {{CKA_VALUE_LEN, ul(32)}}, CKR_OK,
     OBJ_TYPE_GOST28147, 0, 32, 32, 1},
    {"template, no length", OBJ_DERIVE_TEMPLATE, 0, 0, 0, none, CKR_TEMPLATE_INCOMPLETE},
    {"template, caller's digest length", OBJ_DERIVE_TEMPLATE, 0, 32, 0, none, CKR_OK, 0, EXTR, 32, 32, 1},
    {"template, AES 24", OBJ_DERIVE_TEMPLATE, 0, 0, 0,
     {{CKA_KEY_TYPE, ul(CKK_AES)}, {CKA_VALUE_LEN, ul(24)}}, CKR_OK, OBJ_TYPE_AES, 0, 24, 24, 1},
    {"template, AES 20", OBJ_DERIVE_TEMPLATE, 0, 0, 0,
     {{CKA_KEY_TYPE, ul(CKK_AES)}, {CKA_VALUE_LEN, ul(20)}}, CKR_ATTRIBUTE_VALUE_INVALID},
    {"template, Kalyna-128 24", OBJ_DERIVE_TEMPLATE, 0, 0, 0,
     {{CKA_KEY_TYPE, ul(CKK_VENDOR_KALYNA_128)}, {CKA_VALUE_LEN, ul(24)}}, CKR_ATTRIBUTE_VALUE_INVALID},
    {"template, Kalyna-512 64", OBJ_DERIVE_TEMPLATE, 0, 0, 0,
     {{CKA_KEY_TYPE, ul(CKK_VENDOR_KALYNA_512)}, {CKA_VALUE_LEN, ul(64)}}, CKR_OK, OBJ_TYPE_KALYNA_512,
     0, 64, 64, 1},
    {"template, generic 512", OBJ_DERIVE_TEMPLATE, 0, 0, 0, {{CKA_VALUE_LEN, ul(512)}}, CKR_OK, 0, EXTR,
     512, 0, 1},
    {"template, generic 513", OBJ_DERIVE_TEMPLATE, 0, 0, 0, {{CKA_VALUE_LEN, ul(513)}},
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"template, generic length past INT32_MAX", OBJ_DERIVE_TEMPLATE, 0, 0, 0, {{CKA_VALUE_LEN, ul(HUGE_LEN)}},
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"template, SHA-256 HMAC 40", OBJ_DERIVE_TEMPLATE, 0, 0, 0,
     {{CKA_KEY_TYPE, ul(CKK_SHA256_HMAC)}, {CKA_VALUE_LEN, ul(40)}}, CKR_OK, 0xE2, EXTR, 40, 40, 1},
    {"template, Kupyna-256 MAC 48", OBJ_DERIVE_TEMPLATE, 0, 0, 0,
     {{CKA_KEY_TYPE, ul(CKK_VENDOR_KUPYNA_256_MAC)}, {CKA_VALUE_LEN, ul(48)}},
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"template, DSTU type", OBJ_DERIVE_TEMPLATE, 0, 32, 0, {{CKA_KEY_TYPE, ul(CKK_VENDOR_DSTU4145)}},
     CKR_TEMPLATE_INCONSISTENT},
    // A derived generic or keyed-hash key keeps an explicit CKA_EXTRACTABLE FALSE.
    {"generic, extractable FALSE", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_EXTRACTABLE, b(0)}}, CKR_OK, 0, 0,
     32, 32, 1},
    {"HMAC, extractable FALSE", OBJ_DERIVE_TEMPLATE, 0, 0, 0,
     {{CKA_KEY_TYPE, ul(CKK_SHA256_HMAC)}, {CKA_VALUE_LEN, ul(32)}, {CKA_EXTRACTABLE, b(0)}}, CKR_OK,
     0xE2, 0, 32, 32, 1},
    {"sensitive TRUE, no check against extractable", OBJ_DERIVE_RAW, 0, 0, 32,
     {{CKA_SENSITIVE, b(1)}}, CKR_OK, 0, EXTR | SENS, 32, 32, 1},
    {"sensitive 2 stored as set", OBJ_DERIVE_VENDOR_KDF, 15, 0, 0, {{CKA_SENSITIVE, b(2)}}, CKR_OK, 15,
     SENS, 32, 32, 1},
    {"private FALSE", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_PRIVATE, b(0)}}, CKR_OK, 0, EXTR, 32, 32, 0},
    {"private 0x80 reads as TRUE", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_PRIVATE, b(0x80)}}, CKR_OK, 0, EXTR,
     32, 32, 1},
    {"token TRUE", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_TOKEN, b(1)}}, CKR_TEMPLATE_INCONSISTENT},
    {"token 2", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_TOKEN, b(2)}}, CKR_TEMPLATE_INCONSISTENT},
    {"token FALSE", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_TOKEN, b(0)}}, CKR_OK, 0, EXTR, 32, 32, 1},
    {"boolean of 8 bytes", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_SENSITIVE, Bytes(8)}}, CKR_ATTRIBUTE_VALUE_INVALID},
    {"class public key", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_CLASS, ul(CKO_PUBLIC_KEY)}},
     CKR_TEMPLATE_INCONSISTENT},
    {"class secret key", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_CLASS, ul(CKO_SECRET_KEY)}}, CKR_OK, 0, EXTR, 32,
     32, 1},
    {"CKA_VALUE", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_VALUE, Bytes(32)}}, CKR_ATTRIBUTE_TYPE_INVALID},
    {"CKA_MODULUS", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_MODULUS, Bytes(1)}}, CKR_ATTRIBUTE_TYPE_INVALID},
    {"CKA_COEFFICIENT", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_COEFFICIENT, Bytes(1)}}, CKR_ATTRIBUTE_TYPE_INVALID},
    {"CKA_EC_POINT", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_EC_POINT, Bytes(3)}}, CKR_ATTRIBUTE_TYPE_INVALID},
    {"label of 33 bytes", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_LABEL, Bytes(33, 'a')}},
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"modifiable FALSE", OBJ_DERIVE_RAW, 0, 0, 32, {{CKA_MODIFIABLE, b(0)}}, CKR_OK, 0,
     EXTR | ATTR_FLAG_NOT_MODIFIABLE, 32, 32, 1},
    {"first offending entry ends the parse", OBJ_DERIVE_RAW, 0, 0, 32,
     {{CKA_TOKEN, b(1)}, {CKA_VALUE, Bytes(1)}}, CKR_TEMPLATE_INCONSISTENT},
    {"usage SIGN FALSE on AES", OBJ_DERIVE_TEMPLATE, 0, 0, 0,
     {{CKA_KEY_TYPE, ul(CKK_AES)}, {CKA_VALUE_LEN, ul(16)}, {CKA_SIGN, b(0)}}, CKR_OK, OBJ_TYPE_AES, 0,
     16, 16, 1},
    {"usage ENCRYPT TRUE on AES", OBJ_DERIVE_TEMPLATE, 0, 0, 0,
     {{CKA_KEY_TYPE, ul(CKK_AES)}, {CKA_VALUE_LEN, ul(16)}, {CKA_ENCRYPT, b(1)}}, CKR_OK, OBJ_TYPE_AES, 0,
     16, 16, 1},
};

TEST(KeyTemplateDerive, Table) {
  for (const DeriveRow &r : derive_rows) {
    SCOPED_TRACE(r.name);
    HostTpl t(r.tpl);
    object_header_t h;
    memset(&h, 0xA5, sizeof h);
    uint8_t priv = 0xA5;
    const CK_RV rv = obj_template_parse_derive(nullptr, r.mode, r.default_type, r.requested, t.data(),
                                               t.count(), r.available, &h, &priv);
    ASSERT_EQ(rv, r.rv);
    if (rv != CKR_OK) continue;
    EXPECT_EQ(h.obj_type, r.type);
    EXPECT_EQ(h.flags, r.flags);
    EXPECT_EQ(obj_header_size(&h), r.size);
    EXPECT_EQ(h.short_len, r.short_len);
    EXPECT_EQ(priv, r.is_private);
  }
}

TEST(KeyTemplateDerive, LabelAndIdFillTheHeader) {
  HostTpl t({{CKA_LABEL, str("derived")}, {CKA_ID, Bytes(32, 0x5A)}});
  object_header_t h;
  uint8_t priv;
  ASSERT_EQ(obj_template_parse_derive(nullptr, OBJ_DERIVE_RAW, 0, 0, t.data(), t.count(), 20, &h, &priv),
            CKR_OK);
  EXPECT_EQ(h.label_len, 7);
  EXPECT_EQ(memcmp(h.label, "derived", 7), 0);
  EXPECT_EQ(h.label[7], 0);
  EXPECT_EQ(h.id_len, 32);
  EXPECT_EQ(h.id[31], 0x5A);
  EXPECT_EQ(h.hash_len, 0);
}

TEST(KeyTemplateDerive, UsageRefusedForTheKeyType) {
  // Whatever the usage policy refuses for a secret AES key must come back
  // as CKR_ATTRIBUTE_VALUE_INVALID when asked TRUE, and pass when FALSE.
  for (CK_ATTRIBUTE_TYPE u : {CKA_ENCRYPT, CKA_DECRYPT, CKA_WRAP, CKA_UNWRAP, CKA_SIGN, CKA_VERIFY,
                              CKA_SIGN_RECOVER, CKA_VERIFY_RECOVER, CKA_DERIVE}) {
    CK_BBOOL allowed;
    ASSERT_EQ(obj_key_usage_allowed(OBJ_TYPE_AES, CKO_SECRET_KEY, 0, u, &allowed), 1);
    HostTpl on({{CKA_KEY_TYPE, ul(CKK_AES)}, {CKA_VALUE_LEN, ul(16)}, {u, b(1)}});
    HostTpl off({{CKA_KEY_TYPE, ul(CKK_AES)}, {CKA_VALUE_LEN, ul(16)}, {u, b(0)}});
    object_header_t h;
    uint8_t priv;
    EXPECT_EQ(obj_template_parse_derive(nullptr, OBJ_DERIVE_TEMPLATE, 0, 0, on.data(), on.count(), 0, &h,
                                        &priv),
              allowed ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID)
        << u;
    EXPECT_EQ(obj_template_parse_derive(nullptr, OBJ_DERIVE_TEMPLATE, 0, 0, off.data(), off.count(), 0,
                                        &h, &priv),
              CKR_OK)
        << u;
  }
}

// ---------------------------------------------------------------- KDF hash

TEST(KeyTemplateKdf, HashIds) {
  const struct {
    CK_EC_KDF_TYPE kdf;
    hash_id_t id;
  } rows[] = {
      {CKD_NULL, 0},          {CKD_SHA1_KDF, 5},       {3, 0},
      {4, 0},                 {CKD_SHA224_KDF, 6},     {CKD_SHA256_KDF, 7},
      {CKD_SHA384_KDF, 8},    {CKD_SHA512_KDF, 9},     {9, 0},
      {CKD_SHA3_224_KDF, 10}, {CKD_SHA3_256_KDF, 11},  {CKD_SHA3_384_KDF, 12},
      {CKD_SHA3_512_KDF, 13}, {CKD_SHA1_KDF_SP800, 0}, {CKD_VENDOR_GOST34311_CMS_KDF, 1},
      {CKD_VENDOR_KUPYNA_256_CMS_KDF, 2}, {0x80420213UL, 0}, {0, 0},
  };
  for (const auto &r : rows) EXPECT_EQ(obj_kdf_hash_id(r.kdf), r.id) << r.kdf;
}

// ---------------------------------------------------------------- header sizes

TEST(KeyTemplateSizes, Table) {
  const struct {
    obj_type_t type;
    uint32_t param;
    int fails;
    uint16_t size = 0;
    uint8_t short_len = 0;
    uint64_t priv = 0, pub = 0;
  } rows[] = {
      {OBJ_TYPE_EC, 4, 0, 4, 32, 32, 64},      // P-256: order 256 bits, field 256
      {OBJ_TYPE_EC, 8, 0, 8, 48, 48, 96},      // P-384
      {OBJ_TYPE_EC, 16, 0, 16, 66, 66, 132},   // P-521: order 521 bits
      {OBJ_TYPE_EC, 42, 0, 42, 36, 36, 72},    // K-283: order 281 bits, field 283
      {5, 47, 0, 47, 72, 72, 72},              // B-571: order 570 bits, field 571
      {3, 33, 0, 33, 32, 32, 33},              // DSTU m = 257: order 256 bits
      {3, 5, 1},
      {OBJ_TYPE_EC, 0, 1},
      {OBJ_TYPE_EC, 37, 1},
      {OBJ_TYPE_EC, 41, 1},
      {OBJ_TYPE_EC, 48, 1},
      {OBJ_TYPE_AES, 24, 0, 0, 24, 24, 0},
      {OBJ_TYPE_AES, 20, 1},
      {OBJ_TYPE_KALYNA_128, 32, 0, 0, 32, 32, 0},
      {OBJ_TYPE_KALYNA_128, 24, 1},
      {OBJ_TYPE_KALYNA_256, 64, 0, 0, 64, 64, 0},
      {OBJ_TYPE_KALYNA_512, 32, 1},
      {OBJ_TYPE_GOST28147, 32, 0, 0, 32, 32, 0},
      {OBJ_TYPE_RSA, 2048, 0, 2048, 0xFF, 1540, 0},
      {OBJ_TYPE_RSA_CRT, 4096, 0, 4096, 0xFF, 1796, 0},
      {OBJ_TYPE_RSA_CRT, 1536, 1},
      {OBJ_TYPE_RSA, 512, 1},
      {0, 32, 1},
      {2, 4, 1},
      {9, 4, 1},
      {10, 32, 1},
      {16, 32, 1},
      {0xE2, 32, 1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << "type " << (int)r.type << " param " << r.param);
    object_header_t h = {};
    uint64_t priv = 0xDEAD, pub = 0xDEAD;
    const int rc = obj_key_header_sizes(&h, r.type, r.param, &priv, &pub);
    EXPECT_EQ(h.obj_type, r.type);
    ASSERT_EQ(rc != 0, r.fails != 0);
    if (rc != 0) continue;
    EXPECT_EQ(obj_header_size(&h), r.size);
    EXPECT_EQ(h.short_len, r.short_len);
    EXPECT_EQ(priv, r.priv);
    EXPECT_EQ(pub, r.pub);
    EXPECT_EQ(obj_private_value_size(&h), r.priv);
    EXPECT_EQ(obj_key_header_sizes(&h, r.type, r.param, nullptr, nullptr), 0);
  }
}

TEST(KeyTemplateSizes, PrivateValueOfOtherTypes) {
  object_header_t h = {};
  h.short_len = 40;
  for (obj_type_t t : {0, 2, 9, 10, 0xE2, 0xFF}) {
    h.obj_type = t;
    EXPECT_EQ(obj_private_value_size(&h), 0u) << (int)t;
  }
}

// ---------------------------------------------------------------- key pairs

struct PairRow {
  const char *name;
  CK_MECHANISM_TYPE mech;
  uint32_t model;
  Tpl pub, priv;
  CK_RV rv;
  uint8_t flags = 0;
  uint16_t size = 0;
  uint8_t label_len = 0;
};

const Tpl lbl = {{CKA_LABEL, str("k")}};
Tpl with(Tpl t, const Tpl &more) {
  t.insert(t.end(), more.begin(), more.end());
  return t;
}
const Tpl rsa2048 = {{CKA_MODULUS_BITS, ul(2048)}};
const Tpl p256 = {{CKA_EC_PARAMS, P256_OID}};

const std::vector<PairRow> pair_rows = {
    {"RSA 2048", CKM_RSA_PKCS_KEY_PAIR_GEN, 1000, rsa2048, lbl, CKR_OK, SENS, 2048, 1},
    {"RSA 1536", CKM_RSA_PKCS_KEY_PAIR_GEN, 1000, {{CKA_MODULUS_BITS, ul(1536)}}, lbl, CKR_OK, SENS, 1536,
     1},
    {"RSA 1280", CKM_RSA_PKCS_KEY_PAIR_GEN, 1000, {{CKA_MODULUS_BITS, ul(1280)}}, lbl,
     CKR_TEMPLATE_INCONSISTENT},
    {"RSA bits of 4 bytes", CKM_RSA_PKCS_KEY_PAIR_GEN, 1000, {{CKA_MODULUS_BITS, WRONG_UL}}, lbl,
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"RSA exponent 65537", CKM_RSA_PKCS_KEY_PAIR_GEN, 1000,
     with(rsa2048, {{CKA_PUBLIC_EXPONENT, {1, 0, 1}}}), lbl, CKR_OK, SENS, 2048, 1},
    {"RSA exponent 3", CKM_RSA_PKCS_KEY_PAIR_GEN, 1000, with(rsa2048, {{CKA_PUBLIC_EXPONENT, {3}}}), lbl,
     CKR_TEMPLATE_INCONSISTENT},
    {"RSA exponent 65537 with a leading zero", CKM_RSA_PKCS_KEY_PAIR_GEN, 1000,
     with(rsa2048, {{CKA_PUBLIC_EXPONENT, {0, 1, 0, 1}}}), lbl, CKR_TEMPLATE_INCONSISTENT},
    {"RSA no modulus bits", CKM_RSA_PKCS_KEY_PAIR_GEN, 1000, none, lbl, CKR_TEMPLATE_INCOMPLETE},
    {"RSA derive FALSE", CKM_RSA_PKCS_KEY_PAIR_GEN, 1000, rsa2048, with(lbl, {{CKA_DERIVE, b(0)}}),
     CKR_TEMPLATE_INCONSISTENT},
    {"RSA EC params in private", 0x0A /* X9.31 */, 1000, rsa2048, with(lbl, p256),
     CKR_ATTRIBUTE_TYPE_INVALID},
    {"RSA EC params in public", 0x0A /* X9.31 */, 1000, with(rsa2048, p256), lbl,
     CKR_ATTRIBUTE_TYPE_INVALID},
    {"EC modulus bits", CKM_EC_KEY_PAIR_GEN, 1000, rsa2048, with(lbl, p256), CKR_ATTRIBUTE_TYPE_INVALID},
    {"EC exponent", CKM_EC_KEY_PAIR_GEN, 1000, {{CKA_PUBLIC_EXPONENT, {1, 0, 1}}}, with(lbl, p256),
     CKR_ATTRIBUTE_TYPE_INVALID},
    {"EC P-256 in private", CKM_EC_KEY_PAIR_GEN, 1000, none, with(lbl, p256), CKR_OK, SENS, 4, 1},
    {"EC P-256 in public", CKM_EC_KEY_PAIR_GEN, 1000, p256, lbl, CKR_OK, SENS, 4, 1},
    {"EC private curve wins", CKM_EC_KEY_PAIR_GEN, 1000, {{CKA_EC_PARAMS, P384_OID}}, with(lbl, p256),
     CKR_OK, SENS, 4, 1},
    {"EC unknown curve", CKM_EC_KEY_PAIR_GEN, 1000, none, with(lbl, {{CKA_EC_PARAMS, {6, 1, 0}}}),
     CKR_CURVE_NOT_SUPPORTED},
    {"EC no curve", CKM_EC_KEY_PAIR_GEN, 1000, none, lbl, CKR_TEMPLATE_INCOMPLETE},
    {"EC derive TRUE", CKM_EC_KEY_PAIR_GEN, 1000, none, with(lbl, with(p256, {{CKA_DERIVE, b(1)}})),
     CKR_OK, SENS | ATTR_FLAG_DERIVE, 4, 1},
    {"no label in either", CKM_EC_KEY_PAIR_GEN, 1000, p256, none, CKR_TEMPLATE_INCOMPLETE},
    {"label from the public template", CKM_EC_KEY_PAIR_GEN, 1000, with(p256, {{CKA_LABEL, str("pub")}}),
     none, CKR_OK, SENS, 4, 3},
    {"private label wins", CKM_EC_KEY_PAIR_GEN, 1000, with(p256, {{CKA_LABEL, str("public")}}),
     {{CKA_LABEL, str("pr")}}, CKR_OK, SENS, 4, 2},
    {"40-byte label cut to 32", CKM_EC_KEY_PAIR_GEN, 1000, p256, {{CKA_LABEL, Bytes(40, 'L')}}, CKR_OK,
     SENS, 4, 32},
    {"33-byte id", CKM_EC_KEY_PAIR_GEN, 1000, p256, with(lbl, {{CKA_ID, Bytes(33)}}),
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"33-byte public id", CKM_EC_KEY_PAIR_GEN, 1000, with(p256, {{CKA_ID, Bytes(33)}}), lbl,
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"token FALSE", CKM_EC_KEY_PAIR_GEN, 1000, p256, with(lbl, {{CKA_TOKEN, b(0)}}),
     CKR_TEMPLATE_INCONSISTENT},
    {"private FALSE", CKM_EC_KEY_PAIR_GEN, 1000, p256, with(lbl, {{CKA_PRIVATE, b(0)}}),
     CKR_TEMPLATE_INCONSISTENT},
    {"token 2 reads as TRUE", CKM_EC_KEY_PAIR_GEN, 1000, p256, with(lbl, {{CKA_TOKEN, b(2)}}), CKR_OK,
     SENS, 4, 1},
    {"class public in private", CKM_EC_KEY_PAIR_GEN, 1000, p256,
     with(lbl, {{CKA_CLASS, ul(CKO_PUBLIC_KEY)}}), CKR_TEMPLATE_INCONSISTENT},
    {"class private in public", CKM_EC_KEY_PAIR_GEN, 1000, with(p256, {{CKA_CLASS, ul(CKO_PRIVATE_KEY)}}),
     lbl, CKR_TEMPLATE_INCONSISTENT},
    {"classes right", CKM_EC_KEY_PAIR_GEN, 1000, with(p256, {{CKA_CLASS, ul(CKO_PUBLIC_KEY)}}),
     with(lbl, {{CKA_CLASS, ul(CKO_PRIVATE_KEY)}}), CKR_OK, SENS, 4, 1},
    {"sensitive FALSE, extractable", CKM_EC_KEY_PAIR_GEN, 1000, p256,
     with(lbl, {{CKA_SENSITIVE, b(0)}, {CKA_EXTRACTABLE, b(1)}}), CKR_OK, EXTR, 4, 1},
    {"extractable and sensitive by default", CKM_EC_KEY_PAIR_GEN, 1000, p256,
     with(lbl, {{CKA_EXTRACTABLE, b(1)}}), CKR_TEMPLATE_INCONSISTENT},
    {"modifiable FALSE", CKM_EC_KEY_PAIR_GEN, 1000, p256, with(lbl, {{CKA_MODIFIABLE, b(0)}}), CKR_OK,
     SENS | ATTR_FLAG_NOT_MODIFIABLE, 4, 1},
    {"confirm FALSE on model 1000", CKM_EC_KEY_PAIR_GEN, 1000, p256,
     with(lbl, {{CKA_VENDOR_CONFIRM_1, b(0)}}), CKR_TEMPLATE_INCONSISTENT},
    {"confirm TRUE on model 3000", CKM_EC_KEY_PAIR_GEN, 3000, p256,
     with(lbl, {{CKA_VENDOR_CONFIRM_1, b(1)}}), CKR_OK, SENS | ATTR_FLAG_CONFIRM_1, 4, 1},
    {"confirm 2 TRUE on model 4000, always-auth TRUE", CKM_EC_KEY_PAIR_GEN, 4000, p256,
     with(lbl, {{CKA_VENDOR_CONFIRM_2, b(1)}, {CKA_ALWAYS_AUTHENTICATE, b(1)}}), CKR_OK,
     SENS | ATTR_FLAG_CONFIRM_2, 4, 1},
    {"confirm TRUE, always-auth FALSE", CKM_EC_KEY_PAIR_GEN, 3000, p256,
     with(lbl, {{CKA_VENDOR_CONFIRM_1, b(1)}, {CKA_ALWAYS_AUTHENTICATE, b(0)}}),
     CKR_TEMPLATE_INCONSISTENT},
    {"always-auth TRUE without confirmation", CKM_EC_KEY_PAIR_GEN, 3000, p256,
     with(lbl, {{CKA_ALWAYS_AUTHENTICATE, b(1)}}), CKR_TEMPLATE_INCONSISTENT},
    {"always-auth FALSE without confirmation", CKM_EC_KEY_PAIR_GEN, 1000, p256,
     with(lbl, {{CKA_ALWAYS_AUTHENTICATE, b(0)}}), CKR_OK, SENS, 4, 1},
    {"boolean of 8 bytes", CKM_EC_KEY_PAIR_GEN, 1000, p256, with(lbl, {{CKA_SENSITIVE, Bytes(8)}}),
     CKR_ATTRIBUTE_VALUE_INVALID},
    // The usage rule with the key's class and type: host tools that ask a
    // public EC key to derive are refused.
    {"EC public derive TRUE", CKM_EC_KEY_PAIR_GEN, 1000, with(p256, {{CKA_DERIVE, b(1)}}), lbl,
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"EC public verify TRUE, private sign TRUE", CKM_EC_KEY_PAIR_GEN, 1000,
     with(p256, {{CKA_VERIFY, b(1)}}), with(lbl, {{CKA_SIGN, b(1)}}), CKR_OK, SENS, 4, 1},
    {"EC private decrypt TRUE", CKM_EC_KEY_PAIR_GEN, 1000, p256, with(lbl, {{CKA_DECRYPT, b(1)}}),
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"EC private decrypt FALSE", CKM_EC_KEY_PAIR_GEN, 1000, p256, with(lbl, {{CKA_DECRYPT, b(0)}}),
     CKR_OK, SENS, 4, 1},
    {"RSA public encrypt TRUE, private decrypt TRUE", CKM_RSA_PKCS_KEY_PAIR_GEN, 1000,
     with(rsa2048, {{CKA_ENCRYPT, b(1)}}), with(lbl, {{CKA_DECRYPT, b(1)}}), CKR_OK, SENS, 2048, 1},
    {"RSA public sign TRUE", CKM_RSA_PKCS_KEY_PAIR_GEN, 1000, with(rsa2048, {{CKA_SIGN, b(1)}}), lbl,
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"DSTU private derive TRUE", CKM_VENDOR_DSTU4145_KEY_PAIR_GEN, 1000, none,
     {{CKA_LABEL, str("d")}, {CKA_DERIVE, b(1)}, {CKA_EC_PARAMS, DSTU257_OID}}, CKR_OK,
     SENS | ATTR_FLAG_DERIVE, 33, 1},
    {"DSTU with a P-256 OID", CKM_VENDOR_DSTU4145_KEY_PAIR_GEN, 1000, none, with(lbl, p256),
     CKR_CURVE_NOT_SUPPORTED},
    {"AES mechanism", CKM_AES_KEY_GEN, 1000, p256, lbl, CKR_MECHANISM_INVALID},
};

TEST(KeyTemplatePair, Table) {
  device_t *dev = (device_t *)calloc(1, sizeof(device_t));
  for (const PairRow &r : pair_rows) {
    SCOPED_TRACE(r.name);
    dev->info.model = r.model;
    HostTpl pub(r.pub), priv(r.priv);
    object_template_t out;
    memset(&out, 0xA5, sizeof out);
    const CK_RV rv = obj_template_parse_key_pair(dev, r.mech, pub.data(), pub.count(), priv.data(),
                                                 priv.count(), &out);
    ASSERT_EQ(rv, r.rv);
    if (rv != CKR_OK) continue;
    EXPECT_EQ(out.object_class, CKO_PRIVATE_KEY);
    EXPECT_EQ(out.token, 1);
    EXPECT_EQ(out.is_private, 1);
    EXPECT_EQ(out.owned, nullptr);
    EXPECT_EQ(out.header.flags, r.flags);
    EXPECT_EQ(obj_header_size(&out.header), r.size);
    EXPECT_EQ(out.header.label_len, r.label_len);
  }
  free(dev);
}

TEST(KeyTemplatePair, TypesAndIds) {
  device_t *dev = (device_t *)calloc(1, sizeof(device_t));
  const struct {
    CK_MECHANISM_TYPE mech;
    obj_type_t type;
    Tpl pub;
  } rows[] = {
      {CKM_EC_KEY_PAIR_GEN, OBJ_TYPE_EC, p256},
      {CKM_RSA_PKCS_KEY_PAIR_GEN, OBJ_TYPE_RSA_CRT, rsa2048},
      {0x0A /* X9.31 */, OBJ_TYPE_RSA, rsa2048},
  };
  for (const auto &r : rows) {
    HostTpl pub(with(r.pub, {{CKA_ID, {0xBB, 0xCC}}}));
    HostTpl priv({{CKA_LABEL, Bytes(40, 'L')}, {CKA_ID, {0xAA}}});
    object_template_t out;
    ASSERT_EQ(obj_template_parse_key_pair(dev, r.mech, pub.data(), pub.count(), priv.data(),
                                          priv.count(), &out),
              CKR_OK);
    EXPECT_EQ(out.header.obj_type, r.type);
    // The public template's id replaces the private one.
    EXPECT_EQ(out.header.id_len, 2);
    EXPECT_EQ(out.header.id[0], 0xBB);
    EXPECT_EQ(out.header.id[1], 0xCC);
    EXPECT_EQ(out.header.id[2], 0);
    EXPECT_EQ(Bytes(out.header.label, out.header.label + 32), Bytes(32, 'L'));
  }
  free(dev);
}

// ---------------------------------------------------------------- generate

struct GenRow {
  const char *name;
  CK_MECHANISM_TYPE mech;
  Tpl tpl;
  CK_RV rv;
  obj_type_t type = 0;
  uint8_t flags = 0;
  uint16_t size = 0;
  uint8_t short_len = 0;
  uint8_t token = 0;
  uint8_t is_private = 1;
};

Tpl len_of(CK_ULONG n) { return {{CKA_VALUE_LEN, ul(n)}}; }
const Tpl on_token = {{CKA_TOKEN, b(1)}};

const std::vector<GenRow> gen_rows = {
    {"AES without a length", CKM_AES_KEY_GEN, none, CKR_TEMPLATE_INCOMPLETE},
    {"AES 16", CKM_AES_KEY_GEN, len_of(16), CKR_OK, OBJ_TYPE_AES, 0, 16, 16},
    {"AES 32 on the token is sensitive", CKM_AES_KEY_GEN, with(len_of(32), on_token), CKR_OK, OBJ_TYPE_AES,
     SENS, 32, 32, 1},
    {"AES 20", CKM_AES_KEY_GEN, len_of(20), CKR_ATTRIBUTE_VALUE_INVALID},
    {"AES with the GOST key type", CKM_AES_KEY_GEN,
     with(len_of(32), {{CKA_KEY_TYPE, ul(CKK_VENDOR_GOST28147)}}),
     CKR_TEMPLATE_INCONSISTENT},
    {"AES with its own key type", CKM_AES_KEY_GEN, with(len_of(24), {{CKA_KEY_TYPE, ul(CKK_AES)}}), CKR_OK,
     OBJ_TYPE_AES, 0, 24, 24},
    {"unknown key type", CKM_AES_KEY_GEN, with(len_of(16), {{CKA_KEY_TYPE, ul(CKK_RSA)}}),
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"GOST without a length is 32 bytes", CKM_VENDOR_GOST28147_KEY_GEN, none, CKR_OK, OBJ_TYPE_GOST28147, 0,
     32, 32},
    {"GOST 16", CKM_VENDOR_GOST28147_KEY_GEN, len_of(16), CKR_ATTRIBUTE_VALUE_INVALID},
    {"Kalyna-128 without a length", CKM_VENDOR_KALYNA_128_KEY_GEN, none, CKR_TEMPLATE_INCOMPLETE},
    {"Kalyna-128 16", CKM_VENDOR_KALYNA_128_KEY_GEN, len_of(16), CKR_OK, OBJ_TYPE_KALYNA_128, 0, 16, 16},
    {"Kalyna-128 24", CKM_VENDOR_KALYNA_128_KEY_GEN, len_of(24), CKR_ATTRIBUTE_VALUE_INVALID},
    {"Kalyna-128 32", CKM_VENDOR_KALYNA_128_KEY_GEN, len_of(32), CKR_OK, OBJ_TYPE_KALYNA_128, 0, 32, 32},
    {"Kalyna-256 64", CKM_VENDOR_KALYNA_256_KEY_GEN, len_of(64), CKR_OK, OBJ_TYPE_KALYNA_256, 0, 64, 64},
    {"Kalyna-256 16", CKM_VENDOR_KALYNA_256_KEY_GEN, len_of(16), CKR_ATTRIBUTE_VALUE_INVALID},
    {"Kalyna-512 without a length is 64 bytes", CKM_VENDOR_KALYNA_512_KEY_GEN, none, CKR_OK,
     OBJ_TYPE_KALYNA_512, 0, 64, 64},
    {"Kupyna-256 MAC without a length", CKM_VENDOR_KUPYNA_256_MAC_KEY_GEN, none, CKR_OK, 0xEA, 0, 32, 32},
    {"Kupyna-384 MAC without a length", CKM_VENDOR_KUPYNA_384_MAC_KEY_GEN, none, CKR_OK, 0xEB, 0, 48, 48},
    {"Kupyna-512 MAC without a length", CKM_VENDOR_KUPYNA_512_MAC_KEY_GEN, none, CKR_OK, 0xEC, 0, 64, 64},
    {"Kupyna-256 MAC 48", CKM_VENDOR_KUPYNA_256_MAC_KEY_GEN, len_of(48), CKR_ATTRIBUTE_VALUE_INVALID},
    {"Kupyna-256 MAC on the token", CKM_VENDOR_KUPYNA_256_MAC_KEY_GEN, on_token, CKR_TEMPLATE_INCONSISTENT},
    {"generic without a length", CKM_GENERIC_SECRET_KEY_GEN, none, CKR_TEMPLATE_INCOMPLETE},
    {"generic 1", CKM_GENERIC_SECRET_KEY_GEN, len_of(1), CKR_OK, 0, 0, 1, 1},
    {"generic 255", CKM_GENERIC_SECRET_KEY_GEN, len_of(255), CKR_OK, 0, 0, 255, 255},
    {"generic 256 has no short length", CKM_GENERIC_SECRET_KEY_GEN, len_of(256), CKR_OK, 0, 0, 256, 0},
    {"generic 512", CKM_GENERIC_SECRET_KEY_GEN, len_of(512), CKR_OK, 0, 0, 512, 0},
    {"generic 0", CKM_GENERIC_SECRET_KEY_GEN, len_of(0), CKR_ATTRIBUTE_VALUE_INVALID},
    {"generic 513", CKM_GENERIC_SECRET_KEY_GEN, len_of(513), CKR_ATTRIBUTE_VALUE_INVALID},
    {"generic length past INT32_MAX", CKM_GENERIC_SECRET_KEY_GEN, len_of(HUGE_LEN),
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"generic 64 on the token", CKM_GENERIC_SECRET_KEY_GEN, with(len_of(64), on_token),
     CKR_TEMPLATE_INCONSISTENT},
    {"generic 64, token FALSE", CKM_GENERIC_SECRET_KEY_GEN, with(len_of(64), {{CKA_TOKEN, b(0)}}), CKR_OK, 0,
     0, 64, 64},
    {"length of 4 bytes", CKM_GENERIC_SECRET_KEY_GEN, {{CKA_VALUE_LEN, WRONG_UL}},
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"SHA-1 HMAC 20", CKM_SHA_1_KEY_GEN, len_of(20), CKR_OK, 0xE0, 0, 20, 20},
    {"SHA-224 HMAC 28", CKM_SHA224_KEY_GEN, len_of(28), CKR_OK, 0xE1, 0, 28, 28},
    {"SHA-256 HMAC 40", CKM_SHA256_KEY_GEN, len_of(40), CKR_OK, 0xE2, 0, 40, 40},
    {"SHA-384 HMAC 48", CKM_SHA384_KEY_GEN, len_of(48), CKR_OK, 0xE3, 0, 48, 48},
    {"SHA-512 HMAC 300", CKM_SHA512_KEY_GEN, len_of(300), CKR_OK, 0xE4, 0, 300, 0},
    {"SHA-256 HMAC without a length", CKM_SHA256_KEY_GEN, none, CKR_TEMPLATE_INCOMPLETE},
    {"SHA-256 HMAC with its key type", CKM_SHA256_KEY_GEN,
     with(len_of(32), {{CKA_KEY_TYPE, ul(CKK_SHA256_HMAC)}}),
     CKR_OK, 0xE2, 0, 32, 32},
    {"SHA-256 HMAC with the generic key type", CKM_SHA256_KEY_GEN,
     with(len_of(32), {{CKA_KEY_TYPE, ul(CKK_GENERIC_SECRET)}}), CKR_TEMPLATE_INCONSISTENT},
    {"GOST 34.311 HMAC 32", CKM_VENDOR_GOST34311_HMAC_KEY_GEN, len_of(32), CKR_OK, 0xE9, 0, 32, 32},
    {"GOST 34.311 HMAC without a length", CKM_VENDOR_GOST34311_HMAC_KEY_GEN, none, CKR_TEMPLATE_INCOMPLETE},
    {"SHA3-256 key generator", CKM_SHA3_256_KEY_GEN, len_of(32), CKR_MECHANISM_INVALID},
    {"standard GOST 28147 generator", CKM_GOST28147_KEY_GEN, none, CKR_MECHANISM_INVALID},
    {"key-pair generator", CKM_EC_KEY_PAIR_GEN, len_of(32), CKR_MECHANISM_INVALID},
    {"CKA_VALUE", CKM_AES_KEY_GEN, with(len_of(16), {{CKA_VALUE, Bytes(16)}}), CKR_ATTRIBUTE_TYPE_INVALID},
    {"CKA_MODULUS", CKM_AES_KEY_GEN, with(len_of(16), {{CKA_MODULUS, Bytes(1)}}), CKR_ATTRIBUTE_TYPE_INVALID},
    {"class public key", CKM_AES_KEY_GEN, with(len_of(16), {{CKA_CLASS, ul(CKO_PUBLIC_KEY)}}),
     CKR_TEMPLATE_INCONSISTENT},
    {"class secret key", CKM_AES_KEY_GEN, with(len_of(16), {{CKA_CLASS, ul(CKO_SECRET_KEY)}}), CKR_OK,
     OBJ_TYPE_AES, 0, 16, 16},
    {"token 2 stored as 1", CKM_AES_KEY_GEN, with(len_of(16), {{CKA_TOKEN, b(2)}}), CKR_OK, OBJ_TYPE_AES,
     SENS, 16, 16, 1},
    {"private FALSE", CKM_AES_KEY_GEN, with(len_of(16), {{CKA_PRIVATE, b(0)}}), CKR_OK, OBJ_TYPE_AES, 0, 16,
     16, 0, 0},
    {"private 0x80 stored as 1", CKM_AES_KEY_GEN, with(len_of(16), {{CKA_PRIVATE, b(0x80)}}), CKR_OK,
     OBJ_TYPE_AES, 0, 16, 16, 0, 1},
    {"session, extractable", CKM_AES_KEY_GEN, with(len_of(16), {{CKA_EXTRACTABLE, b(1)}}), CKR_OK,
     OBJ_TYPE_AES, EXTR, 16, 16},
    {"session, extractable and sensitive", CKM_AES_KEY_GEN,
     with(len_of(16), {{CKA_EXTRACTABLE, b(1)}, {CKA_SENSITIVE, b(1)}}), CKR_OK, OBJ_TYPE_AES, EXTR | SENS,
     16, 16},
    {"token, extractable, sensitive by default", CKM_AES_KEY_GEN,
     with(len_of(16), {{CKA_TOKEN, b(1)}, {CKA_EXTRACTABLE, b(1)}}), CKR_TEMPLATE_INCONSISTENT},
    {"token, extractable 3, sensitive 4", CKM_AES_KEY_GEN,
     with(len_of(16), {{CKA_TOKEN, b(1)}, {CKA_EXTRACTABLE, b(3)}, {CKA_SENSITIVE, b(4)}}),
     CKR_TEMPLATE_INCONSISTENT},
    {"token, extractable, sensitive FALSE", CKM_AES_KEY_GEN,
     with(len_of(16), {{CKA_TOKEN, b(1)}, {CKA_EXTRACTABLE, b(1)}, {CKA_SENSITIVE, b(0)}}), CKR_OK,
     OBJ_TYPE_AES, EXTR, 16, 16, 1},
    {"token, extractable FALSE", CKM_AES_KEY_GEN,
     with(len_of(16), {{CKA_TOKEN, b(1)}, {CKA_EXTRACTABLE, b(0)}}),
     CKR_OK, OBJ_TYPE_AES, SENS, 16, 16, 1},
    {"modifiable FALSE", CKM_AES_KEY_GEN, with(len_of(16), {{CKA_MODIFIABLE, b(0)}}), CKR_OK, OBJ_TYPE_AES,
     ATTR_FLAG_NOT_MODIFIABLE, 16, 16},
    {"always-authenticate TRUE", CKM_AES_KEY_GEN, with(len_of(16), {{CKA_ALWAYS_AUTHENTICATE, b(1)}}),
     CKR_TEMPLATE_INCONSISTENT},
    {"boolean of 8 bytes", CKM_AES_KEY_GEN, with(len_of(16), {{CKA_ENCRYPT, Bytes(8)}}),
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"label of 33 bytes", CKM_AES_KEY_GEN, with(len_of(16), {{CKA_LABEL, Bytes(33, 'a')}}),
     CKR_ATTRIBUTE_VALUE_INVALID},
    // The size rule comes before the token rule, the first entry before both.
    {"generic 0 on the token", CKM_GENERIC_SECRET_KEY_GEN, with(len_of(0), on_token),
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"first offending entry ends the parse", CKM_AES_KEY_GEN,
     {{CKA_CLASS, ul(CKO_DATA)}, {CKA_VALUE, Bytes(16)}}, CKR_TEMPLATE_INCONSISTENT},
};

TEST(KeyTemplateGenerate, Table) {
  for (const GenRow &r : gen_rows) {
    SCOPED_TRACE(r.name);
    HostTpl t(r.tpl);
    object_template_t out;
    memset(&out, 0xA5, sizeof out);
    const CK_RV rv = obj_template_parse_generate(nullptr, r.mech, t.data(), t.count(), &out);
    ASSERT_EQ(rv, r.rv);
    if (rv != CKR_OK) continue;
    EXPECT_EQ(out.object_class, CKO_SECRET_KEY);
    EXPECT_EQ(out.value, nullptr);
    EXPECT_EQ(out.owned, nullptr);
    EXPECT_EQ(out.header.obj_type, r.type);
    EXPECT_EQ(out.header.flags, r.flags);
    EXPECT_EQ(obj_header_size(&out.header), r.size);
    EXPECT_EQ(out.header.short_len, r.short_len);
    EXPECT_EQ(out.token, r.token);
    EXPECT_EQ(out.is_private, r.is_private);
  }
}

// ---------------------------------------------------------------- unwrap

struct UnwrapRow {
  const char *name;
  Tpl tpl;
  CK_RV rv;
  obj_type_t type = 0;
  uint8_t flags = 0;
  uint16_t size = 0;
  uint8_t short_len = 0;
  uint8_t token = 0;
};

Tpl ckk(CK_KEY_TYPE k) { return {{CKA_KEY_TYPE, ul(k)}}; }

const std::vector<UnwrapRow> unwrap_rows = {
    {"no key type", len_of(16), CKR_TEMPLATE_INCOMPLETE},
    {"empty template", none, CKR_TEMPLATE_INCOMPLETE},
    {"AES, length left to the unwrap", ckk(CKK_AES), CKR_OK, OBJ_TYPE_AES, 0, 0, 0},
    {"AES 32", with(ckk(CKK_AES), len_of(32)), CKR_OK, OBJ_TYPE_AES, 0, 32, 32},
    {"AES 20", with(ckk(CKK_AES), len_of(20)), CKR_ATTRIBUTE_VALUE_INVALID},
    {"Kalyna-128 24", with(ckk(CKK_VENDOR_KALYNA_128), len_of(24)), CKR_ATTRIBUTE_VALUE_INVALID},
    {"Kalyna-512 64", with(ckk(CKK_VENDOR_KALYNA_512), len_of(64)), CKR_OK, OBJ_TYPE_KALYNA_512, 0, 64, 64},
    {"GOST on the token", with(ckk(CKK_VENDOR_GOST28147), on_token), CKR_OK, OBJ_TYPE_GOST28147, SENS, 0, 0,
     1},
    // Unwrap keeps the length's low byte where generate would write 0.
    {"generic 300: short length is the low byte", with(ckk(CKK_GENERIC_SECRET), len_of(300)), CKR_OK, 0, 0,
     300, 44},
    {"generic 256", with(ckk(CKK_GENERIC_SECRET), len_of(256)), CKR_OK, 0, 0, 256, 0},
    {"generic 513", with(ckk(CKK_GENERIC_SECRET), len_of(513)), CKR_ATTRIBUTE_VALUE_INVALID},
    {"generic length past INT32_MAX", with(ckk(CKK_GENERIC_SECRET), len_of(HUGE_LEN)),
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"generic on the token", with(ckk(CKK_GENERIC_SECRET), on_token), CKR_TEMPLATE_INCONSISTENT},
    {"SHA-256 HMAC on the token", with(ckk(CKK_SHA256_HMAC), on_token), CKR_TEMPLATE_INCONSISTENT},
    {"Kupyna-512 MAC 64", with(ckk(CKK_VENDOR_KUPYNA_512_MAC), len_of(64)), CKR_OK, 0xEC, 0, 64, 64},
    {"Kupyna-512 MAC 32", with(ckk(CKK_VENDOR_KUPYNA_512_MAC), len_of(32)), CKR_ATTRIBUTE_VALUE_INVALID},
    {"RSA key type", ckk(CKK_RSA), CKR_ATTRIBUTE_VALUE_INVALID},
    {"key type of 4 bytes", {{CKA_KEY_TYPE, WRONG_UL}}, CKR_ATTRIBUTE_VALUE_INVALID},
    {"CKA_VALUE", with(ckk(CKK_AES), {{CKA_VALUE, Bytes(16)}}), CKR_ATTRIBUTE_TYPE_INVALID},
    {"CKA_EC_POINT", with(ckk(CKK_AES), {{CKA_EC_POINT, Bytes(3)}}), CKR_ATTRIBUTE_TYPE_INVALID},
    {"private FALSE is accepted", with(ckk(CKK_AES), {{CKA_PRIVATE, b(0)}}), CKR_OK, OBJ_TYPE_AES},
    {"token 2 stored as 1", with(ckk(CKK_AES), {{CKA_TOKEN, b(2)}}), CKR_OK, OBJ_TYPE_AES, SENS, 0, 0, 1},
    {"session, extractable", with(ckk(CKK_AES), {{CKA_EXTRACTABLE, b(1)}}), CKR_OK, OBJ_TYPE_AES, EXTR},
    {"token, extractable", with(ckk(CKK_AES), {{CKA_TOKEN, b(1)}, {CKA_EXTRACTABLE, b(1)}}),
     CKR_TEMPLATE_INCONSISTENT},
    {"token, extractable, sensitive FALSE",
     with(ckk(CKK_AES), {{CKA_TOKEN, b(1)}, {CKA_EXTRACTABLE, b(1)}, {CKA_SENSITIVE, b(0)}}), CKR_OK,
     OBJ_TYPE_AES, EXTR, 0, 0, 1},
    {"session, sensitive 7", with(ckk(CKK_AES), {{CKA_SENSITIVE, b(7)}}), CKR_OK, OBJ_TYPE_AES, SENS},
    {"modifiable FALSE", with(ckk(CKK_AES), {{CKA_MODIFIABLE, b(0)}}), CKR_OK, OBJ_TYPE_AES,
     ATTR_FLAG_NOT_MODIFIABLE},
    // The size rule comes before the extractable-and-sensitive rule.
    {"token, extractable, AES 20",
     with(ckk(CKK_AES), {{CKA_TOKEN, b(1)}, {CKA_EXTRACTABLE, b(1)}, {CKA_VALUE_LEN, ul(20)}}),
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"class data", with(ckk(CKK_AES), {{CKA_CLASS, ul(CKO_DATA)}}), CKR_TEMPLATE_INCONSISTENT},
};

TEST(KeyTemplateUnwrap, Table) {
  for (const UnwrapRow &r : unwrap_rows) {
    SCOPED_TRACE(r.name);
    HostTpl t(r.tpl);
    object_header_t h;
    memset(&h, 0xA5, sizeof h);
    uint8_t token = 0xA5;
    const CK_RV rv = obj_template_parse_unwrap(nullptr, t.data(), t.count(), &h, &token);
    ASSERT_EQ(rv, r.rv);
    if (rv != CKR_OK) continue;
    EXPECT_EQ(h.obj_type, r.type);
    EXPECT_EQ(h.flags, r.flags);
    EXPECT_EQ(obj_header_size(&h), r.size);
    EXPECT_EQ(h.short_len, r.short_len);
    EXPECT_EQ(token, r.token);
    EXPECT_EQ(h.label_len, 0);
    EXPECT_EQ(h.id_len, 0);
  }
}

TEST(KeyTemplateGenerateUnwrap, LabelAndIdFillTheHeader) {
  HostTpl t({{CKA_KEY_TYPE, ul(CKK_AES)}, {CKA_VALUE_LEN, ul(16)}, {CKA_LABEL, str("sym")},
             {CKA_ID, Bytes(32, 0x5A)}});
  object_template_t out;
  ASSERT_EQ(obj_template_parse_generate(nullptr, CKM_AES_KEY_GEN, t.data(), t.count(), &out), CKR_OK);
  object_header_t h;
  uint8_t token;
  ASSERT_EQ(obj_template_parse_unwrap(nullptr, t.data(), t.count(), &h, &token), CKR_OK);
  for (const object_header_t *p : {(const object_header_t *)&out.header, (const object_header_t *)&h}) {
    EXPECT_EQ(p->label_len, 3);
    EXPECT_EQ(memcmp(p->label, "sym", 3), 0);
    EXPECT_EQ(p->label[3], 0);
    EXPECT_EQ(p->id_len, 32);
    EXPECT_EQ(p->id[31], 0x5A);
    EXPECT_EQ(p->hash_len, 0);
  }
  // Both parsers leave the same header for the same template.
  EXPECT_EQ(memcmp(&out.header, &h, sizeof h), 0);
}

TEST(KeyTemplateGenerateUnwrap, UsageRefusedForTheKeyType) {
  for (CK_ATTRIBUTE_TYPE u : {CKA_ENCRYPT, CKA_DECRYPT, CKA_WRAP, CKA_UNWRAP, CKA_SIGN, CKA_VERIFY,
                              CKA_SIGN_RECOVER, CKA_VERIFY_RECOVER, CKA_DERIVE}) {
    for (obj_type_t type : {(obj_type_t)OBJ_TYPE_AES, (obj_type_t)0xE2}) {
      CK_BBOOL allowed;
      ASSERT_EQ(obj_key_usage_allowed(type, CKO_SECRET_KEY, 0, u, &allowed), 1);
      const CK_KEY_TYPE k = type == OBJ_TYPE_AES ? CKK_AES : CKK_SHA256_HMAC;
      const CK_MECHANISM_TYPE mech = type == OBJ_TYPE_AES ? CKM_AES_KEY_GEN : CKM_SHA256_KEY_GEN;
      for (uint8_t v : {0, 1}) {
        HostTpl t({{CKA_KEY_TYPE, ul(k)}, {CKA_VALUE_LEN, ul(32)}, {u, b(v)}});
        const CK_RV want = v && !allowed ? CKR_ATTRIBUTE_VALUE_INVALID : CKR_OK;
        object_template_t out;
        EXPECT_EQ(obj_template_parse_generate(nullptr, mech, t.data(), t.count(), &out), want)
            << u << " type " << (int)type << " value " << (int)v;
        object_header_t h;
        uint8_t token;
        EXPECT_EQ(obj_template_parse_unwrap(nullptr, t.data(), t.count(), &h, &token), want)
            << u << " type " << (int)type << " value " << (int)v;
      }
    }
  }
}

TEST(KeyTemplateGenerateUnwrap, NullValueWithLength) {
  for (CK_ATTRIBUTE_TYPE t : {CKA_LABEL, CKA_ID, CKA_KEY_TYPE, CKA_VALUE_LEN, CKA_TOKEN, CKA_SENSITIVE,
                              CKA_ENCRYPT}) {
    CK_ATTRIBUTE bad = {t, nullptr, 1};
    object_template_t out;
    EXPECT_EQ(obj_template_parse_generate(nullptr, CKM_VENDOR_GOST28147_KEY_GEN, &bad, 1, &out),
              CKR_ATTRIBUTE_VALUE_INVALID)
        << std::hex << t;
    object_header_t h;
    uint8_t token;
    EXPECT_EQ(obj_template_parse_unwrap(nullptr, &bad, 1, &h, &token), CKR_ATTRIBUTE_VALUE_INVALID)
        << std::hex << t;
  }
  object_template_t out;
  object_header_t h;
  uint8_t token;
  EXPECT_EQ(obj_template_parse_generate(nullptr, CKM_AES_KEY_GEN, nullptr, 1, &out), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(obj_template_parse_unwrap(nullptr, nullptr, 1, &h, &token), CKR_ARGUMENTS_BAD);
}

}  // namespace

namespace {

// Entries whose pValue is null while ulValueLen is not: a clear CK_RV, no
// read through the null pointer.
TEST(KeyTemplateBadInput, NullValueWithLength) {
  device_t *dev = (device_t *)calloc(1, sizeof(device_t));
  const struct {
    CK_MECHANISM_TYPE mech;
    CK_ATTRIBUTE_TYPE type;
    bool in_public;
    CK_RV rv;
  } pair_rows[] = {
      {CKM_EC_KEY_PAIR_GEN, CKA_LABEL, false, CKR_ATTRIBUTE_VALUE_INVALID},
      {CKM_EC_KEY_PAIR_GEN, CKA_ID, true, CKR_ATTRIBUTE_VALUE_INVALID},
      {CKM_EC_KEY_PAIR_GEN, CKA_CLASS, false, CKR_TEMPLATE_INCONSISTENT},
      {CKM_EC_KEY_PAIR_GEN, CKA_TOKEN, false, CKR_ATTRIBUTE_VALUE_INVALID},
      {CKM_EC_KEY_PAIR_GEN, CKA_EC_PARAMS, false, CKR_CURVE_NOT_SUPPORTED},
      {CKM_EC_KEY_PAIR_GEN, CKA_SIGN, false, CKR_ATTRIBUTE_VALUE_INVALID},
      {CKM_RSA_PKCS_KEY_PAIR_GEN, CKA_MODULUS_BITS, true, CKR_ATTRIBUTE_VALUE_INVALID},
      {CKM_RSA_PKCS_KEY_PAIR_GEN, CKA_PUBLIC_EXPONENT, true, CKR_TEMPLATE_INCONSISTENT},
  };
  for (const auto &r : pair_rows) {
    CK_ATTRIBUTE bad = {r.type, nullptr, sizeof(CK_ULONG)};
    object_template_t out;
    const CK_RV rv = r.in_public
                         ? obj_template_parse_key_pair(dev, r.mech, &bad, 1, nullptr, 0, &out)
                         : obj_template_parse_key_pair(dev, r.mech, nullptr, 0, &bad, 1, &out);
    EXPECT_EQ(rv, r.rv) << std::hex << r.type;
  }
  object_template_t out;
  EXPECT_EQ(obj_template_parse_key_pair(dev, CKM_EC_KEY_PAIR_GEN, nullptr, 2, nullptr, 0, &out),
            CKR_ARGUMENTS_BAD);
  for (CK_ATTRIBUTE_TYPE t : {CKA_LABEL, CKA_ID, CKA_CLASS, CKA_KEY_TYPE, CKA_VALUE_LEN, CKA_PRIVATE,
                              CKA_EXTRACTABLE, CKA_ENCRYPT}) {
    CK_ATTRIBUTE bad = {t, nullptr, 1};
    object_header_t h;
    uint8_t priv;
    const CK_RV rv = obj_template_parse_derive(nullptr, OBJ_DERIVE_RAW, 0, 0, &bad, 1, 32, &h, &priv);
    EXPECT_EQ(rv, t == CKA_CLASS ? CKR_TEMPLATE_INCONSISTENT : CKR_ATTRIBUTE_VALUE_INVALID)
        << std::hex << t;
  }
  object_header_t h;
  uint8_t priv;
  EXPECT_EQ(obj_template_parse_derive(nullptr, OBJ_DERIVE_RAW, 0, 0, nullptr, 1, 32, &h, &priv),
            CKR_ARGUMENTS_BAD);
  free(dev);
}

}  // namespace
