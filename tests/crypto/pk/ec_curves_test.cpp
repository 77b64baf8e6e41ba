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

namespace {

/* ---- the table ---- */

struct RowShape {
  uint32_t kind, A, m, n_bits;
  int cofactor;
};
const RowShape kShapes[EC_CURVE_COUNT] = {
    {EC_CURVE_BINARY, 1, 163, 163, 2}, {EC_CURVE_BINARY, 1, 163, 163, 2}, {EC_CURVE_BINARY, 1, 233, 233, 2},
    {EC_CURVE_BINARY, 0, 257, 256, 4}, {EC_CURVE_BINARY, 1, 307, 306, 2}, {EC_CURVE_BINARY, 1, 367, 367, 2},
    {EC_CURVE_BINARY, 1, 431, 430, 2}, {EC_CURVE_BINARY, 1, 283, 282, 2}, {EC_CURVE_BINARY, 0, 283, 281, 4},
    {EC_CURVE_BINARY, 1, 409, 409, 2}, {EC_CURVE_BINARY, 0, 409, 407, 4}, {EC_CURVE_BINARY, 1, 571, 570, 2},
    {EC_CURVE_BINARY, 0, 571, 570, 4}, {EC_CURVE_PRIME, 1, 192, 192, 1},  {EC_CURVE_PRIME, 1, 256, 256, 1},
    {EC_CURVE_PRIME, 1, 384, 384, 1},  {EC_CURVE_PRIME, 1, 521, 521, 1},
};

TEST(EcCurveTable, RowShapesAndParameters) {
  for (int row = 0; row < EC_CURVE_COUNT; row++) {
    const ec_curve_t *c = Row(row);
    const RowShape &s = kShapes[row];
    EXPECT_EQ(c->kind, s.kind) << RowName(row);
    EXPECT_EQ(c->A, s.A) << RowName(row);
    EXPECT_EQ(c->m, s.m) << RowName(row);
    EXPECT_EQ(c->n_bits, s.n_bits) << RowName(row);
    EXPECT_EQ(bn_bit_length(c->n, EC_MAX_LIMBS), (int32_t)s.n_bits) << RowName(row);
    EXPECT_EQ(c->reserved, nullptr);
    if (c->kind == EC_CURVE_PRIME) {
      EXPECT_EQ(bn_bit_length(c->field.p, EC_MAX_LIMBS), (int32_t)s.m) << RowName(row);
      Limbs a3(EC_MAX_LIMBS, 0), three = Small(3);
      bn_add(a3.data(), c->a, three.data(), EC_MAX_LIMBS);
      EXPECT_EQ(Hex(a3), Hex(c->field.p, EC_MAX_LIMBS)) << "a = p - 3, " << RowName(row);
    } else {
      EXPECT_EQ(c->a, nullptr);
      EXPECT_EQ(c->field.f2m->m, (bn_limb_t)s.m) << RowName(row);
    }
    /* G lies on the curve and has order n: (n - 1) G = -G was checked with
     * the vectors; here n G must fail. */
    EXPECT_EQ(ec_point_on_curve(c->Gx, c->Gy, c), CRYPTO_OK) << RowName(row);
    Limbs n(c->n, c->n + EC_MAX_LIMBS), x(EC_MAX_LIMBS);
    EXPECT_NE(ec_point_mul(x.data(), nullptr, n.data(), nullptr, nullptr, nullptr, c), CRYPTO_OK) << RowName(row);
  }
  /* Rows on one field share its record and operations. */
  const int pairs[][2] = {{0, 1}, {7, 8}, {9, 10}, {11, 12}};
  for (const auto &p : pairs) {
    EXPECT_EQ(Row(p[0])->field.f2m, Row(p[1])->field.f2m);
    EXPECT_EQ(Row(p[0])->field_mul, Row(p[1])->field_mul);
    EXPECT_EQ(Row(p[0])->field_sqr, Row(p[1])->field_sqr);
  }
}

TEST(EcCurveTable, CurveCodes) {
  const struct {
    ec_curve_code_t code;
    int row;
  } codes[] = {{4, EC_ROW_P256},     {8, EC_ROW_P384},     {16, EC_ROW_P521},    {32, EC_ROW_DSTU233},
               {33, EC_ROW_DSTU257}, {34, EC_ROW_DSTU307}, {35, EC_ROW_DSTU367}, {36, EC_ROW_DSTU431},
               {42, EC_ROW_K283},    {43, EC_ROW_B283},    {44, EC_ROW_K409},    {45, EC_ROW_B409},
               {46, EC_ROW_K571},    {47, EC_ROW_B571}};
  for (const auto &c : codes) EXPECT_EQ(ec_curve_by_code(c.code), Row(c.row)) << c.code;
  for (ec_curve_code_t bad : {0u, 1u, 17u, 31u, 37u, 41u, 48u, 0xFFFFFFFFu})
    EXPECT_EQ(ec_curve_by_code(bad), nullptr) << bad;
}

TEST(EcCurveTable, OidEncodings) {
  const struct {
    const char *der;
    uint64_t code;
  } want[] = {{"06082a8648ce3d030107", 4},
              {"06052b81040022", 8},
              {"06052b81040023", 16},
              {"060d2a8624020101010103010102" "05", 32},
              {"060d2a8624020101010103010102" "06", 33},
              {"060d2a8624020101010103010102" "07", 34},
              {"060d2a8624020101010103010102" "08", 35},
              {"060d2a8624020101010103010102" "09", 36}};
  ASSERT_EQ(EC_CURVE_OID_COUNT, 8);
  for (int i = 0; i < EC_CURVE_OID_COUNT; i++) {
    EXPECT_EQ(ectest::HexOf(ec_curve_oid_table[i].der, ec_curve_oid_table[i].der_len), want[i].der);
    EXPECT_EQ(ec_curve_oid_table[i].code, want[i].code);
    EXPECT_NE(ec_curve_by_code((ec_curve_code_t)want[i].code), nullptr);
  }
}

/* ---- point operations ---- */

TEST(EcPointMul, ScalarChoiceAndZero) {
  for (int row = 0; row < EC_CURVE_COUNT; row++) {
    const ec_curve_t *c = Row(row);
    Limbs k = Small(5), zero = Small(0), x(EC_MAX_LIMBS), y(EC_MAX_LIMBS);
    EXPECT_EQ(ec_point_mul(x.data(), y.data(), k.data(), c->Gx, c->Gy, k.data(), c), CRYPTO_ERR_BAD_ARG);
    EXPECT_EQ(ec_point_mul(x.data(), y.data(), nullptr, c->Gx, c->Gy, nullptr, c), CRYPTO_ERR_BAD_ARG);
    EXPECT_EQ(ec_point_mul(x.data(), y.data(), zero.data(), nullptr, nullptr, nullptr, c), CRYPTO_ERR_BAD_ARG);
    /* kP with P = G equals kG; ec_point_mul_any too; outputs over inputs. */
    Limbs x1(EC_MAX_LIMBS), y1(EC_MAX_LIMBS);
    ASSERT_EQ(ec_point_mul(x1.data(), y1.data(), k.data(), nullptr, nullptr, nullptr, c), CRYPTO_OK);
    ASSERT_EQ(ec_point_mul(x.data(), y.data(), nullptr, c->Gx, c->Gy, k.data(), c), CRYPTO_OK);
    EXPECT_EQ(Hex(x), Hex(x1));
    EXPECT_EQ(Hex(y), Hex(y1));
    Limbs px(c->Gx, c->Gx + EC_MAX_LIMBS), py(c->Gy, c->Gy + EC_MAX_LIMBS);
    ASSERT_EQ(ec_point_mul_any(px.data(), py.data(), px.data(), py.data(), k.data(), c), CRYPTO_OK);
    EXPECT_EQ(Hex(px), Hex(x1)) << RowName(row);
    EXPECT_EQ(Hex(py), Hex(y1)) << RowName(row);
  }
}

TEST(EcPointAdd, ThreeGIsTwoGPlusG) {
  for (int row = 0; row < EC_CURVE_COUNT; row++) {
    const ec_curve_t *c = Row(row);
    Limbs two = Small(2), three = Small(3), x2(EC_MAX_LIMBS), y2(EC_MAX_LIMBS), x3(EC_MAX_LIMBS),
          y3(EC_MAX_LIMBS);
    ASSERT_EQ(ec_point_mul(x2.data(), y2.data(), two.data(), nullptr, nullptr, nullptr, c), CRYPTO_OK);
    ASSERT_EQ(ec_point_mul(x3.data(), y3.data(), three.data(), nullptr, nullptr, nullptr, c), CRYPTO_OK);
    ASSERT_EQ(ec_point_add_affine(x2.data(), y2.data(), c->Gx, c->Gy, c), CRYPTO_OK) << RowName(row);
    EXPECT_EQ(Hex(x2), Hex(x3)) << RowName(row);
    EXPECT_EQ(Hex(y2), Hex(y3)) << RowName(row);
  }
}

TEST(EcPointAdd, OppositeAndEqualPoints) {
  for (int row = 0; row < EC_CURVE_COUNT; row++) {
    const ec_curve_t *c = Row(row);
    const int32_t fl = ec_field_limbs(c);
    Limbs nx(c->Gx, c->Gx + EC_MAX_LIMBS), ny(EC_MAX_LIMBS, 0);
    if (c->kind == EC_CURVE_PRIME)
      bn_sub(ny.data(), c->field.p, c->Gy, fl);
    else
      gf2m_add(ny.data(), c->Gx, c->Gy, fl);
    Limbs x(c->Gx, c->Gx + EC_MAX_LIMBS), y(c->Gy, c->Gy + EC_MAX_LIMBS);
    crypto_status_t want = c->kind == EC_CURVE_PRIME ? CRYPTO_ERR_INVERSE_ZERO : CRYPTO_ERR_POINT;
    EXPECT_EQ(ec_point_add_affine(x.data(), y.data(), nx.data(), ny.data(), c), want) << RowName(row);
    /* Equal points: binary rows double, prime rows find equal x. */
    Limbs x2(c->Gx, c->Gx + EC_MAX_LIMBS), y2(c->Gy, c->Gy + EC_MAX_LIMBS);
    crypto_status_t st = ec_point_add_affine(x2.data(), y2.data(), c->Gx, c->Gy, c);
    if (c->kind == EC_CURVE_PRIME) {
      EXPECT_EQ(st, CRYPTO_ERR_INVERSE_ZERO) << RowName(row);
    } else {
      ASSERT_EQ(st, CRYPTO_OK) << RowName(row);
      Limbs two = Small(2), dx(EC_MAX_LIMBS), dy(EC_MAX_LIMBS);
      ASSERT_EQ(ec_point_mul(dx.data(), dy.data(), two.data(), nullptr, nullptr, nullptr, c), CRYPTO_OK);
      EXPECT_EQ(Hex(x2), Hex(dx)) << RowName(row);
      EXPECT_EQ(Hex(y2), Hex(dy)) << RowName(row);
    }
  }
}

TEST(EcPointOnCurve, RejectionTable) {
  for (int row = 0; row < EC_CURVE_COUNT; row++) {
    const ec_curve_t *c = Row(row);
    const int32_t fl = ec_field_limbs(c);
    Limbs gx(c->Gx, c->Gx + EC_MAX_LIMBS), gy(c->Gy, c->Gy + EC_MAX_LIMBS), zero = Small(0);
    Limbs y1 = gy;
    y1[0] ^= 1;
    EXPECT_EQ(ec_point_on_curve(gx.data(), y1.data(), c), CRYPTO_ERR_POINT) << RowName(row);
    EXPECT_EQ(ec_point_on_curve(zero.data(), zero.data(), c), CRYPTO_ERR_POINT) << RowName(row);
    if (c->kind == EC_CURVE_PRIME) {
      /* x + p and y + p are the same point out of range. */
      Limbs p(c->field.p, c->field.p + EC_MAX_LIMBS), xp(EC_MAX_LIMBS, 0);
      EXPECT_EQ(ec_point_on_curve(p.data(), gy.data(), c), CRYPTO_ERR_POINT) << RowName(row);
      EXPECT_EQ(ec_point_on_curve(gx.data(), p.data(), c), CRYPTO_ERR_POINT) << RowName(row);
    } else {
      /* A bit at position m. */
      Limbs xm = gx;
      bn_set_bit(xm.data(), (int32_t)c->m);
      if ((int32_t)c->m < BN_LIMB_BITS * fl) {
        EXPECT_EQ(ec_point_on_curve(xm.data(), gy.data(), c), CRYPTO_ERR_POINT) << RowName(row);
      }
      Limbs ym = gy;
      bn_set_bit(ym.data(), (int32_t)c->m);
      if ((int32_t)c->m < BN_LIMB_BITS * fl) {
        EXPECT_EQ(ec_point_on_curve(gx.data(), ym.data(), c), CRYPTO_ERR_POINT) << RowName(row);
      }
    }
  }
}

TEST(EcReduceOrder, BelowAtAndAboveTheOrder) {
  for (int row = 0; row < EC_CURVE_COUNT; row++) {
    const ec_curve_t *c = Row(row);
    const int32_t fl = ec_field_limbs(c);
    Limbs nm1 = ectest::OrderMinus(row, 1), v = nm1;
    c->reduce_order(v.data());
    EXPECT_EQ(Hex(v.data(), fl), Hex(nm1.data(), fl)) << RowName(row);
    Limbs n(c->n, c->n + EC_MAX_LIMBS);
    c->reduce_order(n.data());
    EXPECT_TRUE(bn_is_zero(n.data(), fl)) << RowName(row);
    if (c->kind == EC_CURVE_BINARY) {
      /* All m bits set: up to 2^m / n (4 on a K-curve) subtractions. */
      Limbs all(EC_MAX_LIMBS + 1, 0), ref(EC_MAX_LIMBS, 0);
      for (uint32_t i = 0; i < c->m; i++) bn_set_bit(all.data(), (int32_t)i);
      Limbs w = all;
      c->reduce_order(w.data());
      /* A zero top limb keeps the long division's precondition. */
      const int32_t nl = BN_LIMBS(bn_bit_length(c->n, fl));
      ASSERT_EQ(bn_divmod(nullptr, ref.data(), all.data(), fl + 1, c->n, nl), CRYPTO_OK);
      EXPECT_EQ(Hex(w.data(), fl), Hex(ref.data(), fl)) << RowName(row);
    }
  }
}

TEST(EcCompress, RoundTripsOfG2GAndMinusG) {
  for (int row = 0; row < EC_ROW_P192; row++) {
    const ec_curve_t *c = Row(row);
    const int32_t fl = ec_field_limbs(c);
    Limbs two = Small(2), nm1 = ectest::OrderMinus(row, 1);
    std::vector<std::pair<Limbs, Limbs>> pts;
    pts.push_back({Limbs(c->Gx, c->Gx + EC_MAX_LIMBS), Limbs(c->Gy, c->Gy + EC_MAX_LIMBS)});
    for (const Limbs *k : {&two, &nm1}) {
      Limbs x(EC_MAX_LIMBS), y(EC_MAX_LIMBS);
      ASSERT_EQ(ec_point_mul(x.data(), y.data(), k->data(), nullptr, nullptr, nullptr, c), CRYPTO_OK);
      pts.push_back({x, y});
    }
    for (const auto &p : pts) {
      Limbs x = p.first, y(EC_MAX_LIMBS, 0);
      ASSERT_EQ(ec_point_compress(x.data(), p.second.data(), c), CRYPTO_OK);
      ASSERT_EQ(ec_point_decompress(x.data(), y.data(), c), CRYPTO_OK) << RowName(row);
      EXPECT_EQ(Hex(x.data(), fl), Hex(p.first.data(), fl)) << RowName(row);
      EXPECT_EQ(Hex(y.data(), fl), Hex(p.second.data(), fl)) << RowName(row);
    }
    Limbs zero = Small(0);
    EXPECT_EQ(ec_point_compress(zero.data(), c->Gy, c), CRYPTO_ERR_POINT);
  }
}

TEST(EcBinary, LopezDahabEdgeCases) {
  const ec_curve_t *c = Row(EC_ROW_B283);
  const int32_t fl = ec_field_limbs(c);
  /* Doubling X = 0 is infinity. */
  Limbs X = Small(0), Y = Small(5), Z = Small(1);
  EXPECT_EQ(ec_ld_double(X.data(), Y.data(), Z.data(), c), CRYPTO_ERR_POINT);
  EXPECT_TRUE(bn_is_zero(Y.data(), fl) && bn_is_zero(Z.data(), fl));
  /* P + (-P) leaves (0, 0, 0). */
  Limbs x(c->Gx, c->Gx + EC_MAX_LIMBS), y(c->Gy, c->Gy + EC_MAX_LIMBS), z = Small(1), ny(EC_MAX_LIMBS, 0);
  gf2m_add(ny.data(), c->Gx, c->Gy, fl);
  EXPECT_EQ(ec_ld_add_mixed(x.data(), y.data(), z.data(), c->Gx, ny.data(), c), CRYPTO_ERR_POINT);
  EXPECT_TRUE(bn_is_zero(x.data(), fl) && bn_is_zero(y.data(), fl) && bn_is_zero(z.data(), fl));
  /* P + P equals the doubling, also from a projective Z. */
  Limbs two = Small(2), dx(EC_MAX_LIMBS), dy(EC_MAX_LIMBS);
  ASSERT_EQ(ec_point_mul(dx.data(), dy.data(), two.data(), nullptr, nullptr, nullptr, c), CRYPTO_OK);
  x.assign(c->Gx, c->Gx + EC_MAX_LIMBS);
  y.assign(c->Gy, c->Gy + EC_MAX_LIMBS);
  z = Small(1);
  ASSERT_EQ(ec_ld_add_mixed(x.data(), y.data(), z.data(), c->Gx, c->Gy, c), CRYPTO_OK);
  ASSERT_EQ(ec_point_to_affine(x.data(), y.data(), z.data(), c), CRYPTO_OK);
  EXPECT_EQ(Hex(x), Hex(dx));
  EXPECT_EQ(Hex(y), Hex(dy));
  /* Conversion of Z = 0 fails. */
  Limbs z0 = Small(0);
  EXPECT_EQ(ec_ld_to_affine(x.data(), y.data(), z0.data(), c), CRYPTO_ERR_POINT);
  /* A zero scalar zeroes ox. */
  Limbs k0 = Small(0), ox(EC_MAX_LIMBS, 0x33);
  EXPECT_EQ(ec_binary_scalar_mul(ox.data(), nullptr, c->Gx, c->Gy, k0.data(), c), CRYPTO_ERR_BAD_ARG);
  EXPECT_TRUE(bn_is_zero(ox.data(), fl));
}

TEST(EcBinary, Field257MatchesTheGenericField) {
  const ec_curve_t *c = Row(EC_ROW_DSTU257);
  const int32_t fl = ec_field_limbs(c);
  pktest::DetRng rng{257};
  for (int i = 0; i < 300; i++) {
    Limbs a(EC_MAX_LIMBS, 0), b(EC_MAX_LIMBS, 0);
    bn_random_bits(a.data(), 257, pktest::DetRngFn, &rng);
    bn_random_bits(b.data(), 257, pktest::DetRngFn, &rng);
    if (i % 3 == 0) bn_set_bit(a.data(), 256);
    if (i % 5 == 0) bn_set_bit(b.data(), 256);
    if (i == 1)
      for (int j = 0; j < 257; j++) bn_set_bit(a.data(), j), bn_set_bit(b.data(), j);
    Limbs r(EC_MAX_LIMBS, 0x5A), want(EC_MAX_LIMBS, 0);
    ASSERT_EQ(ec_f257_mul(r.data(), a.data(), b.data()), CRYPTO_OK);
    gf2m_mul(want.data(), a.data(), b.data(), &GF2M_FIELD_257);
    ASSERT_EQ(Hex(r.data(), fl), Hex(want.data(), fl)) << i;
    ASSERT_EQ(ec_f257_sqr(r.data(), a.data()), CRYPTO_OK);
    gf2m_sqr(want.data(), a.data(), &GF2M_FIELD_257);
    ASSERT_EQ(Hex(r.data(), fl), Hex(want.data(), fl)) << i;
    /* Output over an input. */
    Limbs x = a;
    ec_f257_mul(x.data(), x.data(), b.data());
    gf2m_mul(want.data(), a.data(), b.data(), &GF2M_FIELD_257);
    ASSERT_EQ(Hex(x.data(), fl), Hex(want.data(), fl));
  }
}

TEST(EcPrime, JacobianDoubleOfZEqualZeroFails) {
  const ec_curve_t *c = Row(EC_ROW_P256);
  Limbs X(c->Gx, c->Gx + EC_MAX_LIMBS), Y(c->Gy, c->Gy + EC_MAX_LIMBS), Z = Small(0);
  EXPECT_EQ(ec_jacobian_double(X.data(), Y.data(), Z.data(), c), CRYPTO_ERR_POINT);
  /* From Z = 1 and back to affine: 2G. */
  Z = Small(1);
  ASSERT_EQ(ec_jacobian_double(X.data(), Y.data(), Z.data(), c), CRYPTO_OK);
  Limbs zi(EC_MAX_LIMBS);
  ASSERT_EQ(bn_mod_inverse_odd(zi.data(), Z.data(), c->field.p, ec_field_limbs(c)), CRYPTO_OK);
  ASSERT_EQ(ec_point_to_affine(X.data(), Y.data(), zi.data(), c), CRYPTO_OK);
  Limbs two = Small(2), dx(EC_MAX_LIMBS), dy(EC_MAX_LIMBS);
  ASSERT_EQ(ec_point_mul(dx.data(), dy.data(), two.data(), nullptr, nullptr, nullptr, c), CRYPTO_OK);
  EXPECT_EQ(Hex(X), Hex(dx));
  EXPECT_EQ(Hex(Y), Hex(dy));
}

TEST(EcScalarPad, FixedLengthRepresentatives) {
  const ec_curve_t *c = Row(EC_ROW_P256);
  Limbs k = Small(5), r1(EC_MAX_LIMBS), r2(EC_MAX_LIMBS);
  /* 5 + n has bit 256 clear (n < 2^256 - 5) and no carry: r2 = 5 + 2n
   * carries out, so the answer is 1 only when k + n carries. */
  int bit = ec_scalar_pad(k.data(), r1.data(), r2.data(), c->n, (int32_t)c->n_bits);
  EXPECT_EQ(bit, 0);
  Limbs big = ectest::OrderMinus(EC_ROW_P256, 1);
  EXPECT_EQ(ec_scalar_pad(big.data(), r1.data(), r2.data(), c->n, (int32_t)c->n_bits), 1);
  /* P-521: bit 521 of k + n. */
  const ec_curve_t *c5 = Row(EC_ROW_P521);
  Limbs small = Small(1), nm1 = ectest::OrderMinus(EC_ROW_P521, 1);
  EXPECT_EQ(ec_scalar_pad(small.data(), r1.data(), r2.data(), c5->n, 521), 0);
  EXPECT_EQ(ec_scalar_pad(nm1.data(), r1.data(), r2.data(), c5->n, 521), 1);
}

}  // namespace

