#include <gtest/gtest.h>

#include "crypto/pk/prime.h"
#include "pk_test_util.h"
#include "vectors/bn_vectors.h"

using pktest::FromHex;
using pktest::Limbs;

namespace {

TEST(BnTrialDivision, SmallFactorsEvenValuesAndPrimes) {
  for (const auto &row : bnvec::kTrial) {
    int n = BN_LIMBS(row.bits);
    Limbs w = FromHex(row.w, n);
    EXPECT_EQ(bn_trial_division(w.data(), n), row.result) << row.note;
  }
}

TEST(BnIsProbablePrime, AgreesWithOpensslVerdicts) {
  pktest::DetRng rng{2026};
  for (const auto &row : bnvec::kPrime) {
    int n = BN_LIMBS(row.bits);
    Limbs w = FromHex(row.w, n);
    crypto_status_t st = bn_is_probable_prime(w.data(), n, pktest::DetRngFn, &rng);
    EXPECT_EQ(st, row.prime ? CRYPTO_OK : CRYPTO_ERR_COMPOSITE) << row.note << " " << row.w;
  }
}

TEST(BnIsProbablePrime, RoundsFollowTheBitLength) {
  /* A prime runs every round; each round draws one base. */
  struct Case {
    const char *hex;
    int bits;
    uint64_t rounds;
  } cases[] = {{"010001", 17, 51}, {"1fffffffffffffff", 61, 51}};
  for (const Case &c : cases) {
    pktest::DetRng rng{1};
    int n = BN_LIMBS(c.bits);
    Limbs w = FromHex(c.hex, n);
    ASSERT_EQ(bn_is_probable_prime(w.data(), n, pktest::DetRngFn, &rng), CRYPTO_OK);
    EXPECT_EQ(rng.calls, c.rounds) << c.hex;
  }
  for (const auto &row : bnvec::kPrime) {
    if (row.bits != 1024 || !row.prime) continue;
    pktest::DetRng rng{3};
    int n = BN_LIMBS(1024);
    Limbs w = FromHex(row.w, n);
    ASSERT_EQ(bn_is_probable_prime(w.data(), n, pktest::DetRngFn, &rng), CRYPTO_OK);
    EXPECT_EQ(rng.calls, 6u) << "a 1024-bit prime takes six rounds";
    break;
  }
  const struct {
    int32_t bits, rounds;
  } table[] = {{1, 51},   {149, 51}, {150, 40}, {249, 40},  {250, 28},  {499, 28}, {500, 13},
               {749, 13}, {750, 8},  {849, 8},  {850, 7},   {999, 7},   {1000, 6}, {1149, 6},
               {1150, 5}, {1449, 5}, {1450, 4}, {2048, 4}, {4096, 4}};
  for (const auto &t : table) EXPECT_EQ(bn_mr_rounds(t.bits), t.rounds) << t.bits;
}

TEST(BnIsProbablePrime, StrongLiarAndWitnessFor2047) {
  /* 2047 = 23 x 89 passes base 2 (a strong liar) and fails base 3: the test
   * is Miller-Rabin, not a Fermat test with a fixed base. */
  int n = 1;
  Limbs w(1, 2047);
  pktest::ScriptRng base2;
  base2.draws = {pktest::LeBytes(2)};
  EXPECT_EQ(bn_is_probable_prime(w.data(), n, pktest::ScriptRngFn, &base2), CRYPTO_OK);
  pktest::ScriptRng base3;
  base3.draws = {pktest::LeBytes(3)};
  EXPECT_EQ(bn_is_probable_prime(w.data(), n, pktest::ScriptRngFn, &base3), CRYPTO_ERR_COMPOSITE);
  /* Bases 0 and 1 are raised to 2. */
  pktest::ScriptRng base0;
  base0.draws = {pktest::LeBytes(0)};
  EXPECT_EQ(bn_is_probable_prime(w.data(), n, pktest::ScriptRngFn, &base0), CRYPTO_OK);
  /* 561 = 3 x 11 x 17 is a Fermat liar for base 2 but not a strong one. */
  Limbs c(1, 561);
  EXPECT_EQ(bn_is_probable_prime(c.data(), 1, pktest::ScriptRngFn, &base2), CRYPTO_ERR_COMPOSITE);
}

TEST(BnIsProbablePrime, SmallAndEvenValuesAndSourceErrors) {
  pktest::DetRng rng{5};
  const struct {
    bn_limb_t v;
    crypto_status_t st;
  } cases[] = {{0, CRYPTO_ERR_COMPOSITE}, {1, CRYPTO_ERR_COMPOSITE}, {2, CRYPTO_OK}, {3, CRYPTO_OK},
               {4, CRYPTO_ERR_COMPOSITE}, {5, CRYPTO_OK},            {9, CRYPTO_ERR_COMPOSITE},
               {2991, CRYPTO_ERR_COMPOSITE}};
  for (const auto &c : cases) {
    Limbs w(2, 0);
    w[0] = c.v;
    EXPECT_EQ(bn_is_probable_prime(w.data(), 2, pktest::DetRngFn, &rng), c.st) << c.v;
  }
  pktest::ScriptRng failing;
  failing.fail_with = CRYPTO_ERR_DRBG_REQUEST;
  Limbs p(1, 65537);
  EXPECT_EQ(bn_is_probable_prime(p.data(), 1, pktest::ScriptRngFn, &failing), CRYPTO_ERR_DRBG_REQUEST);
  EXPECT_EQ(bn_is_probable_prime(p.data(), 1, nullptr, nullptr), CRYPTO_ERR_BAD_ARG);
}

}  // namespace
