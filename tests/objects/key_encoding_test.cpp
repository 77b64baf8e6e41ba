// Key parameter and public-key encodings against bytes from OpenSSL's
// command line and Bouncy Castle (vectors/key_encoding_vectors.inc, made by
// tools/gen_key_encodings.py). Every matcher also reads every proper prefix
// of every encoding from a heap buffer of exactly that size, so that
// AddressSanitizer reports a read past the end.
#include "objects/key_encoding.h"

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto/sym/gost89.h"
#include "objects/cert_vectors.h"
#include "objects/public_key.h"
#include "objects/template.h"

namespace {
using Bytes = std::vector<uint8_t>;

const Bytes &vec(const std::string &name) { return tolvex::test::cert_vector(name); }

Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A heap copy of the first n bytes, exactly n bytes long.
struct Exact {
  std::unique_ptr<uint8_t[]> p;
  Exact(const Bytes &b, size_t n) : p(new uint8_t[n]) {
    if (n != 0) memcpy(p.get(), b.data(), n);
  }
};

struct Encoding {
  const char *vector;
  ec_curve_code_t code;
};

const Encoding ec_encodings[] = {
    {"ec256_named", 4},           {"explicit_p256_seed", 4},     {"explicit_p256", 4},
    {"ec384_named", 8},           {"explicit_p384_seed", 8},     {"explicit_p384", 8},
    {"ec521_named", 16},          {"explicit_p521_b65_seed", 16}, {"explicit_p521_b65", 16},
    {"explicit_p521_b66_seed", 16}, {"explicit_p521_b66", 16},
};

const Encoding dstu_curves[] = {
    {"233", 32}, {"257", 33}, {"307", 34}, {"367", 35}, {"431", 36},
};

// The bare curve OID of a DSTU parameter SEQUENCE: bytes 2..16.
Bytes dstu_oid(const std::string &m) {
  const Bytes &p = vec("dstu_params_" + m);
  return Bytes(p.begin() + 2, p.begin() + 17);
}

Bytes der(uint8_t tag, const Bytes &content) {
  Bytes out{tag};
  if (content.size() >= 0x100) {
    out.insert(out.end(), {0x82, (uint8_t)(content.size() >> 8), (uint8_t)content.size()});
  } else if (content.size() >= 0x80) {
    out.insert(out.end(), {0x81, (uint8_t)content.size()});
  } else {
    out.push_back((uint8_t)content.size());
  }
  return cat(out, content);
}

TEST(KeyEncoding, DefaultDkeIsBouncyCastles) {
  EXPECT_EQ(vec("dke"), Bytes(dke_default_sbox, dke_default_sbox + 64));
}

TEST(KeyEncoding, EcParamsDerGivesTheNamedCurveWithTheLengthRules) {
  for (const auto &[code, name] : std::map<ec_curve_code_t, std::string>{
           {4, "ec256_named"}, {8, "ec384_named"}, {16, "ec521_named"}}) {
    const Bytes &want = vec(name);
    CK_ULONG len = 0;
    EXPECT_EQ(CKR_OK, obj_ec_params_der(code, nullptr, &len));
    EXPECT_EQ(want.size(), len);
    Bytes out(want.size() - 1, 0xAA);
    len = out.size();
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, obj_ec_params_der(code, out.data(), &len));
    EXPECT_EQ(want.size() - 1, len) << "a short buffer leaves the length alone";
    EXPECT_EQ(Bytes(want.size() - 1, 0xAA), out);
    out.assign(want.size() + 5, 0);
    len = out.size();
    EXPECT_EQ(CKR_OK, obj_ec_params_der(code, out.data(), &len));
    EXPECT_EQ(want, Bytes(out.begin(), out.begin() + len));
  }
  for (ec_curve_code_t bad : {0u, 5u, 33u, 42u}) {
    Bytes out(16, 0xAA);
    CK_ULONG len = 16;
    EXPECT_EQ(CKR_DEVICE_ERROR, obj_ec_params_der(bad, out.data(), &len)) << bad;
    EXPECT_EQ(16u, len);
  }
}

