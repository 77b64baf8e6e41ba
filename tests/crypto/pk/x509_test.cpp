#include "crypto/pk/x509.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "pk_test_util.h"
#include "vectors/x509_vectors.inc"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const char *h) { return *h ? pktest::HexBytes(h) : Bytes(); }

std::string ToHex(const uint8_t *p, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
std::string ToHex(const x509_buf_t &b) { return ToHex(b.p, b.len); }

/* Parses from an exactly sized heap copy, so AddressSanitizer reports any
 * read past the input. The copy lives as long as the holder. */
struct Parsed {
  uint8_t *buf = nullptr;
  x509_crt_t *crt = nullptr;
  explicit Parsed(const Bytes &der) {
    buf = static_cast<uint8_t *>(malloc(der.empty() ? 1 : der.size()));
    if (!der.empty()) memcpy(buf, der.data(), der.size());
    crt = x509_crt_parse(buf, der.size());
  }
  ~Parsed() {
    x509_crt_free(crt);
    free(buf);
  }
  Parsed(const Parsed &) = delete;
  Parsed &operator=(const Parsed &) = delete;
};

std::string DottedOid(const x509_buf_t &oid) {
  std::string s;
  uint64_t v = 0;
  bool first = true;
  for (size_t i = 0; i < oid.len; i++) {
    v = v << 7 | (oid.p[i] & 0x7F);
    if (oid.p[i] & 0x80) continue;
    if (first) {
      uint64_t a = v < 80 ? v / 40 : 2;
      s = std::to_string(a) + "." + std::to_string(v - 40 * a);
      first = false;
    } else {
      s += "." + std::to_string(v);
    }
    v = 0;
  }
  return s;
}

/* The list in the form the generator writes: "oid=tag len contents". */
std::string NameString(const x509_name_t *n) {
  std::string s;
  bool merged = false;
  for (; n != nullptr; n = n->next) {
    if (!s.empty()) s += merged ? ";+" : ";";
    uint8_t hdr[4];
    size_t hl = 0;
    hdr[hl++] = (uint8_t)n->val.tag;
    if (n->val.len < 0x80) {
      hdr[hl++] = (uint8_t)n->val.len;
    } else if (n->val.len < 0x100) {
      hdr[hl++] = 0x81;
      hdr[hl++] = (uint8_t)n->val.len;
    } else {
      hdr[hl++] = 0x82;
      hdr[hl++] = (uint8_t)(n->val.len >> 8);
      hdr[hl++] = (uint8_t)n->val.len;
    }
    s += DottedOid(n->oid) + "=" + ToHex(hdr, hl) + ToHex(n->val);
    merged = n->next_merged != 0;
  }
  return s;
}

std::string IsoTime(const x509_time_t &t) {
  char b[32];
  snprintf(b, sizeof(b), "%04d-%02d-%02d %02d:%02d:%02dZ", t.year, t.mon, t.day, t.hour, t.min,
           t.sec);
  return b;
}

/* OpenSSL prints a serial without leading zero bytes, in upper-case hex,
 * and negative ones with a minus sign. */
std::string SerialString(const x509_buf_t &s) {
  Bytes v(s.p, s.p + s.len);
  bool negative = !v.empty() && (v[0] & 0x80);
  if (negative) {
    /* two's complement magnitude */
    int carry = 1;
    for (size_t i = v.size(); i-- > 0;) {
      int x = (uint8_t)~v[i] + carry;
      v[i] = (uint8_t)x;
      carry = x >> 8;
    }
  }
  size_t i = 0;
  while (i + 1 < v.size() && v[i] == 0) i++;
  return (negative ? "-" : "") + ToHex(v.data() + i, v.size() - i);
}

/* ---- corpus against OpenSSL ---- */

TEST(X509Corpus, FieldsMatchOpenssl) {
  for (const auto &c : x509vec::kCorpus) {
    SCOPED_TRACE(c.file);
    Bytes der = Hex(c.der);
    Parsed p(der);
    ASSERT_NE(p.crt, nullptr);
    const x509_crt_t *crt = p.crt;
    EXPECT_EQ(crt->raw.p, p.buf);
    EXPECT_EQ(crt->raw.len, der.size());
    EXPECT_EQ(crt->version, c.version);
    EXPECT_EQ(SerialString(crt->serial), c.serial);
    EXPECT_EQ(crt->serial.tag, 0x02);
    EXPECT_EQ(IsoTime(crt->valid_from), c.from);
    EXPECT_EQ(IsoTime(crt->valid_to), c.to);
    EXPECT_EQ(NameString(&crt->issuer), c.issuer);
    EXPECT_EQ(NameString(&crt->subject), c.subject);
    EXPECT_EQ(crt->issuer_raw.p[0], 0x30);
    EXPECT_EQ(ToHex(crt->subject_key_id), c.ski);
    EXPECT_EQ((crt->ext_types & X509_EXT_SUBJECT_KEY_IDENTIFIER) != 0, *c.ski != 0);
    EXPECT_EQ(ToHex(crt->authority_key_id), c.aki);
    if (c.ku >= 0) {
      EXPECT_TRUE(crt->ext_types & X509_EXT_KEY_USAGE);
      EXPECT_EQ(crt->key_usage, (uint32_t)c.ku);
    } else {
      EXPECT_FALSE(crt->ext_types & X509_EXT_KEY_USAGE);
    }
    if (c.ca >= 0) {
      EXPECT_TRUE(crt->ext_types & X509_EXT_BASIC_CONSTRAINTS);
      EXPECT_EQ(crt->ca_istrue, c.ca);
      EXPECT_EQ(crt->max_pathlen, c.pathlen);
    } else {
      EXPECT_FALSE(crt->ext_types & X509_EXT_BASIC_CONSTRAINTS);
    }
    if (*c.spki) {
      EXPECT_EQ(ToHex(crt->pk_raw), c.spki);
    }
    if (*c.sig_oid) {
      EXPECT_EQ(ToHex(crt->sig_oid), c.sig_oid);
    }
    if (*c.sig) {
      EXPECT_EQ(ToHex(crt->sig), c.sig);
    }
    /* The SubjectPublicKeyInfo split lies inside pk_raw. */
    ASSERT_NE(crt->pk_alg, nullptr);
    EXPECT_GE(crt->pk_alg, crt->pk_raw.p);
    EXPECT_LE(crt->pk_key + crt->pk_key_len, crt->pk_raw.p + crt->pk_raw.len);
    EXPECT_EQ(crt->pk_key + crt->pk_key_len, crt->pk_raw.p + crt->pk_raw.len);
    /* tbs ends where the outer signatureAlgorithm starts. */
    EXPECT_EQ(crt->tbs.p[0], 0x30);
    EXPECT_LT(crt->tbs.p + crt->tbs.len, crt->sig.p);
  }
}

TEST(X509Corpus, RefusedCertificates) {
  for (const auto &c : x509vec::kRefused) {
    Parsed p(Hex(c.der));
    EXPECT_EQ(p.crt, nullptr) << c.file << ": " << c.why;
  }
}

TEST(X509Corpus, EveryPrefixFailsAndATrailingByteIsIgnored) {
  for (const auto &c : x509vec::kCorpus) {
    Bytes der = Hex(c.der);
    for (size_t len = 0; len < der.size(); len++) {
      Parsed p(Bytes(der.begin(), der.begin() + (long)len));
      EXPECT_EQ(p.crt, nullptr) << c.file << " prefix " << len;
    }
    for (uint8_t extra : {0x00, 0x30, 0xFF}) {
      Bytes plus = der;
      plus.push_back(extra);
      Parsed p(plus);
      ASSERT_NE(p.crt, nullptr) << c.file;
      EXPECT_EQ(p.crt->raw.len, der.size()) << c.file;
    }
  }
}

TEST(X509Corpus, NullAndEmptyInput) {
  EXPECT_EQ(x509_crt_parse(nullptr, 100), nullptr);
  uint8_t b = 0x30;
  EXPECT_EQ(x509_crt_parse(&b, 0), nullptr);
  x509_crt_free(nullptr);
}

/* ---- hand-built certificates ---- */

Bytes Tlv(uint8_t tag, const Bytes &v) {
  Bytes out{tag};
  size_t l = v.size();
  if (l < 0x80) {
    out.push_back((uint8_t)l);
  } else if (l < 0x100) {
    out.insert(out.end(), {0x81, (uint8_t)l});
  } else {
    out.insert(out.end(), {0x82, (uint8_t)(l >> 8), (uint8_t)l});
  }
  out.insert(out.end(), v.begin(), v.end());
  return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Str(const char *s) { return Bytes(s, s + strlen(s)); }

const Bytes kSha256Rsa = Hex("2a864886f70d01010b");
const Bytes kRsaEnc = Hex("2a864886f70d010101");

Bytes AlgId(const Bytes &oid, bool null_params = true) {
  return Tlv(0x30, Cat({Tlv(0x06, oid), null_params ? Hex("0500") : Bytes()}));
}
Bytes Attr(const char *oid_hex, uint8_t tag, const char *value) {
  return Tlv(0x30, Cat({Tlv(0x06, Hex(oid_hex)), Tlv(tag, Str(value))}));
}
Bytes Ext(const char *oid_hex, const Bytes &value, bool critical = false) {
  return Tlv(0x30, Cat({Tlv(0x06, Hex(oid_hex)), critical ? Hex("0101ff") : Bytes(),
                        Tlv(0x04, value)}));
}

struct CertShape {
  int version = 3; /* 0 leaves the [0] element out */
  Bytes serial = Tlv(0x02, Hex("01"));
  Bytes tbs_alg = AlgId(kSha256Rsa);
  Bytes outer_alg = AlgId(kSha256Rsa);
  Bytes issuer = Tlv(0x30, Tlv(0x31, Attr("550403", 0x0c, "Issuer")));
  Bytes validity = Tlv(0x30, Cat({Tlv(0x17, Str("240101000000Z")), Tlv(0x17, Str("340101000000Z"))}));
  Bytes subject = Tlv(0x30, Tlv(0x31, Attr("550403", 0x13, "Subject")));
  Bytes spki = Tlv(0x30, Cat({AlgId(kRsaEnc), Tlv(0x03, Cat({Hex("00"), Tlv(0x30, Cat({Tlv(0x02, Hex("00c3")), Tlv(0x02, Hex("03"))}))}))}));
  Bytes uids;
  std::vector<Bytes> exts;
  bool ext_element = true;
  Bytes tbs_tail;
  Bytes sig = Tlv(0x03, Hex("00deadbeef"));
};

Bytes Build(const CertShape &s) {
  Bytes tbs;
  if (s.version) tbs = Tlv(0xA0, Tlv(0x02, Bytes{(uint8_t)(s.version - 1)}));
  Bytes exts;
  for (const Bytes &e : s.exts) exts.insert(exts.end(), e.begin(), e.end());
  tbs = Cat({tbs, s.serial, s.tbs_alg, s.issuer, s.validity, s.subject, s.spki, s.uids,
             s.exts.empty() || !s.ext_element ? Bytes() : Tlv(0xA3, Tlv(0x30, exts)), s.tbs_tail});
  return Tlv(0x30, Cat({Tlv(0x30, tbs), s.outer_alg, s.sig}));
}

const Bytes kKeyId = Hex("0102030405060708090a0b0c0d0e0f1011121314");

TEST(X509Built, BaselineParses) {
  CertShape s;
  s.exts = {Ext("551d0e", Tlv(0x04, kKeyId))};
  Bytes der = Build(s);
  Parsed p(der);
  ASSERT_NE(p.crt, nullptr);
  EXPECT_EQ(p.crt->version, 3);
  EXPECT_EQ(p.crt->v3_ext.tag, 0xA3);
  EXPECT_EQ(ToHex(p.crt->subject_key_id), ToHex(kKeyId.data(), kKeyId.size()));
  EXPECT_EQ(p.crt->subject_key_id.tag, 0x04);
  EXPECT_EQ(ToHex(p.crt->sig), "deadbeef");
  EXPECT_EQ(std::string((const char *)p.crt->subject.val.p, p.crt->subject.val.len), "Subject");
  EXPECT_EQ(p.crt->subject.val.tag, 0x13);
  EXPECT_EQ(p.crt->pk_params_len, 2u); /* NULL */
  EXPECT_EQ(ToHex(p.crt->pk_alg, p.crt->pk_alg_len), ToHex(kRsaEnc.data(), kRsaEnc.size()));
  EXPECT_EQ(ToHex(p.crt->pk_key, p.crt->pk_key_len), "3007020200c3020103");
}

TEST(X509Built, Versions) {
  CertShape v1;
  v1.version = 0;
  v1.exts.clear();
  {
    Parsed p(Build(v1));
    ASSERT_NE(p.crt, nullptr);
    EXPECT_EQ(p.crt->version, 1);
  }
  CertShape v1_tail = v1;
  v1_tail.tbs_tail = Tlv(0xA3, Tlv(0x30, Ext("551d0e", Tlv(0x04, kKeyId))));
  EXPECT_EQ(Parsed(Build(v1_tail)).crt, nullptr) << "anything after a v1 SPKI";
  CertShape v2;
  v2.version = 2;
  v2.uids = Cat({Tlv(0x81, Hex("0001")), Tlv(0x82, Hex("0002"))});
  {
    Parsed p(Build(v2));
    ASSERT_NE(p.crt, nullptr);
    EXPECT_EQ(p.crt->version, 2);
    EXPECT_EQ(p.crt->issuer_id.tag, 0x81);
    EXPECT_EQ(ToHex(p.crt->issuer_id), "0001");
    EXPECT_EQ(ToHex(p.crt->subject_id), "0002");
  }
  CertShape v3_uid_cons;
  v3_uid_cons.uids = Tlv(0xA2, Hex("0300"));
  {
    Parsed p(Build(v3_uid_cons));
    ASSERT_NE(p.crt, nullptr);
    EXPECT_EQ(p.crt->issuer_id.len, 0u);
    EXPECT_EQ(p.crt->subject_id.tag, 0xA2);
  }
  CertShape v2_ext = v2;
  v2_ext.exts = {Ext("551d0e", Tlv(0x04, kKeyId))};
  EXPECT_EQ(Parsed(Build(v2_ext)).crt, nullptr) << "extensions in a v2 certificate";
  CertShape v4;
  v4.version = 4;
  EXPECT_EQ(Parsed(Build(v4)).crt, nullptr);
  CertShape v3_no_ext;
  {
    Parsed p(Build(v3_no_ext));
    ASSERT_NE(p.crt, nullptr);
    EXPECT_EQ(p.crt->ext_types, 0u);
  }
}

TEST(X509Built, SignatureAlgorithmsMustMatch) {
  struct Case {
    const char *what;
    Bytes outer;
    bool ok;
  } cases[] = {
      {"same", AlgId(kSha256Rsa), true},
      {"other OID", AlgId(Hex("2a864886f70d01010c")), false},
      {"NULL missing outside", AlgId(kSha256Rsa, false), false},
      {"not an AlgorithmIdentifier", Tlv(0x06, kSha256Rsa), false},
  };
  for (const Case &c : cases) {
    CertShape s;
    s.outer_alg = c.outer;
    EXPECT_EQ(Parsed(Build(s)).crt != nullptr, c.ok) << c.what;
  }
  CertShape s;
  s.tbs_alg = AlgId(kSha256Rsa, false);
  EXPECT_EQ(Parsed(Build(s)).crt, nullptr) << "NULL missing inside";
}

TEST(X509Built, Extensions) {
  Bytes aki_keyid = Tlv(0x30, Tlv(0x80, kKeyId));
  Bytes aki_full = Tlv(0x30, Cat({Tlv(0x80, kKeyId),
                                  Tlv(0xA1, Tlv(0xA4, Tlv(0x30, Tlv(0x31, Attr("550403", 0x0c, "CA"))))),
                                  Tlv(0x82, Hex("05"))}));
  Bytes aki_no_keyid = Tlv(0x30, Cat({Tlv(0xA1, Tlv(0xA4, Tlv(0x30, Bytes()))), Tlv(0x82, Hex("05"))}));
  Bytes ski = Tlv(0x04, kKeyId);
  struct Case {
    const char *what;
    std::vector<Bytes> exts;
    bool ok;
    uint32_t types;
    bool has_aki;
  } cases[] = {
      {"AKI keyIdentifier", {Ext("551d23", aki_keyid)}, true, X509_EXT_AUTHORITY_KEY_IDENTIFIER, true},
      {"AKI with issuer and serial", {Ext("551d23", aki_full), Ext("551d0e", ski)}, true,
       X509_EXT_AUTHORITY_KEY_IDENTIFIER | X509_EXT_SUBJECT_KEY_IDENTIFIER, true},
      {"AKI without keyIdentifier", {Ext("551d23", aki_no_keyid)}, true, X509_EXT_AUTHORITY_KEY_IDENTIFIER, false},
      {"empty AKI", {Ext("551d23", Tlv(0x30, Bytes()))}, true, X509_EXT_AUTHORITY_KEY_IDENTIFIER, false},
      {"two SKIs", {Ext("551d0e", ski), Ext("551d0e", ski)}, false, 0, false},
      {"unknown critical extension", {Ext("2a0304", Hex("0500"), true), Ext("551d0e", ski)}, true,
       X509_EXT_SUBJECT_KEY_IDENTIFIER, false},
      {"unknown 3-byte id-ce", {Ext("551d25", Hex("3000"))}, true, 0, false},
      {"SKI with a trailing byte", {Ext("551d0e", Cat({ski, Hex("00")}))}, false, 0, false},
      {"SKI not an OCTET STRING", {Ext("551d0e", Tlv(0x03, kKeyId))}, false, 0, false},
      {"extnValue not an OCTET STRING", {Tlv(0x30, Cat({Tlv(0x06, Hex("551d0e")), Tlv(0x03, ski)}))}, false, 0, false},
      {"bytes after extnValue", {Tlv(0x30, Cat({Tlv(0x06, Hex("551d0e")), Tlv(0x04, ski), Hex("0500")}))}, false, 0, false},
      {"critical not a BOOLEAN", {Tlv(0x30, Cat({Tlv(0x06, Hex("551d0e")), Hex("020101"), Tlv(0x04, ski)}))}, false, 0, false},
      {"explicit critical FALSE", {Tlv(0x30, Cat({Tlv(0x06, Hex("551d0e")), Hex("010100"), Tlv(0x04, ski)}))}, true,
       X509_EXT_SUBJECT_KEY_IDENTIFIER, false},
  };
  for (const Case &c : cases) {
    CertShape s;
    s.exts = c.exts;
    Parsed p(Build(s));
    ASSERT_EQ(p.crt != nullptr, c.ok) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(p.crt->ext_types, c.types) << c.what;
    EXPECT_EQ(p.crt->authority_key_id.len != 0, c.has_aki) << c.what;
    if (c.has_aki) {
      EXPECT_EQ(ToHex(p.crt->authority_key_id), ToHex(kKeyId.data(), kKeyId.size()));
      EXPECT_EQ(p.crt->authority_key_id.tag, 0x80);
    }
  }
  /* The [3] element holding something other than one SEQUENCE. */
  CertShape s;
  s.exts.clear();
  s.tbs_tail = Tlv(0xA3, Cat({Tlv(0x30, Ext("551d0e", ski)), Hex("00")}));
  EXPECT_EQ(Parsed(Build(s)).crt, nullptr);
  s.tbs_tail = Tlv(0xA3, Tlv(0x31, Ext("551d0e", ski)));
  EXPECT_EQ(Parsed(Build(s)).crt, nullptr);
  s.tbs_tail = Tlv(0xA3, Tlv(0x30, Bytes()));
  EXPECT_NE(Parsed(Build(s)).crt, nullptr) << "an empty extension list";
}

TEST(X509Built, KeyUsageAndBasicConstraints) {
  struct Case {
    const char *what;
    Bytes ext;
    bool ok;
    uint32_t ku;
    int ca, pathlen;
  } cases[] = {
      {"digitalSignature + keyCertSign", Ext("551d0f", Hex("03020184")), true, 0x84, 0, 0},
      {"decipherOnly", Ext("551d0f", Hex("0303070080")), true, 0x8000, 0, 0},
      {"all nine", Ext("551d0f", Hex("030307ff80")), true, 0x80ff, 0, 0},
      {"unused bits not applied", Ext("551d0f", Hex("030205a0")), true, 0xa0, 0, 0},
      {"key usage not a BIT STRING", Ext("551d0f", Hex("040184")), false, 0, 0, 0},
      {"cA TRUE, pathLen 0", Ext("551d13", Hex("30060101ff020100")), true, 0, 1, 1},
      {"cA TRUE", Ext("551d13", Hex("30030101ff")), true, 0, 1, 0},
      {"empty", Ext("551d13", Hex("3000")), true, 0, 0, 0},
      {"cA as INTEGER 5", Ext("551d13", Hex("3003020105")), true, 0, 1, 0},
      {"cA as INTEGER 0", Ext("551d13", Hex("3003020100")), true, 0, 0, 0},
      {"pathLen 7 without cA", Ext("551d13", Hex("3003020107")), true, 0, 1, 0},
      {"pathLen 0x7ffffffe", Ext("551d13", Hex("30090101ff02047ffffffe")), true, 0, 1, 0x7fffffff},
      {"pathLen 0x7fffffff", Ext("551d13", Hex("30090101ff02047fffffff")), false, 0, 0, 0},
      {"bytes after pathLen", Ext("551d13", Hex("30090101ff0201000500")), false, 0, 0, 0},
      {"cA not BOOLEAN or INTEGER", Ext("551d13", Hex("30020500")), false, 0, 0, 0},
      {"not a SEQUENCE", Ext("551d13", Hex("0101ff")), false, 0, 0, 0},
  };
  for (const Case &c : cases) {
    CertShape s;
    s.exts = {c.ext};
    Parsed p(Build(s));
    ASSERT_EQ(p.crt != nullptr, c.ok) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(p.crt->key_usage, c.ku) << c.what;
    EXPECT_EQ(p.crt->ca_istrue, c.ca) << c.what;
    EXPECT_EQ(p.crt->max_pathlen, c.pathlen) << c.what;
  }
}

TEST(X509Built, Times) {
  struct Case {
    uint8_t tag;
    const char *text;
    bool ok;
    const char *iso;
  } cases[] = {
      {0x17, "491231235959Z", true, "2049-12-31 23:59:59Z"},
      {0x17, "500101000000Z", true, "1950-01-01 00:00:00Z"},
      {0x17, "240229120000Z", true, "2024-02-29 12:00:00Z"},
      {0x17, "230229120000Z", false, ""},
      {0x17, "240101000000", true, "2024-01-01 00:00:00Z"},
      {0x18, "20240230000000Z", false, ""},
      {0x18, "20000229000000Z", true, "2000-02-29 00:00:00Z"},
      {0x18, "21000229000000Z", false, ""},
      {0x18, "99991231235959Z", true, "9999-12-31 23:59:59Z"},
      {0x18, "20240101000000.5Z", false, ""},
      {0x17, "240101000000+0100", false, ""},
      {0x17, "2401010000Z", false, ""},
      {0x17, "2401010000005Z", false, ""},
      {0x17, "24010100000AZ", false, ""},
      {0x17, "241301000000Z", false, ""},
      {0x17, "240100000000Z", false, ""},
      {0x17, "240101240000Z", false, ""},
      {0x17, "240101006000Z", false, ""},
      {0x17, "240101000060Z", false, ""},
      {0x17, "240431000000Z", false, ""},
      {0x04, "240101000000Z", false, ""},
  };
  for (const Case &c : cases) {
    CertShape s;
    s.validity = Tlv(0x30, Cat({Tlv(c.tag, Str(c.text)), Tlv(0x17, Str("500101000000Z"))}));
    Parsed p(Build(s));
    ASSERT_EQ(p.crt != nullptr, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(IsoTime(p.crt->valid_from), c.iso) << c.text;
    }
  }
  CertShape extra;
  extra.validity = Tlv(0x30, Cat({Tlv(0x17, Str("240101000000Z")), Tlv(0x17, Str("250101000000Z")),
                                  Tlv(0x17, Str("260101000000Z"))}));
  EXPECT_EQ(Parsed(Build(extra)).crt, nullptr) << "three times";
  /* Expired and not yet valid certificates parse: the clock is not read. */
  CertShape old;
  old.validity = Tlv(0x30, Cat({Tlv(0x17, Str("700101000000Z")), Tlv(0x17, Str("710101000000Z"))}));
  EXPECT_NE(Parsed(Build(old)).crt, nullptr);
}

TEST(X509Built, Names) {
  /* Two attributes in one RDN, then a third in its own RDN. */
  CertShape s;
  s.subject = Tlv(0x30, Cat({Tlv(0x31, Cat({Attr("550406", 0x13, "UA"), Attr("55040a", 0x0c, "Org")})),
                             Tlv(0x31, Attr("550403", 0x1e, "\x00N"))}));
  {
    Parsed p(Build(s));
    ASSERT_NE(p.crt, nullptr);
    const x509_name_t *n = &p.crt->subject;
    ASSERT_NE(n->next, nullptr);
    EXPECT_EQ(n->next_merged, 1);
    EXPECT_EQ(n->oid.tag, 0x06);
    EXPECT_EQ(ToHex(n->oid), "550406");
    n = n->next;
    EXPECT_EQ(n->next_merged, 0);
    EXPECT_EQ(ToHex(n->oid), "55040a");
    ASSERT_NE(n->next, nullptr);
    EXPECT_EQ(n->next->val.tag, 0x1e);
    EXPECT_EQ(n->next->next, nullptr);
    EXPECT_EQ(p.crt->subject_raw.len, s.subject.size());
  }
  struct Case {
    const char *what;
    Bytes issuer;
    bool ok;
  } cases[] = {
      {"empty issuer", Tlv(0x30, Bytes()), false},
      {"empty SET", Tlv(0x30, Tlv(0x31, Bytes())), false},
      {"OCTET STRING value", Tlv(0x30, Tlv(0x31, Attr("550403", 0x04, "x"))), false},
      {"each allowed string tag", Tlv(0x30, Cat({Tlv(0x31, Attr("550403", 0x03, "\0b")), Tlv(0x31, Attr("550403", 0x0c, "u")),
                                                 Tlv(0x31, Attr("550403", 0x14, "t")), Tlv(0x31, Attr("550403", 0x16, "i")),
                                                 Tlv(0x31, Attr("550403", 0x1c, "abcd"))})), true},
      {"attribute with a trailing element", Tlv(0x30, Tlv(0x31, Tlv(0x30, Cat({Tlv(0x06, Hex("550403")), Tlv(0x0c, Str("a")), Hex("0500")})))), false},
      {"type not an OID", Tlv(0x30, Tlv(0x31, Tlv(0x30, Cat({Tlv(0x04, Hex("550403")), Tlv(0x0c, Str("a"))})))), false},
      {"SEQUENCE instead of SET", Tlv(0x30, Tlv(0x30, Attr("550403", 0x0c, "x"))), false},
      {"later RDN broken", Tlv(0x30, Cat({Tlv(0x31, Attr("550403", 0x0c, "a")), Tlv(0x31, Attr("550403", 0x0c, "b")), Hex("3100")})), false},
  };
  for (const Case &c : cases) {
    CertShape b;
    b.issuer = c.issuer;
    EXPECT_EQ(Parsed(Build(b)).crt != nullptr, c.ok) << c.what;
  }
  CertShape empty_subject;
  empty_subject.subject = Tlv(0x30, Bytes());
  Parsed p(Build(empty_subject));
  ASSERT_NE(p.crt, nullptr);
  EXPECT_EQ(p.crt->subject.oid.p, nullptr);
}

TEST(X509Built, SerialAndSignatureAndKey) {
  struct Case {
    const char *what;
    Bytes serial, spki, sig;
    bool ok;
  } cases[] = {
      {"context serial 0x82", Tlv(0x82, Hex("07")), {}, {}, true},
      {"empty serial", Tlv(0x02, Bytes()), {}, {}, true},
      {"OCTET STRING serial", Tlv(0x04, Hex("07")), {}, {}, false},
      {"SPKI with trailing element", {}, Tlv(0x30, Cat({AlgId(kRsaEnc), Tlv(0x03, Hex("0000")), Hex("0500")})), {}, false},
      {"SPKI key with unused bits", {}, Tlv(0x30, Cat({AlgId(kRsaEnc), Tlv(0x03, Hex("0100"))})), {}, false},
      {"signature with unused bits", {}, {}, Tlv(0x03, Hex("01aa")), false},
      {"signature OCTET STRING", {}, {}, Tlv(0x04, Hex("00aa")), false},
      {"empty signature", {}, {}, Tlv(0x03, Hex("00")), true},
  };
  for (const Case &c : cases) {
    CertShape s;
    if (!c.serial.empty()) s.serial = c.serial;
    if (!c.spki.empty()) s.spki = c.spki;
    if (!c.sig.empty()) s.sig = c.sig;
    Parsed p(Build(s));
    ASSERT_EQ(p.crt != nullptr, c.ok) << c.what;
    if (c.ok && !c.serial.empty()) {
      EXPECT_EQ(p.crt->serial.tag, c.serial[0]);
    }
  }
  /* A key algorithm without parameters. */
  CertShape s;
  s.spki = Tlv(0x30, Cat({AlgId(Hex("2b6570"), false), Tlv(0x03, Hex("00aabb"))}));
  Parsed p(Build(s));
  ASSERT_NE(p.crt, nullptr);
  EXPECT_EQ(p.crt->pk_params_len, 0u);
  EXPECT_EQ(ToHex(p.crt->pk_key, p.crt->pk_key_len), "aabb");
}

TEST(X509Built, EveryPrefixOfABuiltCertificateFails) {
  CertShape s;
  s.version = 3;
  s.uids = Tlv(0x81, Hex("0001"));
  s.exts = {Ext("551d23", Tlv(0x30, Tlv(0x80, kKeyId))), Ext("551d0e", Tlv(0x04, kKeyId)),
            Ext("551d0f", Hex("03020184")), Ext("551d13", Hex("30060101ff020100"))};
  s.subject = Tlv(0x30, Cat({Tlv(0x31, Cat({Attr("550406", 0x13, "UA"), Attr("55040a", 0x0c, "Org")})),
                             Tlv(0x31, Attr("550403", 0x0c, "Name"))}));
  Bytes der = Build(s);
  ASSERT_NE(Parsed(der).crt, nullptr);
  for (size_t len = 0; len < der.size(); len++)
    EXPECT_EQ(Parsed(Bytes(der.begin(), der.begin() + (long)len)).crt, nullptr) << len;
}

TEST(X509KeyUsage, CheckRules) {
  x509_crt_t crt;
  memset(&crt, 0, sizeof(crt));
  EXPECT_EQ(x509_check_key_usage(&crt, 0xFFFF), 0) << "no keyUsage extension";
  crt.ext_types = X509_EXT_KEY_USAGE;
  crt.key_usage = X509_KU_DIGITAL_SIGNATURE | X509_KU_KEY_CERT_SIGN;
  struct Case {
    uint32_t key_usage, request;
    int want;
  } cases[] = {
      {0x84, 0x80, 0},
      {0x84, 0x84, 0},
      {0x84, 0x20, X509_ERR_BAD_INPUT_DATA},
      {0x84, 0x0, 0},
      {0x84, 0x8000, 0}, /* decipherOnly requested but absent: allowed */
      {0x8084, 0x80, X509_ERR_BAD_INPUT_DATA},
      {0x8084, 0x8080, 0},
      {0x85, 0x80, X509_ERR_BAD_INPUT_DATA},
      {0x85, 0x81, 0},
  };
  for (const Case &c : cases) {
    crt.key_usage = c.key_usage;
    EXPECT_EQ(x509_check_key_usage(&crt, c.request), c.want) << std::hex << c.key_usage << " "
                                                             << c.request;
  }
}

TEST(X509Readers, ExtensionTypesAndAlgNull) {
  struct Case {
    const char *oid;
    int ret;
    uint32_t type;
  } cases[] = {{"551d0e", 0, X509_EXT_SUBJECT_KEY_IDENTIFIER},
               {"551d23", 0, X509_EXT_AUTHORITY_KEY_IDENTIFIER},
               {"551d13", 0, X509_EXT_BASIC_CONSTRAINTS},
               {"551d0f", 0, X509_EXT_KEY_USAGE},
               {"551d11", X509_ERR_OID_NOT_FOUND, 0},
               {"551d0e00", X509_ERR_OID_NOT_FOUND, 0},
               {"551d", X509_ERR_OID_NOT_FOUND, 0}};
  for (const Case &c : cases) {
    Bytes oid = Hex(c.oid);
    x509_buf_t b{0x06, oid.size(), oid.data()};
    uint32_t type = 0;
    EXPECT_EQ(x509_ext_type_from_oid(&b, &type), c.ret) << c.oid;
    EXPECT_EQ(type, c.type) << c.oid;
  }
  Bytes alg = AlgId(kSha256Rsa);
  unsigned char *p = alg.data();
  x509_buf_t oid;
  EXPECT_EQ(x509_get_alg_null(&p, alg.data() + alg.size(), &oid), 0);
  EXPECT_EQ(p, alg.data() + alg.size());
  Bytes alg_params = Tlv(0x30, Cat({Tlv(0x06, kSha256Rsa), Hex("0201 05")}));
  p = alg_params.data();
  EXPECT_EQ(x509_get_alg_null(&p, alg_params.data() + alg_params.size(), &oid), X509_ERR_INVALID_ALG);
}

}  // namespace
