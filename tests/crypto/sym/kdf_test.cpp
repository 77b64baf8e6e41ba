// X9.63, HKDF and the CMS SharedInfo KDF against CAVP, RFC 5869 and
// `openssl kdf` values, and their argument rules.
#include <gtest/gtest.h>

#include "crypto/sym/hash.h"
#include "crypto/sym/hash_test_util.h"
#include "crypto/sym/kdf.h"
#include "crypto/sym/kupyna.h"
#include "crypto/sym/vectors/kdf_vectors.inc"

using hashtest::hex;
using hashtest::pattern;
using hashtest::unhex;

namespace {

const uint8_t *ptr_or_null(const std::vector<uint8_t> &v) { return v.empty() ? nullptr : v.data(); }

TEST(KdfX963, CavpRows) {
  for (const X963Vector &v : kX963Vectors) {
    std::vector<uint8_t> z = unhex(v.z), si = unhex(v.shared_info), key = unhex(v.key);
    std::vector<uint8_t> out(key.size());
    ASSERT_EQ(CRYPTO_OK, kdf_x963(v.id, z.data(), z.size(), ptr_or_null(si), si.size(), out.data(), out.size()));
    EXPECT_EQ(hex(key), hex(out)) << "id " << v.id;
  }
}

TEST(KdfX963, PartialLastBlockAndArguments) {
  const std::vector<uint8_t> z = pattern(32);
  uint8_t two[64], part[33 + 8];
  ASSERT_EQ(CRYPTO_OK, kdf_x963(HASH_ID_SHA256, z.data(), z.size(), nullptr, 0, two, 64));
  memset(part, 0xEE, sizeof part);
  ASSERT_EQ(CRYPTO_OK, kdf_x963(HASH_ID_SHA256, z.data(), z.size(), nullptr, 0, part, 33));
  EXPECT_EQ(hex(two, 33), hex(part, 33));
  for (size_t i = 33; i < sizeof part; i++) ASSERT_EQ(0xEE, part[i]);

  uint8_t out[8];
  const uint8_t si = 1;
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kdf_x963(HASH_ID_SHA256, z.data(), 32, nullptr, 0, out, 0));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kdf_x963(HASH_ID_SHA256, z.data(), 32, nullptr, 0, nullptr, 8));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kdf_x963(HASH_ID_SHA256, nullptr, 32, nullptr, 0, out, 8));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kdf_x963(HASH_ID_SHA256, z.data(), 32, nullptr, 1, out, 8));
  for (hash_id_t id : {0u, 14u}) {
    EXPECT_EQ(CRYPTO_ERR_KDF_HASH, kdf_x963(id, z.data(), 32, &si, 1, out, 8)) << id;
  }
  // 2^32 - 1 blocks is the limit; one byte more is refused before any work.
  const uint64_t max_len = 20ull * 0xFFFFFFFFull;
  EXPECT_EQ(CRYPTO_ERR_LENGTH, kdf_x963(HASH_ID_SHA1, z.data(), 32, nullptr, 0, out, max_len + 1));
}

TEST(KdfHkdf, VectorRows) {
  for (const HkdfVector &v : kHkdfVectors) {
    std::vector<uint8_t> ikm = unhex(v.ikm), salt = unhex(v.salt), info = unhex(v.info);
    std::vector<uint8_t> prk = unhex(v.prk), okm = unhex(v.okm);
    const size_t l = hash_digest_size(v.id);
    SCOPED_TRACE(testing::Message() << "id " << v.id << " okm " << okm.size());
    std::vector<uint8_t> out(okm.size());
    ASSERT_EQ(CRYPTO_OK, kdf_hkdf(v.id, ptr_or_null(salt), salt.size(), ptr_or_null(ikm), ikm.size(),
                                  ptr_or_null(info), info.size(), out.data(), out.size()));
    EXPECT_EQ(hex(okm), hex(out));

    // The two steps separately; an empty salt is the same as a null salt.
    uint8_t p[64];
    ASSERT_EQ(CRYPTO_OK, kdf_hkdf_extract(v.id, ptr_or_null(salt), salt.size(), ptr_or_null(ikm), ikm.size(), p));
    if (!prk.empty()) {
      EXPECT_EQ(hex(prk), hex(p, l));
    }
    std::fill(out.begin(), out.end(), 0);
    ASSERT_EQ(CRYPTO_OK, kdf_hkdf_expand(v.id, p, l, ptr_or_null(info), info.size(), out.data(), out.size()));
    EXPECT_EQ(hex(okm), hex(out));
  }
}

