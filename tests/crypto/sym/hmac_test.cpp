// HMAC against RFC 2202 / RFC 4231 and Python's hmac module, and its
// context rules.
#include <gtest/gtest.h>

#include "crypto/sym/hash_test_util.h"
#include "crypto/sym/hmac.h"
#include "crypto/sym/vectors/hmac_vectors.inc"

using hashtest::hex;
using hashtest::kServedIds;
using hashtest::pattern;
using hashtest::unhex;

namespace {

TEST(HmacVectors, OneShotAndContextFormMatch) {
  for (const HmacVector &v : kHmacVectors) {
    std::vector<uint8_t> key = unhex(v.key), msg = unhex(v.msg), mac = unhex(v.mac);
    SCOPED_TRACE(testing::Message() << "id " << v.id << " key " << key.size());
    uint8_t out[64];
    ASSERT_EQ(CRYPTO_OK, hmac_digest(v.id, key.data(), key.size(), msg.data(), msg.size(), out));
    EXPECT_EQ(hex(mac), hex(out, mac.size()));

    hmac_ctx_t ctx;
    ASSERT_EQ(CRYPTO_OK, hmac_init(&ctx, v.id, key.data(), key.size()));
    size_t half = msg.size() / 2;
    hmac_update(&ctx, msg.data(), half);
    hmac_update(&ctx, msg.data() + half, msg.size() - half);
    hmac_final(&ctx, out);
    EXPECT_EQ(hex(mac), hex(out, mac.size()));
  }
}

TEST(Hmac, SelfTestPasses) { EXPECT_EQ(CRYPTO_OK, hmac_self_test()); }

TEST(Hmac, ContextSizeIsFixed) { EXPECT_EQ(648u, sizeof(hmac_ctx_t)); }

// A key of the block size is used as is, one byte more is hashed first: the
// hashed form of a long key must equal HMAC under its digest as the key.
TEST(Hmac, LongKeyIsReplacedByItsDigest) {
  const std::vector<uint8_t> msg = pattern(40);
  for (hash_id_t id : kServedIds) {
    const size_t b = hash_block_size(id), l = hash_digest_size(id);
    const std::vector<uint8_t> key = pattern(b + 1, 9);
    uint8_t kd[64], m1[64], m2[64];
    hash_digest(id, key.data(), key.size(), kd);
    hmac_digest(id, key.data(), key.size(), msg.data(), msg.size(), m1);
    hmac_digest(id, kd, l, msg.data(), msg.size(), m2);
    EXPECT_EQ(hex(m2, l), hex(m1, l)) << id;
    hmac_digest(id, key.data(), b, msg.data(), msg.size(), m2);
    EXPECT_NE(hex(m2, l), hex(m1, l)) << id;
  }
}

TEST(Hmac, NullOutputOnlyFinishesAndInitRestarts) {
  const std::vector<uint8_t> key = pattern(16), msg = pattern(90, 4);
  uint8_t want[32], got[32];
  hmac_digest(HASH_ID_SHA256, key.data(), key.size(), msg.data(), msg.size(), want);
  hmac_ctx_t ctx;
  ASSERT_EQ(CRYPTO_OK, hmac_init(&ctx, HASH_ID_SHA256, key.data(), key.size()));
  hmac_update(&ctx, msg.data(), 5);
  hmac_final(&ctx, nullptr);
  ASSERT_EQ(CRYPTO_OK, hmac_init(&ctx, HASH_ID_SHA256, key.data(), key.size()));
  hmac_update(&ctx, msg.data(), msg.size());
  hmac_final(&ctx, got);
  EXPECT_EQ(hex(want, 32), hex(got, 32));
  // hmac_digest accepts a null output as well.
  EXPECT_EQ(CRYPTO_OK, hmac_digest(HASH_ID_SHA256, key.data(), key.size(), msg.data(), msg.size(), nullptr));
}

TEST(Hmac, EmptyAndNullKey) {
  uint8_t a[32], b[32];
  const uint8_t zero = 0;
  ASSERT_EQ(CRYPTO_OK, hmac_digest(HASH_ID_SHA256, nullptr, 0, (const uint8_t *)"m", 1, a));
  ASSERT_EQ(CRYPTO_OK, hmac_digest(HASH_ID_SHA256, &zero, 1, (const uint8_t *)"m", 1, b));
  // An empty key and a single zero byte both pad to a block of zeros.
  EXPECT_EQ(hex(a, 32), hex(b, 32));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, hmac_digest(HASH_ID_SHA256, nullptr, 3, (const uint8_t *)"m", 1, a));
  hmac_ctx_t ctx;
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, hmac_init(&ctx, HASH_ID_SHA256, nullptr, 3));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, hmac_init(nullptr, HASH_ID_SHA256, &zero, 1));
}

