/* Prime testing: trial division by the small odd primes and Miller-Rabin.
 *
 * Candidates are bn_limb_t arrays of n limbs (bn.h). Random bases come from
 * the caller's rng_fn_t source; its non-zero status is returned unchanged.
 */
#ifndef TOLVEX_CRYPTO_PK_PRIME_H
#define TOLVEX_CRYPTO_PK_PRIME_H

#include "crypto/pk/bn.h"

/* 1 when w is even; CRYPTO_ERR_COMPOSITE (250) when one of the 167 odd
 * primes 3 .. 997 divides w (also when w is that prime: only large
 * candidates are meant); 0 otherwise. */
crypto_status_t bn_trial_division(const bn_limb_t *w, int32_t n);

/* Miller-Rabin with bn_mr_rounds(bit length) random bases of one bit less
 * than w. 0 when w passes as prime, CRYPTO_ERR_COMPOSITE (250) when it is
 * found composite, or the source's error. Zero top limbs of w are skipped.
 * w = 2 passes; 0, 1 and other even values are composite. 209 for a null
 * source or n above BN_MAX_LIMBS. */
crypto_status_t bn_is_probable_prime(const bn_limb_t *w, int32_t n, rng_fn_t source, void *ctx);

/* Rounds for a candidate of the given bit length: above 1449 bits 4, above
 * 1149 5, above 999 6, above 849 7, above 749 8, above 499 13, above 249 28,
 * 150 to 249 40, below 150 51. */
int32_t bn_mr_rounds(int32_t bits);

#endif
