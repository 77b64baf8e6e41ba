/* Elliptic-curve Diffie-Hellman over any row of the curve table.
 *
 * Byte strings are big-endian: the peer's public key is x || y (nf bytes
 * each, nf = (m + 7) / 8), the result is the x coordinate of the shared
 * point (nf bytes). The private key d has ec_scalar_limbs(curve) limbs.
 */
#ifndef TOLVEX_CRYPTO_PK_ECDH_H
#define TOLVEX_CRYPTO_PK_ECDH_H

#include "crypto/pk/ec_curves.h"

/* out (nf bytes) = x(d P), or x(d h P) with the cofactor flag on a binary
 * row (h = 2 for A = 1, 4 for A = 0; the flag means nothing on prime rows,
 * whose cofactor is 1). *out_len is set to 0 first and to nf on success.
 * CRYPTO_ERR_KEY_FORMAT (201): peer_len != 2 nf. CRYPTO_ERR_POINT (202):
 * the peer point is not on the curve, or the multiple is the point at
 * infinity. CRYPTO_ERR_PRIVATE_KEY (212): d = 0 or d >= n (checked after
 * the peer point, in constant time). Prime rows compute in time that
 * depends on d's bit length only. Intermediate values are wiped. */
crypto_status_t ecdh_compute_shared(uint8_t *out, uint64_t *out_len, const bn_limb_t *d,
                                    const uint8_t *peer, uint64_t peer_len, int cofactor,
                                    const ec_curve_t *curve);

/* Known answer on B-163 with the cofactor flag: 0 or 255, or the status of
 * a failing step. */
crypto_status_t ecdh_self_test(void);

#endif
