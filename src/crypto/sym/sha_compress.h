/* The compression functions behind SHA-1 and SHA-256, one per path, for the
 * hash modules, tests and benchmarks. Each compresses nblocks consecutive
 * 64-byte blocks of p into the chaining words st (nblocks may be 0).
 *
 * The _shani forms run the SHA extensions and need a CPU for which
 * cpu_has_sha_ext() is true; in a build without the instruction paths
 * they run the portable code. sha1_update/sha256_update and their finals
 * take the _shani form when the CPU has it.
 */
#ifndef TOLVEX_CRYPTO_SYM_SHA_COMPRESS_H
#define TOLVEX_CRYPTO_SYM_SHA_COMPRESS_H

#include <stdint.h>

void sha1_compress_portable(uint32_t st[5], const uint8_t *p, uint64_t nblocks);
void sha1_compress_shani(uint32_t st[5], const uint8_t *p, uint64_t nblocks);
void sha256_compress_portable(uint32_t st[8], const uint8_t *p, uint64_t nblocks);
void sha256_compress_shani(uint32_t st[8], const uint8_t *p, uint64_t nblocks);

/* The round constants of SHA-256 (FIPS 180-4 4.2.2). */
extern const uint32_t kSha256K[64];

#endif
