// Digests of SHA-1, SHA-2 and SHA-3 checked against NIST CAVP values, through
// the algorithm modules and through the hash front end.
#include <gtest/gtest.h>

#include "crypto/sym/hash.h"
#include "crypto/sym/hash_test_util.h"
#include "crypto/sym/vectors/hash_vectors.inc"

using hashtest::hex;
using hashtest::unhex;

namespace {

TEST(ShaCavp, OneShotAndStreamingMatchEveryRow) {
  for (const HashVector &v : kHashVectors) {
    std::vector<uint8_t> msg = unhex(v.msg);
    uint8_t out[64];
    SCOPED_TRACE(testing::Message() << "id " << v.id << " len " << msg.size());
    ASSERT_EQ(CRYPTO_OK, hash_digest(v.id, msg.data(), msg.size(), out));
    EXPECT_EQ(v.md, hex(out, hash_digest_size(v.id)));

    // Streaming in uneven pieces (3, 64, then the rest) crosses word and
    // block boundaries at different places than the one-shot path.
    hash_ctx_t ctx;
    ASSERT_EQ(CRYPTO_OK, hash_init(&ctx, v.id));
    size_t pos = 0;
    for (size_t piece : {(size_t)3, (size_t)64, msg.size()}) {
      size_t n = std::min(piece, msg.size() - pos);
      ASSERT_EQ(CRYPTO_OK, hash_update(&ctx, msg.data() + pos, n));
      pos += n;
    }
    ASSERT_EQ(CRYPTO_OK, hash_final(&ctx, out));
    EXPECT_EQ(v.md, hex(out, hash_digest_size(v.id)));
  }
}

// SHAVS / SHA3VS Monte Carlo chains: 1000 chained digests per checkpoint, so
// a fault in carrying state between messages on one context shows up.
TEST(ShaCavp, MonteCarloCheckpoints) {
  for (const MonteVector &v : kMonteVectors) {
    SCOPED_TRACE(testing::Message() << "id " << v.id);
    const size_t l = hash_digest_size(v.id);
    std::vector<uint8_t> seed = unhex(v.seed);
    hash_ctx_t ctx;
    ASSERT_EQ(CRYPTO_OK, hash_init(&ctx, v.id));
    const bool sha3 = v.id >= HASH_ID_SHA3_224;
    for (const char *cp : v.checkpoints) {
      if (sha3) {
        for (int i = 0; i < 1000; i++) {
          hash_update(&ctx, seed.data(), l);
          hash_final(&ctx, seed.data());
        }
      } else {
        std::vector<uint8_t> md(3 * l);
        for (int k = 0; k < 3; k++) memcpy(md.data() + k * l, seed.data(), l);
        for (int i = 0; i < 1000; i++) {
          uint8_t next[64];
          hash_update(&ctx, md.data(), 3 * l);
          hash_final(&ctx, next);
          memmove(md.data(), md.data() + l, 2 * l);
          memcpy(md.data() + 2 * l, next, l);
        }
        memcpy(seed.data(), md.data() + 2 * l, l);
      }
      ASSERT_EQ(cp, hex(seed));
    }
  }
}

TEST(ShaSelfTests, AllPass) {
  EXPECT_EQ(CRYPTO_OK, sha1_self_test());
  EXPECT_EQ(CRYPTO_OK, sha224_self_test());
  EXPECT_EQ(CRYPTO_OK, sha256_self_test());
  EXPECT_EQ(CRYPTO_OK, sha384_self_test());
  EXPECT_EQ(CRYPTO_OK, sha512_self_test());
  EXPECT_EQ(CRYPTO_OK, sha3_224_self_test());
  EXPECT_EQ(CRYPTO_OK, sha3_256_self_test());
  EXPECT_EQ(CRYPTO_OK, sha3_384_self_test());
  EXPECT_EQ(CRYPTO_OK, sha3_512_self_test());
  EXPECT_EQ(CRYPTO_OK, shake_self_tests());
}

// The truncated variants write their own length and not a byte more.
TEST(ShaModules, TruncatedOneShotsWriteExactLength) {
  struct Case {
    void (*fn)(const uint8_t *, uint64_t, uint8_t *);
    size_t n;
  };
  const Case cases[] = {{sha1_digest, 20},     {sha224_digest, 28},   {sha256_digest, 32},
                        {sha384_digest, 48},   {sha512_digest, 64},   {sha3_224_digest, 28},
                        {sha3_256_digest, 32}, {sha3_384_digest, 48}, {sha3_512_digest, 64}};
  for (const Case &c : cases) {
    uint8_t out[80];
    memset(out, 0xEE, sizeof out);
    c.fn((const uint8_t *)"abc", 3, out);
    for (size_t i = c.n; i < sizeof out; i++) ASSERT_EQ(0xEE, out[i]) << "length " << c.n;
  }
}

// A 128-bit byte count: SHA-512 must carry into the high word and put it
// into the length field. The count is seeded just below 2^64 bytes, which no
// test could feed; the reference pads the last block by hand and feeds it
// as a whole block, so only the final's length encoding differs.
TEST(ShaModules, Sha512CountCarriesIntoHighWord) {
  sha512_ctx_t a;
  sha512_init(&a, 0);
  a.total[0] = ~(uint64_t)0 - 127;  // a multiple of 128: empty buffer
  const std::vector<uint8_t> blk = hashtest::pattern(128 + 5);
  sha512_update(&a, blk.data(), blk.size());
  EXPECT_EQ(5u, a.total[0]);
  EXPECT_EQ(1u, a.total[1]);
  // Padding written by hand: 0x80, zeros, then the 128-bit bit count
  // (2^64 + 5) * 8 = 2^67 + 40.
  sha512_ctx_t b;
  sha512_init(&b, 0);
  b.total[0] = ~(uint64_t)0 - 127;
  sha512_update(&b, blk.data(), 128);
  uint8_t last[128] = {0};
  memcpy(last, blk.data() + 128, 5);
  last[5] = 0x80;
  last[119] = 0x08;  // bits 64..127 of the bit count: 2^67 >> 64 = 8
  last[127] = 0x28;  // low bits: 5 * 8
  b.total[0] = 0;  // feed the hand-padded block as a whole block
  sha512_update(&b, last, 128);
  uint8_t out_a[64];
  sha512_final(&a, out_a);
  uint8_t out_b[64];
  for (int i = 0; i < 8; i++)
    for (int k = 0; k < 8; k++) out_b[8 * i + k] = (uint8_t)(b.state[i] >> (56 - 8 * k));
  EXPECT_EQ(hex(out_b, 64), hex(out_a, 64));
}

}  // namespace
