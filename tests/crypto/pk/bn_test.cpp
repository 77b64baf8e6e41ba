#include <gtest/gtest.h>

#include "crypto/pk/bn.h"
#include "pk_test_util.h"
#include "vectors/bn_vectors.h"

using pktest::Canon;
using pktest::FromHex;
using pktest::Limbs;
using pktest::ToHex;

namespace {

constexpr int LB = BN_LIMB_BITS;

TEST(BnBytes, BigEndianRoundTripAndPartialWidths) {
  const uint8_t in[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Limbs a(BN_LIMBS(72), 0xA5);
  bn_from_bytes_be(a.data(), in, 9);
  /* Little-endian image: byte 0 of memory is the last input byte. */
  const uint8_t *img = reinterpret_cast<const uint8_t *>(a.data());
  for (int i = 0; i < 9; i++) EXPECT_EQ(img[i], in[8 - i]);
  for (size_t i = 9; i < a.size() * BN_LIMB_BYTES; i++) EXPECT_EQ(img[i], 0) << i;
#if BN_LIMB_BITS == 64
  EXPECT_EQ(a[1], 0x01u);
  EXPECT_EQ(a[0], 0x0203040506070809ull);
#endif
  uint8_t out[9];
  bn_to_bytes_be(out, 9, a.data());
  EXPECT_EQ(0, memcmp(out, in, 9));
  uint8_t low[8];
  bn_to_bytes_be(low, 8, a.data());
  EXPECT_EQ(0, memcmp(low, in + 1, 8));
}

TEST(BnBytes, LoadLeavesLimbsAboveUntouched) {
  const uint8_t in[3] = {0xAB, 0xCD, 0xEF};
  Limbs a(3, ~(bn_limb_t)0);
  bn_from_bytes_be(a.data(), in, 3);
  EXPECT_EQ(a[0], (bn_limb_t)0xABCDEF);
  EXPECT_EQ(a[1], ~(bn_limb_t)0);
  EXPECT_EQ(a[2], ~(bn_limb_t)0);
}

TEST(BnBits, BitLengthBothFormsAgree) {
  struct Case {
    const char *hex;
    int bits;
    int32_t len;
  } cases[] = {{"00", 128, 0}, {"01", 128, 1}, {"02", 64, 2}, {"010000000000000000", 128, 65},
               {"80000000", 32, 32}, {"0100000000", 64, 33}, {"ffffffffffffffffffffffff", 192, 96},
               {"8000000000000000000000000000000000000000000000000000000000000000", 256, 256}};
  for (const Case &c : cases) {
    int n = BN_LIMBS(c.bits);
    Limbs a = FromHex(c.hex, n);
    EXPECT_EQ(bn_bit_length(a.data(), n), c.len) << c.hex;
    EXPECT_EQ(bn_bit_length_ct(a.data(), n), c.len) << c.hex;
  }
  Limbs z(2, 0);
  EXPECT_EQ(bn_bit_length(z.data(), 0), 0);
  EXPECT_EQ(bn_bit_length_ct(z.data(), 0), 0);
  /* Every single-bit value and every all-ones prefix. */
  for (int b = 0; b < 3 * LB; b++) {
    Limbs x(3, 0);
    bn_set_bit(x.data(), b);
    EXPECT_EQ(bn_bit_length(x.data(), 3), b + 1);
    EXPECT_EQ(bn_bit_length_ct(x.data(), 3), b + 1);
    EXPECT_TRUE(bn_test_bit(x.data(), b));
    EXPECT_EQ(bn_lowest_set_bit(x.data(), 3), b);
    for (int i = 0; i < b; i++) bn_set_bit(x.data(), i);
    EXPECT_EQ(bn_bit_length_ct(x.data(), 3), b + 1);
    EXPECT_EQ(bn_lowest_set_bit(x.data(), 3), 0);
  }
  EXPECT_EQ(bn_word_bit_length(0), 0);
  EXPECT_EQ(bn_word_bit_length(1), 1);
  EXPECT_EQ(bn_word_bit_length(~(bn_limb_t)0), LB);
  EXPECT_EQ(bn_lowest_set_bit(nullptr, 3), 0);
  EXPECT_EQ(bn_lowest_set_bit(z.data(), 2), 0);
}

TEST(BnCompare, ConstantTimeFormsMatchPlainOnes) {
  const char *vals[] = {"00", "01", "02", "ffffffff", "0100000000", "ffffffffffffffff",
                        "010000000000000000", "01ffffffffffffffff", "fffffffffffffffffffffffffffffffe",
                        "ffffffffffffffffffffffffffffffff"};
  const int n = BN_LIMBS(128);
  for (const char *x : vals) {
    for (const char *y : vals) {
      Limbs a = FromHex(x, n), b = FromHex(y, n);
      int plain = bn_cmp(a.data(), b.data(), n);
      EXPECT_EQ(bn_cmp_ct(a.data(), b.data(), n), plain) << x << " " << y;
      EXPECT_EQ(bn_equal_ct(a.data(), b.data(), n), plain == 0 ? 1 : 0);
    }
  }
  Limbs one = FromHex("01", n), two = FromHex("02", n), big = FromHex("010000000000000001", n);
  EXPECT_EQ(bn_cmp(one.data(), two.data(), n), -1);
  EXPECT_EQ(bn_cmp(two.data(), one.data(), n), 1);
  EXPECT_EQ(bn_cmp(big.data(), two.data(), n), 1);
  EXPECT_EQ(bn_cmp_ct(one.data(), big.data(), n), -1);
  EXPECT_EQ(bn_is_one(one.data(), n), 1);
  EXPECT_EQ(bn_is_one(big.data(), n), 0);
  EXPECT_EQ(bn_is_zero(one.data(), n), 0);
  Limbs zero(n, 0);
  EXPECT_EQ(bn_is_zero(zero.data(), n), 1);
  EXPECT_EQ(bn_is_zero(one.data(), 0), 1);
  EXPECT_EQ(bn_is_one(one.data(), 0), 0);
  EXPECT_EQ(bn_equal_ct(one.data(), two.data(), 0), 1);
  EXPECT_EQ(bn_cmp(one.data(), two.data(), 0), 0);
}

TEST(BnAddSub, CarryAndBorrowRunThroughEveryLimb) {
  for (int n : {1, 2, 3, 5}) {
    Limbs ones(n, ~(bn_limb_t)0), one(n, 0), r(n);
    one[0] = 1;
    EXPECT_EQ(bn_add(r.data(), ones.data(), one.data(), n), 1u);
    EXPECT_TRUE(bn_is_zero(r.data(), n));
    EXPECT_EQ(bn_sub(r.data(), r.data(), one.data(), n), 1u);
    EXPECT_EQ(r, ones);
    /* In place on both sides. */
    Limbs a = ones;
    EXPECT_EQ(bn_add(a.data(), a.data(), a.data(), n), 1u);
    EXPECT_EQ(a[0], (bn_limb_t)(~(bn_limb_t)0 - 1));
    EXPECT_EQ(bn_sub(a.data(), a.data(), a.data(), n), 0u);
    EXPECT_TRUE(bn_is_zero(a.data(), n));
  }
}

TEST(BnShift, LeftAndRightAcrossLimbs) {
  const char *hex = "f123456789abcdef0fedcba987654321";
  const int n = BN_LIMBS(128);
  const Limbs a = FromHex(hex, n);
  for (int bits : {0, 1, 7, 31, 32, 33, 63, 64, 65, 100, 127}) {
    const int w = bits / LB;
    /* Bit-by-bit reference of a << bits over n + w + 1 limbs. */
    Limbs expect(n + w + 1, 0);
    for (int b = 0; b < n * LB; b++)
      if (bn_test_bit(a.data(), b)) bn_set_bit(expect.data(), b + bits);
    Limbs r(n + w, 0xCC);
    bn_limb_t out = bn_shl(r.data(), a.data(), n, bits);
    Limbs got(r);
    got.push_back(out);
    EXPECT_EQ(got, expect) << bits;

    Limbs inplace(n + w, 0);
    for (int i = 0; i < n; i++) inplace[i] = a[i];
    EXPECT_EQ(bn_shl(inplace.data(), inplace.data(), n, bits), out);
    EXPECT_EQ(inplace, r) << bits;

    Limbs expect_shr(n, 0);
    for (int b = bits; b < n * LB; b++)
      if (bn_test_bit(a.data(), b)) bn_set_bit(expect_shr.data(), b - bits);
    Limbs shr(n, 0xCC);
    bn_shr(shr.data(), a.data(), n, bits);
    EXPECT_EQ(shr, expect_shr) << bits;
    Limbs same = a;
    bn_shr(same.data(), same.data(), n, bits);
    EXPECT_EQ(same, expect_shr) << bits;
  }
  Limbs h = FromHex("03", 2);
  bn_shr1(h.data(), 2);
  EXPECT_EQ(ToHex(h), "01");
  Limbs c = FromHex("010000000000000000", BN_LIMBS(72));
  bn_shr1(c.data(), BN_LIMBS(72));
  EXPECT_EQ(ToHex(c), "8000000000000000");
}

TEST(BnMul, ProductsAndSquaresMatchReference) {
  for (const auto &row : bnvec::kMul) {
    int n = BN_LIMBS(row.bits);
    Limbs a = FromHex(row.a, n), b = FromHex(row.b, n);
    Limbs r(2 * n, 0x5A), s(2 * n, 0x5A);
    ASSERT_EQ(bn_mul(r.data(), a.data(), b.data(), n), CRYPTO_OK);
    EXPECT_EQ(ToHex(r), Canon(row.ab)) << row.note << " bits " << row.bits;
    ASSERT_EQ(bn_sqr(s.data(), a.data(), n), CRYPTO_OK);
    EXPECT_EQ(ToHex(s), Canon(row.aa)) << row.note << " bits " << row.bits;
    Limbs t(2 * n);
    bn_mul(t.data(), a.data(), a.data(), n);
    EXPECT_EQ(s, t) << "square differs from a * a, bits " << row.bits;
  }
}

TEST(BnMul, SquareEqualsProductForSmallCounts) {
  pktest::DetRng rng{42};
  for (int n : {1, 2, 3, 4, 5, 9}) {
    for (int rep = 0; rep < 20; rep++) {
      Limbs a(n);
      pktest::DetRngFn(&rng, reinterpret_cast<uint8_t *>(a.data()), (uint64_t)n * LB);
      if (rep == 0) a.assign(n, ~(bn_limb_t)0);
      Limbs s(2 * n), p(2 * n);
      bn_sqr(s.data(), a.data(), n);
      bn_mul(p.data(), a.data(), a.data(), n);
      EXPECT_EQ(s, p) << "n " << n;
    }
  }
}

TEST(BnMul, UnequalLengthsAndEmptyOperand) {
  /* (2^64 - 1)(2^128 + 1) = 2^192 - 2^128 + 2^64 - 1, either order. */
  Limbs a = FromHex("ffffffffffffffff", BN_LIMBS(64));
  Limbs b = FromHex("0100000000000000000000000000000001", BN_LIMBS(136));
  int na = (int)a.size(), nb = (int)b.size();
  Limbs r1(na + nb), r2(na + nb);
  bn_mul_full(r1.data(), a.data(), na, b.data(), nb);
  bn_mul_full(r2.data(), b.data(), nb, a.data(), na);
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(ToHex(r1), "ffffffffffffffff0000000000000000ffffffffffffffff");
  Limbs z(nb, 7);
  EXPECT_EQ(bn_mul_full(z.data(), a.data(), 0, b.data(), nb), CRYPTO_OK);
  EXPECT_TRUE(bn_is_zero(z.data(), nb));
}

TEST(BnDivmod, QuotientAndRemainderMatchReference) {
  for (const auto &row : bnvec::kDiv) {
    int na = BN_LIMBS(row.a_bits), nm = BN_LIMBS(row.m_bits);
    int expect_st = LB == 64 ? row.st64 : row.st32;
    Limbs a = FromHex(row.a, na), m = FromHex(row.m, nm);
    int nq = na > nm ? na - nm : 0;
    Limbs q(nq > 0 ? nq : 1, 0x77), r(nm, 0x77);
    Limbs q_before = q, r_before = r;
    crypto_status_t st = bn_divmod(nq > 0 ? q.data() : nullptr, r.data(), a.data(), na, m.data(), nm);
    ASSERT_EQ(st, expect_st) << row.note;
    if (st != CRYPTO_OK) {
      EXPECT_EQ(q, q_before) << "nothing may be written on failure: " << row.note;
      EXPECT_EQ(r, r_before) << row.note;
      continue;
    }
    EXPECT_EQ(ToHex(r), Canon(row.r)) << row.note;
    if (nq > 0) {
      EXPECT_EQ(ToHex(q), Canon(row.q)) << row.note;
    }
    /* Each output may be omitted. */
    Limbs r2(nm, 0);
    ASSERT_EQ(bn_divmod(nullptr, r2.data(), a.data(), na, m.data(), nm), CRYPTO_OK);
    EXPECT_EQ(r2, r);
    if (nq > 0) {
      Limbs q2(nq, 0);
      ASSERT_EQ(bn_divmod(q2.data(), nullptr, a.data(), na, m.data(), nm), CRYPTO_OK);
      EXPECT_EQ(q2, q);
    }
  }
}

TEST(BnDivmod, RejectsBadDivisors) {
  Limbs a = FromHex("05", 2), m(1, 0), r(1), q(1);
  EXPECT_EQ(bn_divmod(q.data(), r.data(), a.data(), 2, m.data(), 1), CRYPTO_ERR_DIVISION);
  EXPECT_EQ(bn_divmod(q.data(), r.data(), a.data(), 2, m.data(), 0), CRYPTO_ERR_DIVISION);
  /* Beyond the largest supported size: refused before any stack use. */
  Limbs big(2 * BN_MAX_LIMBS + 3, 0), one(1, 1), rr(1);
  EXPECT_EQ(bn_divmod(nullptr, rr.data(), big.data(), (int32_t)big.size(), one.data(), 1), CRYPTO_ERR_BAD_ARG);
}

TEST(BnModWord, RemaindersByOneLimb) {
  for (const auto &row : bnvec::kModWord) {
    int n = BN_LIMBS(row.bits);
    Limbs a = FromHex(row.a, n);
    EXPECT_EQ(bn_mod_word(a.data(), row.w, n), (bn_limb_t)row.r) << row.a << " mod " << row.w;
  }
  Limbs a = FromHex("123456789abcdef0123456789", BN_LIMBS(100));
  EXPECT_EQ(bn_mod_word(a.data(), 1, BN_LIMBS(100)), 0u);
  EXPECT_EQ(bn_mod_word(a.data(), 0, BN_LIMBS(100)), 0u);
  EXPECT_EQ(bn_mod_word(a.data(), 7, 0), 0u);
}

TEST(BnReduceWide, FixedRoundReductionMatchesReference) {
  for (const auto &row : bnvec::kWide) {
    int n = BN_LIMBS(row.bits);
    Limbs m = FromHex(row.m, n);
    Limbs a = FromHex(row.a, 2 * n);
    Limbs original = a;
    Limbs r(n, 0x33);
    ASSERT_EQ(bn_mod_reduce_wide(r.data(), a.data(), m.data(), n), CRYPTO_OK);
    EXPECT_EQ(ToHex(r), Canon(row.r)) << row.note << " bits " << row.bits;
    /* Into the low half of the input itself. */
    Limbs b = original;
    ASSERT_EQ(bn_mod_reduce_wide(b.data(), b.data(), m.data(), n), CRYPTO_OK);
    EXPECT_EQ(ToHex(b.data(), n), Canon(row.r)) << row.note;
  }
  Limbs m(2, 0), a(4, 1), r(2);
  EXPECT_EQ(bn_mod_reduce_wide(r.data(), a.data(), m.data(), 2), CRYPTO_ERR_BAD_ARG);
}

TEST(BnReduceWide, InputIsUsedAsWorkingStorage) {
  /* The value at or above m has to be changed by the first subtraction. */
  int n = BN_LIMBS(256);
  Limbs m = FromHex("f000000000000000000000000000000000000000000000000000000000000001", n);
  Limbs a(2 * n, ~(bn_limb_t)0);
  Limbs before = a;
  Limbs r(n);
  bn_mod_reduce_wide(r.data(), a.data(), m.data(), n);
  EXPECT_NE(a, before);
}

}  // namespace
