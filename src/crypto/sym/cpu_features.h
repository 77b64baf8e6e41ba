/* The processor instructions the symmetric code may use instead of its
 * portable paths.
 *
 * Each query asks cpuid on its first call and keeps the answer in an
 * atomic, so concurrent first calls are harmless and nothing runs at load.
 * The answer is false on every query when the build sets
 * TOLVEX_PORTABLE_CRYPTO or the target is not x86-64 under GCC or Clang;
 * CPU_X86_PATHS tells the sources whether to compile the instruction paths
 * at all. The instruction paths carry function-level target attributes, so
 * the rest of the module stays at the baseline instruction set.
 */
#ifndef TOLVEX_CRYPTO_SYM_CPU_FEATURES_H
#define TOLVEX_CRYPTO_SYM_CPU_FEATURES_H

#if !defined(TOLVEX_PORTABLE_CRYPTO) && defined(__x86_64__) && defined(__GNUC__)
#define CPU_X86_PATHS 1
#else
#define CPU_X86_PATHS 0
#endif

/* AES-NI with PCLMULQDQ, SSSE3 and SSE4.1: the AES and GHASH paths. */
bool cpu_has_aes_clmul();
/* The SHA extensions with SSSE3 and SSE4.1: the SHA-1 and SHA-256 paths. */
bool cpu_has_sha_ext();
/* AVX2 (with the operating system saving its registers) and BMI2: the
 * SHA-512 path. */
bool cpu_has_avx2_bmi2();

#endif