namespace {

TEST(EcPrime, PointsWithXZeroAreServed) {
  /* (0, sqrt(b)) lies on every NIST prime curve (p = 3 mod 4 gives the
   * root as b^((p + 1) / 4)). */
  for (int row = EC_ROW_P192; row <= EC_ROW_P521; row++) {
    const ec_curve_t *c = Row(row);
    const int32_t fl = ec_field_limbs(c);
    Limbs e(c->field.p, c->field.p + EC_MAX_LIMBS), one = Small(1), y(EC_MAX_LIMBS, 0), zero = Small(0);
    bn_add(e.data(), e.data(), one.data(), fl);
    bn_shr(e.data(), e.data(), fl, 2);
    ASSERT_EQ(bn_mod_exp(y.data(), c->b, e.data(), fl, c->field.p, fl), CRYPTO_OK);
    ASSERT_EQ(ec_point_on_curve(zero.data(), y.data(), c), CRYPTO_OK) << RowName(row);
    /* (n - 1) P = -P = (0, p - y). */
    Limbs nm1 = ectest::OrderMinus(row, 1), ox(EC_MAX_LIMBS), oy(EC_MAX_LIMBS), ny(EC_MAX_LIMBS, 0);
    ASSERT_EQ(ec_point_mul(ox.data(), oy.data(), nullptr, zero.data(), y.data(), nm1.data(), c), CRYPTO_OK);
    bn_sub(ny.data(), c->field.p, y.data(), fl);
    EXPECT_TRUE(bn_is_zero(ox.data(), fl)) << RowName(row);
    EXPECT_EQ(Hex(oy.data(), fl), Hex(ny.data(), fl)) << RowName(row);
    /* 2P + P = 3P, through the ladder and the affine addition. */
    Limbs two = Small(2), three = Small(3), x2(EC_MAX_LIMBS), y2(EC_MAX_LIMBS), x3(EC_MAX_LIMBS),
          y3(EC_MAX_LIMBS);
    ASSERT_EQ(ec_point_mul(x2.data(), y2.data(), nullptr, zero.data(), y.data(), two.data(), c), CRYPTO_OK);
    ASSERT_EQ(ec_point_mul(x3.data(), y3.data(), nullptr, zero.data(), y.data(), three.data(), c), CRYPTO_OK);
    EXPECT_EQ(ec_point_on_curve(x2.data(), y2.data(), c), CRYPTO_OK);
    ASSERT_EQ(ec_point_add_affine(x2.data(), y2.data(), zero.data(), y.data(), c), CRYPTO_OK) << RowName(row);
    EXPECT_EQ(Hex(x2), Hex(x3)) << RowName(row);
    EXPECT_EQ(Hex(y2), Hex(y3)) << RowName(row);
  }
}

}  // namespace
