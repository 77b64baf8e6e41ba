// RSA encryption with public-key objects and decryption with device keys,
// both directions against OpenSSL: OAEP with nine hashes and labels of 0,
// 3 and 256 bytes, and PKCS#1 v1.5. A decryption is one PRIVATE_OP frame,
// an encryption none.
#include <gtest/gtest.h>

#include "ops/link/asym_keys.h"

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

}  // namespace
