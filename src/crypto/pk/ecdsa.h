/* ECDSA (FIPS 186-4, ANSI X9.62) over any row of the curve table.
 *
 * With the row's m and n_bits: nf = (m + 7) / 8 field bytes,
 * nb = (n_bits + 7) / 8 order bytes, nl = ec_scalar_limbs(curve) limbs.
 * - Private key d: nl limbs (bn_limb_t, little-endian limbs), in [1, n - 1].
 * - Public key: x || y, nf bytes each, big-endian, no leading 0x04.
 * - Signature: r || s, nb bytes each, big-endian.
 * - Hash: the digest bytes; its leftmost n_bits bits are used.
 *
 * Random numbers come from the caller's rng_fn_t; its error is returned
 * unchanged. Nonces and their inverses are wiped after use. Signing runs
 * the prime rows' scalar multiplication in time that depends on the
 * nonce's bit length only; on a row with dedicated code (P-256 on 64-bit
 * limbs) no branch or memory index depends on the nonce or the key; binary
 * rows are not constant-time.
 * Nothing allocates; everything is reentrant as far as the source is.
 */
#ifndef TOLVEX_CRYPTO_PK_ECDSA_H
#define TOLVEX_CRYPTO_PK_ECDSA_H

#include "crypto/pk/ec_curves.h"

/* e (nl limbs) = the leftmost n_bits bits of the hash as an integer, less
 * n once if not below it. */
void ecdsa_hash_to_int(bn_limb_t *e, const uint8_t *hash, uint64_t hash_len,
                       const ec_curve_t *curve);

/* 0 for a valid signature. CRYPTO_ERR_VERIFY (252): sig_len != 2 nb, r or
 * s outside [1, n - 1], or a mismatch. CRYPTO_ERR_KEY_FORMAT (201):
 * pub_len != 2 nf. CRYPTO_ERR_POINT (202): the public key is not a point
 * of the curve. A failing point operation returns its own status. Callers
 * treat every non-zero result as "invalid". */
crypto_status_t ecdsa_verify(const uint8_t *pub, uint64_t pub_len, const uint8_t *hash,
                             uint64_t hash_len, const uint8_t *sig, uint64_t sig_len,
                             const ec_curve_t *curve);

/* 0 when pub is a public key of the curve: x || y, nf bytes each, a point
 * of the curve (as ecdsa_verify checks it). CRYPTO_ERR_KEY_FORMAT (201):
 * pub_len != 2 nf; CRYPTO_ERR_POINT (202): no point of the curve;
 * CRYPTO_ERR_BAD_ARG (209): a null pub. */
crypto_status_t ecdsa_public_key_check(const uint8_t *pub, uint64_t pub_len,
                                       const ec_curve_t *curve);

/* pub_out (2 nf bytes) = d G; *pub_len_out = 2 nf. CRYPTO_ERR_PRIVATE_KEY
 * (212) for d = 0 or d >= n (compared in constant time). */
crypto_status_t ecdsa_public_key(uint8_t *pub_out, uint64_t *pub_len_out, const bn_limb_t *d,
                                 const ec_curve_t *curve);

/* d_out (nl limbs) uniform in [1, n - 1], and its public key. */
crypto_status_t ecdsa_keygen(bn_limb_t *d_out, uint8_t *pub_out, uint64_t *pub_len_out,
                             const ec_curve_t *curve, rng_fn_t source, void *ctx);

/* sig_out (2 nb bytes) with fresh nonces: up to ten attempts; a source
 * error is returned at once; after ten zero r or s results 251. 212 for a
 * private key out of range. */
crypto_status_t ecdsa_sign(uint8_t *sig_out, uint64_t *sig_len_out, const bn_limb_t *d,
                           const uint8_t *hash, uint64_t hash_len, const ec_curve_t *curve,
                           rng_fn_t source, void *ctx);

/* One attempt with the nonce k (nl limbs, in [1, n - 1], else 209).
 * CRYPTO_ERR_SIGN_RETRY (251) when r or s comes out 0; 212 for a private
 * key out of range. */
crypto_status_t ecdsa_sign_with_nonce(uint8_t *sig_out, uint64_t *sig_len_out, const bn_limb_t *d,
                                      const bn_limb_t *k, const uint8_t *hash, uint64_t hash_len,
                                      const ec_curve_t *curve);

/* s for a given r = x(kG) mod n and k_inv = k^-1 mod n (nl limbs each):
 * writes r at once, then s; 251 when s = 0 (*sig_len_out untouched). */
crypto_status_t ecdsa_sign_core(uint8_t *sig_out, uint64_t *sig_len_out, const bn_limb_t *d,
                                const bn_limb_t *k_inv, const bn_limb_t *r, const uint8_t *hash,
                                uint64_t hash_len, const ec_curve_t *curve);

/* Draws k and returns k^-1 mod n and r = x(kG) mod n (non-zero). */
crypto_status_t ecdsa_sign_setup(bn_limb_t *k_inv_out, bn_limb_t *r_out, const ec_curve_t *curve,
                                 rng_fn_t source, void *ctx);

/* Known answer on P-192 (the ANSI X9.62 example key and nonce, SHA-1 of
 * "abc"): public key, signature, verification. 0 or 255, or the status of
 * a failing step. */
crypto_status_t ecdsa_self_test(void);

#endif