TEST(KdfHkdf, NullSaltIsDigestSizeZeros) {
  const std::vector<uint8_t> ikm = pattern(22);
  const uint8_t zeros[32] = {0};
  uint8_t a[32], b[32];
  ASSERT_EQ(CRYPTO_OK, kdf_hkdf_extract(HASH_ID_SHA256, nullptr, 0, ikm.data(), ikm.size(), a));
  ASSERT_EQ(CRYPTO_OK, kdf_hkdf_extract(HASH_ID_SHA256, zeros, 32, ikm.data(), ikm.size(), b));
  EXPECT_EQ(hex(b, 32), hex(a, 32));
}

TEST(KdfHkdf, LengthLimitsAndArguments) {
  const std::vector<uint8_t> prk = pattern(32);
  std::vector<uint8_t> out(255 * 32 + 1);
  EXPECT_EQ(CRYPTO_OK, kdf_hkdf_expand(HASH_ID_SHA256, prk.data(), 32, nullptr, 0, out.data(), 255 * 32));
  // The last block of the longest output ends with counter byte 255; the
  // first 32 bytes of it equal a one-block expansion.
  std::vector<uint8_t> first(32);
  kdf_hkdf_expand(HASH_ID_SHA256, prk.data(), 32, nullptr, 0, first.data(), 32);
  EXPECT_EQ(hex(first), hex(out.data(), 32));
  EXPECT_EQ(CRYPTO_ERR_LENGTH, kdf_hkdf_expand(HASH_ID_SHA256, prk.data(), 32, nullptr, 0, out.data(), 255 * 32 + 1));
  EXPECT_EQ(CRYPTO_ERR_LENGTH, kdf_hkdf(HASH_ID_SHA256, nullptr, 0, prk.data(), 32, nullptr, 0, out.data(), 255 * 32 + 1));

  uint8_t o[16];
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kdf_hkdf_expand(HASH_ID_SHA256, prk.data(), 32, nullptr, 0, o, 0));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kdf_hkdf_expand(HASH_ID_SHA256, nullptr, 32, nullptr, 0, o, 16));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kdf_hkdf_expand(HASH_ID_SHA256, prk.data(), 32, nullptr, 2, o, 16));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kdf_hkdf_extract(HASH_ID_SHA256, nullptr, 0, prk.data(), 32, nullptr));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kdf_hkdf_extract(HASH_ID_SHA256, nullptr, 0, nullptr, 3, o));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kdf_hkdf_extract(HASH_ID_SHA256, nullptr, 5, prk.data(), 3, o));
  // Kupyna has a digest size but HMAC refuses it (its final leaves the
  // context spent).
  for (hash_id_t id : {2u, 3u, 4u}) {
    uint8_t wide[64];  // extract's output is digest-sized
    EXPECT_EQ(CRYPTO_ERR_ALGORITHM, kdf_hkdf_extract(id, nullptr, 0, prk.data(), 32, wide)) << id;
    EXPECT_EQ(CRYPTO_ERR_ALGORITHM, kdf_hkdf_expand(id, prk.data(), 32, nullptr, 0, wide, 16)) << id;
    EXPECT_EQ(CRYPTO_ERR_ALGORITHM, kdf_hkdf(id, nullptr, 0, prk.data(), 32, nullptr, 0, wide, 16)) << id;
  }
  for (hash_id_t id : {0u, 14u}) {
    EXPECT_EQ(CRYPTO_ERR_KDF_HASH, kdf_hkdf_extract(id, nullptr, 0, prk.data(), 32, o));
    EXPECT_EQ(CRYPTO_ERR_KDF_HASH, kdf_hkdf_expand(id, prk.data(), 32, nullptr, 0, o, 16));
    EXPECT_EQ(CRYPTO_ERR_KDF_HASH, kdf_hkdf(id, nullptr, 0, prk.data(), 32, nullptr, 0, o, 16));
  }
}

TEST(KdfCms, OpensslRows) {
  for (const CmsVector &v : kCmsVectors) {
    std::vector<uint8_t> z = unhex(v.z), ukm = unhex(v.ukm), kek = unhex(v.kek);
    std::vector<uint8_t> out(kek.size());
    ASSERT_EQ(CRYPTO_OK, kdf_cms_shared_info(v.id, v.sel, z.data(), z.size(), ptr_or_null(ukm), ukm.size(),
                                             out.data(), out.size()));
    EXPECT_EQ(hex(kek), hex(out)) << "id " << v.id << " sel " << v.sel << " ukm " << ukm.size();
  }
}

