#include "platform/plat_net.h"

void plat_filetime_to_unix(uint64_t ticks, int64_t *sec, int64_t *nsec) {
  // 1601-01-01 to 1970-01-01 is 11644473600 s; the count is signed after the
  // shift so that a clock set before 1970 still gives a sensible stamp.
  constexpr int64_t EPOCH_TICKS = 116444736000000000ll;
  int64_t t = (int64_t)ticks - EPOCH_TICKS;
  int64_t s = t / 10000000ll;
  int64_t r = t % 10000000ll;
  if (r < 0) {
    r += 10000000ll;
    s -= 1;
  }
  *sec = s;
  *nsec = r * 100;
}
