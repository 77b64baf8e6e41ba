// Windows FILETIME counts turned into Unix time; plain arithmetic, checked
// in every build. Expected values come from the definition (100-ns ticks
// since 1601-01-01) and `date -u -d @SECONDS`.
#include <gtest/gtest.h>

#include "platform/plat_net.h"

namespace {

TEST(Filetime, ConvertsToUnixTime) {
  struct Case {
    uint64_t ticks;
    int64_t sec, nsec;
  } cases[] = {
      {116444736000000000ull, 0, 0},            // 1970-01-01T00:00:00Z
      {116444736000000001ull, 0, 100},          // one tick is 100 ns
      {116444736000000000ull + 10000000ull - 1, 0, 999999900},
      // 2040-01-01T00:00:00Z = 2208988800 s: beyond a 32-bit time_t
      {116444736000000000ull + 2208988800ull * 10000000ull + 1234567, 2208988800ll, 123456700},
      {116444735990000000ull, -1, 0},           // one second before 1970
      {116444735999999999ull, -1, 999999900},   // one tick before 1970
  };
  for (const Case &c : cases) {
    int64_t sec = 7, nsec = 7;
    plat_filetime_to_unix(c.ticks, &sec, &nsec);
    EXPECT_EQ(c.sec, sec) << c.ticks;
    EXPECT_EQ(c.nsec, nsec) << c.ticks;
  }
}

}  // namespace
