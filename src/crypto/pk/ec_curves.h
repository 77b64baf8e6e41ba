/* Elliptic curves: the constant table of the module's 17 curves and the
 * point arithmetic under ECDSA, ECDH and DSTU 4145.
 *
 * Prime rows (NIST P-192, P-256, P-384, P-521): y^2 = x^3 - 3x + b over
 * GF(p), co-Z Jacobian arithmetic with a Montgomery ladder and a fast
 * reduction per prime. Binary rows (the DSTU 4145 curves and NIST B-/K-
 * curves): y^2 + xy = x^3 + A x^2 + b over GF(2^m) in polynomial basis,
 * Lopez-Dahab projective arithmetic.
 *
 * Numbers are bn_limb_t arrays (bn.h), little-endian limbs of the build's
 * size. Field elements have ec_field_limbs(curve) = BN_LIMBS(m) limbs,
 * scalars ec_scalar_limbs(curve) = BN_LIMBS(n_bits) limbs. Arrays of
 * EC_MAX_LIMBS limbs hold any element or scalar of any row. Every
 * parameter array of a row has EC_MAX_LIMBS limbs, zero above its value, so
 * a binary row's n may be read at field length.
 *
 * Affine points are (x, y) pairs. The point at infinity has no affine form:
 * operations that would produce it fail with CRYPTO_ERR_POINT (202), or on
 * prime rows with CRYPTO_ERR_INVERSE_ZERO (245) where an inversion of zero
 * is what detects it.
 *
 * Nothing here allocates; every temporary is on the stack. The table is
 * constant, every function reentrant.
 */
#ifndef TOLVEX_CRYPTO_PK_EC_CURVES_H
#define TOLVEX_CRYPTO_PK_EC_CURVES_H

#include <stdint.h>

#include "crypto/pk/bn.h"
#include "crypto/pk/gf2m.h"

#define EC_CURVE_PRIME 0u
#define EC_CURVE_BINARY 1u

#define EC_CURVE_COUNT 17
/* Largest field: m = 571 (B-571, K-571); largest order: 570 bits. */
#define EC_MAX_BITS 576
#define EC_MAX_LIMBS BN_LIMBS(EC_MAX_BITS)
#define EC_MAX_BYTES (EC_MAX_BITS / 8)

/* Curve codes kept in key records by the PKCS#11 layer. */
typedef uint32_t ec_curve_code_t;
enum : ec_curve_code_t {
  EC_CURVE_CODE_P256 = 4,
  EC_CURVE_CODE_P384 = 8,
  EC_CURVE_CODE_P521 = 16,
  EC_CURVE_CODE_DSTU233 = 32,
  EC_CURVE_CODE_DSTU257 = 33,
  EC_CURVE_CODE_DSTU307 = 34,
  EC_CURVE_CODE_DSTU367 = 35,
  EC_CURVE_CODE_DSTU431 = 36,
  EC_CURVE_CODE_K283 = 42,
  EC_CURVE_CODE_B283 = 43,
  EC_CURVE_CODE_K409 = 44,
  EC_CURVE_CODE_B409 = 45,
  EC_CURVE_CODE_K571 = 46,
  EC_CURVE_CODE_B571 = 47,
};

/* Row indexes of ec_curve_table. Rows 0, 1 and 13 have no code: only the
 * self-tests use them. */
enum {
  EC_ROW_DSTU163 = 0, /* the DSTU 4145 worked example's curve and base point */
  EC_ROW_B163 = 1,
  EC_ROW_DSTU233 = 2,
  EC_ROW_DSTU257 = 3,
  EC_ROW_DSTU307 = 4,
  EC_ROW_DSTU367 = 5,
  EC_ROW_DSTU431 = 6,
  EC_ROW_B283 = 7,
  EC_ROW_K283 = 8,
  EC_ROW_B409 = 9,
  EC_ROW_K409 = 10,
  EC_ROW_B571 = 11,
  EC_ROW_K571 = 12,
  EC_ROW_P192 = 13,
  EC_ROW_P256 = 14,
  EC_ROW_P384 = 15,
  EC_ROW_P521 = 16,
};

/* Per-row operations. Field operations take reduced field elements and
 * write a reduced one (r may be a or b); they never fail. reduce_order
 * takes a field-length value (an x coordinate read as an integer) and
 * leaves it below n. point_mul is ec_point_mul with the row. */
typedef crypto_status_t (*ec_field_mul_fn)(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b);
typedef crypto_status_t (*ec_field_sqr_fn)(bn_limb_t *r, const bn_limb_t *a);
typedef crypto_status_t (*ec_reduce_order_fn)(bn_limb_t *v);
typedef crypto_status_t (*ec_point_mul_fn)(bn_limb_t *ox, bn_limb_t *oy, const bn_limb_t *kG,
                                           const bn_limb_t *Px, const bn_limb_t *Py,
                                           const bn_limb_t *kP);

