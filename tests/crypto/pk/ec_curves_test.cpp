#include <gtest/gtest.h>

#include "crypto/pk/bn_mod.h"
#include "crypto/pk/ec_curves.h"
#include "ec_test_util.h"
#include "vectors/ec_vectors.h"

using ectest::Hex;
using ectest::Limbs;
using ectest::Num;
using ectest::Row;
using ectest::RowName;
using ectest::Small;
using pktest::Canon;

namespace {

TEST(EcPointMul, MultiplesOfTheBaseMatchIndependentImplementations) {
  for (const auto &v : ecvec::kMul) {
    const ec_curve_t *c = Row(v.row);
    Limbs k = Num(v.k), x(EC_MAX_LIMBS, 0x5A), y(EC_MAX_LIMBS, 0x5A);
    ASSERT_EQ(ec_point_mul(x.data(), y.data(), k.data(), nullptr, nullptr, nullptr, c), CRYPTO_OK)
        << RowName(v.row) << " k = " << v.k;
    EXPECT_EQ(Hex(x.data(), ec_field_limbs(c)), Canon(v.x)) << RowName(v.row) << " k = " << v.k;
    EXPECT_EQ(Hex(y.data(), ec_field_limbs(c)), Canon(v.y)) << RowName(v.row) << " k = " << v.k;
    /* The same through the row's own operation, x only. */
    Limbs x2(EC_MAX_LIMBS, 0);
    ASSERT_EQ(c->point_mul(x2.data(), nullptr, k.data(), nullptr, nullptr, nullptr), CRYPTO_OK);
    EXPECT_EQ(Hex(x2.data(), ec_field_limbs(c)), Canon(v.x)) << RowName(v.row);
  }
}

}  // namespace

namespace {

/* Reference: bn_mod_mul (fixed-round shift-and-subtract reduction). */
Limbs RefMul(const ec_curve_t *c, const Limbs &a, const Limbs &b) {
  Limbs r(EC_MAX_LIMBS, 0);
  EXPECT_EQ(bn_mod_mul(r.data(), a.data(), b.data(), c->field.p, ec_field_limbs(c)), CRYPTO_OK);
  return r;
}

TEST(EcPrimeField, FastReductionsAgreeWithTheGenericReduction) {
  pktest::DetRng rng{0x5EED};
  for (int row = EC_ROW_P192; row <= EC_ROW_P521; row++) {
    const ec_curve_t *c = Row(row);
    const int32_t fl = ec_field_limbs(c);
    Limbs p(c->field.p, c->field.p + EC_MAX_LIMBS), pm1 = p, one = Small(1), zero = Small(0);
    bn_sub(pm1.data(), p.data(), one.data(), fl);
    Limbs pm2 = pm1;
    bn_sub(pm2.data(), pm1.data(), one.data(), fl);
    std::vector<std::pair<Limbs, Limbs>> pairs = {
        {zero, zero}, {zero, pm1}, {pm1, pm1}, {pm1, pm2}, {one, pm1}, {one, one}};
    /* Operands just below p, and products just above p. */
    Limbs two = Small(2), half = p;
    bn_shr1(half.data(), fl);
    pairs.push_back({half, two});
    bn_add(half.data(), half.data(), one.data(), fl);
    pairs.push_back({half, two});
    for (int i = 0; i < 200; i++) {
      Limbs a(EC_MAX_LIMBS, 0), b(EC_MAX_LIMBS, 0);
      bn_random_range(a.data(), c->field.p, fl, pktest::DetRngFn, &rng);
      bn_random_range(b.data(), c->field.p, fl, pktest::DetRngFn, &rng);
      if (i % 4 == 1) /* dense top limbs: near p */
        for (int32_t j = fl / 2; j < fl; j++) a[j] = p[j];
      if (i % 4 == 1 && bn_cmp(a.data(), p.data(), fl) >= 0) a = pm1;
      pairs.push_back({a, b});
    }
    for (const auto &ab : pairs) {
      Limbs r(EC_MAX_LIMBS, 0);
      ASSERT_EQ(c->field_mul(r.data(), ab.first.data(), ab.second.data()), CRYPTO_OK);
      Limbs want = RefMul(c, ab.first, ab.second);
      ASSERT_EQ(Hex(r.data(), fl), Hex(want.data(), fl))
          << RowName(row) << " a = " << Hex(ab.first.data(), fl) << " b = " << Hex(ab.second.data(), fl);
      ASSERT_EQ(c->field_sqr(r.data(), ab.first.data()), CRYPTO_OK);
      want = RefMul(c, ab.first, ab.first);
      ASSERT_EQ(Hex(r.data(), fl), Hex(want.data(), fl)) << RowName(row) << " a = " << Hex(ab.first.data(), fl);
    }
  }
}

}  // namespace
