#include <gtest/gtest.h>

#include "crypto/pk/bn_mod.h"
#include "pk_test_util.h"
#include "vectors/bn_vectors.h"

using pktest::Canon;
using pktest::FromHex;
using pktest::Limbs;
using pktest::ToHex;

namespace {

constexpr int LB = BN_LIMB_BITS;

TEST(BnModAddSub, MatchReferenceIncludingAliasing) {
  for (const auto &row : bnvec::kAddSub) {
    int n = BN_LIMBS(row.bits);
    Limbs m = FromHex(row.m, n), a = FromHex(row.a, n), b = FromHex(row.b, n);
    Limbs r(n, 0x11);
    bn_mod_add(r.data(), a.data(), b.data(), m.data(), n);
    EXPECT_EQ(ToHex(r), Canon(row.sum)) << row.note;
    bn_mod_sub(r.data(), a.data(), b.data(), m.data(), n);
    EXPECT_EQ(ToHex(r), Canon(row.diff)) << row.note;
    Limbs x = a;
    bn_mod_add(x.data(), x.data(), b.data(), m.data(), n);
    EXPECT_EQ(ToHex(x), Canon(row.sum)) << row.note;
    Limbs y = b;
    bn_mod_sub(y.data(), a.data(), y.data(), m.data(), n);
    EXPECT_EQ(ToHex(y), Canon(row.diff)) << row.note;
  }
}

TEST(BnModMul, FixedTimeProductsMatchReference) {
  for (const auto &row : bnvec::kModMul) {
    int n = BN_LIMBS(row.bits);
    Limbs m = FromHex(row.m, n), a = FromHex(row.a, n), b = FromHex(row.b, n);
    Limbs r(n, 0x11);
    ASSERT_EQ(bn_mod_mul(r.data(), a.data(), b.data(), m.data(), n), CRYPTO_OK);
    EXPECT_EQ(ToHex(r), Canon(row.ab)) << row.note << " bits " << row.bits;
    ASSERT_EQ(bn_mod_sqr(r.data(), a.data(), m.data(), n), CRYPTO_OK);
    EXPECT_EQ(ToHex(r), Canon(row.aa)) << row.note << " bits " << row.bits;
    Limbs x = a;
    ASSERT_EQ(bn_mod_mul(x.data(), x.data(), b.data(), m.data(), n), CRYPTO_OK);
    EXPECT_EQ(ToHex(x), Canon(row.ab)) << "r aliasing a: " << row.note;
    x = a;
    ASSERT_EQ(bn_mod_sqr(x.data(), x.data(), m.data(), n), CRYPTO_OK);
    EXPECT_EQ(ToHex(x), Canon(row.aa)) << "r aliasing a: " << row.note;
  }
  Limbs z(2, 0), a(2, 1), r(2);
  EXPECT_EQ(bn_mod_mul(r.data(), a.data(), a.data(), z.data(), 2), CRYPTO_ERR_BAD_ARG);
  Limbs big(BN_MAX_LIMBS + 1, 1);
  Limbs rb(BN_MAX_LIMBS + 1);
  EXPECT_EQ(bn_mod_sqr(rb.data(), big.data(), big.data(), BN_MAX_LIMBS + 1), CRYPTO_ERR_BAD_ARG);
}

TEST(BnModMul, ModulusShorterThanTheLimbCount) {
  /* A 64-bit modulus in 192-bit arrays: more rounds, same results. */
  for (const auto &row : bnvec::kModMul) {
    if (row.bits != 64) continue;
    int n = BN_LIMBS(192);
    Limbs m = FromHex(row.m, n), a = FromHex(row.a, n), b = FromHex(row.b, n);
    Limbs r(n, 0x11);
    ASSERT_EQ(bn_mod_mul(r.data(), a.data(), b.data(), m.data(), n), CRYPTO_OK);
    EXPECT_EQ(ToHex(r), Canon(row.ab)) << row.note;
    ASSERT_EQ(bn_mod_sqr(r.data(), a.data(), m.data(), n), CRYPTO_OK);
    EXPECT_EQ(ToHex(r), Canon(row.aa)) << row.note;
  }
}

TEST(BnModExp, BothMethodsMatchReference) {
  typedef crypto_status_t (*exp_fn)(bn_limb_t *, const bn_limb_t *, const bn_limb_t *, int32_t,
                                    const bn_limb_t *, int32_t);
  const struct {
    const char *name;
    exp_fn fn;
  } fns[] = {{"bn_mod_exp", bn_mod_exp},
              {"bn_mod_exp_window", bn_mod_exp_window},
              {"bn_mod_exp_public", bn_mod_exp_public},
#ifdef BN_MONT_BUILT
              {"bn_mod_exp_mont", bn_mod_exp_mont},
#endif
  };
  for (const auto &f : fns) {
    for (const auto &row : bnvec::kExp) {
      int n = BN_LIMBS(row.m_bits), ne = BN_LIMBS(row.e_bits);
      Limbs m = FromHex(row.m, n), base = FromHex(row.base, n), e = FromHex(row.e, ne);
#ifdef BN_MONT_BUILT
      if (f.fn == bn_mod_exp_mont && (m[0] & 1) == 0) continue; /* odd moduli only */
#endif
      Limbs r(n, 0x22);
      ASSERT_EQ(f.fn(r.data(), base.data(), e.data(), ne, m.data(), n), CRYPTO_OK) << f.name << ": " << row.note;
      EXPECT_EQ(ToHex(r), Canon(row.r)) << f.name << ": " << row.note;
    }
  }
}

TEST(BnModExp, ResultMayOverwriteBaseAndBaseNeedNotBeReduced) {
  const auto &row = bnvec::kExp[0];
  int n = BN_LIMBS(row.m_bits), ne = BN_LIMBS(row.e_bits);
  Limbs m = FromHex(row.m, n), e = FromHex(row.e, ne);
  Limbs x = FromHex(row.base, n);
  ASSERT_EQ(bn_mod_exp(x.data(), x.data(), e.data(), ne, m.data(), n), CRYPTO_OK);
  EXPECT_EQ(ToHex(x), Canon(row.r));
  /* base + m gives the same power. */
  Limbs b = FromHex(row.base, n);
  bn_limb_t carry = bn_add(b.data(), b.data(), m.data(), n);
  if (carry == 0) {
    Limbs r(n);
    ASSERT_EQ(bn_mod_exp_window(r.data(), b.data(), e.data(), ne, m.data(), n), CRYPTO_OK);
    EXPECT_EQ(ToHex(r), Canon(row.r));
  }
  Limbs zero(n, 0), r(n);
  EXPECT_EQ(bn_mod_exp(r.data(), x.data(), e.data(), ne, zero.data(), n), CRYPTO_ERR_DIVISION);
  EXPECT_EQ(bn_mod_exp_window(r.data(), x.data(), e.data(), ne, zero.data(), n), CRYPTO_ERR_DIVISION);
}

#ifdef BN_MONT_BUILT
/* Random odd moduli of every shape the RSA code meets (one limb, odd limb
 * counts, 4096 bits, zero limbs above the modulus), bases 0, 1, m - 1 and
 * unreduced ones, short and full-length exponents: the Montgomery path
 * gives the division path's results. */
TEST(BnModExpMont, MatchesTheDivisionPathOnRandomModuli) {
  uint64_t seed = 27;
  auto rnd = [&](Limbs &v, int n) {
    for (int i = 0; i < n; i++) v[i] = (bn_limb_t)pktest::SplitMix(&seed);
  };
  const int sizes[] = {1, 2, 3, 8, 16, 17, 32, 33, 64};
  for (int nm : sizes) {
    for (int rep = 0; rep < 3; rep++) {
      const int n = nm + (rep == 2 && nm < BN_MAX_LIMBS ? 1 : 0); /* a zero top limb */
      Limbs m(n, 0);
      rnd(m, nm);
      m[0] |= 1;
      if (rep == 1) m[nm - 1] |= (bn_limb_t)1 << (LB - 1);
      if (m[nm - 1] == 0) m[nm - 1] = 1;
      Limbs m1(n, 0);
      bn_copy(m1.data(), m.data(), n);
      m1[0] -= 1;
      Limbs big(n, 0);
      rnd(big, n);
      std::vector<Limbs> bases = {Limbs(n, 0), Limbs(n, 0), m1, big};
      bases[1][0] = 1;
      const int ne_full = nm;
      std::vector<Limbs> exps;
      for (uint64_t v : {0ull, 1ull, 2ull, 3ull, 65537ull, 0xFFFFFFFFFFFFFFC5ull}) {
        Limbs e(ne_full, 0);
        e[0] = (bn_limb_t)v;
#if BN_LIMB_BITS == 32
        if (ne_full > 1) e[1] = (bn_limb_t)(v >> 32);
#endif
        exps.push_back(e);
      }
      Limbs efull(ne_full, 0);
      rnd(efull, ne_full);
      exps.push_back(efull);
      for (const Limbs &b : bases) {
        for (const Limbs &e : exps) {
          Limbs want(n, 0x33), got(n, 0x44);
          ASSERT_EQ(bn_mod_exp_window(want.data(), b.data(), e.data(), ne_full, m.data(), n), CRYPTO_OK);
          ASSERT_EQ(bn_mod_exp_mont(got.data(), b.data(), e.data(), ne_full, m.data(), n), CRYPTO_OK);
          EXPECT_EQ(ToHex(got), ToHex(want)) << "limbs " << nm << " m " << ToHex(m) << " e " << ToHex(e);
        }
      }
    }
  }
}

TEST(BnModExpMont, ModulusOneEvenModuliAndAliasing) {
  Limbs one = {1, 0}, base = {5, 7}, e = {65537}, r = {9, 9};
  ASSERT_EQ(bn_mod_exp_mont(r.data(), base.data(), e.data(), 1, one.data(), 2), CRYPTO_OK);
  EXPECT_EQ(ToHex(r), "00");
  Limbs even = {0x1000, 3};
  EXPECT_EQ(bn_mod_exp_mont(r.data(), base.data(), e.data(), 1, even.data(), 2), CRYPTO_ERR_BAD_ARG);
  /* The public entry serves an even modulus by division, with the same result. */
  Limbs want(2), got(2);
  ASSERT_EQ(bn_mod_exp_window(want.data(), base.data(), e.data(), 1, even.data(), 2), CRYPTO_OK);
  ASSERT_EQ(bn_mod_exp_public(got.data(), base.data(), e.data(), 1, even.data(), 2), CRYPTO_OK);
  EXPECT_EQ(ToHex(got), ToHex(want));
  Limbs zero = {0, 0};
  EXPECT_EQ(bn_mod_exp_mont(r.data(), base.data(), e.data(), 1, zero.data(), 2), CRYPTO_ERR_DIVISION);
  /* r over the base. */
  Limbs m = {0xFFFFFFFFFFFFFFC5ull, 0x7FFFFFFFFFFFFFFFull};
  Limbs x = {0x123456789ull, 0x42ull};
  ASSERT_EQ(bn_mod_exp_window(want.data(), x.data(), e.data(), 1, m.data(), 2), CRYPTO_OK);
  ASSERT_EQ(bn_mod_exp_mont(x.data(), x.data(), e.data(), 1, m.data(), 2), CRYPTO_OK);
  EXPECT_EQ(ToHex(x), ToHex(want));
}
#endif

TEST(BnModExpCrt, MatchesPlainPrivateExponentiation) {
  for (const auto &row : bnvec::kCrt) {
    int n = BN_LIMBS(row.n_bits), h = (n + 1) / 2;
    Limbs p = FromHex(row.p, h), q = FromHex(row.q, h), dp = FromHex(row.dp, h), dq = FromHex(row.dq, h),
          qinv = FromHex(row.qinv, h), in = FromHex(row.in, n);
    Limbs out(2 * h, 0x44);
    ASSERT_EQ(bn_mod_exp_crt(out.data(), in.data(), p.data(), q.data(), dp.data(), dq.data(), qinv.data(), n),
              CRYPTO_OK)
        << row.note;
    EXPECT_EQ(ToHex(out), Canon(row.out)) << row.note << " n_bits " << row.n_bits;
  }
}

TEST(BnModExpCrt, InputWithTopLimbAbovePrimesTopLimb) {
  /* A 1056-bit modulus: the input's top limb holds 32 bits, the top limb of
   * each 528-bit prime only 16, so a reduction that required the dividend's
   * top limb below the divisor's would refuse it. */
  const auto &row = bnvec::kCrt[1];
  ASSERT_EQ(row.n_bits, 1056);
  int n = BN_LIMBS(row.n_bits), h = (n + 1) / 2;
  Limbs p = FromHex(row.p, h), q = FromHex(row.q, h), dp = FromHex(row.dp, h), dq = FromHex(row.dq, h),
        qinv = FromHex(row.qinv, h);
  Limbs nmod(2 * h);
  bn_mul(nmod.data(), p.data(), q.data(), h);
  Limbs in(n);
  bn_copy(in.data(), nmod.data(), n);
  in[0] -= 1; /* n - 1: odd modulus, no borrow */
  ASSERT_GT(in[n - 1], p[h - 1]);
  Limbs out(2 * h);
  ASSERT_EQ(bn_mod_exp_crt(out.data(), in.data(), p.data(), q.data(), dp.data(), dq.data(), qinv.data(), n),
            CRYPTO_OK);
  /* (n - 1)^d = (-1)^d = n - 1 for odd d. */
  EXPECT_EQ(ToHex(out.data(), n), ToHex(in));
}

TEST(BnModInverse, AnyModulusAgainstReference) {
  for (const auto &row : bnvec::kInv) {
    int n = BN_LIMBS(row.bits);
    Limbs a = FromHex(row.a, n), m = FromHex(row.m, n);
    Limbs r(n, 0x55);
    Limbs before = r;
    crypto_status_t st = bn_mod_inverse(r.data(), a.data(), m.data(), n);
    if (row.inv[0] == '\0') {
      EXPECT_EQ(st, CRYPTO_ERR_NOT_INVERTIBLE) << row.note;
      EXPECT_EQ(r, before) << row.note;
    } else {
      ASSERT_EQ(st, CRYPTO_OK) << row.note;
      EXPECT_EQ(ToHex(r), Canon(row.inv)) << row.note;
      Limbs x = a;
      ASSERT_EQ(bn_mod_inverse(x.data(), x.data(), m.data(), n), CRYPTO_OK);
      EXPECT_EQ(x, r) << "r aliasing a: " << row.note;
    }
  }
  Limbs a(1, 3), zero(1, 0), r(1);
  EXPECT_EQ(bn_mod_inverse(r.data(), a.data(), zero.data(), 1), CRYPTO_ERR_BAD_ARG);
}

TEST(BnModInverseOdd, OddModuliAndEveryFailure) {
  for (const auto &row : bnvec::kInv) {
    int n = BN_LIMBS(row.bits);
    Limbs a = FromHex(row.a, n), m = FromHex(row.m, n);
    Limbs r(n, 0x55);
    Limbs before = r;
    crypto_status_t st = bn_mod_inverse_odd(r.data(), a.data(), m.data(), n);
    if ((m[0] & 1) == 0) {
      EXPECT_EQ(st, CRYPTO_ERR_BAD_ARG) << row.note;
      EXPECT_EQ(r, before);
    } else if (bn_is_zero(a.data(), n)) {
      EXPECT_EQ(st, CRYPTO_ERR_INVERSE_ZERO) << row.note;
      EXPECT_TRUE(bn_is_zero(r.data(), n)) << "r is zeroed for a zero input";
    } else if (row.inv[0] == '\0') {
      EXPECT_EQ(st, CRYPTO_ERR_NOT_INVERTIBLE) << row.note;
      EXPECT_EQ(r, before) << row.note;
    } else {
      ASSERT_EQ(st, CRYPTO_OK) << row.note;
      EXPECT_EQ(ToHex(r), Canon(row.inv)) << row.note;
      Limbs x = a;
      ASSERT_EQ(bn_mod_inverse_odd(x.data(), x.data(), m.data(), n), CRYPTO_OK);
      EXPECT_EQ(x, r);
    }
  }
  Limbs a(1, 3), m(1, 7), r(1);
  EXPECT_EQ(bn_mod_inverse_odd(r.data(), a.data(), m.data(), 0), CRYPTO_ERR_INVERSE_ZERO);
}

TEST(BnGcd, BinaryGcdMatchesReference) {
  for (const auto &row : bnvec::kGcd) {
    int n = BN_LIMBS(row.bits);
    Limbs a = FromHex(row.a, n), b = FromHex(row.b, n);
    Limbs g(n, 0x66);
    ASSERT_EQ(bn_gcd(g.data(), a.data(), b.data(), n), CRYPTO_OK);
    EXPECT_EQ(ToHex(g), Canon(row.g)) << row.note;
    Limbs x = a;
    bn_gcd(x.data(), x.data(), b.data(), n);
    EXPECT_EQ(x, g) << "g aliasing a: " << row.note;
  }
}

TEST(BnAddModulusTwice, PicksTheRepresentativeWithTheTopBit) {
  /* m = 0xB (4 bits): a + m has bit 4 set for a >= 5, a + 2m for a < 5. */
  Limbs m(1, 0xB), r1(1), r2(1);
  for (bn_limb_t a = 0; a < 0xB; a++) {
    Limbs av(1, a);
    int sel = bn_add_modulus_twice(av.data(), r1.data(), r2.data(), m.data(), 1);
    EXPECT_EQ(r1[0], a + 0xB);
    EXPECT_EQ(r2[0], a + 0x16);
    EXPECT_EQ(sel, a >= 5 ? 1 : 0) << a;
  }
  /* A modulus that fills the limbs: the carry decides. */
  Limbs mf(2, ~(bn_limb_t)0), af(2, 0), s1(2), s2(2);
  af[0] = 1;
  EXPECT_EQ(bn_add_modulus_twice(af.data(), s1.data(), s2.data(), mf.data(), 2), 1);
  af[0] = 0;
  EXPECT_EQ(bn_add_modulus_twice(af.data(), s1.data(), s2.data(), mf.data(), 2), 0);
}

TEST(BnRandomBits, MasksTheTopLimb) {
  pktest::DetRng rng{7};
  for (int bits : {1, 8, 31, 32, 33, 63, 64, 65, 100, 128, 129}) {
    for (int rep = 0; rep < 30; rep++) {
      int nl = BN_LIMBS(bits);
      Limbs r(nl + 1, ~(bn_limb_t)0);
      ASSERT_EQ(bn_random_bits(r.data(), bits, pktest::DetRngFn, &rng), CRYPTO_OK);
      EXPECT_LE(bn_bit_length(r.data(), nl), bits);
      EXPECT_EQ(r[nl], ~(bn_limb_t)0) << "limb above the draw is left alone";
    }
  }
  /* 64 bits fill one whole 64-bit image; 65 leave 0 or 1 in the next. */
  pktest::ScriptRng all_ones;
  all_ones.draws = {std::vector<uint8_t>(16, 0xFF)};
  Limbs r(BN_LIMBS(65));
  ASSERT_EQ(bn_random_bits(r.data(), 64, pktest::ScriptRngFn, &all_ones), CRYPTO_OK);
  EXPECT_EQ(ToHex(r.data(), BN_LIMBS(64)), "ffffffffffffffff");
  ASSERT_EQ(bn_random_bits(r.data(), 65, pktest::ScriptRngFn, &all_ones), CRYPTO_OK);
  EXPECT_EQ(ToHex(r), "01ffffffffffffffff");

  pktest::ScriptRng failing;
  failing.fail_with = CRYPTO_ERR_DRBG_REQUEST;
  EXPECT_EQ(bn_random_bits(r.data(), 65, pktest::ScriptRngFn, &failing), CRYPTO_ERR_DRBG_REQUEST);
  EXPECT_EQ(bn_random_bits(r.data(), 65, nullptr, nullptr), CRYPTO_ERR_BAD_ARG);
}

TEST(BnRandomRange, StaysWithinOneToMMinusOne) {
  const char *moduli[] = {"02", "03", "04", "0100000000", "010000000000000000",
                          "ffffffffffffffffffffffffffffffff", "8000000000000000000000000000000000000001"};
  pktest::DetRng rng{99};
  for (const char *mh : moduli) {
    int n = BN_LIMBS(160);
    Limbs m = FromHex(mh, n);
    bool saw_one = false;
    for (int rep = 0; rep < 200; rep++) {
      Limbs r(n, ~(bn_limb_t)0); /* stale upper limbs must not matter */
      ASSERT_EQ(bn_random_range(r.data(), m.data(), n, pktest::DetRngFn, &rng), CRYPTO_OK);
      EXPECT_FALSE(bn_is_zero(r.data(), n)) << mh;
      EXPECT_EQ(bn_cmp(r.data(), m.data(), n), -1) << mh;
      saw_one |= bn_is_one(r.data(), n) != 0;
    }
    if (strcmp(mh, "02") == 0) {
      EXPECT_TRUE(saw_one);
    }
  }
}

TEST(BnRandomRange, RejectsZeroAndValuesAtOrAboveM) {
  /* m = 5 draws 3 bits: 0, 5, 7 are drawn again; 4 is taken. */
  pktest::ScriptRng s;
  s.draws = {pktest::LeBytes(0), pktest::LeBytes(5), pktest::LeBytes(7), pktest::LeBytes(4),
             pktest::LeBytes(1)};
  Limbs m(1, 5), r(1);
  ASSERT_EQ(bn_random_range(r.data(), m.data(), 1, pktest::ScriptRngFn, &s), CRYPTO_OK);
  EXPECT_EQ(r[0], 4u);
  EXPECT_EQ(s.calls, 4u);

  pktest::ScriptRng failing;
  failing.fail_with = CRYPTO_ERR_ENTROPY;
  EXPECT_EQ(bn_random_range(r.data(), m.data(), 1, pktest::ScriptRngFn, &failing), CRYPTO_ERR_ENTROPY);

  /* No number lies in [1, m - 1] for m below 2: refused, no endless loop. */
  Limbs one(1, 1), zero(1, 0);
  EXPECT_EQ(bn_random_range(r.data(), one.data(), 1, pktest::DetRngFn, &s), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(bn_random_range(r.data(), zero.data(), 1, pktest::DetRngFn, &s), CRYPTO_ERR_BAD_ARG);
}

TEST(BnRandomRange, SameDrawsGiveSameBytesOnEveryLimbSize) {
  /* The source's bytes become a little-endian number whatever the limb
   * size: a 2^96 + 1 modulus and a fixed draw give one byte image. */
  int n = BN_LIMBS(97);
  Limbs m = FromHex("01000000000000000000000001", n);
  pktest::ScriptRng s;
  std::vector<uint8_t> draw = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                               0x99, 0xAA, 0xBB, 0xCC, 0xDD};
  std::vector<uint8_t> low = draw;
  low[12] = 0xDC; /* bit 96 clear after masking: below m */
  s.draws = {draw, low};
  Limbs r(n);
  ASSERT_EQ(bn_random_range(r.data(), m.data(), n, pktest::ScriptRngFn, &s), CRYPTO_OK);
  EXPECT_EQ(ToHex(r), "ccbbaa998877665544332211");
  EXPECT_EQ(s.calls, 2u) << "2^96 + 0xccbb...11 is above m and drawn again";
  (void)LB;
}

}  // namespace
