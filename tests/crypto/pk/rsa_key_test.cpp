#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "crypto/pk/bn_mod.h"
#include "rsa_test_util.h"

using rsatest::Bytes;
using rsatest::Hex;

namespace {

const rsavec::Key &K(int i) { return rsavec::kKeys[i]; }

/* A deterministic value below n: the top byte cleared. */
Bytes InputBelow(uint64_t k, uint8_t seed) {
  Bytes x(k);
  for (uint64_t i = 0; i < k; i++) x[i] = (uint8_t)(seed + 31 * i);
  x[0] = 0;
  return x;
}

/* ---- raw operations ---- */

/* Keys without their factors group apart, so that no group the test below
 * walks starts with a key it skips. */
std::pair<uint32_t, bool> SizeAndForm(const rsavec::Key &key) {
  return {rsatest::BitsOf(key.n), rsatest::HasCrt(key)};
}

TEST(RsaRawOps, PlainAndCrtAgreeAndPublicInvertsThemOnEveryVectorKey) {
  int tested = 0;
  for (size_t i : pktest::PickRows(rsavec::kKeys, SizeAndForm)) {
    const rsavec::Key &key = K((int)i);
    if (!rsatest::HasCrt(key) || rsatest::BitsOf(key.n) < 512) continue;
    uint64_t k = rsatest::KOf(key);
    rsa_private_key_t plain = rsatest::PrivateOf(key);
    rsa_crt_key_t crt = rsatest::CrtOf(key);
    rsa_public_key_t pub = rsatest::PublicOf(key);
    Bytes x = InputBelow(k, (uint8_t)i), y1(k), y2(k), back(k);
    ASSERT_EQ(rsa_private_op(y1.data(), x.data(), &plain), CRYPTO_OK) << i;
    ASSERT_EQ(rsa_private_op_crt(y2.data(), x.data(), &crt), CRYPTO_OK) << i;
    EXPECT_EQ(y1, y2) << "key " << i << " bits " << plain.bits;
    ASSERT_EQ(rsa_public_op(back.data(), y1.data(), &pub), CRYPTO_OK);
    EXPECT_EQ(back, x) << i;
    tested++;
  }
  EXPECT_GE(tested, pktest::PickedAtLeast(30));
}

TEST(RsaRawOps, CrtWorksForOddLimbCountsAndOddByteLengths) {
  /* 1088 and 2112 bits are 17 and 33 limbs of 64 bits: the primes do not
   * fit in half the modulus's limbs. */
  for (int idx : {rsavec::kKeyK1025, rsavec::kKeyK1088, rsavec::kKeyK2112, rsavec::kKeyK3072}) {
    const rsavec::Key &key = K(idx);
    uint64_t k = rsatest::KOf(key);
    rsa_private_key_t plain = rsatest::PrivateOf(key);
    rsa_crt_key_t crt = rsatest::CrtOf(key);
    Bytes x = InputBelow(k, 7), y1(k), y2(k, 0xEE);
    ASSERT_EQ(rsa_private_op(y1.data(), x.data(), &plain), CRYPTO_OK);
    ASSERT_EQ(rsa_private_op_crt(y2.data(), x.data(), &crt), CRYPTO_OK) << plain.bits;
    EXPECT_EQ(y1, y2) << plain.bits;
  }
}

TEST(RsaRawOps, InputMustBeBelowTheModulus) {
  const rsavec::Key &key = K(rsavec::kKeyK2048);
  uint64_t k = rsatest::KOf(key);
  rsa_private_key_t plain = rsatest::PrivateOf(key);
  rsa_crt_key_t crt = rsatest::CrtOf(key);
  rsa_public_key_t pub = rsatest::PublicOf(key);
  Bytes n = rsatest::HexPadded(key.n, k);
  Bytes n_minus_1 = n;
  n_minus_1[k - 1]--; /* n is odd */
  Bytes out(k, 0x5A), untouched(k, 0x5A);
  EXPECT_EQ(rsa_private_op(out.data(), n.data(), &plain), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(rsa_private_op_crt(out.data(), n.data(), &crt), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(rsa_public_op(out.data(), n.data(), &pub), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(rsa_private_op(out.data(), n_minus_1.data(), &plain), CRYPTO_OK);
  EXPECT_EQ(rsa_private_op_crt(out.data(), n_minus_1.data(), &crt), CRYPTO_OK);
  /* (n - 1)^d = n - 1 for odd d. */
  EXPECT_EQ(out, n_minus_1);
  EXPECT_EQ(rsa_public_op(out.data(), n_minus_1.data(), &pub), CRYPTO_OK);
  EXPECT_EQ(out, n_minus_1);
}

TEST(RsaRawOps, InPlaceOperation) {
  const rsavec::Key &key = K(rsavec::kKeyK2048);
  uint64_t k = rsatest::KOf(key);
  rsa_private_key_t plain = rsatest::PrivateOf(key);
  rsa_public_key_t pub = rsatest::PublicOf(key);
  Bytes x = InputBelow(k, 3), buf = x;
  ASSERT_EQ(rsa_private_op(buf.data(), buf.data(), &plain), CRYPTO_OK);
  EXPECT_NE(buf, x);
  ASSERT_EQ(rsa_public_op(buf.data(), buf.data(), &pub), CRYPTO_OK);
  EXPECT_EQ(buf, x);
}

TEST(RsaRawOps, CrtFaultCheckCatchesABadExponentAndWritesNothing) {
  const rsavec::Key &key = K(rsavec::kKeyK2048);
  uint64_t k = rsatest::KOf(key);
  rsa_crt_key_t crt = rsatest::CrtOf(key);
  crt.dP[0] ^= 2; /* a wrong half result, as a glitch would give */
  Bytes x = InputBelow(k, 9), out(k, 0x33), untouched(k, 0x33);
  EXPECT_EQ(rsa_private_op_crt(out.data(), x.data(), &crt), CRYPTO_ERR_FAULT);
  EXPECT_EQ(out, untouched);
  /* A public exponent that does not match also fails the check. */
  crt = rsatest::CrtOf(key);
  crt.e[0] += 2;
  EXPECT_EQ(rsa_private_op_crt(out.data(), x.data(), &crt), CRYPTO_ERR_FAULT);
}

TEST(RsaRawOps, RefusesRecordsWithImpossibleSizes) {
  const rsavec::Key &key = K(rsavec::kKeyK2048);
  Bytes x(512, 0), out(512, 0);
  rsa_private_key_t plain = rsatest::PrivateOf(key);
  rsa_public_key_t pub = rsatest::PublicOf(key);
  rsa_crt_key_t crt = rsatest::CrtOf(key);
  for (uint32_t bits : {0u, 4097u, 0xFFFFFFFFu}) {
    plain.bits = pub.bits = crt.bits = bits;
    EXPECT_EQ(rsa_private_op(out.data(), x.data(), &plain), CRYPTO_ERR_BAD_ARG) << bits;
    EXPECT_EQ(rsa_public_op(out.data(), x.data(), &pub), CRYPTO_ERR_BAD_ARG) << bits;
    EXPECT_NE(rsa_private_op_crt(out.data(), x.data(), &crt), CRYPTO_OK) << bits;
  }
  /* CRT bits that do not match p q. */
  crt = rsatest::CrtOf(key);
  crt.bits = 2047;
  EXPECT_EQ(rsa_private_op_crt(out.data(), x.data(), &crt), CRYPTO_ERR_PRIVATE_KEY);
}

TEST(RsaRawOps, SelfTest) { EXPECT_EQ(rsa_self_test_raw(), CRYPTO_OK); }

/* ---- conversions and stored images ---- */

TEST(RsaRecords, PublicFromPrivateAndFromCrtGiveTheSameKey) {
  for (int idx : {rsavec::kKeyK1025, rsavec::kKeyK1088, rsavec::kKeyK4096}) {
    rsa_private_key_t plain = rsatest::PrivateOf(K(idx));
    rsa_crt_key_t crt = rsatest::CrtOf(K(idx));
    rsa_public_key_t a, b;
    memset(&a, 0xAB, sizeof(a));
    memset(&b, 0xCD, sizeof(b));
    EXPECT_EQ(rsa_public_from_private(&a, &plain), CRYPTO_OK);
    EXPECT_EQ(rsa_public_from_crt(&b, &crt), CRYPTO_OK);
    EXPECT_EQ(memcmp(a.n, b.n, sizeof(a.n)), 0) << idx;
    EXPECT_EQ(memcmp(a.e, b.e, sizeof(a.e)), 0) << idx;
    EXPECT_EQ(a.bits, b.bits);
    EXPECT_EQ(a.e_bits, 0u);
    EXPECT_EQ(b.e_bits, 0u);
    rsa_public_key_t ref = rsatest::PublicOf(K(idx));
    EXPECT_EQ(memcmp(a.n, ref.n, sizeof(a.n)), 0);
  }
}

TEST(RsaRecords, ImagesHaveTheStoredLayout) {
  EXPECT_EQ(RSA_PRIVATE_KEY_IMAGE_SIZE, 1540);
  EXPECT_EQ(RSA_CRT_KEY_IMAGE_SIZE, 1796);
  const rsavec::Key &key = K(rsavec::kKeyK2048);
  rsa_private_key_t plain = rsatest::PrivateOf(key);
  rsa_crt_key_t crt = rsatest::CrtOf(key);
  /* Exactly sized heap images: AddressSanitizer sees any write past them. */
  Bytes img(RSA_PRIVATE_KEY_IMAGE_SIZE), cimg(RSA_CRT_KEY_IMAGE_SIZE);
  rsa_private_key_store(img.data(), &plain);
  rsa_crt_key_store(cimg.data(), &crt);
  /* Numbers are little-endian at fixed offsets whatever the limb size. */
  auto le_field = [](const char *hex, size_t size) {
    Bytes be = rsatest::HexPadded(hex, size);
    return Bytes(be.rbegin(), be.rend());
  };
  EXPECT_EQ(Bytes(img.begin(), img.begin() + 512), le_field(key.d, 512));
  EXPECT_EQ(Bytes(img.begin() + 512, img.begin() + 1024), le_field(key.n, 512));
  EXPECT_EQ(Bytes(img.begin() + 1024, img.begin() + 1536), le_field(key.e, 512));
  EXPECT_EQ(Bytes(img.begin() + 1536, img.end()), (Bytes{0x00, 0x08, 0x00, 0x00}));
  const char *crt_fields[] = {key.p, key.q, key.dp, key.dq, key.qinv};
  for (int f = 0; f < 5; f++)
    EXPECT_EQ(Bytes(cimg.begin() + 256 * f, cimg.begin() + 256 * (f + 1)),
              le_field(crt_fields[f], 256))
        << f;
  EXPECT_EQ(Bytes(cimg.begin() + 1280, cimg.begin() + 1792), le_field(key.e, 512));
  EXPECT_EQ(Bytes(cimg.begin() + 1792, cimg.end()), (Bytes{0x00, 0x08, 0x00, 0x00}));

  rsa_private_key_t plain2;
  rsa_crt_key_t crt2;
  memset(&plain2, 0x77, sizeof(plain2));
  memset(&crt2, 0x77, sizeof(crt2));
  rsa_private_key_load(&plain2, img.data());
  rsa_crt_key_load(&crt2, cimg.data());
  EXPECT_EQ(memcmp(plain2.d, plain.d, sizeof(plain.d)), 0);
  EXPECT_EQ(memcmp(plain2.n, plain.n, sizeof(plain.n)), 0);
  EXPECT_EQ(memcmp(plain2.e, plain.e, sizeof(plain.e)), 0);
  EXPECT_EQ(plain2.bits, 2048u);
  EXPECT_EQ(memcmp(crt2.qInv, crt.qInv, sizeof(crt.qInv)), 0);
  EXPECT_EQ(crt2.bits, 2048u);
  uint64_t k = 256;
  Bytes x = InputBelow(k, 1), y1(k), y2(k);
  ASSERT_EQ(rsa_private_op(y1.data(), x.data(), &plain2), CRYPTO_OK);
  ASSERT_EQ(rsa_private_op_crt(y2.data(), x.data(), &crt2), CRYPTO_OK);
  EXPECT_EQ(y1, y2);
}

/* ---- import ---- */

struct ImportArgs {
  Bytes n, d, e;
};

crypto_status_t Import(rsa_private_key_t *key, const ImportArgs &a) {
  return rsa_private_import(key, a.n.data(), a.n.size(), nullptr, 0, nullptr, 0, a.d.data(),
                            a.d.size(), a.e.data(), a.e.size());
}

TEST(RsaPrivateImport, AcceptsAVectorKey) {
  const rsavec::Key &key = K(rsavec::kKeyK1025);
  ImportArgs a{Hex(key.n), Hex(key.d), Hex(key.e)};
  rsa_private_key_t rec;
  ASSERT_EQ(Import(&rec, a), CRYPTO_OK);
  EXPECT_EQ(rec.bits, 1025u);
  rsa_private_key_t ref = rsatest::PrivateOf(key);
  EXPECT_EQ(memcmp(rec.d, ref.d, sizeof(rec.d)), 0);
  EXPECT_EQ(memcmp(rec.n, ref.n, sizeof(rec.n)), 0);
  EXPECT_EQ(memcmp(rec.e, ref.e, sizeof(rec.e)), 0);
  /* Leading zero bytes are allowed up to 512 bytes in all. */
  a.n.insert(a.n.begin(), 512 - a.n.size(), 0);
  a.d.insert(a.d.begin(), 512 - a.d.size(), 0);
  a.e.insert(a.e.begin(), 512 - a.e.size(), 0);
  ASSERT_EQ(Import(&rec, a), CRYPTO_OK);
  EXPECT_EQ(rec.bits, 1025u);
}

TEST(RsaPrivateImport, RefusesBadLengthsBeforeTouchingTheRecord) {
  const rsavec::Key &key = K(rsavec::kKeyK2048);
  ImportArgs good{Hex(key.n), Hex(key.d), Hex(key.e)};
  struct Case {
    const char *what;
    size_t n_len, d_len, e_len;
    crypto_status_t want;
  } cases[] = {
      {"n 63 bytes", 63, 0, 0, CRYPTO_ERR_KEY_SIZE},   {"n 513 bytes", 513, 0, 0, CRYPTO_ERR_KEY_SIZE},
      {"d 513 bytes", 0, 513, 0, CRYPTO_ERR_KEY_SIZE}, {"e 513 bytes", 0, 0, 513, CRYPTO_ERR_KEY_SIZE},
      {"d 4096 bytes", 0, 4096, 0, CRYPTO_ERR_KEY_SIZE}, {"empty e", 0, 0, (size_t)-1, CRYPTO_ERR_KEY_SIZE},
  };
  for (const Case &c : cases) {
    ImportArgs a = good;
    auto resize = [](Bytes *b, size_t len) {
      if (len == (size_t)-1) {
        b->clear();
      } else if (len > b->size()) {
        b->insert(b->begin(), len - b->size(), 0);
      } else if (len > 0) {
        b->resize(len);
      }
    };
    resize(&a.n, c.n_len);
    resize(&a.d, c.d_len);
    resize(&a.e, c.e_len);
    rsa_private_key_t rec;
    memset(&rec, 0x5C, sizeof(rec));
    rsa_private_key_t before = rec;
    EXPECT_EQ(Import(&rec, a), c.want) << c.what;
    EXPECT_EQ(memcmp(&rec, &before, sizeof(rec)), 0) << c.what;
  }
  rsa_private_key_t rec;
  EXPECT_EQ(rsa_private_import(&rec, nullptr, 256, nullptr, 0, nullptr, 0, good.d.data(),
                               good.d.size(), good.e.data(), good.e.size()),
            CRYPTO_ERR_BAD_ARG);
}

TEST(RsaPrivateImport, RefusesOutOfRangeValues) {
  const rsavec::Key &key = K(rsavec::kKeyK2048);
  Bytes n = Hex(key.n);
  Bytes n_511(64, 0xFF);
  n_511[0] = 0x7F; /* 64 bytes but only 511 bits */
  Bytes one{1}, zero{0};
  struct Case {
    const char *what;
    Bytes n, d, e;
    crypto_status_t want;
  } cases[] = {
      {"511-bit modulus", n_511, one, Bytes{3}, CRYPTO_ERR_KEY_SIZE},
      {"e = 1", n, Hex(key.d), one, CRYPTO_ERR_PRIVATE_KEY},
      {"e = 0", n, Hex(key.d), zero, CRYPTO_ERR_PRIVATE_KEY},
      {"e = n", n, Hex(key.d), n, CRYPTO_ERR_PRIVATE_KEY},
      {"d = n", n, n, Hex(key.e), CRYPTO_ERR_PRIVATE_KEY},
      {"e = n - 1", n, Hex(key.d), Bytes(), CRYPTO_OK},
  };
  cases[5].e = n;
  cases[5].e.back()--;
  for (const Case &c : cases) {
    rsa_private_key_t rec;
    EXPECT_EQ(Import(&rec, ImportArgs{c.n, c.d, c.e}), c.want) << c.what;
  }
}

/* ---- DER ---- */

TEST(RsaDer, ReadLengthForms) {
  struct Case {
    const char *hex;
    crypto_status_t want;
    uint64_t len;
    size_t consumed;
  } cases[] = {
      {"00", CRYPTO_OK, 0, 1},
      {"05aabbccddee", CRYPTO_OK, 5, 1},
      {"7f", CRYPTO_ERR_DER_LENGTH, 0, 0},       /* longer than what is left */
      {"8103aabbcc", CRYPTO_OK, 3, 2},
      {"820003aabbcc", CRYPTO_OK, 3, 3},         /* non-minimal is accepted */
      {"8400000001ff", CRYPTO_OK, 1, 5},
      {"80", CRYPTO_ERR_DER_LENGTH, 0, 0},       /* indefinite */
      {"85000000000100", CRYPTO_ERR_DER_LENGTH, 0, 0},
      {"ff", CRYPTO_ERR_DER_LENGTH, 0, 0},
      {"82", CRYPTO_ERR_DER_LENGTH, 0, 0},       /* length bytes missing */
      {"8200", CRYPTO_ERR_DER_LENGTH, 0, 0},
      {"84ffffffff00", CRYPTO_ERR_DER_LENGTH, 0, 0},
      {"", CRYPTO_ERR_DER_LENGTH, 0, 0},
  };
  for (const Case &c : cases) {
    Bytes b = Hex(c.hex);
    uint8_t dummy = 0;
    const uint8_t *start = b.empty() ? &dummy : b.data();
    const uint8_t *p = start;
    uint64_t len = 12345;
    EXPECT_EQ(der_read_len(&p, start + b.size(), &len), c.want) << c.hex;
    if (c.want == CRYPTO_OK) {
      EXPECT_EQ(len, c.len) << c.hex;
      EXPECT_EQ((size_t)(p - start), c.consumed) << c.hex;
    } else {
      EXPECT_EQ(p, start) << c.hex;
    }
  }
  Bytes t = Hex("040201ff");
  const uint8_t *p = t.data();
  uint64_t len;
  EXPECT_EQ(der_read_tag_len(&p, t.data() + t.size(), &len, 0x02), CRYPTO_ERR_DER_LENGTH);
  EXPECT_EQ(der_read_tag_len(&p, t.data() + t.size(), &len, 0x04), CRYPTO_OK);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(p, t.data() + 2);
}

/* RSAPublicKey with the given modulus and exponent contents. */
Bytes Der(const Bytes &n, const Bytes &e) {
  auto tlv = [](uint8_t tag, const Bytes &v) {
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
  };
  Bytes body = tlv(0x02, n);
  Bytes eb = tlv(0x02, e);
  body.insert(body.end(), eb.begin(), eb.end());
  return tlv(0x30, body);
}

crypto_status_t Parse(const Bytes &der, Bytes *n, Bytes *e) {
  /* An exactly sized heap copy: reading past the end is an ASan error. */
  uint8_t *buf = new uint8_t[der.size() ? der.size() : 1];
  if (!der.empty()) memcpy(buf, der.data(), der.size());
  const uint8_t *np = nullptr, *ep = nullptr;
  uint64_t nl = 0, el = 0;
  crypto_status_t st = rsa_parse_public_der(buf, der.size(), &np, &nl, &ep, &el);
  if (st == CRYPTO_OK) {
    EXPECT_TRUE(np >= buf && np + nl <= buf + der.size());
    EXPECT_TRUE(ep >= buf && ep + el <= buf + der.size());
    n->assign(np, np + nl);
    e->assign(ep, ep + el);
  }
  delete[] buf;
  return st;
}

TEST(RsaDer, OpensslPublicKeysParseAndImport) {
  for (const auto &row : rsavec::kOsslDer) {
    const rsavec::Key &key = K(row.key);
    Bytes der = Hex(row.der), n, e;
    ASSERT_EQ(Parse(der, &n, &e), CRYPTO_OK);
    EXPECT_EQ(n, Hex(key.n));
    EXPECT_EQ(e, Hex(key.e));
    rsa_public_key_t pub;
    ASSERT_EQ(rsa_public_import_der(&pub, der.data(), der.size()), CRYPTO_OK);
    rsa_public_key_t ref = rsatest::PublicOf(key);
    EXPECT_EQ(memcmp(pub.n, ref.n, sizeof(pub.n)), 0);
    EXPECT_EQ(memcmp(pub.e, ref.e, sizeof(pub.e)), 0);
    EXPECT_EQ(pub.bits, ref.bits);
    EXPECT_EQ(pub.e_bits, 17u);
    /* Every prefix is refused, without reading past it. */
    for (size_t len = 0; len < der.size(); len++) {
      Bytes cut(der.begin(), der.begin() + len);
      EXPECT_EQ(Parse(cut, &n, &e), CRYPTO_ERR_KEY_FORMAT) << len;
    }
  }
}

TEST(RsaDer, ShapeErrorsAndAcceptedForms) {
  Bytes n(256, 0xC5), e{0x01, 0x00, 0x01};
  Bytes good = Der(n, e);
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes long_form = good; /* 30 82 01 0a -> 30 84 00 00 01 0a */
  long_form.erase(long_form.begin() + 1, long_form.begin() + 2);
  long_form.insert(long_form.begin() + 1, {0x84, 0x00, 0x00});
  Bytes n0 = n;
  n0.insert(n0.begin(), 0);
  Bytes e0{0x00, 0x00, 0x01, 0x00, 0x01};
  Bytes zero_n{0x00};
  struct Case {
    const char *what;
    Bytes der;
    crypto_status_t want;
    Bytes n, e;
  } cases[] = {
      {"plain", good, CRYPTO_OK, n, e},
      {"trailing byte", trailing, CRYPTO_ERR_KEY_FORMAT, {}, {}},
      {"0x84 length form", long_form, CRYPTO_OK, n, e},
      {"modulus with a leading zero", Der(n0, e), CRYPTO_OK, n, e},
      {"exponent with leading zeros", Der(n, e0), CRYPTO_OK, n, e},
      {"a zero keeps one byte", Der(zero_n, e), CRYPTO_OK, zero_n, e},
      {"not a SEQUENCE", Hex("31020201"), CRYPTO_ERR_KEY_FORMAT, {}, {}},
      {"one byte", Hex("30"), CRYPTO_ERR_KEY_FORMAT, {}, {}},
      {"empty", Bytes(), CRYPTO_ERR_KEY_FORMAT, {}, {}},
      {"short SEQUENCE length", Hex("3005020101020103"), CRYPTO_ERR_KEY_FORMAT, {}, {}},
      {"no exponent", Hex("3003020101"), CRYPTO_ERR_KEY_FORMAT, {}, {}},
      {"exponent not an INTEGER", Hex("3006020101040101"), CRYPTO_ERR_KEY_FORMAT, {}, {}},
      {"modulus not an INTEGER", Hex("3006040101020101"), CRYPTO_ERR_KEY_FORMAT, {}, {}},
      {"modulus runs past the end", Hex("3006020501020101"), CRYPTO_ERR_KEY_FORMAT, {}, {}},
      {"exponent length 0x80", Hex("30050201010280"), CRYPTO_ERR_KEY_FORMAT, {}, {}},
      {"extra INTEGER after e", Hex("3009020101020103020105"), CRYPTO_OK, Bytes{1}, Bytes{3}},
  };
  for (const Case &c : cases) {
    Bytes gn, ge;
    EXPECT_EQ(Parse(c.der, &gn, &ge), c.want) << c.what;
    if (c.want == CRYPTO_OK) {
      EXPECT_EQ(gn, c.n) << c.what;
      EXPECT_EQ(ge, c.e) << c.what;
    }
  }
  const uint8_t *p;
  uint64_t l;
  EXPECT_EQ(rsa_parse_public_der(good.data(), good.size(), nullptr, &l, &p, &l),
            CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(rsa_parse_public_der(good.data(), good.size(), &p, &l, &p, nullptr),
            CRYPTO_ERR_BAD_ARG);
}

TEST(RsaDer, ImportSizeLimits) {
  Bytes e{3};
  struct Case {
    const char *what;
    Bytes n;
    crypto_status_t want;
    uint32_t bits;
  } cases[] = {
      {"512 bits", Bytes(64, 0x80), CRYPTO_OK, 512},
      {"511 bits", Bytes(64, 0x7F), CRYPTO_ERR_KEY_SIZE, 511},
      {"4096 bits", Bytes(512, 0xFF), CRYPTO_OK, 4096},
      {"513-byte modulus", Bytes(513, 0x01), CRYPTO_ERR_KEY_SIZE, 0},
  };
  for (const Case &c : cases) {
    Bytes der = Der(c.n, e);
    rsa_public_key_t pub;
    memset(&pub, 0xAA, sizeof(pub));
    EXPECT_EQ(rsa_public_import_der(&pub, der.data(), der.size()), c.want) << c.what;
    EXPECT_EQ(pub.bits, c.bits) << c.what;
  }
  Bytes big_e(513, 0x01);
  Bytes der = Der(Bytes(256, 0xC1), big_e);
  rsa_public_key_t pub;
  EXPECT_EQ(rsa_public_import_der(&pub, der.data(), der.size()), CRYPTO_ERR_KEY_SIZE);
  /* The exponent's value is not judged here. */
  der = Der(Bytes(256, 0xC1), Bytes{1});
  EXPECT_EQ(rsa_public_import_der(&pub, der.data(), der.size()), CRYPTO_OK);
  EXPECT_EQ(pub.e_bits, 1u);
}

TEST(RsaDer, ExtractReportsLengthsAndCopiesOnlyWhenBothFit) {
  Bytes n(256, 0xC5), e{0x01, 0x00, 0x01};
  n[0] = 0x00; /* dropped: the modulus is 255 bytes */
  Bytes der = Der(n, e);
  struct Case {
    uint64_t ncap, ecap;
    crypto_status_t want;
  } cases[] = {{255, 3, CRYPTO_OK}, {512, 512, CRYPTO_OK}, {254, 3, CRYPTO_ERR_BUFFER_SMALL},
               {255, 2, CRYPTO_ERR_BUFFER_SMALL}, {0, 0, CRYPTO_ERR_BUFFER_SMALL}};
  for (const Case &c : cases) {
    Bytes nout(c.ncap + 1, 0xEE), eout(c.ecap + 1, 0xEE);
    uint64_t nl = c.ncap, el = c.ecap;
    EXPECT_EQ(rsa_public_der_extract(der.data(), der.size(), nout.data(), &nl, eout.data(), &el),
              c.want);
    EXPECT_EQ(nl, 255u);
    EXPECT_EQ(el, 3u);
    if (c.want == CRYPTO_OK) {
      EXPECT_EQ(Bytes(nout.begin(), nout.begin() + 255), Bytes(n.begin() + 1, n.end()));
      EXPECT_EQ(Bytes(eout.begin(), eout.begin() + 3), e);
    } else {
      EXPECT_EQ(nout, Bytes(c.ncap + 1, 0xEE));
      EXPECT_EQ(eout, Bytes(c.ecap + 1, 0xEE));
    }
  }
}

/* ---- key generation ---- */

TEST(RsaKeygen, RefusesSizesAndLeavesTheRecord) {
  pktest::DetRng rng{1};
  for (uint32_t bits : {0u, 256u, 510u, 511u, 513u, 2049u, 4098u, 8192u}) {
    rsa_private_key_t key;
    rsa_crt_key_t crt;
    memset(&key, 0x3C, sizeof(key));
    memset(&crt, 0x3C, sizeof(crt));
    rsa_private_key_t kb = key;
    rsa_crt_key_t cb = crt;
    EXPECT_EQ(rsa_keygen(&key, bits, pktest::DetRngFn, &rng, nullptr), CRYPTO_ERR_KEY_SIZE);
    EXPECT_EQ(rsa_keygen_crt(&crt, bits, pktest::DetRngFn, &rng, nullptr), CRYPTO_ERR_KEY_SIZE);
    EXPECT_EQ(memcmp(&key, &kb, sizeof(key)), 0) << bits;
    EXPECT_EQ(memcmp(&crt, &cb, sizeof(crt)), 0) << bits;
  }
  EXPECT_EQ(rng.calls, 0u);
}

int g_candidates = 0;
void CountCandidate() { g_candidates++; }

/* Checks one generated pair of records made from the same random stream. */
void CheckGeneratedPair(uint32_t bits, uint64_t seed) {
  pktest::DetRng r1{seed}, r2{seed};
  rsa_private_key_t key;
  rsa_crt_key_t crt;
  g_candidates = 0;
  ASSERT_EQ(rsa_keygen(&key, bits, pktest::DetRngFn, &r1, CountCandidate), CRYPTO_OK) << bits;
  EXPECT_GE(g_candidates, 2);
  ASSERT_EQ(rsa_keygen_crt(&crt, bits, pktest::DetRngFn, &r2, nullptr), CRYPTO_OK) << bits;
  EXPECT_EQ(key.bits, bits);
  EXPECT_EQ(crt.bits, bits);
  EXPECT_EQ(bn_bit_length(key.n, RSA_FULL_LIMBS), (int32_t)bits);
  EXPECT_EQ(key.e[0], (bn_limb_t)65537);
  EXPECT_EQ(bn_bit_length(key.e, RSA_FULL_LIMBS), 17);
  /* CRT form: p > q, both of bits / 2 bits with the top two bits set. */
  int32_t h = RSA_HALF_LIMBS;
  EXPECT_EQ(bn_cmp(crt.p, crt.q, h), 1);
  for (const bn_limb_t *prime : {crt.p, crt.q}) {
    EXPECT_EQ(bn_bit_length(prime, h), (int32_t)bits / 2);
    EXPECT_EQ(bn_test_bit(prime, (int32_t)bits / 2 - 2), 1);
  }
  rsa_public_key_t pa, pb;
  rsa_public_from_private(&pa, &key);
  rsa_public_from_crt(&pb, &crt);
  EXPECT_EQ(memcmp(pa.n, pb.n, sizeof(pa.n)), 0) << "same primes, same modulus";
  uint64_t k = (bits + 7) / 8;
  for (uint8_t s : {1, 2}) {
    Bytes x = InputBelow(k, s), y1(k), y2(k), back(k);
    ASSERT_EQ(rsa_private_op(y1.data(), x.data(), &key), CRYPTO_OK);
    ASSERT_EQ(rsa_private_op_crt(y2.data(), x.data(), &crt), CRYPTO_OK);
    EXPECT_EQ(y1, y2);
    ASSERT_EQ(rsa_public_op(back.data(), y1.data(), &pa), CRYPTO_OK);
    EXPECT_EQ(back, x);
  }
}

TEST(RsaKeygen, Generates512And1024And2048BitKeys) {
  CheckGeneratedPair(512, 11);
  CheckGeneratedPair(1024, 12);
  CheckGeneratedPair(2048, 13);
}

TEST(RsaKeygen, GeneratesOddLimbSizes) {
  CheckGeneratedPair(1088, 14);
  CheckGeneratedPair(1026, 15);
}

/* Two 2048-bit primes from `openssl prime -generate -bits 2048 -hex`: top
 * two bits set, neither 1 modulo 65537. */
const char *const kPrime2048[2] = {
    "C4CA4954D73F08921613186FF27D8C2E55AEC7DFCEED2B8264FFD79B1F262CE4"
    "02252981984FB76D760C4021EEFE935F5995B805196080FDFC34D036D7AB1A26"
    "A229CBCCCADC1AD6E10546D9CE31D81426A68FE3EC42D1582B241F0F73BF84BF"
    "97FA46104722770966F49D114E2038D74FFF332D8782DE910B31AB634C5FFB5B"
    "2743A804E70E7B639298575098FC54E7B24E8149680A14D7964D088E8C9B791B"
    "6008A474F343341E5BFAD19636BA5D62A1761B1C8473DE0CB178445131687809"
    "7CC9D0FBD2DB7163F7D0C8B3D06A142E7D42454FE059C09BE2342D60367099FE"
    "DDAF1B03019F1D0E90B5799F4ED1D60C9E20EFE455B5567FA47820DF4F719D41",
    "FB5194C85C4A5C3C59D05B6E1D6F1AA2F96CD8BDD3C49BAF9FC165AE5880F1A1"
    "AFDC4D1C0397BD1DC26DD264683C4A9ADE47A5DC051BA5134ABB1B451AE6D5EC"
    "DE6E117E48D76C78AE16A8BFE51554A36817F26FCB9A55D403FCB4D40B3C98B2"
    "B531823D60FB3F484EEF9A2FE14CF5F28FE34D6FA3F605FCB00BAF9660AFD73A"
    "938C9BDF4924F2AA1471709265101E8B7E08F64B40DD9C0FAAED43651DB144C4"
    "5EA22489EE965A8DDECDFAB854FF1D93E5116840A856766EB02872FC909F16CD"
    "E6752FCB574DB4EBB01C5BD69AEDF9F30619106CE3AA4E47BAA0A571ACB47899"
    "C456E93AA4844DC92298E6E32ACC9116BE6BCB2972613C29DC8194CB98DC1B35",
};

/* Each new prime candidate's draw is the next of kPrime2048 while there is
 * one; every other draw (the probable-prime test's bases) comes from DetRng.
 * The key generator tells a candidate's draw by calling candidate_cb, which
 * has no context: the one source in use is global. */
struct GivenPrimesRng {
  pktest::DetRng det{16};
  size_t given = 0;
  size_t candidates = 0;
  bool candidate_next = false;
};
GivenPrimesRng *g_given_primes = nullptr;

void GivenPrimeCandidate() {
  g_given_primes->candidates++;
  g_given_primes->candidate_next = true;
}

crypto_status_t GivenPrimesRngFn(void *ctx, uint8_t *out, uint64_t n_bits) {
  GivenPrimesRng *r = static_cast<GivenPrimesRng *>(ctx);
  const bool candidate = r->candidate_next;
  r->candidate_next = false;
  if (!candidate || r->given == 2 || n_bits != 2048) return pktest::DetRngFn(&r->det, out, n_bits);
  const Bytes be = Hex(kPrime2048[r->given++]);
  std::copy(be.rbegin(), be.rend(), out);
  return CRYPTO_OK;
}

TEST(RsaKeygen, Generates4096BitKeys) {
  /* Searching for two 2048-bit primes is most of this test's time, and how
   * long it takes is luck (900 to 2200 candidates for the seeds tried).
   * Where the long tables are thinned (32-bit limbs under the sanitizers),
   * the search is handed two known primes, which still go through the
   * generator's trial division and probable-prime test; the smaller key
   * sizes search there. */
  pktest::DetRng rng{16};
  GivenPrimesRng given;
  const bool given_primes = pktest::kRowStride != 1;
  g_given_primes = &given;
  rsa_crt_key_t crt;
  ASSERT_EQ(given_primes ? rsa_keygen_crt(&crt, 4096, GivenPrimesRngFn, &given, GivenPrimeCandidate)
                         : rsa_keygen_crt(&crt, 4096, pktest::DetRngFn, &rng, nullptr),
            CRYPTO_OK);
  g_given_primes = nullptr;
  if (given_primes) {
    EXPECT_EQ(2u, given.candidates) << "a given prime was turned down";
    // The larger prime is p.
    const Bytes p = Hex(kPrime2048[1]), q = Hex(kPrime2048[0]);
    EXPECT_EQ(0, memcmp(crt.p, Bytes(p.rbegin(), p.rend()).data(), p.size()));
    EXPECT_EQ(0, memcmp(crt.q, Bytes(q.rbegin(), q.rend()).data(), q.size()));
  }
  rsa_public_key_t pub;
  rsa_public_from_crt(&pub, &crt);
  EXPECT_EQ(bn_bit_length(pub.n, RSA_FULL_LIMBS), 4096);
  Bytes x = InputBelow(512, 5), y(512), back(512);
  ASSERT_EQ(rsa_private_op_crt(y.data(), x.data(), &crt), CRYPTO_OK);
  ASSERT_EQ(rsa_public_op(back.data(), y.data(), &pub), CRYPTO_OK);
  EXPECT_EQ(back, x);
}

/* A 256-bit prime (from `openssl prime -generate -bits 256`) with its top
 * two bits set: a source that keeps handing it out makes p = q. */
const char *kPrime256 = "DB16B05E8488B7673D56328E24EEC60B17450A764E7D927503D53A24BD9E9C47";

TEST(RsaKeygen, EqualPrimesAndSourceErrorsWipeTheRecord) {
  Bytes be = Hex(kPrime256);
  pktest::ScriptRng same;
  same.draws = {Bytes(be.rbegin(), be.rend())};
  rsa_private_key_t key;
  memset(&key, 0x3C, sizeof(key));
  EXPECT_EQ(rsa_keygen(&key, 512, pktest::ScriptRngFn, &same, nullptr), CRYPTO_ERR_RANDOM);
  rsa_private_key_t zero;
  memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(memcmp(&key, &zero, sizeof(key)), 0);

  pktest::ScriptRng failing;
  failing.draws = {Bytes(1, 0)};
  failing.fail_with = CRYPTO_ERR_ENTROPY;
  rsa_crt_key_t crt;
  memset(&crt, 0x3C, sizeof(crt));
  EXPECT_EQ(rsa_keygen_crt(&crt, 1024, pktest::ScriptRngFn, &failing, nullptr), CRYPTO_ERR_ENTROPY);
  rsa_crt_key_t czero;
  memset(&czero, 0, sizeof(czero));
  EXPECT_EQ(memcmp(&crt, &czero, sizeof(crt)), 0);
}

TEST(RsaGenPrime, SetsTheTopBitsAndSkipsCompositeCandidates) {
  /* First draw: an even composite that gets bits 0, 255 and 254 forced on
   * and is then divisible by 3 or not prime; the prime comes next. */
  Bytes be = Hex(kPrime256);
  Bytes prime_le(be.rbegin(), be.rend());
  Bytes composite(32, 0);  /* becomes 2^255 + 2^254 + 1 */
  pktest::ScriptRng rng;
  rng.draws = {composite, prime_le};
  bn_limb_t p[BN_LIMBS(256)];
  g_candidates = 0;
  ASSERT_EQ(rsa_gen_prime(p, 256, pktest::ScriptRngFn, &rng, CountCandidate), CRYPTO_OK);
  EXPECT_EQ(g_candidates, 2);
  EXPECT_EQ(pktest::ToHex(p, BN_LIMBS(256)), pktest::Canon(kPrime256));
  /* The random bits land below bit 254 only. */
  Bytes low = prime_le;
  low[31] &= 0x3F;
  pktest::ScriptRng rng2;
  rng2.draws = {low};
  ASSERT_EQ(rsa_gen_prime(p, 256, pktest::ScriptRngFn, &rng2, nullptr), CRYPTO_OK);
  EXPECT_EQ(pktest::ToHex(p, BN_LIMBS(256)), pktest::Canon(kPrime256));
  EXPECT_EQ(rsa_gen_prime(p, 8, pktest::ScriptRngFn, &rng2, nullptr), CRYPTO_ERR_BAD_ARG);
}

}  // namespace
