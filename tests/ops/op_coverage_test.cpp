// The coverage tables against the catalogue: every digest, signature,
// verification, encryption and decryption that one of the 50 mechanisms
// outside the symmetric engine announces, and every wrap and unwrap, has a
// test, and no row claims a function its mechanism does not announce.
#include <gtest/gtest.h>

#include "ops/op_coverage.h"

namespace {
using namespace op_coverage;

constexpr unsigned kOps = FN_ENC | FN_DEC | FN_DIG | FN_SIGN | FN_VER;

// Every catalogue row in [first, last) announcing a function of mask has
// rows in covered for exactly those functions (count such mechanisms in
// all), and no covered row claims a function its mechanism lacks.
template <size_t N>
void check_coverage(size_t first, size_t last, unsigned mask, const cover_row (&covered_rows)[N],
                    size_t count) {
  size_t mechanisms = 0;
  for (size_t i = first; i < last; i++) {
    const mech_row &r = catalogue[i];
    const unsigned want = r.fns & mask;
    if (want == 0) continue;
    mechanisms++;
    unsigned got = 0;
    for (const cover_row &c : covered_rows) {
      if (c.mech == r.mech) got |= c.fns;
    }
    EXPECT_EQ(want, got) << r.name;
  }
  EXPECT_EQ(count, mechanisms);
  for (const cover_row &c : covered_rows) {
    unsigned announced = 0;
    for (const mech_row &r : catalogue) {
      if (r.mech == c.mech) announced = r.fns;
    }
    EXPECT_EQ(c.fns, c.fns & announced) << std::hex << c.mech << " " << c.test;
  }
}

TEST(OpCoverage, EveryAnnouncedOperationOfTheFiftyMechanismsHasItsTest) {
  check_coverage(0, AT_SYMMETRIC, kOps, covered, 50);
}

TEST(OpCoverage, EveryMechanismThatWrapsOrUnwrapsHasItsTest) {
  check_coverage(0, std::size(catalogue), WU, covered_wraps, 7);
}

}  // namespace
