// SHA-1 and SHA-256 compression on the SHA extensions.
#include "crypto/sym/cpu_features.h"
#include "crypto/sym/sha_compress.h"

#if CPU_X86_PATHS

#include <immintrin.h>

#define SHA_NI_TARGET __attribute__((target("sha,ssse3,sse4.1")))

// Each group is four rounds on the message words of one register; the
// schedule of later words is folded into the groups, in the four-register
// ring m[], as soon as its inputs exist. The groups are written out so that
// the round-function selector stays an immediate and the ring stays in
// registers.

SHA_NI_TARGET void sha1_compress_shani(uint32_t st[5], const uint8_t *p, uint64_t nblocks) {
  const __m128i bswap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)st), 0x1B);
  __m128i e0 = _mm_set_epi32((int)st[4], 0, 0, 0);
  for (; nblocks > 0; nblocks--, p += 64) {
    const __m128i abcd_in = abcd, e_in = e0;
    __m128i m[4], e1;
#define SHA1_LOAD(g) m[g] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(p + 16 * (g))), bswap)
#define SHA1_SCHEDULE(g)                                                                 \
  do {                                                                                   \
    if ((g) >= 3 && (g) <= 18) m[((g) + 1) % 4] = _mm_sha1msg2_epu32(m[((g) + 1) % 4], m[(g) % 4]); \
    if ((g) >= 1 && (g) <= 16) m[((g) + 3) % 4] = _mm_sha1msg1_epu32(m[((g) + 3) % 4], m[(g) % 4]); \
    if ((g) >= 2 && (g) <= 17) m[((g) + 2) % 4] = _mm_xor_si128(m[((g) + 2) % 4], m[(g) % 4]);      \
  } while (0)
#define SHA1_GROUP(g, ecur, enext)                         \
  do {                                                     \
    if ((g) < 4 && (g) > 0) SHA1_LOAD(g);                  \
    ecur = _mm_sha1nexte_epu32(ecur, m[(g) % 4]);          \
    enext = abcd;                                          \
    abcd = _mm_sha1rnds4_epu32(abcd, ecur, (g) / 5);       \
    SHA1_SCHEDULE(g);                                      \
  } while (0)
    SHA1_LOAD(0);
    e0 = _mm_add_epi32(e0, m[0]);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    SHA1_GROUP(1, e1, e0);
    SHA1_GROUP(2, e0, e1);
    SHA1_GROUP(3, e1, e0);
    SHA1_GROUP(4, e0, e1);
    SHA1_GROUP(5, e1, e0);
    SHA1_GROUP(6, e0, e1);
    SHA1_GROUP(7, e1, e0);
    SHA1_GROUP(8, e0, e1);
    SHA1_GROUP(9, e1, e0);
    SHA1_GROUP(10, e0, e1);
    SHA1_GROUP(11, e1, e0);
    SHA1_GROUP(12, e0, e1);
    SHA1_GROUP(13, e1, e0);
    SHA1_GROUP(14, e0, e1);
    SHA1_GROUP(15, e1, e0);
    SHA1_GROUP(16, e0, e1);
    SHA1_GROUP(17, e1, e0);
    SHA1_GROUP(18, e0, e1);
    SHA1_GROUP(19, e1, e0);
#undef SHA1_GROUP
#undef SHA1_SCHEDULE
#undef SHA1_LOAD
    e0 = _mm_sha1nexte_epu32(e0, e_in);
    abcd = _mm_add_epi32(abcd, abcd_in);
  }
  _mm_storeu_si128((__m128i *)st, _mm_shuffle_epi32(abcd, 0x1B));
  st[4] = (uint32_t)_mm_extract_epi32(e0, 3);
}

SHA_NI_TARGET void sha256_compress_shani(uint32_t st[8], const uint8_t *p, uint64_t nblocks) {
  const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // The instructions hold the state as ABEF and CDGH.
  const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)st), 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)(st + 4)), 0x1B);
  __m128i s0 = _mm_alignr_epi8(dcba, efgh, 8);
  __m128i s1 = _mm_blend_epi16(efgh, dcba, 0xF0);
  for (; nblocks > 0; nblocks--, p += 64) {
    const __m128i s0_in = s0, s1_in = s1;
    __m128i m[4];
#define SHA256_GROUP(g)                                                                     \
  do {                                                                                      \
    if ((g) < 4)                                                                            \
      m[g] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(p + 16 * (g))), bswap);    \
    __m128i x = _mm_add_epi32(m[(g) % 4], _mm_loadu_si128((const __m128i *)(kSha256K + 4 * (g)))); \
    s1 = _mm_sha256rnds2_epu32(s1, s0, x);                                                  \
    if ((g) >= 3 && (g) <= 14) {                                                            \
      const __m128i t = _mm_alignr_epi8(m[(g) % 4], m[((g) + 3) % 4], 4);                  \
      m[((g) + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(m[((g) + 1) % 4], t), m[(g) % 4]); \
    }                                                                                       \
    x = _mm_shuffle_epi32(x, 0x0E);                                                         \
    s0 = _mm_sha256rnds2_epu32(s0, s1, x);                                                  \
    if ((g) >= 1 && (g) <= 12) m[((g) + 3) % 4] = _mm_sha256msg1_epu32(m[((g) + 3) % 4], m[(g) % 4]); \
  } while (0)
    SHA256_GROUP(0);
    SHA256_GROUP(1);
    SHA256_GROUP(2);
    SHA256_GROUP(3);
    SHA256_GROUP(4);
    SHA256_GROUP(5);
    SHA256_GROUP(6);
    SHA256_GROUP(7);
    SHA256_GROUP(8);
    SHA256_GROUP(9);
    SHA256_GROUP(10);
    SHA256_GROUP(11);
    SHA256_GROUP(12);
    SHA256_GROUP(13);
    SHA256_GROUP(14);
    SHA256_GROUP(15);
#undef SHA256_GROUP
    s0 = _mm_add_epi32(s0, s0_in);
    s1 = _mm_add_epi32(s1, s1_in);
  }
  const __m128i feba = _mm_shuffle_epi32(s0, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(s1, 0xB1);
  _mm_storeu_si128((__m128i *)st, _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128((__m128i *)(st + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#else

void sha1_compress_shani(uint32_t st[5], const uint8_t *p, uint64_t nblocks) {
  sha1_compress_portable(st, p, nblocks);
}

void sha256_compress_shani(uint32_t st[8], const uint8_t *p, uint64_t nblocks) {
  sha256_compress_portable(st, p, nblocks);
}

#endif
