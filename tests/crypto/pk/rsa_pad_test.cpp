#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "rsa_test_util.h"

using rsatest::ByteRng;
using rsatest::ByteRngFn;
using rsatest::Bytes;
using rsatest::Hex;
using rsatest::SoftKey;

namespace {

const rsavec::Key &K(int i) { return rsavec::kKeys[i]; }

/* ---- MGF1 and DigestInfo ---- */

TEST(RsaMgf1, PublishedOutputs) {
  struct Case {
    hash_id_t id;
    const char *seed;
    uint64_t len;
    const char *out;
  } cases[] = {
      {HASH_ID_SHA1, "foo", 3, "1ac907"},
      {HASH_ID_SHA1, "foo", 5, "1ac9075cd4"},
      {HASH_ID_SHA1, "bar", 5, "bc0c655e01"},
      {HASH_ID_SHA1, "bar", 50,
       "bc0c655e016bc2931d85a2e675181adcef7f581f76df2739da74faac41627be2f7f415c89e983fd0ce80ced9878641cb4876"},
      {HASH_ID_SHA256, "bar", 50,
       "382576a7841021cc28fc4c0948753fb8312090cea942ea4c4e735d10dc724b155f9f6069f289d61daca0cb814502ef04eae1"},
  };
  for (const Case &c : cases) {
    Bytes buf(c.len, 0);
    ASSERT_EQ(rsa_mgf1_xor(buf.data(), c.len, (const uint8_t *)c.seed, strlen(c.seed), c.id),
              CRYPTO_OK);
    EXPECT_EQ(rsatest::ToHex(buf), c.out) << c.seed << " " << c.len;
    /* XOR, not overwrite: a second pass gives the zeros back. */
    ASSERT_EQ(rsa_mgf1_xor(buf.data(), c.len, (const uint8_t *)c.seed, strlen(c.seed), c.id),
              CRYPTO_OK);
    EXPECT_EQ(buf, Bytes(c.len, 0));
  }
  uint8_t b = 0;
  EXPECT_EQ(rsa_mgf1_xor(&b, 0, nullptr, 0, 99), CRYPTO_OK);
  EXPECT_EQ(rsa_mgf1_xor(&b, 1, &b, 1, 99), CRYPTO_ERR_ALGORITHM);
  EXPECT_EQ(rsa_mgf1_xor(&b, 1, &b, 1, HASH_ID_NONE), CRYPTO_ERR_ALGORITHM);
}

TEST(RsaDigestInfo, PrefixesOfIds5To13) {
  const char *want[] = {
      "3021300906052b0e03021a05000414",
      "302d300d06096086480165030402040500041c",
      "3031300d060960864801650304020105000420",
      "3041300d060960864801650304020205000430",
      "3051300d060960864801650304020305000440",
      "302d300d06096086480165030402070500041c",
      "3031300d060960864801650304020805000420",
      "3041300d060960864801650304020905000430",
      "3051300d060960864801650304020a05000440",
  };
  for (hash_id_t id = 5; id <= 13; id++) {
    const uint8_t *p = nullptr;
    uint64_t len = 0;
    ASSERT_EQ(rsa_digestinfo_prefix(id, &p, &len), CRYPTO_OK) << id;
    EXPECT_EQ(rsatest::ToHex(p, len), want[id - 5]) << id;
    /* The OCTET STRING length is the digest size. */
    EXPECT_EQ(p[len - 1], hash_digest_size(id));
  }
  const uint8_t *p;
  uint64_t len;
  for (hash_id_t id : {0u, 1u, 4u, 14u, 1000u})
    EXPECT_EQ(rsa_digestinfo_prefix(id, &p, &len), CRYPTO_ERR_ALGORITHM) << id;
}

/* ---- PKCS#1 v1.5 signatures ---- */

TEST(RsaPkcs1v15Verify, CavpSigVer15AndSigGen15) {
  int checked = 0;
  struct Table {
    const rsavec::SigRow *rows;
    size_t count;
  } tables[] = {{rsavec::kSigVer15, std::size(rsavec::kSigVer15)},
                {rsavec::kSigGen15, std::size(rsavec::kSigGen15)}};
  for (const Table &t : tables) {
    for (size_t i = 0; i < t.count; i++) {
      const rsavec::SigRow &row = t.rows[i];
      rsa_public_key_t pub = rsatest::PublicOf(K(row.key));
      Bytes digest = rsatest::Digest(row.hash, Hex(row.msg));
      Bytes sig = rsatest::HexPadded(row.sig, (pub.bits + 7) / 8);
      crypto_status_t st =
          rsa_pkcs1v15_verify(&pub, row.hash, digest.data(), digest.size(), sig.data());
      if (row.pass) {
        EXPECT_EQ(st, CRYPTO_OK) << row.note << " " << row.msg;
      } else {
        EXPECT_NE(st, CRYPTO_OK) << row.note << " " << row.msg;
      }
      checked++;
    }
  }
  EXPECT_GE(checked, 150);
}

TEST(RsaPkcs1v15Sign, ReproducesPublishedAndOpensslSignatures) {
  /* PKCS#1 v1.5 signatures are deterministic: each must come out byte for
   * byte, through a plain key object and, where the key has its factors,
   * through a CRT one. */
  struct Source {
    const char *name;
    const rsavec::SignRow *rows;
    size_t count;
  } sources[] = {
      {"pkcs1v15sign", rsavec::kV15SignVect, sizeof(rsavec::kV15SignVect) / sizeof(rsavec::SignRow)},
      {"openssl", rsavec::kOsslV15Sign, sizeof(rsavec::kOsslV15Sign) / sizeof(rsavec::SignRow)},
  };
  for (const Source &src : sources) {
    const std::vector<size_t> picked =
        pktest::PickRows(src.rows, src.count, rsatest::KeyAndHash<rsavec::SignRow>);
    for (size_t n = 0; n < picked.size(); n++) {
      const size_t i = picked[n];
      const rsavec::SignRow &row = src.rows[i];
      const rsavec::Key &key = K(row.key);
      uint64_t k = rsatest::KOf(key);
      Bytes digest = rsatest::Digest(row.hash, Hex(row.msg));
      Bytes want = rsatest::HexPadded(row.sig, k);
      SoftKey sk;
      if (rsatest::PickKeyForm(0, key, (int)n)) {
        rsatest::MakePlainObject(&sk, key);
        Bytes sig(k);
        ASSERT_EQ(rsa_pkcs1v15_sign(&sk.obj, row.hash, digest.data(), digest.size(), sig.data()),
                  CRYPTO_OK);
        EXPECT_EQ(sig, want) << src.name << " " << i << " " << rsatest::HashName(row.hash);
      }
      if (rsatest::HasCrt(key)) {
        rsatest::MakeCrtObject(&sk, key);
        Bytes sig2(k);
        ASSERT_EQ(rsa_pkcs1v15_sign(&sk.obj, row.hash, digest.data(), digest.size(), sig2.data()),
                  CRYPTO_OK);
        EXPECT_EQ(sig2, want) << src.name << " " << i;
      }
      rsa_public_key_t pub = rsatest::PublicOf(key);
      EXPECT_EQ(rsa_pkcs1v15_verify(&pub, row.hash, digest.data(), digest.size(), want.data()),
                CRYPTO_OK);
    }
  }
}

TEST(RsaPkcs1v15Sign, CavpPassingVectorsReproduce) {
  int n = 0;
  for (const auto &row : rsavec::kSigVer15) {
    if (!row.pass || !*K(row.key).d) continue;
    SoftKey sk;
    rsatest::MakePlainObject(&sk, K(row.key));
    uint64_t k = (sk.obj.bits + 7) / 8;
    Bytes digest = rsatest::Digest(row.hash, Hex(row.msg));
    Bytes sig(k);
    ASSERT_EQ(rsa_pkcs1v15_sign(&sk.obj, row.hash, digest.data(), digest.size(), sig.data()),
              CRYPTO_OK);
    EXPECT_EQ(sig, rsatest::HexPadded(row.sig, k)) << row.msg;
    n++;
  }
  EXPECT_GE(n, 25);
}

TEST(RsaPkcs1v15Sign, EncodingRules) {
  Bytes h32(32, 0xAB), h31(31, 0xAB);
  Bytes em(64);
  /* Hash id 0 wraps the caller's bytes unchanged. */
  ASSERT_EQ(rsa_emsa_pkcs1v15_encode(HASH_ID_NONE, h31.data(), h31.size(), em.data(), em.size()),
            CRYPTO_OK);
  Bytes want{0x00, 0x01};
  want.insert(want.end(), 64 - 31 - 3, 0xFF);
  want.push_back(0x00);
  want.insert(want.end(), h31.begin(), h31.end());
  EXPECT_EQ(em, want);
  struct Case {
    const char *what;
    hash_id_t id;
    size_t hash_len, em_len;
    crypto_status_t want;
  } cases[] = {
      {"sha256 with 31 bytes", HASH_ID_SHA256, 31, 64, CRYPTO_ERR_BAD_ARG},
      {"sha256 with 33 bytes", HASH_ID_SHA256, 33, 64, CRYPTO_ERR_BAD_ARG},
      {"sha256 exact fit: 8 FF", HASH_ID_SHA256, 32, 19 + 32 + 11, CRYPTO_OK},
      {"sha256 one short", HASH_ID_SHA256, 32, 19 + 32 + 10, CRYPTO_ERR_BAD_ARG},
      {"raw exact fit", HASH_ID_NONE, 32, 43, CRYPTO_OK},
      {"raw one short", HASH_ID_NONE, 32, 42, CRYPTO_ERR_BAD_ARG},
      {"raw longer than em", HASH_ID_NONE, 32, 16, CRYPTO_ERR_BAD_ARG},
      {"unknown id", 4, 32, 64, CRYPTO_ERR_BAD_ARG},
      {"id 14", 14, 32, 64, CRYPTO_ERR_BAD_ARG},
  };
  for (const Case &c : cases) {
    Bytes h(c.hash_len, 0x11), out(c.em_len);
    EXPECT_EQ(rsa_emsa_pkcs1v15_encode(c.id, h.data(), h.size(), out.data(), out.size()), c.want)
        << c.what;
  }
}

/* Signs an arbitrary block with the raw private operation. */
Bytes RawSign(const rsavec::Key &key, const Bytes &block) {
  rsa_private_key_t priv = rsatest::PrivateOf(key);
  Bytes out(block.size());
  EXPECT_EQ(rsa_private_op(out.data(), block.data(), &priv), CRYPTO_OK);
  return out;
}

TEST(RsaPkcs1v15Verify, OnlyTheExactEncodingVerifies) {
  const rsavec::Key &key = K(rsavec::kKeyK2048);
  rsa_public_key_t pub = rsatest::PublicOf(key);
  Bytes digest = rsatest::Digest(HASH_ID_SHA256, Bytes{'a', 'b', 'c'});
  Bytes em(256);
  ASSERT_EQ(rsa_emsa_pkcs1v15_encode(HASH_ID_SHA256, digest.data(), 32, em.data(), 256), CRYPTO_OK);
  EXPECT_EQ(rsa_pkcs1v15_verify(&pub, HASH_ID_SHA256, digest.data(), 32, RawSign(key, em).data()),
            CRYPTO_OK);
  /* The same DigestInfo without the NULL parameters (an equivalent
   * encoding some signers use) is refused. */
  Bytes t = Hex("302f300b0609608648016503040201" "0420");
  t.insert(t.end(), digest.begin(), digest.end());
  Bytes alt{0x00, 0x01};
  alt.insert(alt.end(), 256 - t.size() - 3, 0xFF);
  alt.push_back(0x00);
  alt.insert(alt.end(), t.begin(), t.end());
  EXPECT_EQ(rsa_pkcs1v15_verify(&pub, HASH_ID_SHA256, digest.data(), 32, RawSign(key, alt).data()),
            CRYPTO_ERR_VERIFY);
  /* Block type 2, a flipped digest bit, the wrong hash id. */
  Bytes bt2 = em;
  bt2[1] = 0x02;
  EXPECT_EQ(rsa_pkcs1v15_verify(&pub, HASH_ID_SHA256, digest.data(), 32, RawSign(key, bt2).data()),
            CRYPTO_ERR_VERIFY);
  Bytes flipped = em;
  flipped[255] ^= 1;
  EXPECT_EQ(
      rsa_pkcs1v15_verify(&pub, HASH_ID_SHA256, digest.data(), 32, RawSign(key, flipped).data()),
      CRYPTO_ERR_VERIFY);
  EXPECT_EQ(rsa_pkcs1v15_verify(&pub, HASH_ID_SHA3_256, digest.data(), 32, RawSign(key, em).data()),
            CRYPTO_ERR_VERIFY);
  /* A signature not below n. */
  Bytes n = rsatest::HexPadded(key.n, 256);
  EXPECT_EQ(rsa_pkcs1v15_verify(&pub, HASH_ID_SHA256, digest.data(), 32, n.data()),
            CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(rsa_pkcs1v15_verify(&pub, HASH_ID_SHA256, digest.data(), 31, em.data()),
            CRYPTO_ERR_BAD_ARG);
}

/* ---- PSS ---- */

TEST(RsaPssVerify, CavpSigVerPssAndSigGenPss) {
  int checked = 0;
  struct Table {
    const rsavec::SigRow *rows;
    size_t count;
  } tables[] = {{rsavec::kSigVerPss, std::size(rsavec::kSigVerPss)},
                {rsavec::kSigGenPss, std::size(rsavec::kSigGenPss)}};
  for (const Table &t : tables) {
    for (size_t i = 0; i < t.count; i++) {
      const rsavec::SigRow &row = t.rows[i];
      rsa_public_key_t pub = rsatest::PublicOf(K(row.key));
      Bytes digest = rsatest::Digest(row.hash, Hex(row.msg));
      Bytes sig = rsatest::HexPadded(row.sig, (pub.bits + 7) / 8);
      crypto_status_t st =
          rsa_pss_verify(&pub, row.hash, row.hash, digest.data(), digest.size(), sig.data());
      if (row.pass) {
        EXPECT_EQ(st, CRYPTO_OK) << row.note << " " << row.msg;
      } else {
        EXPECT_NE(st, CRYPTO_OK) << row.note << " " << row.msg;
      }
      checked++;
    }
  }
  EXPECT_GE(checked, 150);
}

TEST(RsaPssVerify, OpensslSignaturesWithEveryHashAndSaltLength) {
  int checked = 0;
  for (const auto &row : rsavec::kOsslPss) {
    rsa_public_key_t pub = rsatest::PublicOf(K(row.key));
    Bytes digest = rsatest::Digest(row.hash, Hex(row.msg));
    Bytes sig = rsatest::HexPadded(row.sig, (pub.bits + 7) / 8);
    EXPECT_EQ(rsa_pss_verify(&pub, row.hash, row.hash, digest.data(), digest.size(), sig.data()),
              CRYPTO_OK)
        << pub.bits << " " << rsatest::HashName(row.hash) << " salt " << row.salt_mode;
    /* Another message's digest. */
    digest[0] ^= 0x80;
    EXPECT_EQ(rsa_pss_verify(&pub, row.hash, row.hash, digest.data(), digest.size(), sig.data()),
              CRYPTO_ERR_VERIFY);
    checked++;
  }
  EXPECT_GE(checked, 100);
}

TEST(RsaPssSign, ReproducesPssVectWithItsSalts) {
  for (const auto &row : rsavec::kPssVect) {
    const rsavec::Key &key = K(row.key);
    uint64_t k = rsatest::KOf(key);
    Bytes digest = rsatest::Digest(HASH_ID_SHA1, Hex(row.msg));
    Bytes want = rsatest::HexPadded(row.sig, k);
    for (int crt = 0; crt < 2; crt++) {
      SoftKey sk;
      if (crt) {
        rsatest::MakeCrtObject(&sk, key);
      } else {
        rsatest::MakePlainObject(&sk, key);
      }
      ByteRng salt;
      salt.data = Hex(row.salt);
      Bytes sig(k);
      ASSERT_EQ(rsa_pss_sign(&sk.obj, ByteRngFn, &salt, HASH_ID_SHA1, HASH_ID_SHA1, digest.data(),
                             digest.size(), sig.data()),
                CRYPTO_OK);
      EXPECT_EQ(sig, want) << rsatest::BitsOf(key.n) << " crt " << crt;
      ASSERT_EQ(salt.requests.size(), 1u);
      EXPECT_EQ(salt.requests[0], 160u);
    }
    rsa_public_key_t pub = rsatest::PublicOf(key);
    EXPECT_EQ(rsa_pss_verify(&pub, HASH_ID_SHA1, HASH_ID_SHA1, digest.data(), 20, want.data()),
              CRYPTO_OK);
  }
}

TEST(RsaPssSign, SaltLengthFollowsTheEncodedMessage) {
  /* hLen bytes when the encoding has room, else emLen - hLen - 2; every
   * signature verifies. 1025 bits is the case where emLen = k - 1. */
  struct Case {
    int key;
    hash_id_t id;
    uint64_t salt;
  } cases[] = {
      {rsavec::kKeyK2048, HASH_ID_SHA512, 64},    {rsavec::kKeyK1088, HASH_ID_SHA512, 64},
      {rsavec::kKeyK1025, HASH_ID_SHA512, 62},    {rsavec::kKeyK1025, HASH_ID_SHA3_512, 62},
      {rsavec::kKeyK1025, HASH_ID_SHA384, 48},    {rsavec::kKeyK4096, HASH_ID_SHA1, 20},
  };
  for (const Case &c : cases) {
    const rsavec::Key &key = K(c.key);
    uint64_t k = rsatest::KOf(key);
    SoftKey sk;
    rsatest::MakeCrtObject(&sk, key);
    ByteRng salt;
    salt.data = Bytes(64, 0x5A);
    Bytes digest = rsatest::Digest(c.id, Bytes{1, 2, 3});
    Bytes sig(k);
    ASSERT_EQ(rsa_pss_sign(&sk.obj, ByteRngFn, &salt, c.id, c.id, digest.data(), digest.size(),
                           sig.data()),
              CRYPTO_OK);
    ASSERT_EQ(salt.requests.size(), 1u);
    EXPECT_EQ(salt.requests[0], 8 * c.salt) << sk.obj.bits << " " << rsatest::HashName(c.id);
    rsa_public_key_t pub = rsatest::PublicOf(key);
    EXPECT_EQ(rsa_pss_verify(&pub, c.id, c.id, digest.data(), digest.size(), sig.data()), CRYPTO_OK)
        << sk.obj.bits << " " << rsatest::HashName(c.id);
  }
}

TEST(RsaPssSign, A1024BitKeyWithSha512UsesA62ByteSalt) {
  /* The first pss-vect key has 1024 bits. */
  const rsavec::Key &key = K(rsavec::kPssVect[0].key);
  ASSERT_EQ(rsatest::BitsOf(key.n), 1024u);
  SoftKey sk;
  rsatest::MakeCrtObject(&sk, key);
  ByteRng salt;
  salt.data = Bytes(62, 0xA5);
  Bytes digest = rsatest::Digest(HASH_ID_SHA512, Bytes{9});
  Bytes sig(128);
  ASSERT_EQ(rsa_pss_sign(&sk.obj, ByteRngFn, &salt, HASH_ID_SHA512, HASH_ID_SHA512, digest.data(),
                         64, sig.data()),
            CRYPTO_OK);
  EXPECT_EQ(salt.requests, std::vector<uint64_t>{62 * 8});
  rsa_public_key_t pub = rsatest::PublicOf(key);
  EXPECT_EQ(rsa_pss_verify(&pub, HASH_ID_SHA512, HASH_ID_SHA512, digest.data(), 64, sig.data()),
            CRYPTO_OK);
}

TEST(RsaPssSign, EveryHashIdOn2048And3072BitKeys) {
  for (int idx : {rsavec::kKeyK2048, rsavec::kKeyK3072, rsavec::kKeyK2112}) {
    const rsavec::Key &key = K(idx);
    uint64_t k = rsatest::KOf(key);
    rsa_public_key_t pub = rsatest::PublicOf(key);
    for (hash_id_t id = 5; id <= 13; id++) {
      SoftKey sk;
      rsatest::MakeCrtObject(&sk, key);
      pktest::DetRng rng{id};
      Bytes digest = rsatest::Digest(id, Bytes{'t', 'o', 'l'});
      Bytes sig(k);
      ASSERT_EQ(rsa_pss_sign(&sk.obj, pktest::DetRngFn, &rng, id, id, digest.data(),
                             digest.size(), sig.data()),
                CRYPTO_OK);
      EXPECT_EQ(rsa_pss_verify(&pub, id, id, digest.data(), digest.size(), sig.data()), CRYPTO_OK)
          << id;
      /* The message hash may come from another algorithm than H. */
      Bytes d256 = rsatest::Digest(HASH_ID_SHA256, Bytes{'x'});
      ASSERT_EQ(rsa_pss_sign(&sk.obj, pktest::DetRngFn, &rng, id, HASH_ID_SHA256, d256.data(), 32,
                             sig.data()),
                CRYPTO_OK);
      EXPECT_EQ(rsa_pss_verify(&pub, id, HASH_ID_NONE, d256.data(), 32, sig.data()), CRYPTO_OK);
      EXPECT_EQ(rsa_pss_verify(&pub, id, HASH_ID_SHA256, d256.data(), 31, sig.data()),
                CRYPTO_ERR_BAD_ARG);
    }
  }
}

TEST(RsaPssVerify, MalformedBlocks) {
  const rsavec::Key &key = K(rsavec::kKeyK2048);
  rsa_public_key_t pub = rsatest::PublicOf(key);
  Bytes digest = rsatest::Digest(HASH_ID_SHA256, Bytes{1});
  SoftKey sk;
  rsatest::MakePlainObject(&sk, key);
  ByteRng salt;
  salt.data = Bytes(32, 0x42);
  Bytes sig(256);
  ASSERT_EQ(rsa_pss_sign(&sk.obj, ByteRngFn, &salt, HASH_ID_SHA256, 0, digest.data(), 32,
                         sig.data()),
            CRYPTO_OK);
  /* The encoded block, recovered with the public operation. */
  Bytes em(256);
  ASSERT_EQ(rsa_public_op(em.data(), sig.data(), &pub), CRYPTO_OK);
  EXPECT_EQ(em[255], 0xBC);
  struct Case {
    const char *what;
    size_t pos;
    uint8_t xor_with;
    crypto_status_t want;
  } cases[] = {
      {"trailer", 255, 0x01, CRYPTO_ERR_PADDING},
      {"H", 230, 0x01, CRYPTO_ERR_PADDING}, /* a wrong H unmasks DB into garbage */
      {"salt", 200, 0x01, CRYPTO_ERR_VERIFY},
      {"separator", 256 - 32 - 1 - 32 - 1, 0x01, CRYPTO_ERR_PADDING},
  };
  for (const Case &c : cases) {
    Bytes bad = em;
    bad[c.pos] ^= c.xor_with;
    EXPECT_EQ(rsa_pss_verify(&pub, HASH_ID_SHA256, 0, digest.data(), 32, RawSign(key, bad).data()),
              c.want)
        << c.what;
  }
  EXPECT_EQ(rsa_pss_verify(&pub, HASH_ID_SHA256, 0, digest.data(), 32, RawSign(key, em).data()),
            CRYPTO_OK);
  /* A set bit above emBits: only testable where the block stays below n,
   * so the first key whose modulus allows it is taken. */
  bool top_bit_tested = false;
  for (int idx : {rsavec::kKeyK2048, rsavec::kKeyK3072, rsavec::kKeyK4096, rsavec::kKeyK2112,
                  rsavec::kKeyK1088}) {
    const rsavec::Key &other = K(idx);
    uint64_t k = rsatest::KOf(other);
    rsa_public_key_t opub = rsatest::PublicOf(other);
    SoftKey osk;
    rsatest::MakeCrtObject(&osk, other);
    ByteRng osalt;
    osalt.data = Bytes(32, 0x24);
    Bytes osig(k), oem(k);
    ASSERT_EQ(rsa_pss_sign(&osk.obj, ByteRngFn, &osalt, HASH_ID_SHA256, 0, digest.data(), 32,
                           osig.data()),
              CRYPTO_OK);
    ASSERT_EQ(rsa_public_op(oem.data(), osig.data(), &opub), CRYPTO_OK);
    oem[0] |= 0x80;
    if (!(oem < rsatest::HexPadded(other.n, k))) continue;
    EXPECT_EQ(rsa_pss_verify(&opub, HASH_ID_SHA256, 0, digest.data(), 32,
                             RawSign(other, oem).data()),
              CRYPTO_ERR_VERIFY);
    top_bit_tested = true;
    break;
  }
  EXPECT_TRUE(top_bit_tested);
  /* With bits - 1 a multiple of 8 the whole first byte must be zero. */
  {
    const rsavec::Key &k1025 = K(rsavec::kKeyK1025);
    rsa_public_key_t p1025 = rsatest::PublicOf(k1025);
    SoftKey s1025;
    rsatest::MakeCrtObject(&s1025, k1025);
    ByteRng osalt;
    osalt.data = Bytes(32, 0x24);
    Bytes osig(129), oem(129);
    ASSERT_EQ(rsa_pss_sign(&s1025.obj, ByteRngFn, &osalt, HASH_ID_SHA256, 0, digest.data(), 32,
                           osig.data()),
              CRYPTO_OK);
    ASSERT_EQ(rsa_public_op(oem.data(), osig.data(), &p1025), CRYPTO_OK);
    EXPECT_EQ(oem[0], 0);
    /* n has 1025 bits, so 0x01 followed by anything below n's tail works
     * only when it stays below n: clear the next byte to be sure. */
    Bytes n1025 = rsatest::HexPadded(k1025.n, 129);
    ASSERT_EQ(n1025[0], 0x01);
    if (n1025[1] != 0) {
      oem[0] = 0x01;
      oem[1] = 0x00;
      EXPECT_EQ(rsa_pss_verify(&p1025, HASH_ID_SHA256, 0, digest.data(), 32,
                               RawSign(k1025, oem).data()),
                CRYPTO_ERR_VERIFY);
    }
  }
  /* Salt of length 0 and of the largest length verify. */
  for (uint64_t slen : {0u, 256u - 32u - 2u}) {
    Bytes db(256 - 32 - 1, 0);
    db[db.size() - slen - 1] = 0x01;
    for (uint64_t i = 0; i < slen; i++) db[db.size() - slen + i] = (uint8_t)i;
    Bytes hin(8, 0);
    hin.insert(hin.end(), digest.begin(), digest.end());
    hin.insert(hin.end(), db.end() - (long)slen, db.end());
    Bytes h = rsatest::Digest(HASH_ID_SHA256, hin);
    ASSERT_EQ(rsa_mgf1_xor(db.data(), db.size(), h.data(), 32, HASH_ID_SHA256), CRYPTO_OK);
    db[0] &= 0x7F;
    Bytes block = db;
    block.insert(block.end(), h.begin(), h.end());
    block.push_back(0xBC);
    EXPECT_EQ(
        rsa_pss_verify(&pub, HASH_ID_SHA256, 0, digest.data(), 32, RawSign(key, block).data()),
        CRYPTO_OK)
        << "salt " << slen;
  }
}

TEST(RsaPss, ArgumentChecks) {
  const rsavec::Key &key = K(rsavec::kKeyK2048);
  SoftKey sk;
  rsatest::MakePlainObject(&sk, key);
  rsa_public_key_t pub = rsatest::PublicOf(key);
  Bytes d(32, 1), sig(256, 0);
  sig[5] = 1;
  pktest::DetRng rng{1};
  EXPECT_EQ(rsa_pss_sign(&sk.obj, nullptr, &rng, 7, 7, d.data(), 32, sig.data()),
            CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(rsa_pss_sign(&sk.obj, pktest::DetRngFn, &rng, 7, 7, d.data(), 0, sig.data()),
            CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(rsa_pss_sign(&sk.obj, pktest::DetRngFn, &rng, 7, 7, d.data(), 31, sig.data()),
            CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(rsa_pss_sign(&sk.obj, pktest::DetRngFn, &rng, 14, 0, d.data(), 32, sig.data()),
            CRYPTO_ERR_BAD_ARG)
      << "an identifier no hash answers to";
  EXPECT_EQ(rsa_pss_sign(nullptr, pktest::DetRngFn, &rng, 7, 7, d.data(), 32, sig.data()),
            CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(rsa_pss_verify(&pub, 7, 7, nullptr, 32, sig.data()), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(rsa_pss_verify(&pub, 0, 0, d.data(), 32, sig.data()), CRYPTO_ERR_PADDING)
      << "the trailer is looked at first";
  /* A 512-bit key is too short for SHA-512 PSS (k < 2 hLen). */
  rsa_private_key_t small;
  memset(&small, 0, sizeof(small));
  small.bits = 512;
  rsa_key_object_t obj{&small, rsa_private_op, 512};
  Bytes d64(64, 1), out(64);
  EXPECT_EQ(rsa_pss_sign(&obj, pktest::DetRngFn, &rng, 9, 9, d64.data(), 64, out.data()),
            CRYPTO_ERR_BAD_ARG);
}

/* ---- OAEP ---- */

/* Decrypts each walked row through the CRT form (and the plain form on
 * some rows); rows with a known seed must also encrypt to the same bytes.
 * Only keys of min_bits .. max_bits are taken. */
void CheckOaepRows(const rsavec::OaepRow *rows, const std::vector<size_t> &walk, uint32_t min_bits,
                   uint32_t max_bits, int *decrypted, int *encrypted) {
  for (size_t n = 0; n < walk.size(); n++) {
    const rsavec::OaepRow &row = rows[walk[n]];
    const rsavec::Key &key = K(row.key);
    uint32_t bits = rsatest::BitsOf(key.n);
    if (bits < min_bits || bits > max_bits) continue;
    uint64_t k = rsatest::KOf(key);
    Bytes ct = rsatest::HexPadded(row.ct, k), msg = Hex(row.msg), label = Hex(row.label);
    for (int crt = 0; crt < 2; crt++) {
      if (!rsatest::PickKeyForm(crt, key, (int)n)) continue;
      SoftKey sk;
      if (crt) {
        rsatest::MakeCrtObject(&sk, key);
      } else {
        rsatest::MakePlainObject(&sk, key);
      }
      Bytes out(msg.size() + 1, 0xEE);
      uint64_t out_len = out.size();
      ASSERT_EQ(rsa_oaep_decrypt(&sk.obj, row.hash, label.data(), label.size(), ct.data(),
                                 out.data(), &out_len),
                CRYPTO_OK)
          << rsatest::HashName(row.hash) << " " << bits << " " << row.msg;
      EXPECT_EQ(out_len, msg.size());
      EXPECT_EQ(Bytes(out.begin(), out.begin() + (long)out_len), msg);
      (*decrypted)++;
    }
    if (*row.seed) {
      ByteRng seed;
      seed.data = Hex(row.seed);
      rsa_public_key_t pub = rsatest::PublicOf(key);
      Bytes out(k);
      ASSERT_EQ(rsa_oaep_encrypt(&pub, ByteRngFn, &seed, row.hash, label.data(), label.size(),
                                 msg.data(), msg.size(), out.data()),
                CRYPTO_OK);
      EXPECT_EQ(out, ct) << row.msg;
      (*encrypted)++;
    }
  }
}

TEST(RsaOaep, PublishedSha1VectorsEncryptAndDecrypt) {
  /* Each row its own group: every row is walked in every build, as the
   * exact count of encryptions below needs. */
  const std::vector<size_t> every =
      pktest::PickRows(rsavec::kOaepVect, [](const rsavec::OaepRow &row) { return &row; });
  int decrypted = 0, encrypted = 0;
  CheckOaepRows(rsavec::kOaepVect, every, 0, 4096, &decrypted, &encrypted);
  EXPECT_EQ(encrypted, 60);
  EXPECT_GE(decrypted, 60);
}

TEST(RsaOaep, PublishedSha2VectorsDecrypt) {
  int decrypted = 0, encrypted = 0;
  CheckOaepRows(rsavec::kOaepCustom,
                pktest::PickRows(rsavec::kOaepCustom, rsatest::KeyAndHash<rsavec::OaepRow>), 0,
                4096, &decrypted, &encrypted);
  EXPECT_GE(decrypted, pktest::PickedAtLeast(100));
}

TEST(RsaOaep, OpensslCiphertextsUpTo2112BitsDecrypt) {
  int decrypted = 0, encrypted = 0;
  CheckOaepRows(rsavec::kOsslOaep,
                pktest::PickRows(rsavec::kOsslOaep, rsatest::KeyAndHash<rsavec::OaepRow>), 0, 2112,
                &decrypted, &encrypted);
  EXPECT_GE(decrypted, pktest::PickedAtLeast(90));
}

TEST(RsaOaep, OpensslCiphertextsOf3072And4096BitsDecrypt) {
  int decrypted = 0, encrypted = 0;
  CheckOaepRows(rsavec::kOsslOaep,
                pktest::PickRows(rsavec::kOsslOaep, rsatest::KeyAndHash<rsavec::OaepRow>), 2113,
                4096, &decrypted, &encrypted);
  EXPECT_GE(decrypted, pktest::PickedAtLeast(50));
}

TEST(RsaOaep, RoundTripWithEveryHashAndLabel) {
  const rsavec::Key &key = K(rsavec::kKeyK3072);
  rsa_public_key_t pub = rsatest::PublicOf(key);
  SoftKey sk;
  rsatest::MakeCrtObject(&sk, key);
  for (hash_id_t id = 5; id <= 13; id++) {
    uint64_t hlen = hash_digest_size(id);
    Bytes label{'l', 'b'};
    for (uint64_t len : {(uint64_t)0, (uint64_t)1, 384 - 2 * hlen - 2}) {
      Bytes msg(len);
      for (uint64_t i = 0; i < len; i++) msg[i] = (uint8_t)(i * 3 + id);
      pktest::DetRng rng{id * 100 + len};
      Bytes ct(384), out(len);
      ASSERT_EQ(rsa_oaep_encrypt(&pub, pktest::DetRngFn, &rng, id, label.data(), 2, msg.data(),
                                 len, ct.data()),
                CRYPTO_OK);
      uint64_t out_len = len;
      ASSERT_EQ(rsa_oaep_decrypt(&sk.obj, id, label.data(), 2, ct.data(),
                                 len ? out.data() : label.data(), &out_len),
                CRYPTO_OK);
      EXPECT_EQ(out_len, len);
      EXPECT_EQ(out, msg);
      out_len = len;
      EXPECT_EQ(rsa_oaep_decrypt(&sk.obj, id, label.data(), 1, ct.data(),
                                 len ? out.data() : label.data(), &out_len),
                CRYPTO_ERR_PADDING)
          << "another label";
    }
  }
}

TEST(RsaOaep, MessageLengthLimitAndCapacity) {
  /* 1024-bit key with SHA-1: 86 bytes fit, 87 do not. */
  const rsavec::Key &key = K(rsavec::kPssVect[0].key);
  rsa_public_key_t pub = rsatest::PublicOf(key);
  pktest::DetRng rng{5};
  Bytes ct(128), msg(87, 0x61);
  EXPECT_EQ(rsa_oaep_encrypt(&pub, pktest::DetRngFn, &rng, HASH_ID_SHA1, nullptr, 0, msg.data(),
                             87, ct.data()),
            CRYPTO_ERR_LENGTH);
  ASSERT_EQ(rsa_oaep_encrypt(&pub, pktest::DetRngFn, &rng, HASH_ID_SHA1, nullptr, 0, msg.data(),
                             86, ct.data()),
            CRYPTO_OK);
  SoftKey sk;
  rsatest::MakePlainObject(&sk, key);
  Bytes out(85, 0xEE);
  uint64_t out_len = 85;
  EXPECT_EQ(rsa_oaep_decrypt(&sk.obj, HASH_ID_SHA1, nullptr, 0, ct.data(), out.data(), &out_len),
            CRYPTO_ERR_LENGTH);
  EXPECT_EQ(out_len, 85u) << "unchanged";
  EXPECT_EQ(out, Bytes(85, 0xEE));
  Bytes out86(86);
  out_len = 86;
  EXPECT_EQ(rsa_oaep_decrypt(&sk.obj, HASH_ID_SHA1, nullptr, 0, ct.data(), out86.data(), &out_len),
            CRYPTO_OK);
  EXPECT_EQ(out86, Bytes(86, 0x61));
  /* SHA-512 needs 130 bytes: refused on a 1024-bit key. */
  EXPECT_EQ(rsa_oaep_encrypt(&pub, pktest::DetRngFn, &rng, HASH_ID_SHA512, nullptr, 0, msg.data(),
                             0, ct.data()),
            CRYPTO_ERR_LENGTH);
  EXPECT_EQ(rsa_oaep_decrypt(&sk.obj, HASH_ID_SHA512, nullptr, 0, ct.data(), out.data(), &out_len),
            CRYPTO_ERR_BAD_ARG);
}

/* A ciphertext whose decryption is exactly block. */
Bytes Encrypt(const rsavec::Key &key, const Bytes &block) {
  rsa_public_key_t pub = rsatest::PublicOf(key);
  Bytes out(block.size());
  EXPECT_EQ(rsa_public_op(out.data(), block.data(), &pub), CRYPTO_OK);
  return out;
}

/* EME-OAEP block with SHA-1 and an empty label, before masking tweaks. */
struct OaepParts {
  Bytes seed, db;
};

Bytes MaskOaep(OaepParts parts) {
  EXPECT_EQ(rsa_mgf1_xor(parts.db.data(), parts.db.size(), parts.seed.data(), 20, HASH_ID_SHA1),
            CRYPTO_OK);
  EXPECT_EQ(rsa_mgf1_xor(parts.seed.data(), 20, parts.db.data(), parts.db.size(), HASH_ID_SHA1),
            CRYPTO_OK);
  Bytes em{0x00};
  em.insert(em.end(), parts.seed.begin(), parts.seed.end());
  em.insert(em.end(), parts.db.begin(), parts.db.end());
  return em;
}

TEST(RsaOaep, EveryDecodingFailureGivesThePaddingCode) {
  const rsavec::Key &key = K(rsavec::kKeyK2048);
  SoftKey sk;
  rsatest::MakePlainObject(&sk, key);
  Bytes lhash = rsatest::Digest(HASH_ID_SHA1, Bytes());
  auto good = [&]() {
    OaepParts p{Bytes(20, 0x37), Bytes(256 - 21, 0)};
    std::copy(lhash.begin(), lhash.end(), p.db.begin());
    p.db[p.db.size() - 4] = 0x01;
    p.db[p.db.size() - 3] = 'a';
    p.db[p.db.size() - 2] = 'b';
    p.db[p.db.size() - 1] = 'c';
    return p;
  };
  struct Case {
    const char *what;
    int variant;
    crypto_status_t want;
  } cases[] = {{"valid", 0, CRYPTO_OK},
               {"first byte not zero", 1, CRYPTO_ERR_PADDING},
               {"lHash differs", 2, CRYPTO_ERR_PADDING},
               {"separator missing", 3, CRYPTO_ERR_PADDING},
               {"separator 0x02", 4, CRYPTO_ERR_PADDING},
               {"empty message", 5, CRYPTO_OK}};
  for (const Case &c : cases) {
    OaepParts p = good();
    if (c.variant == 2) p.db[7] ^= 1;
    if (c.variant == 3) p.db[p.db.size() - 4] = 0;
    if (c.variant == 4) p.db[p.db.size() - 4] = 2;
    if (c.variant == 5) {
      std::fill(p.db.begin() + 20, p.db.end(), 0);
      p.db.back() = 0x01;
    }
    Bytes em = MaskOaep(p);
    if (c.variant == 1) em[0] = 0x01;
    Bytes ct = Encrypt(key, em);
    Bytes out(16, 0xEE);
    uint64_t out_len = 16;
    EXPECT_EQ(rsa_oaep_decrypt(&sk.obj, HASH_ID_SHA1, nullptr, 0, ct.data(), out.data(), &out_len),
              c.want)
        << c.what;
    if (c.variant == 0) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{'a', 'b', 'c'}));
    }
    if (c.variant == 5) {
      EXPECT_EQ(out_len, 0u);
    }
    if (c.want != CRYPTO_OK) {
      EXPECT_EQ(out_len, 16u) << c.what;
    }
  }
}

/* ---- PKCS#1 v1.5 encryption ---- */

TEST(RsaPkcs1v15Crypt, PublishedAndOpensslVectors) {
  int encrypted = 0, decrypted = 0;
  auto by_key = [](const rsavec::V15EncRow &row) { return row.key; };
  for (size_t i : pktest::PickRows(rsavec::kV15Enc, by_key)) {
    const rsavec::V15EncRow &row = rsavec::kV15Enc[i];
    const rsavec::Key &key = K(row.key);
    uint64_t k = rsatest::KOf(key);
    Bytes ct = rsatest::HexPadded(row.ct, k), msg = Hex(row.msg);
    for (int crt = 0; crt < 2; crt++) {
      if (!rsatest::PickKeyForm(crt, key, decrypted++)) continue;
      SoftKey sk;
      if (crt) {
        rsatest::MakeCrtObject(&sk, key);
      } else {
        rsatest::MakePlainObject(&sk, key);
      }
      Bytes out(k - 11, 0xEE);
      uint64_t out_len = out.size();
      ASSERT_EQ(rsa_pkcs1v15_decrypt(&sk.obj, ct.data(), out.data(), &out_len), CRYPTO_OK)
          << row.msg;
      EXPECT_EQ(out_len, msg.size());
      EXPECT_EQ(Bytes(out.begin(), out.begin() + (long)out_len), msg);
      /* The rest of the window is zero. */
      EXPECT_EQ(Bytes(out.begin() + (long)out_len, out.end()), Bytes(out.size() - out_len, 0));
    }
    if (*row.ps) {
      /* Each padding byte is one 8-bit draw; the published seeds hold no
       * zero byte. */
      ByteRng ps;
      ps.data = Hex(row.ps);
      rsa_public_key_t pub = rsatest::PublicOf(key);
      Bytes out(k);
      ASSERT_EQ(rsa_pkcs1v15_encrypt(&pub, ByteRngFn, &ps, msg.data(), msg.size(), out.data()),
                CRYPTO_OK);
      EXPECT_EQ(out, ct);
      EXPECT_EQ(ps.requests, std::vector<uint64_t>(k - msg.size() - 3, 8));
      encrypted++;
    }
  }
  EXPECT_GE(encrypted, pktest::PickedAtLeast(50));
}

TEST(RsaPkcs1v15Crypt, LengthLimitsAndZeroDraws) {
  const rsavec::Key &key = K(rsavec::kKeyK2048);
  rsa_public_key_t pub = rsatest::PublicOf(key);
  SoftKey sk;
  rsatest::MakePlainObject(&sk, key);
  Bytes msg(246, 0x42), ct(256);
  pktest::DetRng rng{3};
  EXPECT_EQ(rsa_pkcs1v15_encrypt(&pub, pktest::DetRngFn, &rng, msg.data(), 246, ct.data()),
            CRYPTO_ERR_LENGTH);
  /* k - 11 bytes: exactly 8 padding bytes, with zero draws redrawn. */
  ByteRng ps;
  ps.data = {0, 0, 7, 1, 2, 0, 3, 4, 5, 6, 8};
  ASSERT_EQ(rsa_pkcs1v15_encrypt(&pub, ByteRngFn, &ps, msg.data(), 245, ct.data()), CRYPTO_OK);
  EXPECT_EQ(ps.requests.size(), 11u);
  Bytes em(256);
  rsa_private_key_t priv = rsatest::PrivateOf(key);
  ASSERT_EQ(rsa_private_op(em.data(), ct.data(), &priv), CRYPTO_OK);
  EXPECT_EQ(Bytes(em.begin(), em.begin() + 11), (Bytes{0, 2, 7, 1, 2, 3, 4, 5, 6, 8, 0}));
  Bytes out(245);
  uint64_t out_len = 245;
  ASSERT_EQ(rsa_pkcs1v15_decrypt(&sk.obj, ct.data(), out.data(), &out_len), CRYPTO_OK);
  EXPECT_EQ(out, Bytes(245, 0x42));
  /* 100 zero draws in a row for one byte. */
  ByteRng zeros;
  zeros.data = Bytes(100, 0);
  zeros.data.insert(zeros.data.begin(), 5);
  EXPECT_EQ(rsa_pkcs1v15_encrypt(&pub, ByteRngFn, &zeros, msg.data(), 10, ct.data()),
            CRYPTO_ERR_RANDOM);
  EXPECT_EQ(zeros.requests.size(), 101u);
  ByteRng failing;
  failing.fail_with = CRYPTO_ERR_ENTROPY;
  EXPECT_EQ(rsa_pkcs1v15_encrypt(&pub, ByteRngFn, &failing, msg.data(), 10, ct.data()),
            CRYPTO_ERR_ENTROPY);
}

Bytes V15Block(uint64_t k, uint64_t mlen, uint8_t bt = 2) {
  Bytes em(k, 0x11);
  em[0] = 0;
  em[1] = bt;
  em[k - mlen - 1] = 0;
  for (uint64_t i = 0; i < mlen; i++) em[k - mlen + i] = (uint8_t)('A' + i % 26);
  return em;
}

TEST(RsaPkcs1v15Crypt, DecodingOutcomes) {
  const rsavec::Key &key = K(rsavec::kKeyK2048);
  SoftKey sk;
  rsatest::MakePlainObject(&sk, key);
  const uint64_t k = 256;
  Bytes short_pad = V15Block(k, k - 10);  /* 7 padding bytes */
  Bytes no_zero(k, 0x11);
  no_zero[0] = 0;
  no_zero[1] = 2;
  Bytes lead = V15Block(k, 5);
  lead[0] = 1;
  struct Case {
    const char *what;
    Bytes em;
    uint64_t cap;
    crypto_status_t want;
    uint64_t len;
  } cases[] = {
      {"valid", V15Block(k, 5), 100, CRYPTO_OK, 5},
      {"valid, exact capacity", V15Block(k, 5), 5, CRYPTO_OK, 5},
      {"valid, longest", V15Block(k, k - 11), k - 11, CRYPTO_OK, k - 11},
      {"capacity one short", V15Block(k, 5), 4, CRYPTO_ERR_LENGTH, 4},
      {"capacity above k - 11", V15Block(k, 5), 1000, CRYPTO_OK, 5},
      {"block type 1", V15Block(k, 5, 1), 100, CRYPTO_ERR_PADDING, 100},
      {"first byte 1", lead, 100, CRYPTO_ERR_PADDING, 100},
      {"7 padding bytes", short_pad, 100, CRYPTO_ERR_PADDING, 100},
      {"no separator", no_zero, 1000, CRYPTO_ERR_PADDING, k - 11},
      {"empty message, capacity 0", V15Block(k, 0), 0, CRYPTO_OK, 0},
      {"one byte, capacity 0", V15Block(k, 1), 0, CRYPTO_ERR_LENGTH, 0},
      {"bad block, capacity 0", no_zero, 0, CRYPTO_ERR_PADDING, 0},
  };
  for (const Case &c : cases) {
    Bytes ct = Encrypt(key, c.em);
    uint64_t window = c.cap < k - 11 ? c.cap : k - 11;
    Bytes out(window + 8, 0xEE);
    uint64_t out_len = c.cap;
    EXPECT_EQ(rsa_pkcs1v15_decrypt(&sk.obj, ct.data(), c.cap ? out.data() : nullptr, &out_len),
              c.want)
        << c.what;
    EXPECT_EQ(out_len, c.len) << c.what;
    Bytes want(window, 0);
    if (c.want == CRYPTO_OK)
      std::copy(c.em.end() - (long)c.len, c.em.end(), want.begin());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + (long)window), want) << c.what;
    EXPECT_EQ(Bytes(out.begin() + (long)window, out.end()), Bytes(8, 0xEE)) << c.what;
  }
}

/* ---- private-operation callbacks ---- */

crypto_status_t FailingOp(uint8_t *, const uint8_t *, void *) { return CRYPTO_ERR_CALLBACK; }

TEST(RsaKeyObject, CallbackErrorsPassThrough) {
  rsa_key_object_t obj{nullptr, FailingOp, 2048};
  Bytes buf(256, 0), out(256);
  Bytes d(32, 1);
  pktest::DetRng rng{1};
  uint64_t out_len = 256;
  EXPECT_EQ(rsa_pkcs1v15_sign(&obj, HASH_ID_SHA256, d.data(), 32, buf.data()), CRYPTO_ERR_CALLBACK);
  EXPECT_EQ(rsa_pss_sign(&obj, pktest::DetRngFn, &rng, 7, 7, d.data(), 32, buf.data()),
            CRYPTO_ERR_CALLBACK);
  EXPECT_EQ(rsa_oaep_decrypt(&obj, 7, nullptr, 0, buf.data(), out.data(), &out_len),
            CRYPTO_ERR_CALLBACK);
  EXPECT_EQ(rsa_pkcs1v15_decrypt(&obj, buf.data(), out.data(), &out_len), CRYPTO_ERR_CALLBACK);
  /* Key sizes the decoders refuse. */
  for (uint64_t bits : {0u, 120u, 4097u}) {
    obj.bits = bits;
    EXPECT_EQ(rsa_pkcs1v15_decrypt(&obj, buf.data(), out.data(), &out_len), CRYPTO_ERR_BAD_ARG);
    EXPECT_EQ(rsa_oaep_decrypt(&obj, 5, nullptr, 0, buf.data(), out.data(), &out_len),
              CRYPTO_ERR_BAD_ARG);
  }
}

/* ---- self-tests ---- */

crypto_status_t CrtImport(void *ctx, const uint8_t *n, uint64_t n_len, const uint8_t *, uint64_t,
                          const uint8_t *, uint64_t, const uint8_t *d, uint64_t d_len,
                          const uint8_t *e, uint64_t e_len) {
  /* A stand-in for a device: keeps a plain key and counts imports. */
  auto *s = static_cast<std::pair<rsa_private_key_t, int> *>(ctx);
  s->second++;
  return rsa_private_import(&s->first, n, n_len, nullptr, 0, nullptr, 0, d, d_len, e, e_len);
}

crypto_status_t PairOp(uint8_t *out, const uint8_t *in, void *ctx) {
  auto *s = static_cast<std::pair<rsa_private_key_t, int> *>(ctx);
  return rsa_private_op(out, in, &s->first);
}

TEST(RsaSelfTests, PassWithTheSoftwareKeyAndWithACallerKey) {
  EXPECT_EQ(rsa_self_test_pkcs1v15_sign(nullptr, nullptr), CRYPTO_OK);
  EXPECT_EQ(rsa_self_test_pss(nullptr, nullptr), CRYPTO_OK);
  EXPECT_EQ(rsa_self_test_oaep(nullptr, nullptr), CRYPTO_OK);
  EXPECT_EQ(rsa_self_tests(nullptr, nullptr), CRYPTO_OK);
  std::pair<rsa_private_key_t, int> dev{};
  rsa_key_object_t obj{&dev, PairOp, 0};
  EXPECT_EQ(rsa_self_tests(&obj, CrtImport), CRYPTO_OK);
  EXPECT_EQ(dev.second, 3);
  EXPECT_EQ(obj.bits, 1024u) << "the last test's key size";
  rsa_key_object_t failing{&dev, FailingOp, 0};
  EXPECT_EQ(rsa_self_tests(&failing, CrtImport), CRYPTO_ERR_CALLBACK) << "the operation fails";
}

TEST(RsaSelfTests, FixedSources) {
  Bytes out(21, 0xEE);
  EXPECT_EQ(rsa_test_salt_source(nullptr, out.data(), 161), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(rsa_test_seed_source(nullptr, out.data(), 160), CRYPTO_OK);
  /* The seed of the first published OAEP example. */
  EXPECT_EQ(rsatest::ToHex(out.data(), 20), "18b776ea21069d69776a33e96bad48e1dda0a5ef");
  EXPECT_EQ(out[20], 0xEE);
}

}  // namespace
