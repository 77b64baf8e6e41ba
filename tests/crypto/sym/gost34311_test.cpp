// GOST 34.311-95: Bouncy Castle (both S-boxes) and nettle (test S-box)
// digests including RFC 5831's examples, through the module and the hash
// front end; splits, reuse after final, the self-test; HMAC and the CMS
// KDF over it.
#include <gtest/gtest.h>
#include <string.h>

#include "aead_test_util.h"
#include "crypto/sym/gost34311.h"
#include "crypto/sym/gost89.h"
#include "crypto/sym/hash.h"
#include "crypto/sym/hmac.h"
#include "crypto/sym/kdf.h"
#include "vectors/gost_vectors.h"

using aeadtest::hex;
using blocktest::bytes;
using blocktest::pattern;
using blocktest::unhex;

namespace {

const uint8_t *sbox_of(int s) { return s == 0 ? nullptr : gost89_test_sbox; }

TEST(Gost34311, MatchesBouncyCastleAndNettle) {
  for (const gost_hash_vector &v : kGostHash) {
    const bytes m = unhex(v.msg);
    for (size_t step : {m.size() + 1, (size_t)1, (size_t)31, (size_t)33}) {
      gost34311_ctx_t ctx;
      gost34311_init(&ctx, sbox_of(v.sbox));
      for (size_t off = 0; off < m.size(); off += step)
        gost34311_update(&ctx, m.data() + off, std::min(step, m.size() - off));
      uint8_t out[32];
      gost34311_final(&ctx, out);
      EXPECT_EQ(v.digest, hex(out, 32)) << v.msg;
      // The final left the context ready for the same message again.
      gost34311_update(&ctx, m.data(), m.size());
      gost34311_final(&ctx, out);
      EXPECT_EQ(v.digest, hex(out, 32));
    }
    if (v.sbox == 0) {
      uint8_t out[32];
      gost34311_digest(m.data(), m.size(), out);
      EXPECT_EQ(v.digest, hex(out, 32));
      ASSERT_EQ(CRYPTO_OK, hash_digest(HASH_ID_GOST34311, m.data(), m.size(), out));
      EXPECT_EQ(v.digest, hex(out, 32));
    }
  }
}

TEST(Gost34311, Rfc5831FirstExample) {
  const char *msg = "This is message, length=32 bytes";
  gost34311_ctx_t ctx;
  gost34311_init(&ctx, gost89_test_sbox);
  gost34311_update(&ctx, (const uint8_t *)msg, 32);
  uint8_t out[32];
  gost34311_final(&ctx, out);
  EXPECT_EQ("b1c466d37519b82e8319819ff32595e047a28cb6f83eff1c6916a815a637fffa", hex(out, 32));
}

TEST(Gost34311, EmptyMessageIsLengthThenSumStep) {
  gost34311_ctx_t a, b;
  gost34311_init(&a, nullptr);
  uint8_t out[32], zero[32] = {0};
  gost34311_final(&a, out);
  gost34311_init(&b, nullptr);
  gost34311_step(&b, zero);
  gost34311_step(&b, zero);
  EXPECT_EQ(hex(b.hash, 32), hex(out, 32));
}

TEST(Gost34311, SelfTest) { EXPECT_EQ(CRYPTO_OK, gost34311_self_test()); }

TEST(Gost34311, HmacMatchesBouncyCastle) {
  for (const gost_hmac_vector &v : kGostHmac) {
    const bytes k = unhex(v.key), m = unhex(v.msg);
    uint8_t out[32];
    ASSERT_EQ(CRYPTO_OK, hmac_digest(HASH_ID_GOST34311, k.data(), k.size(), m.data(), m.size(), out));
    EXPECT_EQ(v.mac, hex(out, 32));
  }
  EXPECT_EQ(CRYPTO_OK, hmac_self_test());
}

// Leading zero bytes of Z are dropped under GOST 34.311 only.
TEST(Gost34311, CmsKdfDropsLeadingZerosOfZ) {
  const bytes z = unhex(kGostKdfZ), ukm = unhex(kGostKdfUkm);
  bytes zz(2, 0);
  zz.insert(zz.end(), z.begin(), z.end());
  uint8_t a[32], b[32];
  ASSERT_EQ(CRYPTO_OK, kdf_cms_shared_info(HASH_ID_GOST34311, KDF_WRAP_GOST28147, zz.data(), zz.size(),
                                           ukm.data(), ukm.size(), a, 32));
  EXPECT_EQ(kGostKdfKek, hex(a, 32));
  ASSERT_EQ(CRYPTO_OK, kdf_cms_shared_info(HASH_ID_GOST34311, KDF_WRAP_GOST28147, z.data(), z.size(),
                                           ukm.data(), ukm.size(), b, 32));
  EXPECT_EQ(kGostKdfKek, hex(b, 32));
  const uint8_t zeros[3] = {0, 0, 0};
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kdf_cms_shared_info(HASH_ID_GOST34311, KDF_WRAP_GOST28147, zeros, 3,
                                                    nullptr, 0, a, 32));
  EXPECT_EQ(CRYPTO_ERR_KEY_SIZE, kdf_cms_shared_info(HASH_ID_GOST34311, KDF_WRAP_GOST28147, z.data(),
                                                     z.size(), nullptr, 0, a, 16));
}

}  // namespace