/* A row's dedicated code (P-256 on 64-bit limbs, see p256.h): the same
 * results and statuses as the generic arithmetic. A row without one has a
 * null pointer; a caller may copy a row and clear it to reach the generic
 * code.
 * - base_mul: ox (and oy when not null) = k G; constant-time in k.
 * - mul: k (Px, Py); constant-time in k.
 * - mul_add: ox = x of u1 G + u2 (Qx, Qy); not constant-time (public
 *   scalars), 202 when the sum is the point at infinity.
 * - order_inverse: r = a^-1 mod n (a in [1, n - 1]); constant-time.
 * - order_mul: r = a b mod n (a, b below n; r may be a or b); constant-time. */
typedef struct ec_fast_ops_t {
  crypto_status_t (*base_mul)(bn_limb_t *ox, bn_limb_t *oy, const bn_limb_t *k);
  crypto_status_t (*mul)(bn_limb_t *ox, bn_limb_t *oy, const bn_limb_t *Px, const bn_limb_t *Py,
                         const bn_limb_t *k);
  crypto_status_t (*mul_add)(bn_limb_t *ox, const bn_limb_t *u1, const bn_limb_t *u2,
                             const bn_limb_t *Qx, const bn_limb_t *Qy);
  crypto_status_t (*order_inverse)(bn_limb_t *r, const bn_limb_t *a);
  crypto_status_t (*order_mul)(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b);
} ec_fast_ops_t;

typedef struct ec_curve_t {
  uint32_t kind;   /* EC_CURVE_PRIME or EC_CURVE_BINARY */
  uint32_t A;      /* binary rows: a of y^2 + xy = x^3 + a x^2 + b (0 or 1); prime rows: 1 */
  uint32_t m;      /* field bits */
  uint32_t n_bits; /* bit length of the order n */
  const bn_limb_t *a; /* prime rows: a = p - 3; binary rows: null */
  const bn_limb_t *b;
  union {
    const bn_limb_t *p;      /* prime rows */
    const gf2m_field_t *f2m; /* binary rows */
  } field;
  const bn_limb_t *n;
  const bn_limb_t *Gx, *Gy;
  const void *reserved; /* always null */
  ec_field_mul_fn field_mul;
  ec_field_sqr_fn field_sqr;
  ec_reduce_order_fn reduce_order;
  ec_point_mul_fn point_mul;
  const ec_fast_ops_t *fast; /* null: the generic code only */
} ec_curve_t;

extern const ec_curve_t ec_curve_table[EC_CURVE_COUNT];

/* The row of a curve code, or null for any code not listed above. */
const ec_curve_t *ec_curve_by_code(ec_curve_code_t code);

/* DER encodings of the curve OIDs (tag 0x06, length, contents) with their
 * codes: P-256, P-384, P-521 and the DSTU 4145 curves m = 233 ... 431. The
 * NIST binary curves have no row here. */
typedef struct ec_curve_oid_t {
  const uint8_t *der;
  uint64_t der_len;
  uint64_t code;
} ec_curve_oid_t;
#define EC_CURVE_OID_COUNT 8
extern const ec_curve_oid_t ec_curve_oid_table[EC_CURVE_OID_COUNT];

inline int32_t ec_field_limbs(const ec_curve_t *c) { return BN_LIMBS((int32_t)c->m); }
inline int32_t ec_scalar_limbs(const ec_curve_t *c) { return BN_LIMBS((int32_t)c->n_bits); }
inline uint64_t ec_field_bytes(const ec_curve_t *c) { return (c->m + 7) / 8; }
inline uint64_t ec_order_bytes(const ec_curve_t *c) { return (c->n_bits + 7) / 8; }

/* ---- dispatchers (prime or binary by the row's kind) ---- */

/* Exactly one of kG and kP (scalars of ec_scalar_limbs limbs) is given:
 * kG alone computes kG x G, kP alone kP x (Px, Py); both or neither:
 * CRYPTO_ERR_BAD_ARG (209), as is a zero scalar. Writes the affine x to ox
 * and, when oy is not null, y to oy. Scalars from 1 to n - 1 are served
 * (n - 1 gives the negated point); n itself reaches the point at infinity
 * and fails (202 or 245). Prime rows run in time that depends on the
 * scalar's bit length only; binary rows are not constant-time. ox and oy
 * may be Px and Py. A row's dedicated code serves the call when it has
 * one. */
crypto_status_t ec_point_mul(bn_limb_t *ox, bn_limb_t *oy, const bn_limb_t *kG, const bn_limb_t *Px,
                             const bn_limb_t *Py, const bn_limb_t *kP, const ec_curve_t *curve);
/* k x (Px, Py) without the base-point choice. */
crypto_status_t ec_point_mul_any(bn_limb_t *ox, bn_limb_t *oy, const bn_limb_t *Px,
                                 const bn_limb_t *Py, const bn_limb_t *k, const ec_curve_t *curve);
/* 0 when (x, y) is a point of the curve with coordinates in range,
 * CRYPTO_ERR_POINT (202) otherwise. */
crypto_status_t ec_point_on_curve(const bn_limb_t *x, const bn_limb_t *y, const ec_curve_t *curve);
/* (x1, y1) = (x1, y1) + (x2, y2), affine. Prime rows: equal x (equal or
 * opposite points) gives 245; binary rows: opposite points give 202, equal
 * points are doubled. */
