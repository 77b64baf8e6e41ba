/* Arithmetic in GF(2^m), polynomial basis.
 *
 * A field is given by its reduction polynomial
 *   f(x) = x^m + x^k1 + x^k2 + x^k3 + 1,  m > k1 > k2 > k3 > 0,
 * or a trinomial with k2 = k3 = 0; the exponent list ends at its first zero.
 * f is trusted to be irreducible. In the 32-bit-limb build the record holds
 * four 32-bit values.
 *
 * An element has n = GF2M_LIMBS(m) bn_limb_t limbs, limb 0 least
 * significant, bit i the coefficient of x^i; a reduced element has no bit
 * at or above m. Its byte image is the same for both limb sizes (callers
 * sizing arrays in 64-bit units have room for the 32-bit count too).
 *
 * Nothing is constant-time. Nothing touches the heap: temporaries are
 * fixed at GF2M_MAX_BITS, and field operations on a larger m return
 * CRYPTO_ERR_BAD_ARG (209) instead of overrunning the stack.
 *
 * Unreduced products: gf2m_poly_mul and gf2m_poly_sqr write exactly 2n
 * limbs and nothing beyond them, also for an odd n (GF2M_PRODUCT_LIMBS(n)).
 */
#ifndef TOLVEX_CRYPTO_PK_GF2M_H
#define TOLVEX_CRYPTO_PK_GF2M_H

#include "crypto/pk/bn.h"

typedef struct {
  bn_limb_t m, k1, k2, k3;
} gf2m_field_t;

#define GF2M_MAX_BITS 576
#define GF2M_LIMBS(m) BN_LIMBS(m)
#define GF2M_MAX_LIMBS GF2M_LIMBS(GF2M_MAX_BITS)
/* Room an unreduced product or square of two n-limb polynomials needs. */
#define GF2M_PRODUCT_LIMBS(n) (2 * (n))

/* The module's field records. */
inline constexpr gf2m_field_t GF2M_FIELD_163 = {163, 7, 6, 3};
inline constexpr gf2m_field_t GF2M_FIELD_233 = {233, 9, 4, 1};
inline constexpr gf2m_field_t GF2M_FIELD_257 = {257, 12, 0, 0};
inline constexpr gf2m_field_t GF2M_FIELD_283 = {283, 12, 7, 5};
inline constexpr gf2m_field_t GF2M_FIELD_307 = {307, 8, 4, 2};
inline constexpr gf2m_field_t GF2M_FIELD_367 = {367, 21, 0, 0};
inline constexpr gf2m_field_t GF2M_FIELD_409 = {409, 87, 0, 0};
inline constexpr gf2m_field_t GF2M_FIELD_431 = {431, 5, 3, 1};
inline constexpr gf2m_field_t GF2M_FIELD_571 = {571, 10, 5, 2};
inline constexpr gf2m_field_t GF2M_FIELD_128 = {128, 7, 2, 1};
inline constexpr gf2m_field_t GF2M_FIELD_256 = {256, 10, 5, 2};
inline constexpr gf2m_field_t GF2M_FIELD_512 = {512, 8, 5, 2};

/* ---- field operations: r, a, b are n-limb elements, n from f->m ---- */

/* r = a XOR b over n_limbs limbs (nothing for n_limbs <= 0). r, a and b
 * may be the same arrays. */
void gf2m_add(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b, int32_t n_limbs);

/* r = a b mod f; a == b (same pointer) is computed as a square. r may be a
 * or b. Operands with bits at or above m are reduced with the product.
 * 209 when m < 1 or m > GF2M_MAX_BITS, r untouched. */
crypto_status_t gf2m_mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b,
                         const gf2m_field_t *f);
/* r = a^2 mod f; r may be a. 209 as gf2m_mul. */
crypto_status_t gf2m_sqr(bn_limb_t *r, const bn_limb_t *a, const gf2m_field_t *f);

/* Reduces in place a polynomial of up to 2m - 1 bits held in
 * (2m + BN_LIMB_BITS - 1) / BN_LIMB_BITS limbs: the result is in the low n
 * limbs and every higher limb of that span is cleared. 209 when m < 1 or
 * m > GF2M_MAX_BITS. */
crypto_status_t gf2m_reduce(bn_limb_t *z, const gf2m_field_t *f);

/* r = a^-1 mod f (extended Euclid). a is reduced first, so a non-zero
 * multiple of f counts as zero. CRYPTO_ERR_INVERSE_ZERO (245), r untouched,
 * when a = 0 mod f or m < 1; 209 when m > GF2M_MAX_BITS; 211 when f turns
 * out to be reducible. r may be a. */
crypto_status_t gf2m_inverse(bn_limb_t *r, const bn_limb_t *a, const gf2m_field_t *f);

/* r = sqrt(a) = a^(2^(m-1)); r may be a. 209 as gf2m_mul. */
crypto_status_t gf2m_sqrt(bn_limb_t *r, const bn_limb_t *a, const gf2m_field_t *f);

/* *t = Tr(a) = a + a^2 + ... + a^(2^(m-1)), which is 0 or 1 (one limb is
 * written). 209 as gf2m_mul, t untouched. */
crypto_status_t gf2m_trace(bn_limb_t *t, const bn_limb_t *a, const gf2m_field_t *f);

/* Solves z^2 + z = b for odd m with the half-trace; the other solution is
 * z + 1. z may be b.
 *   CRYPTO_OK with z set;
 *   CRYPTO_ERR_BAD_ARG (209): b = 0 (z set to 0), or m < 1 or
 *     m > GF2M_MAX_BITS (z untouched);
 *   CRYPTO_ERR_NOT_INVERTIBLE (211): no solution (Tr(b) = 1 for odd m;
 *     an even m always fails the check), z untouched. */
crypto_status_t gf2m_half_trace_solve(bn_limb_t *z, const bn_limb_t *b, const gf2m_field_t *f);

/* ---- unreduced polynomial operations, n limbs given by the caller ---- */

/* r (2n limbs) = a b in GF(2)[x]; a == b (same pointer) hands over to
 * gf2m_poly_sqr. r must not overlap a or b. Nothing is written for n < 1;
 * nothing beyond r[2n - 1] is touched. Always CRYPTO_OK. */
crypto_status_t gf2m_poly_mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b, int32_t n);
/* r (2n limbs) = a^2 in GF(2)[x] by spreading the bits (bit i to bit 2i).
 * r may be a when the array has room for 2n limbs. Always CRYPTO_OK. */
crypto_status_t gf2m_poly_sqr(bn_limb_t *r, const bn_limb_t *a, int32_t n);

#endif
