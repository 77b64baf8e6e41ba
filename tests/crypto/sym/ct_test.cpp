#include "crypto/sym/ct.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

TEST(ConstantTime, MemdiffReportsEqualAndEveryDifferingPosition) {
  uint8_t a[37], b[37];
  for (int i = 0; i < 37; i++) a[i] = b[i] = (uint8_t)(i * 13 + 5);
  EXPECT_EQ(ct_memdiff(a, b, sizeof a), 0);
  // A difference in any position, also in the byte tail after the
  // four-byte steps, and of any single bit, must show.
  for (int pos = 0; pos < 37; pos++) {
    for (int bit = 0; bit < 8; bit++) {
      b[pos] ^= (uint8_t)(1u << bit);
      EXPECT_NE(ct_memdiff(a, b, sizeof a), 0) << "pos " << pos << " bit " << bit;
      b[pos] ^= (uint8_t)(1u << bit);
    }
  }
  // Only the first len bytes count.
  b[36] ^= 1;
  EXPECT_EQ(ct_memdiff(a, b, 36), 0);
}

TEST(ConstantTime, MemdiffOfZeroLengthReadsNothing) {
  EXPECT_EQ(ct_memdiff(nullptr, nullptr, 0), 0);
}

TEST(ConstantTime, SecureZeroClearsExactlyTheGivenBytes) {
  for (uint64_t len : {0u, 1u, 7u, 8u, 9u, 64u}) {
    uint8_t buf[80];
    memset(buf, 0xA5, sizeof buf);
    secure_zero(buf + 4, len);  // an unaligned start as well
    for (uint64_t i = 0; i < sizeof buf; i++) {
      const bool inside = i >= 4 && i < 4 + len;
      EXPECT_EQ(buf[i], inside ? 0 : 0xA5) << "len " << len << " index " << i;
    }
  }
  secure_zero(nullptr, 0);
}

}  // namespace
