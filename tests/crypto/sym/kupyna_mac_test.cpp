// Kupyna MAC: Bouncy Castle's DSTU7564Mac for all three key lengths over
// messages around every padding boundary, splits, key-length refusals and
// the self-test.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "crypto/sym/hash_test_util.h"
#include "crypto/sym/kupyna_mac.h"
#include "vectors/kalyna_bc_vectors.h"

using hashtest::hex;
using hashtest::pattern;
using hashtest::unhex;

namespace {

TEST(KupynaMac, BouncyCastleAllKeyLengths) {
  for (const kupyna_mac_vector &v : kKupynaMac) {
    const std::vector<uint8_t> key = unhex(v.key), msg = unhex(v.msg);
    SCOPED_TRACE(std::to_string(key.size()) + "-byte key, " + std::to_string(msg.size()) + " bytes");
    uint8_t out[64];
    ASSERT_EQ(CRYPTO_OK, kupyna_mac(key.data(), key.size(), msg.data(), msg.size(), out));
    EXPECT_EQ(v.mac, hex(out, key.size()));
    // In uneven pieces through a context.
    kupyna_mac_ctx_t ctx;
    ASSERT_EQ(CRYPTO_OK, kupyna_mac_init(&ctx, key.data(), key.size()));
    size_t off = 0;
    for (size_t step = 1; off < msg.size(); step = step * 3 + 1) {
      const size_t n = std::min(step, msg.size() - off);
      kupyna_mac_update(&ctx, msg.data() + off, n);
      off += n;
    }
    EXPECT_EQ(msg.size(), ctx.msg_len);
    kupyna_mac_final(&ctx, out);
    EXPECT_EQ(v.mac, hex(out, key.size()));
  }
}

TEST(KupynaMac, KeyLengthRefusedBeforeAnything) {
  const std::vector<uint8_t> key = pattern(65);
  for (uint64_t bad : {0ull, 16ull, 31ull, 33ull, 47ull, 63ull, 65ull}) {
    kupyna_mac_ctx_t ctx;
    memset(&ctx, 0x42, sizeof ctx);
    EXPECT_EQ(CRYPTO_ERR_KEY_SIZE, kupyna_mac_init(&ctx, key.data(), bad)) << bad;
    for (size_t i = 0; i < sizeof ctx; i++) ASSERT_EQ(0x42, ((uint8_t *)&ctx)[i]);
    uint8_t out[64];
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(CRYPTO_ERR_KEY_SIZE, kupyna_mac(key.data(), bad, key.data(), 3, out)) << bad;
    for (uint8_t b : out) ASSERT_EQ(0xEE, b);
  }
}

// The context keeps the complemented key; different keys and messages give
// different MACs (a MAC that ignores either would pass nothing above, but
// this pins the stored fields).
TEST(KupynaMac, StoredKeyAndLengths) {
  const std::vector<uint8_t> key = pattern(48, 3);
  kupyna_mac_ctx_t ctx;
  ASSERT_EQ(CRYPTO_OK, kupyna_mac_init(&ctx, key.data(), 48));
  EXPECT_EQ(48u, ctx.key_len);
  EXPECT_EQ(0u, ctx.msg_len);
  EXPECT_EQ(128u, ctx.hash.block_len);
  EXPECT_EQ(0u, ctx.hash.buffered);  // key and its padding fill one block
  for (size_t i = 0; i < 48; i++) ASSERT_EQ((uint8_t)~key[i], ctx.inv_key[i]);
  ASSERT_EQ(CRYPTO_OK, kupyna_mac_init(&ctx, key.data(), 32));
  EXPECT_EQ(64u, ctx.hash.block_len);
  EXPECT_EQ(0u, ctx.hash.buffered);
}

TEST(KupynaMac, SelfTest) { EXPECT_EQ(CRYPTO_OK, kupyna_mac_self_test()); }

}  // namespace
