// Kupyna: Bouncy Castle's DSTU7564Digest at 32, 48 and 64 bytes over
// lengths around every padding boundary, the standard's example, the
// tail-of-state rule for other output lengths, the spent context after a
// final, splits, the hash front end's Kupyna ids and the self-test.
#include <gtest/gtest.h>
#include <string.h>

#include "crypto/sym/hash.h"
#include "crypto/sym/hash_test_util.h"
#include "crypto/sym/hmac.h"
#include "crypto/sym/kupyna.h"
#include "vectors/kalyna_bc_vectors.h"

using hashtest::hex;
using hashtest::pattern;
using hashtest::unhex;

namespace {

hash_id_t id_for(unsigned out_len) {
  return out_len == 32 ? HASH_ID_KUPYNA256 : out_len == 48 ? HASH_ID_KUPYNA384 : HASH_ID_KUPYNA512;
}

TEST(Kupyna, BouncyCastleAllSizesAndPaddingBoundaries) {
  for (const kupyna_vector &v : kKupyna) {
    const std::vector<uint8_t> msg = unhex(v.msg);
    SCOPED_TRACE(std::to_string(v.out_len) + " bytes over " + std::to_string(msg.size()));
    uint8_t out[64];
    ASSERT_EQ(CRYPTO_OK, kupyna_digest(msg.empty() ? nullptr : msg.data(), msg.size(), v.out_len, out));
    EXPECT_EQ(v.digest, hex(out, v.out_len));
    // Through the front end, and byte by byte through a context.
    ASSERT_EQ(CRYPTO_OK, hash_digest(id_for(v.out_len), msg.data(), msg.size(), out));
    EXPECT_EQ(v.digest, hex(out, v.out_len));
    kupyna_ctx_t ctx;
    ASSERT_EQ(CRYPTO_OK, kupyna_init(&ctx, v.out_len));
    for (uint8_t b : msg) kupyna_update(&ctx, &b, 1);
    kupyna_final(&ctx, out);
    EXPECT_EQ(v.digest, hex(out, v.out_len));
  }
}

TEST(Kupyna, StandardExampleAndEmptyMessage) {
  uint8_t msg[64], out[64];
  for (int i = 0; i < 64; i++) msg[i] = (uint8_t)i;
  ASSERT_EQ(CRYPTO_OK, kupyna_digest(msg, 64, 32, out));
  EXPECT_EQ("08f4ee6f1be6903b324c4e27990cb24ef69dd58dbe84813ee0a52f6631239875", hex(out, 32));
  ASSERT_EQ(CRYPTO_OK, kupyna_digest(nullptr, 0, 32, out));
  uint8_t again[32];
  ASSERT_EQ(CRYPTO_OK, hash_digest(HASH_ID_KUPYNA256, nullptr, 0, again));
  EXPECT_EQ(hex(out, 32), hex(again, 32));
}

// Every output is the tail of the state: shorter outputs on the same state
// size are suffixes of longer ones.
TEST(Kupyna, OutputIsTheTailOfTheState) {
  const std::vector<uint8_t> msg = pattern(200);
  for (size_t len : {0, 1, 51, 52, 64, 128, 200}) {
    uint8_t o32[32], o64[64], o[64];
    kupyna_digest(msg.data(), len, 32, o32);
    kupyna_digest(msg.data(), len, 64, o64);
    for (unsigned n : {1u, 6u, 20u, 31u}) {
      ASSERT_EQ(CRYPTO_OK, kupyna_digest(msg.data(), len, n, o));
      EXPECT_EQ(hex(o32 + 32 - n, n), hex(o, n)) << n << " of " << len;
    }
    for (unsigned n : {33u, 38u, 63u}) {
      ASSERT_EQ(CRYPTO_OK, kupyna_digest(msg.data(), len, n, o));
      EXPECT_EQ(hex(o64 + 64 - n, n), hex(o, n)) << n << " of " << len;
    }
  }
}

TEST(Kupyna, OutputLengthLimitsAndStateChoice) {
  kupyna_ctx_t ctx;
  memset(&ctx, 0x5A, sizeof ctx);
  for (uint64_t bad : {0ull, 65ull, 1000ull}) {
    EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kupyna_init(&ctx, bad));
    EXPECT_EQ(0x5A5A5A5A5A5A5A5Aull, ctx.out_len);  // untouched
    uint8_t out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kupyna_digest((const uint8_t *)"x", 1, bad, out));
    for (uint8_t b : out) EXPECT_EQ(7, b);
  }
  ASSERT_EQ(CRYPTO_OK, kupyna_init(&ctx, 32));
  EXPECT_EQ(64u, ctx.block_len);
  EXPECT_EQ(64u, ctx.state[0]);
  ASSERT_EQ(CRYPTO_OK, kupyna_init(&ctx, 33));
  EXPECT_EQ(128u, ctx.block_len);
  EXPECT_EQ(128u, ctx.state[0]);
  EXPECT_EQ(0u, ctx.state[1]);
}

