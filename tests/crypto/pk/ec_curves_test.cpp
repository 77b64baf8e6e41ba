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