crypto_status_t ec_point_add_affine(bn_limb_t *x1, bn_limb_t *y1, const bn_limb_t *x2,
                                    const bn_limb_t *y2, const ec_curve_t *curve);
/* Binary rows: Lopez-Dahab (X, Y, Z) to affine in X and Y (Y may be null).
 * Prime rows: X = X Z^2, Y = Y Z^3, i.e. Z is the inverse of the Jacobian
 * Z of the point. */
crypto_status_t ec_point_to_affine(bn_limb_t *X, bn_limb_t *Y, bn_limb_t *Z,
                                   const ec_curve_t *curve);
/* With nl = BN_LIMBS(n_bits): r1 = k + n, r2 = k + 2n (nl limbs each).
 * Returns 1 when k + n carried out of nl limbs, else bit n_bits of r1. */
int ec_scalar_pad(const bn_limb_t *k, bn_limb_t *r1, bn_limb_t *r2, const bn_limb_t *n,
                  int32_t n_bits);

/* ---- prime rows (ec_prime.cpp) ---- */

crypto_status_t ec_prime_scalar_mul(bn_limb_t *ox, bn_limb_t *oy, const bn_limb_t *Px,
                                    const bn_limb_t *Py, const bn_limb_t *k,
                                    const ec_curve_t *curve);
/* (x1, y1) += (x2, y2); 245 for equal x coordinates. */
crypto_status_t ec_prime_add_affine(bn_limb_t *x1, bn_limb_t *y1, const bn_limb_t *x2,
                                    const bn_limb_t *y2, const ec_curve_t *curve);
/* 202 for (0, 0), a coordinate not below p, or y^2 != x^3 + ax + b. */
crypto_status_t ec_prime_on_curve(const bn_limb_t *x, const bn_limb_t *y, const ec_curve_t *curve);
/* Jacobian doubling for a = -3, in place; 202 for Z = 0. */
crypto_status_t ec_jacobian_double(bn_limb_t *X, bn_limb_t *Y, bn_limb_t *Z,
                                   const ec_curve_t *curve);

/* Row operations of the prime rows (also reachable through the table). */
crypto_status_t ec_p192_mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b);
crypto_status_t ec_p192_sqr(bn_limb_t *r, const bn_limb_t *a);
crypto_status_t ec_p256_mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b);
crypto_status_t ec_p256_sqr(bn_limb_t *r, const bn_limb_t *a);
crypto_status_t ec_p384_mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b);
crypto_status_t ec_p384_sqr(bn_limb_t *r, const bn_limb_t *a);
crypto_status_t ec_p521_mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b);
crypto_status_t ec_p521_sqr(bn_limb_t *r, const bn_limb_t *a);

/* ---- binary rows (ec_binary.cpp) ---- */

/* Lopez-Dahab point (X, Y, Z): x = X / Z, y = Y / Z^2. Operations that
 * reach the point at infinity set (X, Y, Z) to (0, 0, 0) and return 202. */
crypto_status_t ec_ld_double(bn_limb_t *X, bn_limb_t *Y, bn_limb_t *Z, const ec_curve_t *curve);
crypto_status_t ec_ld_add_mixed(bn_limb_t *X1, bn_limb_t *Y1, bn_limb_t *Z1, const bn_limb_t *x2,
                                const bn_limb_t *y2, const ec_curve_t *curve);
/* X becomes x and, when Y is given, Y becomes y and Z 1. 202 for Z = 0. */
crypto_status_t ec_ld_to_affine(bn_limb_t *X, bn_limb_t *Y, bn_limb_t *Z, const ec_curve_t *curve);
/* k (Px, Py) by double-and-add/subtract on h = 3k; 209 (ox zeroed) for
 * k = 0. Not constant-time. */
crypto_status_t ec_binary_scalar_mul(bn_limb_t *ox, bn_limb_t *oy, const bn_limb_t *Px,
                                     const bn_limb_t *Py, const bn_limb_t *k,
                                     const ec_curve_t *curve);
/* 202 when x or y has a bit at or above m, or the curve equation fails. */
crypto_status_t ec_binary_on_curve(const bn_limb_t *x, const bn_limb_t *y, const ec_curve_t *curve);
/* DSTU 4145 compressed form: bit 0 of x becomes Tr(y / x). 202 for x = 0
 * (x unchanged). */
crypto_status_t ec_point_compress(bn_limb_t *x, const bn_limb_t *y, const ec_curve_t *curve);
/* Compressed x in, true x and y out. 209 or 211 when no point has that x
 * (the quadratic has no root). */
crypto_status_t ec_point_decompress(bn_limb_t *x, bn_limb_t *y, const ec_curve_t *curve);

/* Field multiply and square of GF(2^257) modulo x^257 + x^12 + 1 (the DSTU
 * 4145 m = 257 row). */
crypto_status_t ec_f257_mul(bn_limb_t *r, const bn_limb_t *a, const bn_limb_t *b);
crypto_status_t ec_f257_sqr(bn_limb_t *r, const bn_limb_t *a);

#endif
