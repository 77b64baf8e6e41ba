#include "crypto/sym/aes.h"

#include <gtest/gtest.h>
#include <string.h>

#include "aes_paths.h"
#include "block_test_util.h"
#include "vectors/aes_vectors.h"

using blocktest::bytes;
using blocktest::unhex;

namespace {

aes_ctx_t keyed(const bytes &key) {
  aes_ctx_t ctx;
  EXPECT_EQ(aes_set_key(&ctx, key.data(), key.size() * 8), CRYPTO_OK);
  return ctx;
}

TEST(Aes, Fips197AppendixCBothDirectionsAndInPlace) {
  for (const auto &path : aespaths::all()) {
    const block_fn_t enc = path.enc ? path.enc : aes_encrypt_block;
    const block_fn_t dec = path.dec ? path.dec : aes_decrypt_block;
    for (const auto &r : AES_FIPS197_ROWS) {
      aes_ctx_t ctx = keyed(unhex(r.key));
      EXPECT_EQ(ctx.block_size, 16u);
      EXPECT_EQ(ctx.rounds, r.count / 32 + 6);
      const bytes pt = unhex(r.pt), ct = unhex(r.ct);
      uint8_t out[16], buf[16];
      EXPECT_EQ(enc(&ctx, pt.data(), out), CRYPTO_OK);
      EXPECT_EQ(bytes(out, out + 16), ct) << r.count << " " << path.name;
      EXPECT_EQ(dec(&ctx, ct.data(), out), CRYPTO_OK);
      EXPECT_EQ(bytes(out, out + 16), pt) << r.count << " " << path.name;
      memcpy(buf, pt.data(), 16);
      enc(&ctx, buf, buf);
      EXPECT_EQ(bytes(buf, buf + 16), ct) << path.name;
      dec(&ctx, buf, buf);
      EXPECT_EQ(bytes(buf, buf + 16), pt) << path.name;
    }
  }
}

TEST(Aes, UnsupportedKeySizeLeavesContextUntouched) {
  const bytes key = blocktest::pattern(64);
  for (uint64_t bits : {0u, 64u, 127u, 160u, 129u, 512u}) {
    aes_ctx_t ctx;
    memset(&ctx, 0x3C, sizeof ctx);
    EXPECT_EQ(aes_set_key(&ctx, key.data(), bits), CRYPTO_ERR_KEY_SIZE) << bits;
    const uint8_t *p = (const uint8_t *)&ctx;
    for (size_t i = 0; i < sizeof ctx; i++) ASSERT_EQ(p[i], 0x3C) << bits;
  }
  aes_ctx_t ctx;
  EXPECT_EQ(aes_set_key(&ctx, nullptr, 128), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(aes_set_key(nullptr, key.data(), 128), CRYPTO_ERR_BAD_ARG);
}

TEST(Aes, RekeyingAReusedContextDropsTheOldSchedule) {
  // A 256-bit schedule followed by a 128-bit one must behave (and look) like
  // a fresh 128-bit context: no stale round keys past the used ones.
  const bytes k256 = blocktest::pattern(32, 3), k128 = blocktest::pattern(16, 4);
  aes_ctx_t reused = keyed(k256);
  ASSERT_EQ(aes_set_key(&reused, k128.data(), 128), CRYPTO_OK);
  aes_ctx_t fresh = keyed(k128);
  EXPECT_EQ(reused.rounds, fresh.rounds);
  EXPECT_EQ(memcmp(reused.enc_rk, fresh.enc_rk, sizeof fresh.enc_rk), 0);
  EXPECT_EQ(memcmp(reused.dec_rk, fresh.dec_rk, sizeof fresh.dec_rk), 0);
}

TEST(Aes, CavpEcbKnownAnswersThroughTheBindings) {
  // The bindings with a null block function must select the AES functions.
  for (const auto &path : aespaths::all()) {
    for (const auto &r : AES_ECB_ROWS) {
      aes_ctx_t ctx = keyed(unhex(r.key));
      const bytes pt = unhex(r.pt), ct = unhex(r.ct);
      bytes out(pt.size());
      if (r.encrypt) {
        ASSERT_EQ(aes_ecb_encrypt(path.enc, &ctx, pt.data(), pt.size(), out.data()), CRYPTO_OK);
        EXPECT_EQ(out, ct) << r.src << " #" << r.count << " " << path.name;
      } else {
        ASSERT_EQ(aes_ecb_decrypt(path.dec, &ctx, ct.data(), ct.size(), out.data()), CRYPTO_OK);
        EXPECT_EQ(out, pt) << r.src << " #" << r.count << " " << path.name;
      }
    }
  }
}

TEST(Aes, CbcMac6MatchesZeroPaddedCbcMac) {
  for (const auto &r : AES_CBC_MAC6_ROWS) {
    aes_ctx_t ctx = keyed(unhex(r.key));
    const bytes data = unhex(r.pt);
    uint8_t mac[8];
    memset(mac, 0x77, sizeof mac);
    aes_cbc_mac6(&ctx, data.empty() ? nullptr : data.data(), data.size(), mac);
    EXPECT_EQ(bytes(mac, mac + 6), unhex(r.ct)) << "len " << r.count;
    EXPECT_EQ(mac[6], 0x77);  // exactly six bytes written
    EXPECT_EQ(mac[7], 0x77);
  }
}

TEST(Aes, CbcMac6CannotTellTrailingZerosInTheLastBlock) {
  aes_ctx_t ctx = keyed(blocktest::pattern(16));
  bytes data = blocktest::pattern(20, 9);
  uint8_t m1[6], m2[6], block[16];
  aes_cbc_mac6(&ctx, data.data(), data.size(), m1);
  data.push_back(0);
  aes_cbc_mac6(&ctx, data.data(), data.size(), m2);
  EXPECT_EQ(memcmp(m1, m2, 6), 0);
  // Over exactly one block it is the block's encryption.
  aes_cbc_mac6(&ctx, data.data(), 16, m1);
  aes_encrypt_block(&ctx, data.data(), block);
  EXPECT_EQ(memcmp(m1, block, 6), 0);
}

}  // namespace