TEST(KeyEncoding, DstuParamsDerIsBouncyCastlesSequence) {
  for (const Encoding &c : dstu_curves) {
    const Bytes &want = vec(std::string("dstu_params_") + c.vector);
    ASSERT_EQ(83u, want.size());
    CK_ULONG len = 0;
    EXPECT_EQ(CKR_OK, obj_dstu_params_der(c.code, nullptr, &len));
    EXPECT_EQ(83u, len);
    Bytes out(83, 0xAA);
    len = 82;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, obj_dstu_params_der(c.code, out.data(), &len));
    EXPECT_EQ(82u, len);
    EXPECT_EQ(Bytes(83, 0xAA), out);
    len = 83;
    EXPECT_EQ(CKR_OK, obj_dstu_params_der(c.code, out.data(), &len));
    EXPECT_EQ(want, out);
  }
}

// An unknown curve is found before anything is written.
TEST(KeyEncoding, DstuParamsDerWritesNothingForAnUnknownCurve) {
  for (ec_curve_code_t bad : {0u, 4u, 31u, 37u, 42u}) {
    Bytes out(90, 0xAA);
    CK_ULONG len = 90;
    EXPECT_EQ(CKR_DEVICE_ERROR, obj_dstu_params_der(bad, out.data(), &len)) << bad;
    EXPECT_EQ(90u, len);
    EXPECT_EQ(Bytes(90, 0xAA), out);
    len = 7;
    EXPECT_EQ(CKR_DEVICE_ERROR, obj_dstu_params_der(bad, nullptr, &len));
    EXPECT_EQ(7u, len);
  }
}

TEST(KeyEncoding, EcParamsMatchAcceptsEveryFormWithTrailingBytes) {
  for (const Encoding &e : ec_encodings) {
    const Bytes &b = vec(e.vector);
    EXPECT_EQ(e.code, obj_ec_params_match(b.data(), b.size())) << e.vector;
    Bytes longer = cat(b, {0x00, 0xFF, 0x30});
    Exact x(longer, longer.size());
    EXPECT_EQ(e.code, obj_ec_params_match(x.p.get(), longer.size())) << e.vector;
    // Neither the DSTU matcher nor another EC form takes them.
    EXPECT_EQ(0u, obj_dstu_params_match(b.data(), b.size())) << e.vector;
    EXPECT_EQ(e.code, obj_curve_from_params(OBJ_TYPE_EC, b.data(), b.size()));
    EXPECT_EQ(0u, obj_curve_from_params(OBJ_TYPE_DSTU4145_FIRST, b.data(), b.size()));
  }
  EXPECT_EQ(0u, obj_ec_params_match(nullptr, 10));
  const Bytes &dstu = vec("dstu_params_257");
  EXPECT_EQ(0u, obj_ec_params_match(dstu.data(), dstu.size()));
}

// A proper prefix is no curve, and nothing is compared past its end, however
// long the encoding that it begins.
TEST(KeyEncoding, EcParamsMatchRefusesEveryProperPrefix) {
  for (const Encoding &e : ec_encodings) {
    const Bytes &b = vec(e.vector);
    for (size_t n = 0; n < b.size(); n++) {
      Exact x(b, n);
      ASSERT_EQ(0u, obj_ec_params_match(x.p.get(), n)) << e.vector << " cut at " << n;
    }
  }
}

// A changed byte anywhere in an explicit encoding is no longer that curve.
TEST(KeyEncoding, EcParamsMatchRefusesAChangedExplicitDomain) {
  for (const char *name : {"explicit_p256_seed", "explicit_p384", "explicit_p521_b65"}) {
    Bytes b = vec(name);
    for (size_t i : {(size_t)4, b.size() / 2, b.size() - 1}) {
      Bytes c = b;
      c[i] ^= 0x01;
      EXPECT_EQ(0u, obj_ec_params_match(c.data(), c.size())) << name << " byte " << i;
    }
  }
}

struct DstuCase {
  const char *what;
  Bytes bytes;
  ec_curve_code_t want;
};

