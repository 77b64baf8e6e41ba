/* Fixed-length unsigned big integers.
 *
 * A number of n limbs is an array of n bn_limb_t, limb 0 least significant,
 * so its memory image is the number in little-endian byte order. There is
 * no number object and no length field: the caller owns every array and
 * passes the limb count to every call. Nothing here touches the heap.
 *
 * Limb size: 64 bits, or 32 bits when TOLVEX_BN_LIMB32 is set (the Windows
 * build). Counts passed to these functions are in limbs of the build's size;
 * use BN_LIMBS(bits) to size arrays. Byte images are the same on both sizes,
 * so a caller's array of 64 64-bit limbs is the same 512 bytes as 128 32-bit
 * limbs.
 *
 * Limb counts are int32_t. A count of 0 or less makes the zeroing, copying,
 * comparison and test functions do nothing (or return the value given
 * below); addition and subtraction need n >= 1.
 *
 * Stack temporaries are fixed at the largest supported size (BN_MAX_LIMBS
 * for a modulus, twice that for a dividend), so the stack use of every call
 * is bounded at compile time. Calls that need a temporary return
 * CRYPTO_ERR_BAD_ARG (209) for counts beyond that bound instead of
 * overrunning the stack.
 *
 * Unless stated otherwise outputs must not overlap inputs.
 */
#ifndef TOLVEX_CRYPTO_PK_BN_H
#define TOLVEX_CRYPTO_PK_BN_H

#include <stdint.h>

#include "tolvex/crypto_types.h"

#if defined(TOLVEX_BN_LIMB32) && TOLVEX_BN_LIMB32
typedef uint32_t bn_limb_t;
typedef uint64_t bn_dlimb_t; /* holds a full limb x limb product */
#define BN_LIMB_BITS 32
#else
typedef uint64_t bn_limb_t;
__extension__ typedef unsigned __int128 bn_dlimb_t;
#define BN_LIMB_BITS 64
#endif

/* Byte images (random draws written straight into limb arrays, the stored
 * key formats) assume little-endian limbs. */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the number layer needs a little-endian target");

#define BN_LIMB_BYTES (BN_LIMB_BITS / 8)
#define BN_LIMBS(bits) (((bits) + BN_LIMB_BITS - 1) / BN_LIMB_BITS)

/* Largest modulus: 4096-bit RSA. */
#define BN_MAX_BITS 4096
#define BN_MAX_LIMBS BN_LIMBS(BN_MAX_BITS)

/* ---- conversions (big-endian byte strings) ---- */

/* out[i] = byte (nbytes - 1 - i) of a: the low nbytes bytes of a, most
 * significant first. a must hold BN_LIMBS(8 * nbytes) limbs; nothing above
 * them is read. */
void bn_to_bytes_be(uint8_t *out, uint64_t nbytes, const bn_limb_t *a);

/* Zeroes BN_LIMBS(8 * len) limbs of r, then loads in[] with in[len - 1] as
 * the least significant byte. Limbs of r above those are left untouched. */
void bn_from_bytes_be(bn_limb_t *r, const uint8_t *in, uint64_t len);

/* ---- elementary operations ---- */

void bn_zero(bn_limb_t *a, int32_t n);
/* dst and src may be the same array. */
void bn_copy(bn_limb_t *dst, const bn_limb_t *src, int32_t n);

/* Bit i lives in limb i / BN_LIMB_BITS. i >= 0. */
int bn_test_bit(const bn_limb_t *a, int32_t i);
void bn_set_bit(bn_limb_t *a, int32_t i);

/* Index of the highest set bit plus one; 0 for zero. Skips zero limbs from
 * the top, so its time shows the length. */
int32_t bn_bit_length(const bn_limb_t *a, int32_t n);
/* Same value without early exit: time depends on n only. */
int32_t bn_bit_length_ct(const bn_limb_t *a, int32_t n);
/* Bit length of one limb, 0 for 0. */
int32_t bn_word_bit_length(bn_limb_t w);

/* 1 if a = 0 (also for n < 1); no early exit. */
int bn_is_zero(const bn_limb_t *a, int32_t n);
/* 1 if a = 1 (0 for n < 1); no early exit. */
int bn_is_one(const bn_limb_t *a, int32_t n);
/* 1 if a = b (also for n < 1); no early exit. */
int bn_equal_ct(const bn_limb_t *a, const bn_limb_t *b, int32_t n);
/* 1, 0, -1 for a > b, a = b, a < b; stops at the first differing limb from
 * the top. 0 for n < 1. */
