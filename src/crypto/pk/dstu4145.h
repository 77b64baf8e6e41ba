/* DSTU 4145-2002 signatures over the binary rows of the curve table: the
 * DSTU 4145 curves m = 233, 257, 307, 367, 431 in use, the m = 163 example
 * curve (row 0) for the self-test; any binary row works.
 *
 * Byte strings are little-endian (byte 0 least significant), as the
 * standard's key and signature formats are. With the row's m and n_bits:
 * nf = (m + 7) / 8, nb = (n_bits + 7) / 8, nl = ec_scalar_limbs(curve).
 * - Private key d: nl limbs, in [1, n - 1].
 * - Public key: the compressed form of Q = -d G: x with bit 0 replaced by
 *   Tr(y / x), nf bytes.
 * - Signature: r || s, nb bytes each.
 * - Hash: any length, read as a little-endian field element cut to m bits
 *   (0 counts as 1).
 *
 * The binary-curve arithmetic underneath is not constant-time. Nonces are
 * wiped after use. No allocation; reentrant as far as the random source is.
 */
#ifndef TOLVEX_CRYPTO_PK_DSTU4145_H
#define TOLVEX_CRYPTO_PK_DSTU4145_H

#include "crypto/pk/ec_curves.h"

/* 0 for a valid signature. CRYPTO_ERR_VERIFY (252): sig_len != 2 nb, r or
 * s outside [1, n - 1], or a mismatch. CRYPTO_ERR_KEY_FORMAT (201):
 * pub_len != nf. A public key that is no point of the curve fails the
 * decompression (209 or 211) or the point check (202). Other failing point
 * operations return their own status. CRYPTO_ERR_BAD_ARG for a prime row. */
crypto_status_t dstu4145_verify(const uint8_t *pub, uint64_t pub_len, const uint8_t *hash,
                                uint64_t hash_len, const uint8_t *sig, uint64_t sig_len,
                                const ec_curve_t *curve);

/* 0 when pub is a public key of the curve: nf bytes that decompress to a
 * point of it (as dstu4145_verify reads them). CRYPTO_ERR_KEY_FORMAT (201):
 * pub_len != nf; 202 for bits above m; 209 or 211 when no point has that
 * x; CRYPTO_ERR_BAD_ARG (209) for a null pub or a prime row. */
crypto_status_t dstu4145_public_key_check(const uint8_t *pub, uint64_t pub_len,
                                          const ec_curve_t *curve);

/* pub_out (nf bytes) = compressed -d G; *pub_len_out = nf.
 * CRYPTO_ERR_PRIVATE_KEY (212) for d = 0 or d >= n. */
crypto_status_t dstu4145_public_key(uint8_t *pub_out, uint64_t *pub_len_out, const bn_limb_t *d,
                                    const ec_curve_t *curve);

/* d_out: a non-zero random number of n_bits - 1 bits; then its public key. */
crypto_status_t dstu4145_keygen(bn_limb_t *d_out, uint8_t *pub_out, uint64_t *pub_len_out,
                                const ec_curve_t *curve, rng_fn_t source, void *ctx);

/* Up to ten fresh nonces; a source error is returned at once; after ten
 * results of 251 the last is returned. 212 for a private key out of range. */
crypto_status_t dstu4145_sign(uint8_t *sig_out, uint64_t *sig_len_out, const bn_limb_t *d,
                              const uint8_t *hash, uint64_t hash_len, const ec_curve_t *curve,
                              rng_fn_t source, void *ctx);

/* One attempt with the nonce e (nl limbs, in [1, n - 1], else 209):
 * CRYPTO_ERR_SIGN_RETRY (251) when x(eG), r or s is 0. */
crypto_status_t dstu4145_sign_with_nonce(uint8_t *sig_out, uint64_t *sig_len_out,
                                         const bn_limb_t *d, const bn_limb_t *e,
                                         const uint8_t *hash, uint64_t hash_len,
                                         const ec_curve_t *curve);

/* The signature for a nonce e and Fe = x(eG) (field length). 251 when r or
 * s is 0 (*sig_len_out untouched). */
crypto_status_t dstu4145_sign_core(uint8_t *sig_out, uint64_t *sig_len_out, const bn_limb_t *d,
                                   const bn_limb_t *e, const bn_limb_t *Fe, const uint8_t *hash,
                                   uint64_t hash_len, const ec_curve_t *curve);

/* e_out (nl limbs) uniform in [1, n - 1] and Fe_out = x(eG) (field length,
 * non-zero). */
crypto_status_t dstu4145_presign(bn_limb_t *e_out, bn_limb_t *Fe_out, const ec_curve_t *curve,
                                 rng_fn_t source, void *ctx);

/* The worked example of the standard on row 0: public key, signature with
 * the example's nonce, verification. 0 or 255, or a failing step's status. */
crypto_status_t dstu4145_self_test(void);

#endif