std::vector<DstuCase> dstu_cases() {
  std::vector<DstuCase> cases;
  const Bytes dke_tlv = cat({0x04, 0x40}, vec("dke"));
  Bytes foreign = dke_tlv;
  foreign[30] ^= 0x10;
  for (const Encoding &c : dstu_curves) {
    const std::string m = c.vector;
    const Bytes oid = dstu_oid(m);
    const Bytes &ecb = vec("ecbinary_" + m);
    cases.push_back({"bare OID", oid, c.code});
    cases.push_back({"bare OID, trailing", cat(oid, {0x05, 0x00}), c.code});
    cases.push_back({"SEQUENCE with dke", vec("dstu_params_" + m), c.code});
    cases.push_back({"SEQUENCE without dke", der(0x30, oid), c.code});
    cases.push_back({"SEQUENCE with a foreign dke", der(0x30, cat(oid, foreign)), 0});
    cases.push_back({"bare OID with a foreign dke", cat(oid, foreign), 0});
    cases.push_back({"ECBinary", ecb, c.code});
    cases.push_back({"ECBinary with dke", cat(ecb, dke_tlv), c.code});
    cases.push_back({"SEQUENCE of ECBinary and dke", der(0x30, cat(ecb, dke_tlv)), c.code});
    cases.push_back({"SEQUENCE of ECBinary, foreign dke", der(0x30, cat(ecb, foreign)), 0});
    // A dke cut short at 64 or 65 bytes from its header is not taken as absent.
    cases.push_back({"dke cut to 62", cat(oid, Bytes(dke_tlv.begin(), dke_tlv.begin() + 64)), 0});
    cases.push_back({"dke cut to 63", cat(oid, Bytes(dke_tlv.begin(), dke_tlv.begin() + 65)), 0});
    Bytes changed = ecb;
    changed[changed.size() / 2] ^= 0x01;
    cases.push_back({"changed ECBinary", changed, 0});
    cases.push_back({"SEQUENCE longer than the input",
                     Bytes(vec("dstu_params_" + m).begin(), vec("dstu_params_" + m).end() - 1), 0});
  }
  cases.push_back({"EC OID", vec("ec256_named"), 0});
  cases.push_back({"empty SEQUENCE", {0x30, 0x00}, 0});
  return cases;
}

TEST(KeyEncoding, DstuParamsMatchTable) {
  for (const DstuCase &c : dstu_cases()) {
    Exact x(c.bytes, c.bytes.size());
    EXPECT_EQ(c.want, obj_dstu_params_match(x.p.get(), c.bytes.size())) << c.what;
    if (c.want != 0) {
      EXPECT_EQ(c.want, obj_curve_from_params(OBJ_TYPE_DSTU4145_LAST, x.p.get(), c.bytes.size()));
      EXPECT_EQ(0u, obj_curve_from_params(OBJ_TYPE_EC, x.p.get(), c.bytes.size())) << c.what;
    }
  }
  EXPECT_EQ(0u, obj_dstu_params_match(nullptr, 83));
}

// Prefixes: nothing read past the end; the curve is found only once its
// whole encoding is there, and a prefix then ends either before the dke
// header (taken as no dke) or inside a SEQUENCE that no longer fits (none).
TEST(KeyEncoding, DstuParamsMatchReadsOnlyWithinEveryPrefix) {
  for (const DstuCase &c : dstu_cases()) {
    for (size_t n = 0; n < c.bytes.size(); n++) {
      Exact x(c.bytes, n);
      const ec_curve_code_t got = obj_dstu_params_match(x.p.get(), n);
      ASSERT_TRUE(got == 0 || got == c.want || (c.want == 0 && got != 0 && n < c.bytes.size()))
          << c.what << " cut at " << n;
    }
  }
  for (const Encoding &c : dstu_curves) {
    const Bytes &ecb = vec(std::string("ecbinary_") + c.vector);
    uint64_t used = 0;
    EXPECT_EQ(c.code, obj_dstu_curve_match(ecb.data(), ecb.size(), &used));
    EXPECT_EQ(ecb.size(), used);
    for (size_t n = 0; n < ecb.size(); n++) {
      Exact x(ecb, n);
      used = 99;
      ASSERT_EQ(0u, obj_dstu_curve_match(x.p.get(), n, &used)) << c.vector << " cut at " << n;
      ASSERT_EQ(99u, used);
    }
  }
}

TEST(KeyEncoding, DkeIsDefault) {
  const Bytes dke_tlv = cat({0x04, 0x40}, vec("dke"));
  Bytes foreign = dke_tlv;
  foreign[65] ^= 0x01;
  const struct {
    const char *what;
    Bytes rest;
    int want;
  } cases[] = {
      {"nothing", {}, 1},
      {"default", dke_tlv, 1},
      {"default, trailing", cat(dke_tlv, {0x00}), 1},
      {"foreign", foreign, 0},
      {"cut to 64", Bytes(dke_tlv.begin(), dke_tlv.begin() + 64), 0},
      {"cut to 65", Bytes(dke_tlv.begin(), dke_tlv.begin() + 65), 0},
      {"short remainder", Bytes(dke_tlv.begin(), dke_tlv.begin() + 63), 1},
      {"another element", cat({0x04, 0x3F}, Bytes(vec("dke").begin(), vec("dke").end() - 1)), 1},
  };
  for (const auto &c : cases) {
    Exact x(c.rest, c.rest.size());
    EXPECT_EQ(c.want, obj_dke_is_default(x.p.get(), c.rest.size())) << c.what;
  }
}

