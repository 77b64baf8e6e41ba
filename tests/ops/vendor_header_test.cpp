// The public vendor header compiles on its own, before any other header,
// as a host that includes only it would use it.
#include "tolvex/pkcs11_vendor.h"

#include <gtest/gtest.h>

#include <set>

#include "ops/mech_expected.h"

namespace {

TEST(VendorHeader, NumbersAsPublished) {
  std::set<unsigned long> seen;
  size_t vendor_mechanisms = 0;
  for (const auto &r : mech_expected::vendor_numbers) {
    EXPECT_EQ(r.expected, r.value) << std::hex << r.expected;
    EXPECT_TRUE(seen.insert(r.value).second) << "two names for " << std::hex << r.value;
    if ((r.value >> 16) == 0x8042 && (r.value & 0xFFFF) < 0x100) vendor_mechanisms++;
  }
  EXPECT_EQ(47u, vendor_mechanisms);
  // Inside the Kalyna range but without a meaning.
  EXPECT_EQ(0u, seen.count(0x80420059UL));
  EXPECT_EQ(0u, seen.count(0x8042005DUL));
}

}  // namespace
