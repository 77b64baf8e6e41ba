#include "crypto/sym/cpu_features.h"

#include <atomic>
#include <stdint.h>

#if CPU_X86_PATHS
#include <cpuid.h>
#endif

namespace {

enum : uint32_t {
  kKnown = 1u << 0,
  kAesClmul = 1u << 1,
  kShaExt = 1u << 2,
  kAvx2Bmi2 = 1u << 3,
};

// Constant-initialised: no constructor runs at load. Two threads racing
// through the first query store the same value.
std::atomic<uint32_t> g_features{0};

uint32_t probe() {
  uint32_t f = kKnown;
#if CPU_X86_PATHS
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    const bool base = (c & bit_SSSE3) != 0 && (c & bit_SSE4_1) != 0;
    if (base && (c & bit_AES) != 0 && (c & bit_PCLMUL) != 0) f |= kAesClmul;
    unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
    const bool leaf7 = __get_cpuid_count(7, 0, &a7, &b7, &c7, &d7) != 0;
    if (base && leaf7 && (b7 & bit_SHA) != 0) f |= kShaExt;
    // AVX registers are usable only when the OS saves them (XCR0 bits 1, 2).
    if ((c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0 && leaf7 && (b7 & bit_AVX2) != 0 &&
        (b7 & bit_BMI) != 0 && (b7 & bit_BMI2) != 0) {
      unsigned lo = 0, hi = 0;
      __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      if ((lo & 6u) == 6u) f |= kAvx2Bmi2;
    }
  }
#endif
  return f;
}

uint32_t features() {
  uint32_t f = g_features.load(std::memory_order_relaxed);
  if (f == 0) {
    f = probe();
    g_features.store(f, std::memory_order_relaxed);
  }
  return f;
}

}  // namespace

bool cpu_has_aes_clmul() { return (features() & kAesClmul) != 0; }
bool cpu_has_sha_ext() { return (features() & kShaExt) != 0; }
bool cpu_has_avx2_bmi2() { return (features() & kAvx2Bmi2) != 0; }