// 52 bytes on the small state need a second padding block (53 > 52); 51 do
// not. The bit counter carries into the high word.
TEST(Kupyna, PaddingAndCounter) {
  const std::vector<uint8_t> msg = pattern(300);
  kupyna_ctx_t ctx;
  kupyna_init(&ctx, 32);
  kupyna_update(&ctx, msg.data(), 51);
  EXPECT_EQ(51u, ctx.buffered);
  EXPECT_EQ(408u, ctx.bit_len[0]);
  kupyna_update(&ctx, msg.data(), 13);
  EXPECT_EQ(0u, ctx.buffered);  // a full block never waits in the buffer
  kupyna_update(&ctx, nullptr, 0);
  EXPECT_EQ(512u, ctx.bit_len[0]);

  kupyna_init(&ctx, 32);
  ctx.bit_len[0] = ~0ull - 7;
  kupyna_update(&ctx, msg.data(), 2);
  EXPECT_EQ(8u, ctx.bit_len[0]);
  EXPECT_EQ(1u, ctx.bit_len[1]);
}

TEST(Kupyna, SplitsEqualOneShot) {
  const std::vector<uint8_t> msg = pattern(400, 5);
  for (unsigned out_len : {32u, 48u, 64u}) {
    uint8_t want[64];
    kupyna_digest(msg.data(), msg.size(), out_len, want);
    for (size_t cut : {0, 1, 63, 64, 65, 127, 128, 129, 399}) {
      hash_ctx_t h;
      ASSERT_EQ(CRYPTO_OK, hash_init(&h, id_for(out_len)));
      ASSERT_EQ(CRYPTO_OK, hash_update(&h, msg.data(), cut));
      ASSERT_EQ(CRYPTO_OK, hash_update(&h, msg.data() + cut, msg.size() - cut));
      uint8_t out[64];
      ASSERT_EQ(CRYPTO_OK, hash_final(&h, out));
      EXPECT_EQ(hex(want, out_len), hex(out, out_len)) << out_len << " cut " << cut;
    }
  }
}

// The final leaves the context spent: a second message without a new init
// does not hash to its digest, and a new init restores it.
TEST(Kupyna, FinalLeavesTheContextSpent) {
  const std::vector<uint8_t> a = pattern(70, 1), b = pattern(70, 2);
  for (hash_id_t id : {HASH_ID_KUPYNA256, HASH_ID_KUPYNA384, HASH_ID_KUPYNA512}) {
    const uint64_t n = hash_digest_size(id);
    uint8_t want[64], out[64];
    hash_digest(id, b.data(), b.size(), want);
    hash_ctx_t h;
    ASSERT_EQ(CRYPTO_OK, hash_init(&h, id));
    hash_update(&h, a.data(), a.size());
    ASSERT_EQ(CRYPTO_OK, hash_final(&h, out));
    hash_update(&h, b.data(), b.size());
    hash_final(&h, out);
    EXPECT_NE(hex(want, n), hex(out, n)) << id;
    ASSERT_EQ(CRYPTO_OK, hash_init(&h, id));
    hash_update(&h, b.data(), b.size());
    ASSERT_EQ(CRYPTO_OK, hash_final(&h, out));
    EXPECT_EQ(hex(want, n), hex(out, n)) << id;
  }
}

// A restored context whose Kupyna sizes disagree with its id is refused,
// never run past its buffer; HMAC keeps refusing the Kupyna ids.
TEST(Kupyna, FrontEndRefusesInconsistentContextsAndHmac) {
  hash_ctx_t h;
  ASSERT_EQ(CRYPTO_OK, hash_init(&h, HASH_ID_KUPYNA256));
  h.state.kupyna.buffered = 200;
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, hash_update(&h, (const uint8_t *)"x", 1));
  uint8_t out[64];
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, hash_final(&h, out));
  ASSERT_EQ(CRYPTO_OK, hash_init(&h, HASH_ID_KUPYNA256));
  h.state.kupyna.block_len = 128;
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, hash_final(&h, out));
  ASSERT_EQ(CRYPTO_OK, hash_init(&h, HASH_ID_KUPYNA512));
  h.state.kupyna.out_len = 32;
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, hash_update(&h, (const uint8_t *)"x", 1));
  hmac_ctx_t m;
  for (hash_id_t id : {HASH_ID_KUPYNA256, HASH_ID_KUPYNA384, HASH_ID_KUPYNA512})
    EXPECT_EQ(CRYPTO_ERR_ALGORITHM, hmac_init(&m, id, (const uint8_t *)"k", 1));
}

TEST(Kupyna, SelfTest) { EXPECT_EQ(CRYPTO_OK, kupyna_self_test()); }

}  // namespace