// Unknown ids and the Kupyna ids (their final leaves the context spent) are
// refused; the context is left zeroed so that a careless update and final
// write nothing.
TEST(Hmac, UnusableHashesAreRefused) {
  for (hash_id_t id : {0u, 2u, 3u, 4u, 14u}) {
    hmac_ctx_t ctx;
    memset(&ctx, 0x77, sizeof ctx);
    EXPECT_EQ(CRYPTO_ERR_ALGORITHM, hmac_init(&ctx, id, (const uint8_t *)"k", 1)) << id;
    for (size_t i = 0; i < sizeof ctx; i++) ASSERT_EQ(0, ((uint8_t *)&ctx)[i]);
    uint8_t out[64];
    memset(out, 0xEE, sizeof out);
    hmac_update(&ctx, (const uint8_t *)"data", 4);
    hmac_final(&ctx, out);
    for (uint8_t b : out) ASSERT_EQ(0xEE, b);
    EXPECT_EQ(CRYPTO_ERR_ALGORITHM, hmac_digest(id, (const uint8_t *)"k", 1, (const uint8_t *)"d", 1, out));
    for (uint8_t b : out) ASSERT_EQ(0xEE, b);
  }
}

// The raw key is never stored: after init the context holds the key only
// XOR-ed with the inner pad, after final with the outer pad.
TEST(Hmac, ContextNeverHoldsTheRawKey) {
  const std::vector<uint8_t> key = pattern(32, 5);
  hmac_ctx_t ctx;
  ASSERT_EQ(CRYPTO_OK, hmac_init(&ctx, HASH_ID_SHA512, key.data(), key.size()));
  auto holds_key = [&](const hmac_ctx_t &c) {
    const uint8_t *p = (const uint8_t *)&c;
    for (size_t i = 0; i + key.size() <= sizeof c; i++)
      if (memcmp(p + i, key.data(), key.size()) == 0) return true;
    return false;
  };
  EXPECT_FALSE(holds_key(ctx));
  for (size_t i = 0; i < key.size(); i++) ASSERT_EQ(key[i] ^ 0x36, ctx.key_block[i]);
  hmac_final(&ctx, nullptr);
  EXPECT_FALSE(holds_key(ctx));
  for (size_t i = 0; i < key.size(); i++) ASSERT_EQ(key[i] ^ 0x5C, ctx.key_block[i]);
}

}  // namespace

namespace {

// hmac_digest keeps its context (padded key block, inner digest) on its own
// stack frame; it must wipe it before returning. The frame is dead after the
// call, so the check looks at the stack region a later call reuses: a
// deeper frame of the same caller is laid over it. Reading that memory
// through volatile bytes is what an attacker with a later stack read sees.
const size_t kScan = 16384;

// Keeps the MAC alive so the call is not optimised away.
__attribute__((noinline)) void keep_alive(const uint8_t *p) { asm volatile("" : : "r"(p) : "memory"); }

__attribute__((noinline)) void run_hmac_digest(const uint8_t *key, size_t key_len) {
  uint8_t out[64];
  hmac_digest(HASH_ID_SHA256, key, key_len, (const uint8_t *)"message", 7, out);
  keep_alive(out);
}

// The scan deliberately reads bytes it never wrote.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
__attribute__((noinline)) bool stack_below_holds(const uint8_t *needle, size_t n) {
  volatile uint8_t area[kScan];
  bool found = false;
  for (size_t i = 0; i + n <= kScan && !found; i++) {
    size_t k = 0;
    while (k < n && area[i + k] == needle[k]) k++;
    found = k == n;
  }
  return found;
}
#pragma GCC diagnostic pop

TEST(Hmac, OneShotWipesItsContext) {
  std::vector<uint8_t> key = pattern(32, 11), outer(32), inner(32);
  for (size_t i = 0; i < 32; i++) {
    outer[i] = key[i] ^ 0x5C;
    inner[i] = key[i] ^ 0x36;
  }
  run_hmac_digest(key.data(), key.size());
  EXPECT_FALSE(stack_below_holds(outer.data(), outer.size()));
  EXPECT_FALSE(stack_below_holds(inner.data(), inner.size()));
}

}  // namespace
