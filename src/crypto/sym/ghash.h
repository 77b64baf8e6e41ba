/* GHASH of GCM (SP 800-38D): multiplication in GF(2^128) with the
 * bit-reflected reduction, on 16-byte blocks in the standard's byte order.
 * Internal to the symmetric code; gcm.h chooses the path.
 *
 * Both paths are constant-time: no branch and no table index depends on
 * the state, the key or the data.
 * - portable: 64-bit integer multiplications on masked operands;
 * - clmul: PCLMULQDQ with Karatsuba products, four blocks (eight on long
 *   input) multiplied by H^4 .. H (H^8 .. H) and summed before a single
 *   reduction. Needs a CPU for which cpu_has_aes_clmul() is true;
 *   in a build without the instruction paths it runs the portable code.
 */
#ifndef TOLVEX_CRYPTO_SYM_GHASH_H
#define TOLVEX_CRYPTO_SYM_GHASH_H

#include <stdint.h>

/* s = s * h. */
void ghash_mul_portable(uint8_t s[16], const uint8_t h[16]);
void ghash_mul_clmul(uint8_t s[16], const uint8_t h[16]);

/* s = (s XOR block) * H for each of nblocks blocks of in (nblocks may be
 * 0, in may then be null; in must not overlap s). hpow holds H, H^2, H^3, H^4 (64 bytes, ghash_powers); the portable
 * form reads only H. */
void ghash_blocks_portable(uint8_t s[16], const uint8_t hpow[64], const uint8_t *in,
                           uint64_t nblocks);
void ghash_blocks_clmul(uint8_t s[16], const uint8_t hpow[64], const uint8_t *in,
                        uint64_t nblocks);

/* Fills hpow[16..63] with H^2, H^3, H^4 from H in hpow[0..15]. */
void ghash_powers(uint8_t hpow[64]);

#endif
