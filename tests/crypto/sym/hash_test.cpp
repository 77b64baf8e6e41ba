// The hash front end: identifier table, status codes, and the properties
// that its callers (HMAC, KDFs, saved operation state) rely on.
#include <gtest/gtest.h>

#include "crypto/sym/hash.h"
#include "crypto/sym/hash_test_util.h"

using hashtest::hex;
using hashtest::kServedIds;
using hashtest::pattern;

namespace {

TEST(HashFrontEnd, SizeTable) {
  struct Row {
    hash_id_t id;
    uint64_t digest, block;
  };
  const Row rows[] = {{0, 0, 0},       {1, 32, 32},      {2, 32, 64},     {3, 48, 128},      {4, 64, 128},
                      {5, 20, 64},     {6, 28, 64},      {7, 32, 64},     {8, 48, 128},      {9, 64, 128},
                      {10, 28, 144},   {11, 32, 136},    {12, 48, 104},   {13, 64, 72},      {14, 0, 0},
                      {0xFFFFFFFFu, 0, 0}};
  for (const Row &r : rows) {
    EXPECT_EQ(r.digest, hash_digest_size(r.id)) << r.id;
    EXPECT_EQ(r.block, hash_block_size(r.id)) << r.id;
  }
  EXPECT_EQ(424u, sizeof(hash_ctx_t));
}

TEST(HashFrontEnd, UnknownIdentifiers) {
  for (hash_id_t id : {0u, 14u, 0x80000005u}) {
    hash_ctx_t ctx;
    memset(&ctx, 0x3C, sizeof ctx);
    EXPECT_EQ(CRYPTO_ERR_ALGORITHM, hash_init(&ctx, id));
    EXPECT_EQ(id, ctx.id);  // stored before it is validated
    const uint8_t *state = (const uint8_t *)&ctx.state;
    for (size_t i = 0; i < sizeof ctx.state; i++) ASSERT_EQ(0x3C, state[i]);

    EXPECT_EQ(CRYPTO_OK, hash_update(&ctx, nullptr, 0));  // length 0 looks at nothing
    EXPECT_EQ(CRYPTO_ERR_CONTEXT, hash_update(&ctx, (const uint8_t *)"x", 1));
    uint8_t out[64];
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(CRYPTO_ERR_CONTEXT, hash_final(&ctx, out));
    EXPECT_EQ(CRYPTO_ERR_ALGORITHM, hash_digest(id, (const uint8_t *)"x", 1, out));
    for (uint8_t b : out) ASSERT_EQ(0xEE, b);
  }
}

TEST(HashFrontEnd, ZeroLengthUpdateNeedsNoContext) {
  hash_ctx_t ctx;
  memset(&ctx, 0xFF, sizeof ctx);  // never initialised
  EXPECT_EQ(CRYPTO_OK, hash_update(&ctx, nullptr, 0));
}

// Every split of one message into two updates, plus byte-at-a-time, gives
// the one-shot digest. 300 bytes span more than two blocks of every hash.
TEST(HashFrontEnd, EverySplitPointEqualsOneShot) {
  const std::vector<uint8_t> msg = pattern(300);
  for (hash_id_t id : kServedIds) {
    const size_t l = hash_digest_size(id);
    uint8_t want[64], got[64];
    ASSERT_EQ(CRYPTO_OK, hash_digest(id, msg.data(), msg.size(), want));
    hash_ctx_t ctx;
    for (size_t k = 0; k <= msg.size(); k++) {
      ASSERT_EQ(CRYPTO_OK, hash_init(&ctx, id));
      hash_update(&ctx, msg.data(), k);
      hash_update(&ctx, msg.data() + k, msg.size() - k);
      hash_final(&ctx, got);
      ASSERT_EQ(hex(want, l), hex(got, l)) << "id " << id << " split " << k;
    }
    ASSERT_EQ(CRYPTO_OK, hash_init(&ctx, id));
    for (uint8_t b : msg) hash_update(&ctx, &b, 1);
    hash_final(&ctx, got);
    EXPECT_EQ(hex(want, l), hex(got, l)) << "id " << id << " byte at a time";
  }
}

// After final the context hashes the next message without hash_init: two
// finals in a row give the message's digest, then the empty message's.
TEST(HashFrontEnd, ContextReusableAfterFinal) {
  const std::vector<uint8_t> a = pattern(77, 2), b = pattern(200, 3);
  for (hash_id_t id : kServedIds) {
    const size_t l = hash_digest_size(id);
    uint8_t want_a[64], want_b[64], want_empty[64], got[64];
    hash_digest(id, a.data(), a.size(), want_a);
    hash_digest(id, b.data(), b.size(), want_b);
    hash_digest(id, nullptr, 0, want_empty);
    hash_ctx_t ctx;
    ASSERT_EQ(CRYPTO_OK, hash_init(&ctx, id));
    ASSERT_EQ(CRYPTO_OK, hash_final(&ctx, got));
    EXPECT_EQ(hex(want_empty, l), hex(got, l)) << id;
    hash_update(&ctx, a.data(), a.size());
    hash_final(&ctx, got);
    EXPECT_EQ(hex(want_a, l), hex(got, l)) << id;
    hash_final(&ctx, got);
    EXPECT_EQ(hex(want_empty, l), hex(got, l)) << id;
    hash_update(&ctx, b.data(), b.size());
    hash_final(&ctx, got);
    EXPECT_EQ(hex(want_b, l), hex(got, l)) << id;
  }
}

// hash_final writes exactly the identifier's digest size, also when the
// variant flag inside the state disagrees with the id (a context restored
// from outside), and the state never makes the code leave the context.
TEST(HashFrontEnd, FinalWritesExactlyTheDigestSize) {
  const std::vector<uint8_t> msg = pattern(130);
  for (hash_id_t id : kServedIds) {
    for (int damage = 0; damage < 3; damage++) {
      hash_ctx_t ctx;
      ASSERT_EQ(CRYPTO_OK, hash_init(&ctx, id));
      if (damage == 1) memset(&ctx.state, 0xFF, sizeof ctx.state);
      if (damage == 2) memset(&ctx.state, 0x00, sizeof ctx.state);
      hash_update(&ctx, msg.data(), msg.size());
      uint8_t out[96];
      memset(out, 0xEE, sizeof out);
      ASSERT_EQ(CRYPTO_OK, hash_final(&ctx, out));
      for (size_t i = hash_digest_size(id); i < sizeof out; i++) ASSERT_EQ(0xEE, out[i]) << "id " << id;
      memset(out, 0xEE, sizeof out);
      ASSERT_EQ(CRYPTO_OK, hash_digest(id, msg.data(), msg.size(), out));
      for (size_t i = hash_digest_size(id); i < sizeof out; i++) ASSERT_EQ(0xEE, out[i]) << "id " << id;
    }
  }
}

}  // namespace

namespace {

// Saved operation state copies the context byte for byte; a copy taken in
// mid-message must continue to the same digest as the original.
TEST(HashFrontEnd, ByteCopyOfContextContinues) {
  const std::vector<uint8_t> msg = pattern(250, 6);
  for (hash_id_t id : kServedIds) {
    const size_t l = hash_digest_size(id);
    uint8_t want[64], got[64];
    hash_digest(id, msg.data(), msg.size(), want);
    hash_ctx_t ctx;
    hash_init(&ctx, id);
    hash_update(&ctx, msg.data(), 100);
    uint8_t saved[sizeof(hash_ctx_t)];
    memcpy(saved, &ctx, sizeof ctx);
    memset(&ctx, 0xA5, sizeof ctx);
    hash_ctx_t restored;
    memcpy(&restored, saved, sizeof restored);
    hash_update(&restored, msg.data() + 100, msg.size() - 100);
    hash_final(&restored, got);
    EXPECT_EQ(hex(want, l), hex(got, l)) << id;
  }
}

}  // namespace