struct PointCase {
  const char *what;
  Bytes attr;
  int is_ec;
  ec_curve_code_t curve;
  CK_RV rv;
  Bytes content;
};

std::vector<PointCase> point_cases() {
  const Bytes &v256 = vec("ec256_value");  // 04 41 04 x y
  const Bytes xy256(v256.begin() + 3, v256.end());
  const Bytes &v521 = vec("ec521_value");  // 04 81 85 04 x y
  const Bytes xy521(v521.begin() + 4, v521.end());
  const Bytes &d257 = vec("dstu257_point");  // 04 21 point
  const Bytes pt257(d257.begin() + 2, d257.end());
  Bytes x04 = xy256;
  x04[0] = 0x04;
  const Bytes short63(xy256.begin() + 1, xy256.end());
  std::vector<PointCase> c = {
      {"P-256 04 41 04 x y", v256, 1, 4, CKR_OK, xy256},
      {"P-256 04 40 x y", der(0x04, xy256), 1, 4, CKR_OK, xy256},
      {"P-256 raw x beginning 04", der(0x04, x04), 1, 4, CKR_OK, x04},
      {"P-256 trailing bytes", cat(v256, {0x00, 0x00}), 1, 4, CKR_OK, xy256},
      {"P-256 long length form", cat({0x04, 0x81, 0x41}, cat({0x04}, xy256)), 1, 4, CKR_OK, xy256},
      {"P-256 two length bytes", cat({0x04, 0x82, 0x00, 0x41}, cat({0x04}, xy256)), 1, 4, CKR_OK,
       xy256},
      {"P-256 63-byte point", der(0x04, short63), 1, 4, CKR_ATTRIBUTE_VALUE_INVALID, {}},
      {"P-256 04 40 04 x' y: raw", der(0x04, cat({0x04}, short63)), 1, 4, CKR_OK,
       cat({0x04}, short63)},
      {"P-256 66 bytes", der(0x04, cat({0x04, 0x04}, xy256)), 1, 4, CKR_ATTRIBUTE_VALUE_INVALID,
       {}},
      {"P-256 compressed tag 05", der(0x04, cat({0x05}, xy256)), 1, 4,
       CKR_ATTRIBUTE_VALUE_INVALID, {}},
      {"P-256 point given for P-384", v256, 1, 8, CKR_ATTRIBUTE_VALUE_INVALID, {}},
      {"P-521 04 81 85 04 x y", v521, 1, 16, CKR_OK, xy521},
      {"P-521 raw", der(0x04, xy521), 1, 16, CKR_OK, xy521},
      {"DSTU 257", d257, 0, 33, CKR_OK, pt257},
      {"DSTU 257 on 233", d257, 0, 32, CKR_ATTRIBUTE_VALUE_INVALID, {}},
      {"DSTU curve for an EC key", d257, 1, 33, CKR_ATTRIBUTE_VALUE_INVALID, {}},
      {"EC curve for a DSTU key", v256, 0, 4, CKR_ATTRIBUTE_VALUE_INVALID, {}},
      {"not an OCTET STRING", cat({0x03, 0x41}, cat({0x04}, xy256)), 1, 4,
       CKR_ATTRIBUTE_VALUE_INVALID, {}},
      {"length 80", cat({0x04, 0x80}, xy256), 1, 4, CKR_ATTRIBUTE_VALUE_INVALID, {}},
      {"length 83", cat({0x04, 0x83, 0x00, 0x00, 0x41}, cat({0x04}, xy256)), 1, 4,
       CKR_ATTRIBUTE_VALUE_INVALID, {}},
      {"content past the end", Bytes(v256.begin(), v256.end() - 1), 1, 4,
       CKR_ATTRIBUTE_VALUE_INVALID, {}},
      {"one byte", {0x04}, 1, 4, CKR_ATTRIBUTE_VALUE_INVALID, {}},
  };
  return c;
}

