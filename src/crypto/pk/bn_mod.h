/* Arithmetic modulo an n-limb modulus, inverses, gcd and random numbers.
 *
 * Numbers are bn_limb_t arrays of n limbs (see bn.h for the limb size and
 * BN_LIMBS). Unless a function says otherwise its inputs are already below
 * the modulus m and its result is below m. Results may be written over an
 * input (r may be the same array as a, b or base) wherever it says so.
 *
 * n must lie in 1 .. BN_MAX_LIMBS; functions that return a status answer
 * CRYPTO_ERR_BAD_ARG (209) otherwise. On any error the outputs hold
 * unspecified partial values.
 *
 * Random numbers come only through the caller's rng_fn_t source, called
 * with the length in bits; its bytes land in the limb array in memory
 * order (a little-endian number). A non-zero status of the source is
 * returned unchanged.
 */
#ifndef TOLVEX_CRYPTO_PK_BN_MOD_H
#define TOLVEX_CRYPTO_PK_BN_MOD_H

#include "crypto/pk/bn.h"

/* r = a + b mod m, without data-dependent branches. r may be a or b. */
void bn_mod_add(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b, const bn_limb_t *m,
                int32_t n);
/* r = a - b mod m, without data-dependent branches. r may be a or b. */
void bn_mod_sub(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b, const bn_limb_t *m,
                int32_t n);

/* r = a * b mod m and r = a^2 mod m, in time that depends on the bit length
 * of m only (bn_mod_reduce_wide): the multiplications for secret scalars.
 * The top limb of m should be non-zero (any non-zero m is correct, only
 * slower). r may be a or b. 209 for m = 0 or n out of range. */
crypto_status_t bn_mod_mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b,
                           const bn_limb_t *m, int32_t n);
crypto_status_t bn_mod_sqr(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *m, int32_t n);

/* r = base^e mod m, e of ne limbs, by left-to-right square-and-multiply
 * with long-division reductions. Not constant-time. base may be any n-limb
 * value (it is reduced first), m any non-zero value; e = 0 gives 1 mod m.
 * r may be base. CRYPTO_ERR_DIVISION (246) for m = 0. */
crypto_status_t bn_mod_exp(bn_limb_t *r, const bn_limb_t *base, const bn_limb_t *e, int32_t ne,
                           const bn_limb_t *m, int32_t n);
/* The same result by sliding windows (width 1, 3, 4, 5 or 6 chosen by the
 * exponent length). Same contract as bn_mod_exp. */
crypto_status_t bn_mod_exp_window(bn_limb_t *r, const bn_limb_t *base, const bn_limb_t *e,
                                  int32_t ne, const bn_limb_t *m, int32_t n);

#if BN_LIMB_BITS == 64
#define BN_MONT_BUILT 1
/* The same result as bn_mod_exp_window for an odd m, by Montgomery
 * multiplication on 64-bit limbs (for e = 65537: 16 squarings and one
 * product in the Montgomery domain). Not constant-time. Same contract as
 * bn_mod_exp_window, plus CRYPTO_ERR_BAD_ARG (209) for an even m, which
 * callers serve with bn_mod_exp_window. Only in 64-bit-limb builds. */
crypto_status_t bn_mod_exp_mont(bn_limb_t *r, const bn_limb_t *base, const bn_limb_t *e,
                                int32_t ne, const bn_limb_t *m, int32_t n);
#endif

/* Public exponentiation (RSA public keys, re-encryption checks): through
 * bn_mod_exp_mont for an odd m in 64-bit-limb builds unless
 * TOLVEX_PORTABLE_CRYPTO is defined, else bn_mod_exp_window. Same contract
 * and results as bn_mod_exp_window. */
crypto_status_t bn_mod_exp_public(bn_limb_t *r, const bn_limb_t *base, const bn_limb_t *e,
                                  int32_t ne, const bn_limb_t *m, int32_t n);

/* RSA private exponentiation by the Chinese remainder theorem. n is the
 * limb count of the modulus p q and of in (in < p q); p, q, dP, dQ and qInv
 * have h = (n + 1) / 2 limbs; out (2h limbs) = in^d mod p q. The primes may
 * come in either order (qInv = q^-1 mod p). out must not overlap in.
 * 246 when p or q is zero. Temporaries are wiped. */
crypto_status_t bn_mod_exp_crt(bn_limb_t *out, const bn_limb_t *in, const bn_limb_t *p,
                               const bn_limb_t *q, const bn_limb_t *dP, const bn_limb_t *dQ,
                               const bn_limb_t *qInv, int32_t n);

/* r = a^-1 mod m for an odd m (binary extended Euclid; not constant-time).
 * CRYPTO_ERR_INVERSE_ZERO (245) with r = 0 when a = 0 or n < 1;
 * CRYPTO_ERR_NOT_INVERTIBLE (211), r untouched, when gcd(a, m) != 1;
 * CRYPTO_ERR_BAD_ARG (209), r untouched, when m is even.
 * m = 1 gives r = 0. r may be a. */
crypto_status_t bn_mod_inverse_odd(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *m,
                                   int32_t n);

/* g = gcd(a, b) (binary gcd); a = 0 gives b, b = 0 gives a. g may be a or
 * b. 209 when n is out of range. */
crypto_status_t bn_gcd(bn_limb_t *g, const bn_limb_t *a, const bn_limb_t *b, int32_t n);

/* r = a^-1 mod m for any non-zero m, even ones included (RSA key
 * generation). CRYPTO_ERR_NOT_INVERTIBLE (211) when gcd(a, m) != 1;
 * 209 for m = 0. m = 1 gives r = 0. r may be a. */
crypto_status_t bn_mod_inverse(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *m, int32_t n);

/* r1 = a + m and r2 = a + 2m (n limbs each, mod 2^(BN_LIMB_BITS n)).
 * Returns 1 when a + m carried out of n limbs, otherwise bit
 * bn_bit_length(m) of r1 (0 when that index is at or above
 * BN_LIMB_BITS n). For a < m, 1 means r1 has bit bn_bit_length(m) as its
 * highest bit, 0 means r2 has: the fixed-length representative of a scalar.
 * r1 and r2 must not overlap a, m or each other. */
int bn_add_modulus_twice(const bn_limb_t *a, bn_limb_t *r1, bn_limb_t *r2, const bn_limb_t *m,
                         int32_t n);

/* r = a random number below 2^bits: BN_LIMBS(bits) limbs are written, the
 * top bit is not forced. Returns the source's status; 209 for a null
 * source or bits < 0. */
crypto_status_t bn_random_bits(bn_limb_t *r, int32_t bits, rng_fn_t source, void *ctx);

/* r uniform in [1, m - 1] by rejection of draws of bn_bit_length(m) bits.
 * All n limbs of r are written. CRYPTO_ERR_BAD_ARG (209) for m < 2 (no
 * such number exists), a null source, or n out of range. The number of
 * draws is not bounded; each succeeds with probability above 1/2 - 1/2^k. */
crypto_status_t bn_random_range(bn_limb_t *r, const bn_limb_t *m, int32_t n, rng_fn_t source,
                                void *ctx);

#endif
