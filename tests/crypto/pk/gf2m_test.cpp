#include <gtest/gtest.h>

#include "crypto/pk/gf2m.h"
#include "pk_test_util.h"
#include "vectors/gf2m_vectors.h"

using pktest::Canon;
using pktest::FromHex;
using pktest::Limbs;
using pktest::ToHex;

namespace {

gf2m_field_t Field(int i) {
  const gfvec::Field &f = gfvec::kFields[i];
  return gf2m_field_t{f.m, f.k1, f.k2, f.k3};
}

int ElemLimbs(const gf2m_field_t &f) { return GF2M_LIMBS((int)f.m); }

std::string Where(const gfvec::OpRow &row) {
  return "m = " + std::to_string(gfvec::kFields[row.field].m) + ", a = " + row.a;
}

TEST(Gf2mFieldRecords, ModuleConstantsMatchTheTable) {
  const gf2m_field_t named[] = {GF2M_FIELD_163, GF2M_FIELD_233, GF2M_FIELD_257, GF2M_FIELD_307,
                                GF2M_FIELD_367, GF2M_FIELD_431, GF2M_FIELD_283, GF2M_FIELD_409,
                                GF2M_FIELD_571, GF2M_FIELD_128, GF2M_FIELD_256, GF2M_FIELD_512};
  for (int i = 0; i < 12; i++) {
    gf2m_field_t f = Field(i);
    EXPECT_EQ(named[i].m, f.m);
    EXPECT_EQ(named[i].k1, f.k1);
    EXPECT_EQ(named[i].k2, f.k2);
    EXPECT_EQ(named[i].k3, f.k3);
  }
}

TEST(Gf2mOps, MulAndSqrMatchReferenceForEveryField) {
  for (const auto &row : gfvec::kOps) {
    gf2m_field_t f = Field(row.field);
    int n = ElemLimbs(f);
    Limbs a = FromHex(row.a, n), b = FromHex(row.b, n);
    Limbs r(n, 0x99);
    ASSERT_EQ(gf2m_mul(r.data(), a.data(), b.data(), &f), CRYPTO_OK);
    EXPECT_EQ(ToHex(r), Canon(row.ab)) << Where(row);
    ASSERT_EQ(gf2m_sqr(r.data(), a.data(), &f), CRYPTO_OK);
    EXPECT_EQ(ToHex(r), Canon(row.aa)) << Where(row);
    /* Same pointer twice is a square. */
    ASSERT_EQ(gf2m_mul(r.data(), a.data(), a.data(), &f), CRYPTO_OK);
    EXPECT_EQ(ToHex(r), Canon(row.aa)) << Where(row);
    /* Output over either input. */
    Limbs x = a;
    gf2m_mul(x.data(), x.data(), b.data(), &f);
    EXPECT_EQ(ToHex(x), Canon(row.ab)) << Where(row);
    Limbs y = b;
    gf2m_mul(y.data(), a.data(), y.data(), &f);
    EXPECT_EQ(ToHex(y), Canon(row.ab)) << Where(row);
    x = a;
    gf2m_sqr(x.data(), x.data(), &f);
    EXPECT_EQ(ToHex(x), Canon(row.aa)) << Where(row);
  }
}

TEST(Gf2mOps, InverseSqrtAndTraceMatchReference) {
  for (const auto &row : gfvec::kOps) {
    gf2m_field_t f = Field(row.field);
    int n = ElemLimbs(f);
    Limbs a = FromHex(row.a, n);
    Limbs r(n, 0x99);
    if (bn_is_zero(a.data(), n)) {
      Limbs before = r;
      EXPECT_EQ(gf2m_inverse(r.data(), a.data(), &f), CRYPTO_ERR_INVERSE_ZERO);
      EXPECT_EQ(r, before);
    } else {
      ASSERT_EQ(gf2m_inverse(r.data(), a.data(), &f), CRYPTO_OK) << Where(row);
      EXPECT_EQ(ToHex(r), Canon(row.inv)) << Where(row);
      Limbs x = a;
      ASSERT_EQ(gf2m_inverse(x.data(), x.data(), &f), CRYPTO_OK);
      EXPECT_EQ(x, r) << "in place: " << Where(row);
    }
    ASSERT_EQ(gf2m_sqrt(r.data(), a.data(), &f), CRYPTO_OK);
    EXPECT_EQ(ToHex(r), Canon(row.sqrt)) << Where(row);
    Limbs x = a;
    gf2m_sqrt(x.data(), x.data(), &f);
    EXPECT_EQ(x, r) << "in place: " << Where(row);
    bn_limb_t t = 7;
    ASSERT_EQ(gf2m_trace(&t, a.data(), &f), CRYPTO_OK);
    EXPECT_EQ(t, (bn_limb_t)row.trace) << Where(row);
  }
}

TEST(Gf2mOps, HalfTraceSolverResultsAndErrors) {
  int solved = 0, unsolvable = 0;
  for (const auto &row : gfvec::kOps) {
    gf2m_field_t f = Field(row.field);
    int n = ElemLimbs(f);
    Limbs b = FromHex(row.a, n);
    Limbs z(n, 0x99);
    Limbs before = z;
    crypto_status_t st = gf2m_half_trace_solve(z.data(), b.data(), &f);
    ASSERT_EQ(st, row.half_st) << Where(row);
    if (st == CRYPTO_OK) {
      solved++;
      EXPECT_EQ(ToHex(z), Canon(row.half_z)) << Where(row);
      /* z^2 + z = b, and z + 1 is the other root. */
      Limbs c(n);
      gf2m_sqr(c.data(), z.data(), &f);
      gf2m_add(c.data(), c.data(), z.data(), n);
      EXPECT_EQ(c, b) << Where(row);
      Limbs x = b;
      ASSERT_EQ(gf2m_half_trace_solve(x.data(), x.data(), &f), CRYPTO_OK);
      EXPECT_EQ(x, z) << "in place: " << Where(row);
    } else if (st == CRYPTO_ERR_NOT_INVERTIBLE) {
      unsolvable++;
      EXPECT_EQ(z, before) << "z untouched: " << Where(row);
      if (f.m % 2 == 1) {
        EXPECT_EQ(row.trace, 1) << Where(row);
      }
    }
  }
  EXPECT_GT(solved, 10);
  EXPECT_GT(unsolvable, 10);
  /* b = 0: z cleared and 209. */
  gf2m_field_t f = GF2M_FIELD_163;
  Limbs zero(ElemLimbs(f), 0), z(ElemLimbs(f), 0x99);
  EXPECT_EQ(gf2m_half_trace_solve(z.data(), zero.data(), &f), CRYPTO_ERR_BAD_ARG);
  EXPECT_TRUE(bn_is_zero(z.data(), ElemLimbs(f)));
}

TEST(Gf2mOps, OneIsNeutralAndTraceOfOneIsMModTwo) {
  for (int i = 0; i < 12; i++) {
    gf2m_field_t f = Field(i);
    int n = ElemLimbs(f);
    Limbs one(n, 0), a(n), r(n);
    one[0] = 1;
    pktest::DetRng rng{(uint64_t)i};
    pktest::DetRngFn(&rng, reinterpret_cast<uint8_t *>(a.data()), f.m);
    gf2m_mul(r.data(), a.data(), one.data(), &f);
    EXPECT_EQ(r, a) << f.m;
    gf2m_inverse(r.data(), one.data(), &f);
    EXPECT_EQ(r, one) << f.m;
    bn_limb_t t = 9;
    gf2m_trace(&t, one.data(), &f);
    EXPECT_EQ(t, (bn_limb_t)(f.m % 2)) << f.m;
    Limbs s(n), back(n);
    gf2m_sqr(s.data(), a.data(), &f);
    gf2m_sqrt(back.data(), s.data(), &f);
    EXPECT_EQ(back, a) << f.m;
  }
}

TEST(Gf2mOps, UnreducedOperandsAndMultiplesOfF) {
  /* f itself (as an n-limb value when m is not a limb multiple) is zero in
   * the field: no inverse, and it multiplies to zero. */
  gf2m_field_t f = GF2M_FIELD_163;
  int n = ElemLimbs(f);
  Limbs fp(n, 0);
  bn_set_bit(fp.data(), 163);
  bn_set_bit(fp.data(), 7);
  bn_set_bit(fp.data(), 6);
  bn_set_bit(fp.data(), 3);
  bn_set_bit(fp.data(), 0);
  Limbs r(n, 0x99), before(n, 0x99);
  EXPECT_EQ(gf2m_inverse(r.data(), fp.data(), &f), CRYPTO_ERR_INVERSE_ZERO);
  EXPECT_EQ(r, before);
  Limbs a(n, 0);
  a[0] = 0x1234;
  gf2m_mul(r.data(), fp.data(), a.data(), &f);
  EXPECT_TRUE(bn_is_zero(r.data(), n));
  /* f + 1 is 1 in the field. */
  fp[0] ^= 1;
  Limbs one(n, 0);
  one[0] = 1;
  ASSERT_EQ(gf2m_inverse(r.data(), fp.data(), &f), CRYPTO_OK);
  EXPECT_EQ(r, one);
}

TEST(Gf2mOps, FieldSizeOutsideTheSupportedRange) {
  Limbs a(GF2M_MAX_LIMBS + 2, 1), r(GF2M_MAX_LIMBS + 2, 0x99);
  Limbs before = r;
  bn_limb_t t = 5;
  gf2m_field_t zero_m = {0, 0, 0, 0};
  EXPECT_EQ(gf2m_inverse(r.data(), a.data(), &zero_m), CRYPTO_ERR_INVERSE_ZERO);
  EXPECT_EQ(gf2m_half_trace_solve(r.data(), a.data(), &zero_m), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(r, before);
  gf2m_field_t huge = {GF2M_MAX_BITS + 1, 1, 0, 0};
  EXPECT_EQ(gf2m_mul(r.data(), a.data(), a.data(), &huge), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(gf2m_sqr(r.data(), a.data(), &huge), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(gf2m_inverse(r.data(), a.data(), &huge), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(gf2m_sqrt(r.data(), a.data(), &huge), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(gf2m_trace(&t, a.data(), &huge), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(gf2m_half_trace_solve(r.data(), a.data(), &huge), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(gf2m_reduce(r.data(), &huge), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(r, before);
  EXPECT_EQ(t, 5u);
}

TEST(Gf2mReduce, DoubleLengthPolynomialsForEveryField) {
  for (const auto &row : gfvec::kReduce) {
    gf2m_field_t f = Field(row.field);
    int n = ElemLimbs(f);
    int nz = (int)((2 * f.m + BN_LIMB_BITS - 1) / BN_LIMB_BITS);
    Limbs z = FromHex(row.z, nz);
    ASSERT_EQ(gf2m_reduce(z.data(), &f), CRYPTO_OK);
    EXPECT_EQ(ToHex(z.data(), n), Canon(row.r)) << "m = " << f.m << ", z = " << row.z;
    for (int i = n; i < nz; i++) EXPECT_EQ(z[i], 0u) << "limb " << i << " left set, m = " << f.m;
  }
}

TEST(Gf2mReduce, XPow254InTheGcmField) {
  /* x^254, the highest degree of a GF(2^128) product, against the generator's
   * long division. */
  const std::string x254 = "40" + std::string(62, '0');
  gf2m_field_t f = GF2M_FIELD_128;
  int nz = BN_LIMBS(256);
  Limbs z(nz, 0);
  bn_set_bit(z.data(), 254);
  ASSERT_EQ(ToHex(z), x254);
  ASSERT_EQ(gf2m_reduce(z.data(), &f), CRYPTO_OK);
  int found = 0;
  for (const auto &row : gfvec::kReduce) {
    if (gfvec::kFields[row.field].m == 128 && Canon(row.z) == x254) {
      EXPECT_EQ(ToHex(z), Canon(row.r));
      found++;
    }
  }
  EXPECT_EQ(found, 1);
}

TEST(Gf2mPoly, ProductsAndSquaresInExactBuffers) {
  /* Every buffer is a heap vector of exactly 2n limbs, so an odd n whose last
   * limb pair reached past the product would be caught by the sanitizer; the
   * guard limbs catch it without one. */
  for (const auto &row : gfvec::kPoly) {
    int n = BN_LIMBS(row.bits);
    Limbs a = FromHex(row.a, n), b = FromHex(row.b, n);
    Limbs r(2 * n, 0x5A);
    ASSERT_EQ(gf2m_poly_mul(r.data(), a.data(), b.data(), n), CRYPTO_OK);
    EXPECT_EQ(ToHex(r), Canon(row.ab)) << row.bits << " bits, n = " << n;
    Limbs guarded(2 * n + 2, 0x5A);
    gf2m_poly_mul(guarded.data(), a.data(), b.data(), n);
    EXPECT_EQ(guarded[2 * n], (bn_limb_t)0x5A) << "wrote past 2n limbs, n = " << n;
    EXPECT_EQ(guarded[2 * n + 1], (bn_limb_t)0x5A) << "wrote past 2n limbs, n = " << n;
    Limbs s(2 * n, 0x5A);
    ASSERT_EQ(gf2m_poly_sqr(s.data(), a.data(), n), CRYPTO_OK);
    EXPECT_EQ(ToHex(s), Canon(row.aa)) << row.bits;
    Limbs same(2 * n, 0);
    gf2m_poly_mul(same.data(), a.data(), a.data(), n);
    EXPECT_EQ(same, s) << "same pointer hands over to the square";
    /* Square in place: a in the low half of a 2n-limb array. */
    Limbs inplace(2 * n, 0);
    for (int i = 0; i < n; i++) inplace[i] = a[i];
    gf2m_poly_sqr(inplace.data(), inplace.data(), n);
    EXPECT_EQ(inplace, s);
  }
  Limbs r(2, 0x77);
  Limbs a(1, 3);
  gf2m_poly_mul(r.data(), a.data(), a.data() + 0, 0);
  EXPECT_EQ(r[0], (bn_limb_t)0x77) << "n < 1 writes nothing";
}

TEST(Gf2mPoly, Field257ProductInTenLimbImage) {
  /* The m = 257 element has an odd limb count on 64-bit limbs (5); its
   * unreduced product must fit the 10-limb (80-byte) image that the curve
   * code reserves. */
  gf2m_field_t f = GF2M_FIELD_257;
  int n = ElemLimbs(f);
  Limbs a(n, ~(bn_limb_t)0), b(n, ~(bn_limb_t)0);
  a[n - 1] = b[n - 1] = 1; /* bit 256 set */
  Limbs r(GF2M_PRODUCT_LIMBS(n), 0);
  ASSERT_EQ(gf2m_poly_mul(r.data(), a.data(), b.data(), n), CRYPTO_OK);
  EXPECT_LE((int)(r.size() * sizeof(bn_limb_t)), 80);
  EXPECT_EQ(bn_bit_length(r.data(), (int)r.size()), 2 * 256 + 1);
}

}  // namespace
