// The coverage table against the catalogue: every digest, signature,
// verification, encryption and decryption that one of the 50 mechanisms
// outside the symmetric engine announces has a test, and no row claims a
// function its mechanism does not announce.
#include <gtest/gtest.h>

#include "ops/op_coverage.h"

namespace {
using namespace op_coverage;

constexpr unsigned kOps = FN_ENC | FN_DEC | FN_DIG | FN_SIGN | FN_VER;

TEST(OpCoverage, EveryAnnouncedOperationOfTheFiftyMechanismsHasItsTest) {
  size_t mechanisms = 0;
  for (size_t i = 0; i < AT_SYMMETRIC; i++) {
    const mech_row &r = catalogue[i];
    const unsigned want = r.fns & kOps;
    if (want == 0) continue;
    mechanisms++;
    unsigned got = 0;
    for (const cover_row &c : covered) {
      if (c.mech == r.mech) got |= c.fns;
    }
    EXPECT_EQ(want, got) << r.name;
  }
  EXPECT_EQ(50u, mechanisms);
  for (const cover_row &c : covered) {
    unsigned announced = 0;
    for (const mech_row &r : catalogue) {
      if (r.mech == c.mech) announced = r.fns;
    }
    EXPECT_EQ(c.fns, c.fns & announced) << std::hex << c.mech << " " << c.test;
  }
}

}  // namespace