TEST(KeyEncoding, EcPointUnwrapTable) {
  for (const PointCase &c : point_cases()) {
    Exact x(c.attr, c.attr.size());
    const uint8_t *content = nullptr;
    uint64_t len = 12345;
    EXPECT_EQ(c.rv, obj_ec_point_unwrap(x.p.get(), c.attr.size(), c.is_ec, c.curve, &content,
                                        &len))
        << c.what;
    if (c.rv == CKR_OK) {
      ASSERT_NE(nullptr, content);
      EXPECT_EQ(c.content, Bytes(content, content + len)) << c.what;
    } else {
      EXPECT_EQ(nullptr, content) << c.what;
      EXPECT_EQ(12345u, len) << c.what;
    }
  }
}

TEST(KeyEncoding, EcPointUnwrapRefusesEveryProperPrefix) {
  for (const PointCase &c : point_cases()) {
    if (c.rv != CKR_OK || c.what == std::string("P-256 trailing bytes")) continue;
    for (size_t n = 0; n < c.attr.size(); n++) {
      Exact x(c.attr, n);
      const uint8_t *content = nullptr;
      uint64_t len = 0;
      ASSERT_EQ(CKR_ATTRIBUTE_VALUE_INVALID,
                obj_ec_point_unwrap(x.p.get(), n, c.is_ec, c.curve, &content, &len))
          << c.what << " cut at " << n;
    }
  }
}

// Both template forms of a point end as the same 67-byte stored value.
TEST(KeyEncoding, EcPointBothFormsStoreTheSame) {
  const Bytes &v256 = vec("ec256_value");
  for (const Bytes &attr : {v256, der(0x04, Bytes(v256.begin() + 3, v256.end()))}) {
    const uint8_t *content = nullptr;
    uint64_t len = 0;
    ASSERT_EQ(CKR_OK, obj_ec_point_unwrap(attr.data(), attr.size(), 1, 4, &content, &len));
    uint8_t stored[80];
    ASSERT_EQ(67u, obj_pubkey_value_encode_len(OBJ_TYPE_EC, content, len, stored, sizeof stored));
    EXPECT_EQ(v256, Bytes(stored, stored + 67));
  }
}

Bytes rsa_der(const Bytes &n, const Bytes &e) {
  object_template_t tpl{};
  EXPECT_EQ(CKR_OK, obj_rsa_public_der(n.data(), n.size(), e.data(), e.size(), &tpl));
  EXPECT_EQ(tpl.owned, tpl.value);
  Bytes out(tpl.value, tpl.value + tpl.value_len);
  obj_template_free(&tpl);
  EXPECT_EQ(nullptr, tpl.owned);
  EXPECT_EQ(0u, tpl.value_len);
  return out;
}

TEST(KeyEncoding, RsaPublicDerIsOpenSslsRsaPublicKey) {
  for (const char *bits : {"1024", "2048", "3072", "4096"}) {
    const std::string k = std::string("rsa") + bits;
    const Bytes &n = vec(k + "_n");
    const Bytes &e = vec(k + "_e");
    EXPECT_EQ(vec(k + "_der"), rsa_der(n, e)) << bits;
    EXPECT_EQ(vec(k + "_der"), rsa_der(cat({0, 0, 0}, n), cat({0}, e))) << bits << " zeros";
  }
  const struct {
    const char *edge;
    Bytes n, e;
  } edges[] = {
      {"zero", {}, {0x00, 0x00}},
      {"top_bit", {0x80, 0xF1}, {0x00, 0xFF}},
      {"small", {0x00, 0x7F}, {0x03}},
      {"e65537", {0xC0, 0xFF, 0xEE}, {0x01, 0x00, 0x01}},
  };
  for (const auto &c : edges) {
    EXPECT_EQ(vec(std::string("rsa_edge_") + c.edge), rsa_der(c.n, c.e)) << c.edge;
  }
  EXPECT_EQ(vec("rsa_edge_zero"), rsa_der({0x00}, {}));
}

