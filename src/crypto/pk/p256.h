/* P-256 on 64-bit limbs: a dedicated field and dedicated point code.
 *
 * The field runs in the Montgomery domain on four 64-bit limbs with
 * unsigned __int128 products. The secret-scalar multiplications use
 * projective points (X : Y : Z) with the complete addition and doubling
 * formulas for a = -3 (Renes, Costello and Batina), so the point at
 * infinity and equal or opposite summands take no special case and no
 * branch. Verification uses Jacobian points, whose doublings are cheaper,
 * and branches on the exceptional sums, which only public scalars reach.
 *
 * - ec_p256_fast_base_mul: k G as a sum of 64 points of a constant table
 *   (one per 4-bit window of k, no doublings).
 * - ec_p256_fast_mul: k P by 4-bit fixed windows over a table of 0 P .. 15 P.
 * - ec_p256_fast_mul_add: u1 G + u2 Q by one interleaved wNAF pass (width 7
 *   over a constant table of odd multiples of G, width 5 for Q).
 * - ec_p256_fast_order_inverse: a^(n - 2) mod n; ec_p256_fast_order_mul:
 *   a b mod n; both by Montgomery products modulo n.
 *
 * Constant time: base_mul, mul and the order functions branch on no bit of
 * the scalar and index no memory by it, apart from the checks for a zero
 * scalar and a result at infinity. Every window reads every table entry and
 * keeps one by masks; in base_mul a zero window still adds (the all-zero
 * entry) and the sum is dropped by masks, in mul it adds 0 P, the point at
 * infinity, which the complete formulas take like any other; the loop
 * counts are fixed; the inversions are Fermat powers with public exponents.
 * mul_add serves verification, where the scalars are public, and is
 * variable-time.
 *
 * Scalars and coordinates are 4 limbs (ec_curve_t layout, plain integers,
 * coordinates below p). Results and statuses follow ec_point_mul: a zero
 * scalar is CRYPTO_ERR_BAD_ARG (209); a result at infinity (k a multiple of
 * n) CRYPTO_ERR_POINT (202) with nothing written. ox and oy may be Px and
 * Py; oy may be null. Points are not validated (callers check them).
 *
 * Only in 64-bit-limb builds; 32-bit-limb builds keep the generic code.
 * The curve table uses these functions unless TOLVEX_PORTABLE_CRYPTO is
 * defined; they stay callable either way.
 */
#ifndef TOLVEX_CRYPTO_PK_P256_H
#define TOLVEX_CRYPTO_PK_P256_H

#include "crypto/pk/ec_curves.h"

#if BN_LIMB_BITS == 64
#define EC_P256_FAST_BUILT 1

crypto_status_t ec_p256_fast_base_mul(bn_limb_t *ox, bn_limb_t *oy, const bn_limb_t *k);
crypto_status_t ec_p256_fast_mul(bn_limb_t *ox, bn_limb_t *oy, const bn_limb_t *Px,
                                 const bn_limb_t *Py, const bn_limb_t *k);
crypto_status_t ec_p256_fast_mul_add(bn_limb_t *ox, const bn_limb_t *u1, const bn_limb_t *u2,
                                     const bn_limb_t *Qx, const bn_limb_t *Qy);
/* 209 for a = 0 (r zeroed); a is taken mod n. */
crypto_status_t ec_p256_fast_order_inverse(bn_limb_t *r, const bn_limb_t *a);
/* r = a b mod n for a, b below n; r may be a or b. Always 0. */
crypto_status_t ec_p256_fast_order_mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b);

extern const ec_fast_ops_t ec_p256_fast_ops;
#endif

#if defined(EC_P256_FAST_BUILT) && !defined(TOLVEX_PORTABLE_CRYPTO)
#define EC_P256_FAST_OPS (&ec_p256_fast_ops)
#else
#define EC_P256_FAST_OPS nullptr
#endif

#endif
