// RSA encryption with public-key objects and decryption with device keys,
// both directions against OpenSSL: OAEP with nine hashes and labels of 0,
// 3 and 256 bytes, and PKCS#1 v1.5. A decryption is one PRIVATE_OP frame,
// an encryption none.
#include <gtest/gtest.h>

#include "emulator/emu_test_util.h"
#include "ops/link/asym_keys.h"
#include "ops/vectors/oaep_vectors.h"

namespace {
using namespace asymtest;

const CK_MECHANISM_TYPE kOaepHashes[] = {CKM_SHA_1,    CKM_SHA224,   CKM_SHA256,
                                         CKM_SHA384,   CKM_SHA512,   CKM_SHA3_224,
                                         CKM_SHA3_256, CKM_SHA3_384, CKM_SHA3_512};
const CK_RSA_PKCS_MGF_TYPE kMgf[] = {CKG_MGF1_SHA1,     CKG_MGF1_SHA224,   CKG_MGF1_SHA256,
                                     CKG_MGF1_SHA384,   CKG_MGF1_SHA512,   CKG_MGF1_SHA3_224,
                                     CKG_MGF1_SHA3_256, CKG_MGF1_SHA3_384, CKG_MGF1_SHA3_512};

class RsaCrypt : public AsymHost {};

TEST_F(RsaCrypt, OaepWithNineHashesAndThreeLabelsBothWays) {
  RsaKey k = rsa_key(2048);
  open_with_keys([&] { stage_rsa(k, {5}); });
  const CK_OBJECT_HANDLE sk = priv({5}), pk = pub({5});
  for (size_t i = 0; i < 9; i++) {
    const EVP_MD *md = md_of(kOaepHashes[i]);
    for (size_t label_len : {0u, 3u, 256u}) {
      SCOPED_TRACE(testing::Message() << std::hex << "hash 0x" << kOaepHashes[i] << std::dec
                                      << " label " << label_len);
      Bytes label = pattern_message(label_len);
      CK_RSA_PKCS_OAEP_PARAMS p = {kOaepHashes[i], kMgf[i], CKZ_DATA_SPECIFIED,
                                   label_len ? label.data() : nullptr, label_len};
      const CK_MECHANISM oaep = {CKM_RSA_PKCS_OAEP, &p, sizeof p};
      const Bytes msg = pattern_message(256 - 2 * (size_t)EVP_MD_get_size(md) - 2);  // the longest
      Bytes c, m;
      ASSERT_CKR(CKR_OK, encrypt(oaep, pk, msg, &c));
      EXPECT_EQ(256u, c.size());
      EXPECT_EQ(msg, ossl_crypt(k, false, RSA_PKCS1_OAEP_PADDING, c, md, label));
      const Bytes theirs = ossl_crypt(k, true, RSA_PKCS1_OAEP_PADDING, msg, md, label);
      ASSERT_CKR(CKR_OK, decrypt(oaep, sk, theirs, &m));
      EXPECT_EQ(msg, m);
      Bytes bad = theirs;
      bad[100] ^= 1;
      EXPECT_CKR(CKR_ENCRYPTED_DATA_INVALID, decrypt(oaep, sk, bad, &m));
      Bytes too_long = msg;
      too_long.push_back(0);
      EXPECT_CKR(CKR_DATA_LEN_RANGE, encrypt(oaep, pk, too_long, &c));
    }
  }
}

TEST_F(RsaCrypt, Pkcs1V15BothWaysOnFiveKeySizes) {
  std::vector<RsaKey> keys;
  for (unsigned bits : {1024u, 2047u, 2048u, 3072u, 4096u}) keys.push_back(rsa_key(bits));
  open_with_keys([&] {
    for (size_t i = 0; i < keys.size(); i++) stage_rsa(keys[i], {(uint8_t)(0x30 + i)});
  });
  const CK_MECHANISM v15 = {CKM_RSA_PKCS, nullptr, 0};
  for (size_t i = 0; i < keys.size(); i++) {
    SCOPED_TRACE(testing::Message() << keys[i].parts.bits << " bits");
    const Bytes id = {(uint8_t)(0x30 + i)};
    const size_t k = (keys[i].parts.bits + 7) / 8;
    for (size_t n : {(size_t)0, (size_t)1, k - 11}) {
      const Bytes msg = pattern_message(n);
      Bytes c, m;
      ASSERT_CKR(CKR_OK, encrypt(v15, pub(id), msg, &c));
      EXPECT_EQ(msg, ossl_crypt(keys[i], false, RSA_PKCS1_PADDING, c));
      emu().frame_log().clear();
      ASSERT_CKR(CKR_OK, decrypt(v15, priv(id), ossl_crypt(keys[i], true, RSA_PKCS1_PADDING, msg), &m));
      EXPECT_EQ(msg, m);
      EXPECT_EQ(1u, requests(tolvex::emu::cmd::PRIVATE_OP));
    }
    Bytes c;
    EXPECT_CKR(CKR_DATA_LEN_RANGE, encrypt(v15, pub(id), pattern_message(k - 10), &c));
  }
}

// Ciphertexts that python3-cryptography made for a committed key decrypt
// to its messages (OAEP with SHA-1 and SHA-2 and three label lengths, and
// PKCS#1 v1.5; the SHA-3 rows above come from OpenSSL).
TEST_F(RsaCrypt, DecryptsPythonCryptographyCiphertexts) {
  auto be = [](const char *h) {
    return tolvex::emu::test::hex(std::string(strlen(h) % 2 ? "0" : "") + h);
  };
  ossl::RsaParts parts;
  parts.n = be(kOaepKeyN);
  parts.e = be(kOaepKeyE);
  parts.d = be(kOaepKeyD);
  parts.bits = 2048;
  open_with_keys([&] { stage(7, 2048, ossl::rsa_plain_image(parts), {0x0A}); });
  const CK_OBJECT_HANDLE sk = priv({0x0A});
  size_t n = 0;
  for (const oaep_vector &v : kOaepVectors) {
    SCOPED_TRACE(testing::Message() << std::hex << "hash 0x" << v.hash << std::dec << " label " << v.label_len);
    Bytes label(v.label_len);
    for (size_t i = 0; i < label.size(); i++) label[i] = (uint8_t)((i * 29 + 5) % 256);
    CK_RSA_PKCS_OAEP_PARAMS p = {v.hash, 0, CKZ_DATA_SPECIFIED, label.empty() ? nullptr : label.data(), label.size()};
    for (size_t i = 0; i < 9; i++) {
      if (kOaepHashes[i] == v.hash) p.mgf = kMgf[i];
    }
    const CK_MECHANISM m = v.hash ? CK_MECHANISM{CKM_RSA_PKCS_OAEP, &p, sizeof p} : CK_MECHANISM{CKM_RSA_PKCS, nullptr, 0};
    Bytes out;
    ASSERT_CKR(CKR_OK, decrypt(m, sk, be(v.ct), &out));
    EXPECT_EQ(be(v.msg), out);
    n++;
  }
  EXPECT_EQ(16u, n);
}

}  // namespace
