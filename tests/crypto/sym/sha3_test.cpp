// SHAKE against NIST CAVP values, and the sponge's re-entrant squeeze and
// argument checks.
#include <gtest/gtest.h>

#include "crypto/sym/hash_test_util.h"
#include "crypto/sym/sha3.h"
#include "crypto/sym/vectors/hash_vectors.inc"

using hashtest::hex;
using hashtest::pattern;
using hashtest::unhex;

namespace {

TEST(ShakeCavp, ShortLongAndVariableOutput) {
  for (const ShakeVector &v : kShakeVectors) {
    std::vector<uint8_t> msg = unhex(v.msg);
    std::vector<uint8_t> expected = unhex(v.out);
    std::vector<uint8_t> out(expected.size());
    sha3_ctx_t ctx;
    ASSERT_EQ(CRYPTO_OK, shake_init(&ctx, v.bits));
    sha3_update(&ctx, msg.data(), msg.size());
    shake_squeeze(&ctx, out.data(), out.size());
    ASSERT_EQ(hex(expected), hex(out)) << "SHAKE" << v.bits << " msg " << msg.size() << " out " << out.size();
  }
}

std::vector<uint8_t> shake_one_call(uint32_t bits, const std::vector<uint8_t> &msg, size_t n) {
  sha3_ctx_t ctx;
  EXPECT_EQ(CRYPTO_OK, shake_init(&ctx, bits));
  sha3_update(&ctx, msg.data(), msg.size());
  std::vector<uint8_t> out(n);
  shake_squeeze(&ctx, out.data(), n);
  return out;
}

TEST(Shake, SqueezeInPiecesEqualsOneSqueeze) {
  const std::vector<uint8_t> msg = pattern(301);
  const size_t total = 1000;  // several rate blocks for both variants
  const std::vector<std::vector<size_t>> splits = {
      {1, 7, 160, 168, 136, 40, 488}, {167, 1, 1, 168, 663}, {135, 2, 134, 729}, {8, 8, 8, 976}, {1000}};
  for (uint32_t bits : {128u, 256u}) {
    const std::vector<uint8_t> whole = shake_one_call(bits, msg, total);
    for (const auto &pieces : splits) {
      sha3_ctx_t ctx;
      ASSERT_EQ(CRYPTO_OK, shake_init(&ctx, bits));
      sha3_update(&ctx, msg.data(), msg.size());
      std::vector<uint8_t> out(total);
      size_t pos = 0;
      for (size_t p : pieces) {
        shake_squeeze(&ctx, out.data() + pos, p);
        pos += p;
      }
      ASSERT_EQ(total, pos);
      EXPECT_EQ(hex(whole), hex(out)) << "SHAKE" << bits;
    }
    // Byte by byte as the extreme split.
    sha3_ctx_t ctx;
    shake_init(&ctx, bits);
    sha3_update(&ctx, msg.data(), msg.size());
    std::vector<uint8_t> out(total);
    for (size_t i = 0; i < total; i++) shake_squeeze(&ctx, &out[i], 1);
    EXPECT_EQ(hex(whole), hex(out));
  }
}

TEST(Shake, EmptySqueezeKeepsAbsorbingAndLaterInputIsIgnored) {
  const std::vector<uint8_t> msg = pattern(50);
  const std::vector<uint8_t> expected = shake_one_call(128, msg, 64);
  sha3_ctx_t ctx;
  shake_init(&ctx, 128);
  sha3_update(&ctx, msg.data(), 20);
  shake_squeeze(&ctx, nullptr, 0);  // does not close the message
  sha3_update(&ctx, msg.data() + 20, 30);
  std::vector<uint8_t> out(64);
  shake_squeeze(&ctx, out.data(), 32);
  // Input after output has started cannot change the stream.
  sha3_update(&ctx, msg.data(), 13);
  shake_squeeze(&ctx, out.data() + 32, 32);
  EXPECT_EQ(hex(expected), hex(out));
}

TEST(Sha3, InitRefusesBadLengthsAndLeavesContextUntouched) {
  sha3_ctx_t ctx;
  memset(&ctx, 0x5A, sizeof ctx);
  for (uint64_t n : {0ull, 20ull, 27ull, 33ull, 65ull, 1ull << 40}) EXPECT_EQ(CRYPTO_ERR_BAD_ARG, sha3_init(&ctx, n));
  for (uint32_t bits : {0u, 64u, 224u, 512u}) EXPECT_EQ(CRYPTO_ERR_BAD_ARG, shake_init(&ctx, bits));
  for (size_t i = 0; i < sizeof ctx; i++) ASSERT_EQ(0x5A, ((uint8_t *)&ctx)[i]);
  EXPECT_EQ(CRYPTO_OK, sha3_init(&ctx, 28));
  EXPECT_EQ(7, ctx.capacity);
  EXPECT_EQ(CRYPTO_OK, shake_init(&ctx, 256));
  EXPECT_EQ(8, ctx.capacity);
}

// The algorithm code never indexes outside the context whatever its bytes
// hold (it may come back from saved operation state): run under the
// address sanitizer, this catches an unchecked lane, offset or capacity.
TEST(Sha3, DamagedContextStaysInsideItsMemory) {
  const std::vector<uint8_t> msg = pattern(500);
  for (uint8_t fill : {0x00, 0x07, 0x5A, 0xFF}) {
    for (int squeezing = 0; squeezing < 2; squeezing++) {
      sha3_ctx_t ctx;
      memset(&ctx, fill, sizeof ctx);
      ctx.squeezing = (uint16_t)squeezing;
      sha3_update(&ctx, msg.data(), 3);
      sha3_update(&ctx, msg.data(), msg.size());
      uint8_t out[64 + 16];
      memset(out, 0xEE, sizeof out);
      sha3_final(&ctx, out);
      for (size_t i = 64; i < sizeof out; i++) ASSERT_EQ(0xEE, out[i]);
      memset(&ctx, fill, sizeof ctx);
      ctx.squeezing = (uint16_t)squeezing;
      std::vector<uint8_t> stream(700);
      shake_squeeze(&ctx, stream.data(), stream.size());
    }
  }
}

}  // namespace
