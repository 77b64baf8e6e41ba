/* The compression functions behind SHA-1, SHA-256 and SHA-512, one per
 * path, for the hash modules, tests and benchmarks. Each compresses nblocks
 * consecutive blocks (64 bytes; 128 for SHA-512) of p into the chaining
 * words st (nblocks may be 0).
 *
 * The _shani forms run the SHA extensions and need a CPU for which
 * cpu_has_sha_ext() is true; sha512_compress_avx2 computes the message
 * schedule two words at a time in vector registers and runs the rounds on
 * BMI2 rotations, and needs cpu_has_avx2_bmi2(). In a build without the
 * instruction paths they run the portable code. The hash modules take the
 * instruction form when the CPU has it.
 */
#ifndef TOLVEX_CRYPTO_SYM_SHA_COMPRESS_H
#define TOLVEX_CRYPTO_SYM_SHA_COMPRESS_H

#include <stdint.h>

void sha1_compress_portable(uint32_t st[5], const uint8_t *p, uint64_t nblocks);
void sha1_compress_shani(uint32_t st[5], const uint8_t *p, uint64_t nblocks);
void sha256_compress_portable(uint32_t st[8], const uint8_t *p, uint64_t nblocks);
void sha256_compress_shani(uint32_t st[8], const uint8_t *p, uint64_t nblocks);
void sha512_compress_portable(uint64_t st[8], const uint8_t *p, uint64_t nblocks);
void sha512_compress_avx2(uint64_t st[8], const uint8_t *p, uint64_t nblocks);

/* The round constants of SHA-256 (FIPS 180-4 4.2.2). */
extern const uint32_t kSha256K[64];

#endif