int bn_cmp(const bn_limb_t *a, const bn_limb_t *b, int32_t n);
/* Same result without data-dependent branches or early exit: use it
 * wherever one side is secret. */
int bn_cmp_ct(const bn_limb_t *a, const bn_limb_t *b, int32_t n);

/* r = a + b mod 2^(BN_LIMB_BITS n), returns the carry (0 or 1). n >= 1.
 * r may be a or b. */
bn_limb_t bn_add(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b, int32_t n);
/* r = a - b mod 2^(BN_LIMB_BITS n), returns the borrow (0 or 1). n >= 1.
 * r may be a or b. */
bn_limb_t bn_sub(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b, int32_t n);

/* a = a >> 1, in place. */
void bn_shr1(bn_limb_t *a, int32_t n);
/* With w = bits / BN_LIMB_BITS and s = bits % BN_LIMB_BITS: writes a << s
 * into r[w .. w + n - 1] and zeroes r[0 .. w - 1]; returns the s bits
 * shifted out of the top limb of a (0 when s = 0). r holds n + w limbs and
 * may be the same array as a. */
bn_limb_t bn_shl(bn_limb_t *r, const bn_limb_t *a, int32_t n, int32_t bits);
/* r = a >> bits over n limbs (the top limbs become 0). r may be the same
 * array as a. */
void bn_shr(bn_limb_t *r, const bn_limb_t *a, int32_t n, int32_t bits);

/* Index of the lowest set bit; 0 for zero, for a null array or n < 1. */
int32_t bn_lowest_set_bit(const bn_limb_t *a, int32_t n);

/* ---- products (always CRYPTO_OK) ---- */

/* r[0 .. n - 1] += a[0 .. n - 1] * b; returns the carry limb. r must not
 * overlap a. n >= 0. */
bn_limb_t bn_mul_add_word(bn_limb_t *r, const bn_limb_t *a, int32_t n, bn_limb_t b);

/* r (na + nb limbs) = a * b. r must not overlap a or b. If either length is
 * 0 or less, the max(na, 0) + max(nb, 0) result limbs are zeroed. */
crypto_status_t bn_mul_full(bn_limb_t *r, const bn_limb_t *a, int32_t na, const bn_limb_t *b,
                            int32_t nb);
/* r (2n limbs) = a * b; r must not overlap a or b. */
crypto_status_t bn_mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b, int32_t n);
/* r (2n limbs) = a^2; r must not overlap a. */
crypto_status_t bn_sqr(bn_limb_t *r, const bn_limb_t *a, int32_t n);

/* ---- division and reduction ---- */

/* q (na - nm limbs) = a / m and r (nm limbs) = a mod m; q and r may each be
 * null and must not overlap a or m.
 * CRYPTO_ERR_DIVISION (246), nothing written, when nm < 1, the top limb of m
 * is zero, or the top limb of a is not strictly below the top limb of m
 * (that condition keeps the quotient within na - nm limbs; prepend a zero
 * limb to a dividend that fails it). na < nm is allowed: q is then not
 * written, and r = a with its upper limbs zeroed.
 * CRYPTO_ERR_BAD_ARG (209) when nm > BN_MAX_LIMBS or na > 2 BN_MAX_LIMBS + 2.
 */
crypto_status_t bn_divmod(bn_limb_t *q, bn_limb_t *r, const bn_limb_t *a, int32_t na,
                          const bn_limb_t *m, int32_t nm);

/* a mod w for a one-limb w; 0 when w < 2 or n < 1. */
bn_limb_t bn_mod_word(const bn_limb_t *a, bn_limb_t w, int32_t n);

/* r (n limbs) = a mod m for a 2n-limb a, by a fixed number of
 * shift-and-subtract rounds that depends on the bit length of m only, so
 * the time does not show a. a is working storage and is destroyed. r may be
 * a (its low n limbs). Callers size m to n (top limb non-zero) to keep the
 * round count low; any non-zero m gives the right remainder.
 * CRYPTO_ERR_BAD_ARG when m = 0, n < 1 or n > BN_MAX_LIMBS. */
crypto_status_t bn_mod_reduce_wide(bn_limb_t *r, bn_limb_t *a, const bn_limb_t *m, int32_t n);

#endif
