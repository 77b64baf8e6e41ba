/* The dedicated P-256 code against the generic prime-curve code, which the
 * CAVP vectors check on their own: random scalars plus the edges (0, 1, 2,
 * n - 1, n, scalars whose 4-bit windows are zero) and sums that pass
 * through or end at the point at infinity. */
#include <gtest/gtest.h>

#include "crypto/pk/bn_mod.h"
#include "crypto/pk/p256.h"
#include "ec_test_util.h"

#ifdef EC_P256_FAST_BUILT

using ectest::Hex;
using ectest::Limbs;
using ectest::Num;
using ectest::OrderMinus;
using ectest::Row;
using ectest::Small;

namespace {

const ec_curve_t *P256() { return Row(EC_ROW_P256); }

/* Affine point, or the point at infinity. */
struct Pt {
  bool inf = true;
  Limbs x = Limbs(EC_MAX_LIMBS, 0), y = Limbs(EC_MAX_LIMBS, 0);
};

Pt Generic(const bn_limb_t *k, const Pt &p) {
  Pt r;
  if (bn_is_zero(k, 4) || p.inf) return r;
  if (ec_prime_scalar_mul(r.x.data(), r.y.data(), p.x.data(), p.y.data(), k, P256()) == CRYPTO_OK)
    r.inf = false;
  return r;
}

Pt GenericAdd(const Pt &a, const Pt &b) {
  if (a.inf) return b;
  if (b.inf) return a;
  if (a.x == b.x) {
    Pt r;
    if (a.y != b.y) return r; /* opposite points */
    return Generic(Small(2).data(), a);
  }
  Pt r = a;
  EXPECT_EQ(ec_prime_add_affine(r.x.data(), r.y.data(), b.x.data(), b.y.data(), P256()), CRYPTO_OK);
  return r;
}

Pt G() {
  Pt g;
  g.inf = false;
  g.x.assign(P256()->Gx, P256()->Gx + EC_MAX_LIMBS);
  g.y.assign(P256()->Gy, P256()->Gy + EC_MAX_LIMBS);
  return g;
}

Pt Negate(const Pt &p) {
  Pt r = p;
  Limbs zero(EC_MAX_LIMBS, 0);
  bn_mod_sub(r.y.data(), zero.data(), p.y.data(), P256()->field.p, 4);
  return r;
}

Limbs RandomScalar(uint64_t *s) {
  Limbs k(EC_MAX_LIMBS, 0);
  for (int i = 0; i < 4; i++) k[i] = (bn_limb_t)pktest::SplitMix(s);
  while (bn_cmp(k.data(), P256()->n, 4) >= 0) k[3] >>= 1;
  return k;
}

/* The edge scalars, then random ones. */
std::vector<Limbs> Scalars(int random_count, uint64_t seed) {
  std::vector<Limbs> ks = {Small(1), Small(2), Small(3), Small(15), Small(16), Small(0x10000),
                           OrderMinus(EC_ROW_P256, 1), OrderMinus(EC_ROW_P256, 2),
                           OrderMinus(EC_ROW_P256, 16)};
  Limbs top(EC_MAX_LIMBS, 0); /* 2^252: every window zero but the last */
  top[3] = (bn_limb_t)1 << 60;
  ks.push_back(top);
  Limbs sparse(EC_MAX_LIMBS, 0); /* zero windows between set ones */
  sparse[0] = 0xF000000000000001ull;
  sparse[2] = 0x0000000100000000ull;
  ks.push_back(sparse);
  for (int i = 0; i < random_count; i++) ks.push_back(RandomScalar(&seed));
  return ks;
}

void ExpectSame(crypto_status_t st, const Limbs &x, const Limbs &y, const Pt &want, const Limbs &k) {
  if (want.inf) {
    EXPECT_EQ(st, CRYPTO_ERR_POINT) << Hex(k);
    return;
  }
  ASSERT_EQ(st, CRYPTO_OK) << Hex(k);
  EXPECT_EQ(Hex(x.data(), 4), Hex(want.x.data(), 4)) << Hex(k);
  EXPECT_EQ(Hex(y.data(), 4), Hex(want.y.data(), 4)) << Hex(k);
}

TEST(P256Dedicated, BaseMultiplesMatchTheGenericLadder) {
  for (const Limbs &k : Scalars(40, 1)) {
    Limbs x(EC_MAX_LIMBS, 0), y(EC_MAX_LIMBS, 0);
    crypto_status_t st = ec_p256_fast_base_mul(x.data(), y.data(), k.data());
    ExpectSame(st, x, y, Generic(k.data(), G()), k);
  }
}

TEST(P256Dedicated, PointMultiplesMatchTheGenericLadder) {
  uint64_t seed = 2;
  std::vector<Pt> points = {G(), Negate(G()), Generic(RandomScalar(&seed).data(), G())};
  for (const Pt &p : points) {
    for (const Limbs &k : Scalars(12, 3)) {
      Limbs x(EC_MAX_LIMBS, 0), y(EC_MAX_LIMBS, 0);
      crypto_status_t st = ec_p256_fast_mul(x.data(), y.data(), p.x.data(), p.y.data(), k.data());
      ExpectSame(st, x, y, Generic(k.data(), p), k);
    }
  }
}

TEST(P256Dedicated, ZeroScalarsAndTheOrderItself) {
  Limbs zero = Small(0), n(P256()->n, P256()->n + EC_MAX_LIMBS), x(EC_MAX_LIMBS), y(EC_MAX_LIMBS);
  EXPECT_EQ(ec_p256_fast_base_mul(x.data(), y.data(), zero.data()), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(ec_p256_fast_mul(x.data(), y.data(), P256()->Gx, P256()->Gy, zero.data()),
            CRYPTO_ERR_BAD_ARG);
  /* n G is the point at infinity: refused, as by the generic code. */
  EXPECT_EQ(ec_p256_fast_base_mul(x.data(), y.data(), n.data()), CRYPTO_ERR_POINT);
  EXPECT_EQ(ec_p256_fast_mul(x.data(), y.data(), P256()->Gx, P256()->Gy, n.data()), CRYPTO_ERR_POINT);
  EXPECT_NE(ec_prime_scalar_mul(x.data(), y.data(), P256()->Gx, P256()->Gy, n.data(), P256()),
            CRYPTO_OK);
  /* Output over the input point, y not wanted. */
  Limbs px(P256()->Gx, P256()->Gx + EC_MAX_LIMBS), py(P256()->Gy, P256()->Gy + EC_MAX_LIMBS);
  Pt want = Generic(Small(5).data(), G());
  ASSERT_EQ(ec_p256_fast_mul(px.data(), nullptr, px.data(), py.data(), Small(5).data()), CRYPTO_OK);
  EXPECT_EQ(Hex(px.data(), 4), Hex(want.x.data(), 4));
}

struct SumCase {
  const char *what;
  Limbs u1, u2;
  Pt q;
};

TEST(P256Dedicated, DoubleScalarSumsMatchTheGenericSum) {
  uint64_t seed = 4;
  Pt q = Generic(RandomScalar(&seed).data(), G());
  Limbs a = RandomScalar(&seed), b = RandomScalar(&seed);
  Limbs n_minus_a(EC_MAX_LIMBS, 0);
  bn_sub(n_minus_a.data(), P256()->n, a.data(), 4);
  std::vector<SumCase> cases = {
      {"random", a, b, q},
      {"u1 = 0", Small(0), b, q},
      {"u2 = 0", a, Small(0), q},
      {"u1 = 1, u2 = 1", Small(1), Small(1), q},
      {"u1 = n - 1", OrderMinus(EC_ROW_P256, 1), b, q},
      /* Q = G: equal summands are a doubling. */
      {"u1 G = u2 Q", a, a, G()},
      /* Q = -G: every pair of digits cancels, the sum passes through and
       * ends at infinity. */
      {"u1 G = -u2 Q", a, a, Negate(G())},
      {"Q = G, u1 + u2 = n", a, n_minus_a, G()},
      /* Q = -G, 257 G - 256 G: the top digits cancel, the running sum is
       * the point at infinity for eight doublings, then G. */
      {"infinity on the way", Small(257), Small(256), Negate(G())},
  };
  for (int i = 0; i < 20; i++) cases.push_back({"random", RandomScalar(&seed), RandomScalar(&seed), q});
  for (const SumCase &c : cases) {
    Pt want = GenericAdd(Generic(c.u1.data(), G()), Generic(c.u2.data(), c.q));
    Limbs x(EC_MAX_LIMBS, 0);
    crypto_status_t st = ec_p256_fast_mul_add(x.data(), c.u1.data(), c.u2.data(), c.q.x.data(), c.q.y.data());
    if (want.inf) {
      EXPECT_EQ(st, CRYPTO_ERR_POINT) << c.what;
    } else {
      ASSERT_EQ(st, CRYPTO_OK) << c.what;
      EXPECT_EQ(Hex(x.data(), 4), Hex(want.x.data(), 4)) << c.what;
    }
  }
}

TEST(P256Dedicated, OrderInverseMatchesTheBinaryInverse) {
  uint64_t seed = 5;
  std::vector<Limbs> as = {Small(1), Small(2), OrderMinus(EC_ROW_P256, 1), OrderMinus(EC_ROW_P256, 2)};
  for (int i = 0; i < 20; i++) as.push_back(RandomScalar(&seed));
  for (const Limbs &a : as) {
    Limbs got(EC_MAX_LIMBS, 0), want(EC_MAX_LIMBS, 0);
    ASSERT_EQ(ec_p256_fast_order_inverse(got.data(), a.data()), CRYPTO_OK);
    ASSERT_EQ(bn_mod_inverse_odd(want.data(), a.data(), P256()->n, 4), CRYPTO_OK);
    EXPECT_EQ(Hex(got.data(), 4), Hex(want.data(), 4)) << Hex(a);
  }
  Limbs r(EC_MAX_LIMBS, 7);
  EXPECT_EQ(ec_p256_fast_order_inverse(r.data(), Small(0).data()), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(Hex(r.data(), 4), "00");
}

TEST(P256Dedicated, OrderProductsMatchTheFixedTimeReduction) {
  uint64_t seed = 6;
  std::vector<Limbs> as = {Small(0), Small(1), OrderMinus(EC_ROW_P256, 1)};
  for (int i = 0; i < 10; i++) as.push_back(RandomScalar(&seed));
  for (const Limbs &a : as) {
    for (const Limbs &b : as) {
      Limbs got(EC_MAX_LIMBS, 0), want(EC_MAX_LIMBS, 0);
      ASSERT_EQ(ec_p256_fast_order_mul(got.data(), a.data(), b.data()), CRYPTO_OK);
      ASSERT_EQ(bn_mod_mul(want.data(), a.data(), b.data(), P256()->n, 4), CRYPTO_OK);
      EXPECT_EQ(Hex(got.data(), 4), Hex(want.data(), 4)) << Hex(a) << " " << Hex(b);
    }
  }
}

TEST(P256Dedicated, TheModuleRowUsesItUnlessForcedPortable) {
#ifdef TOLVEX_PORTABLE_CRYPTO
  EXPECT_EQ(P256()->fast, nullptr);
#else
  EXPECT_EQ(P256()->fast, &ec_p256_fast_ops);
#endif
  for (int row = 0; row < EC_CURVE_COUNT; row++) {
    if (row != EC_ROW_P256) {
      EXPECT_EQ(Row(row)->fast, nullptr) << row;
    }
  }
}

}  // namespace

#endif