// The DER layout the openssl rows were built from, pinned against the
// structures every peer expects: a 64-byte ukm gives the 95-byte form with
// 0x30 0x5D, 200 bytes need the 0x81 long form, 250 the 0x82 form.
TEST(KdfCms, SharedInfoLayoutOfTheVectorRows) {
  bool seen[3] = {false, false, false};
  for (const CmsVector &v : kCmsVectors) {
    std::vector<uint8_t> si = unhex(v.shared_info);
    std::string h = hex(si);
    if (v.id == HASH_ID_SHA256 && v.sel == KDF_WRAP_GOST28147 && strlen(v.ukm) == 128) {
      EXPECT_EQ(95u, si.size());
      EXPECT_EQ("305d300f060b2a86240201010101010105050", h.substr(0, 37));
      EXPECT_EQ("a2060404" "00000100", h.substr(h.size() - 16));
      seen[0] = true;
    }
    if (v.sel != KDF_WRAP_AES256 && strlen(v.ukm) == 400) {
      EXPECT_EQ("3081e7", h.substr(0, 6));
      EXPECT_NE(std::string::npos, h.find("a081cb0481c8"));
      seen[1] = true;
    }
    if (v.sel != KDF_WRAP_AES256 && strlen(v.ukm) == 500) {
      EXPECT_EQ("30820119", h.substr(0, 8));
      seen[2] = true;
    }
  }
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

TEST(KdfCms, Arguments) {
  const std::vector<uint8_t> z = pattern(32), ukm = pattern(251, 3);
  uint8_t out[32];
  EXPECT_EQ(CRYPTO_ERR_KEY_SIZE, kdf_cms_shared_info(HASH_ID_SHA256, 1, z.data(), 32, nullptr, 0, out, 16));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kdf_cms_shared_info(HASH_ID_SHA256, 0, z.data(), 32, nullptr, 0, out, 32));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kdf_cms_shared_info(HASH_ID_SHA256, 4, z.data(), 32, nullptr, 0, out, 32));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kdf_cms_shared_info(HASH_ID_SHA256, 1, z.data(), 0, nullptr, 0, out, 32));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kdf_cms_shared_info(HASH_ID_SHA256, 1, nullptr, 32, nullptr, 0, out, 32));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kdf_cms_shared_info(HASH_ID_SHA256, 1, z.data(), 32, nullptr, 4, out, 32));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kdf_cms_shared_info(HASH_ID_SHA256, 1, z.data(), 32, ukm.data(), 251, out, 32));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kdf_cms_shared_info(HASH_ID_SHA256, 1, z.data(), 32, nullptr, 0, nullptr, 32));
  EXPECT_EQ(CRYPTO_OK, kdf_cms_shared_info(HASH_ID_SHA256, 1, z.data(), 32, ukm.data(), 250, out, 32));
  // Identifiers no hash answers to have digest size 0.
  for (hash_id_t id : {0u, 14u}) {
    EXPECT_EQ(CRYPTO_ERR_KDF_HASH, kdf_cms_shared_info(id, 1, z.data(), 32, nullptr, 0, out, 32)) << id;
  }
  // Kupyna derives although its final leaves the context spent: every
  // counter block starts a fresh hash, so two runs agree.
  uint8_t k1[32], k2[32];
  ASSERT_EQ(CRYPTO_OK, kdf_x963(HASH_ID_KUPYNA256, z.data(), 32, nullptr, 0, k1, 32));
  ASSERT_EQ(CRYPTO_OK, kdf_x963(HASH_ID_KUPYNA256, z.data(), 32, nullptr, 0, k2, 32));
  EXPECT_EQ(hex(k1, 32), hex(k2, 32));
  {
    uint8_t block[36], want[32];
    memcpy(block, z.data(), 32);
    block[32] = 0, block[33] = 0, block[34] = 0, block[35] = 1;
    ASSERT_EQ(CRYPTO_OK, kupyna_digest(block, sizeof block, 32, want));
    EXPECT_EQ(hex(want, 32), hex(k1, 32));
  }
  // Leading zero bytes of Z are kept for every hash but GOST 34.311-95.
  uint8_t zz[34] = {0, 0};
  memcpy(zz + 2, z.data(), 32);
  uint8_t a[32], b[32];
  kdf_cms_shared_info(HASH_ID_SHA256, 1, zz, 34, nullptr, 0, a, 32);
  kdf_cms_shared_info(HASH_ID_SHA256, 1, z.data(), 32, nullptr, 0, b, 32);
  EXPECT_NE(hex(a, 32), hex(b, 32));
}

}  // namespace