TEST(KeyEncoding, RsaPublicDerRefusesBadArguments) {
  const uint8_t one = 1;
  object_template_t tpl{};
  EXPECT_EQ(CKR_ARGUMENTS_BAD, obj_rsa_public_der(&one, 1, &one, 1, nullptr));
  EXPECT_EQ(CKR_ARGUMENTS_BAD, obj_rsa_public_der(nullptr, 1, &one, 1, &tpl));
  Bytes huge(65536, 0x7F);
  EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID,
            obj_rsa_public_der(huge.data(), huge.size(), &one, 1, &tpl));
  EXPECT_EQ(nullptr, tpl.owned);
}

TEST(KeyEncoding, SpkiIsOpenSslsAndBouncyCastles) {
  const struct {
    uint8_t type;
    ec_curve_code_t curve;
    const char *value, *spki;
  } cases[] = {
      {OBJ_TYPE_EC, 4, "ec256_value", "ec256_spki"},
      {OBJ_TYPE_EC, 8, "ec384_value", "ec384_spki"},
      {OBJ_TYPE_EC, 16, "ec521_value", "ec521_spki"},
      {OBJ_TYPE_RSA, 0, "rsa1024_der", "rsa1024_spki"},
      {OBJ_TYPE_RSA_CRT, 0, "rsa2048_der", "rsa2048_spki"},
      {OBJ_TYPE_RSA, 0, "rsa3072_der", "rsa3072_spki"},
      {OBJ_TYPE_RSA_CRT, 0, "rsa4096_der", "rsa4096_spki"},
      {OBJ_TYPE_DSTU4145_FIRST, 33, "dstu257_point", "dstu257_spki"},
      {OBJ_TYPE_DSTU4145_LAST, 33, "dstu257_point", "dstu257_spki"},
  };
  for (const auto &c : cases) {
    const Bytes &v = vec(c.value);
    const Bytes &want = vec(c.spki);
    Bytes out(OBJ_SPKI_MAX, 0);
    uint64_t len = 0;
    EXPECT_EQ(CKR_OK, obj_spki_encode(c.type, c.curve, v.data(), v.size(), out.data(), out.size(),
                                      &len))
        << c.spki;
    EXPECT_EQ(want, Bytes(out.begin(), out.begin() + len)) << c.spki;
    len = 7;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, obj_spki_encode(c.type, c.curve, v.data(), v.size(),
                                                    out.data(), want.size() - 1, &len))
        << c.spki;
    EXPECT_EQ(0u, len);
  }
  EXPECT_EQ(67u, vec("ec256_value").size());
  EXPECT_EQ(99u, vec("ec384_value").size());
  EXPECT_EQ(136u, vec("ec521_value").size());
  EXPECT_EQ(91u, vec("ec256_spki").size());
  EXPECT_EQ(139u, vec("dstu257_spki").size());
}

TEST(KeyEncoding, SpkiFailures) {
  const Bytes &v = vec("ec256_value");
  uint8_t out[OBJ_SPKI_MAX];
  uint64_t len = 1;
  EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID,
            obj_spki_encode(OBJ_TYPE_AES, 4, v.data(), v.size(), out, sizeof out, &len));
  EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID,
            obj_spki_encode(OBJ_TYPE_GENERIC_SECRET, 4, v.data(), v.size(), out, sizeof out, &len));
  EXPECT_EQ(CKR_DEVICE_ERROR, obj_spki_encode(OBJ_TYPE_EC, 33, v.data(), v.size(), out,
                                              sizeof out, &len));
  EXPECT_EQ(CKR_DEVICE_ERROR, obj_spki_encode(OBJ_TYPE_DSTU4145_FIRST, 4, v.data(), v.size(), out,
                                              sizeof out, &len));
  EXPECT_EQ(CKR_DEVICE_ERROR, obj_spki_encode(OBJ_TYPE_EC, 4, nullptr, 0, out, sizeof out, &len));
  const Bytes bad = {0x03, 0x02, 0x00, 0x04};
  EXPECT_EQ(CKR_DEVICE_ERROR, obj_spki_encode(OBJ_TYPE_EC, 4, bad.data(), bad.size(), out,
                                              sizeof out, &len));
  EXPECT_EQ(0u, len);
  // Within 1400 bytes whatever the buffer: a 1400-byte RSAPublicKey does not fit.
  Bytes big(1400, 0x30);
  Bytes wide(4000);
  EXPECT_EQ(CKR_BUFFER_TOO_SMALL, obj_spki_encode(OBJ_TYPE_RSA, 0, big.data(), big.size(),
                                                  wide.data(), wide.size(), &len));
}

}  // namespace
