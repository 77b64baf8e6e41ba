/* RSA keys and raw operations.
 *
 * Three caller-owned records (plain private key, CRT private key, public
 * key), key generation in both private forms, the raw private and public
 * operations, conversions between the records, import of a private key from
 * big-endian byte strings, and the reader of a DER RSAPublicKey
 * (SEQUENCE { modulus INTEGER, publicExponent INTEGER }).
 *
 * Numbers in the records are bn_limb_t arrays (bn.h), little-endian, limbs
 * above the value zero. A full field holds 4096 bits, a half field 2048.
 * Byte strings at the interfaces are big-endian and k = (bits + 7) / 8
 * bytes long, bits being the modulus bit length.
 *
 * The PKCS#11 layer stores private keys as fixed byte images (1540 bytes for
 * the plain form, 1796 for the CRT form; limbs and the u32 little-endian).
 * The in-memory records are padded by the compiler and, on 32-bit limbs,
 * hold the same numbers in twice as many limbs, so the images are written
 * and read only through rsa_*_key_store / rsa_*_key_load, never by copying
 * a record.
 *
 * Nothing here allocates; temporaries live on the stack and are wiped.
 * Exponentiation is not blinded and not constant-time: in the module these
 * private operations run only in self-tests (device keys do their private
 * operation on the device).
 */
#ifndef TOLVEX_CRYPTO_PK_RSA_H
#define TOLVEX_CRYPTO_PK_RSA_H

#include <stdint.h>

#include "crypto/pk/bn.h"
#include "tolvex/crypto_types.h"

#define RSA_MIN_BITS 512
#define RSA_MAX_BITS 4096
#define RSA_MAX_BYTES (RSA_MAX_BITS / 8)
#define RSA_FULL_LIMBS BN_LIMBS(RSA_MAX_BITS)     /* 4096-bit field */
#define RSA_HALF_LIMBS BN_LIMBS(RSA_MAX_BITS / 2) /* 2048-bit field */

/* Sizes of the stored byte images. */
#define RSA_PRIVATE_KEY_IMAGE_SIZE 1540
#define RSA_CRT_KEY_IMAGE_SIZE 1796

typedef struct rsa_private_key_t {
  bn_limb_t d[RSA_FULL_LIMBS];
  bn_limb_t n[RSA_FULL_LIMBS];
  bn_limb_t e[RSA_FULL_LIMBS];
  uint32_t bits; /* bit length of n */
} rsa_private_key_t;

typedef struct rsa_crt_key_t {
  bn_limb_t p[RSA_HALF_LIMBS]; /* the larger prime in keys generated here */
  bn_limb_t q[RSA_HALF_LIMBS];
  bn_limb_t dP[RSA_HALF_LIMBS];   /* d mod (p - 1) */
  bn_limb_t dQ[RSA_HALF_LIMBS];   /* d mod (q - 1) */
  bn_limb_t qInv[RSA_HALF_LIMBS]; /* q^-1 mod p */
  bn_limb_t e[RSA_FULL_LIMBS];
  uint32_t bits; /* bit length of n = p q; n is not stored */
} rsa_crt_key_t;

typedef struct rsa_public_key_t {
  bn_limb_t n[RSA_FULL_LIMBS];
  bn_limb_t e[RSA_FULL_LIMBS];
  uint32_t bits;   /* bit length of n */
  uint32_t e_bits; /* bit length of e, written by rsa_public_import_der only */
} rsa_public_key_t;

/* Called once per prime candidate (progress reporting); may be null. */
typedef void (*rsa_candidate_fn_t)(void);

/* ---- stored images ---- */

/* Writes the 1540-byte image: d at 0, n at 512, e at 1024, bits at 1536. */
void rsa_private_key_store(uint8_t out[RSA_PRIVATE_KEY_IMAGE_SIZE], const rsa_private_key_t *key);
/* Reads it back; every field is taken as stored (no range checks). */
void rsa_private_key_load(rsa_private_key_t *key, const uint8_t in[RSA_PRIVATE_KEY_IMAGE_SIZE]);
/* The 1796-byte image: p at 0, q at 256, dP at 512, dQ at 768, qInv at 1024,
 * e at 1280, bits at 1792. */
void rsa_crt_key_store(uint8_t out[RSA_CRT_KEY_IMAGE_SIZE], const rsa_crt_key_t *key);
void rsa_crt_key_load(rsa_crt_key_t *key, const uint8_t in[RSA_CRT_KEY_IMAGE_SIZE]);

/* ---- key generation ----
 * bits must be even and in 512 .. 4096, else CRYPTO_ERR_KEY_SIZE (213) with
 * the record untouched. e = 65537; both primes have bits / 2 bits with
 * their top two bits set, so n has exactly bits bits. Two equal primes give
 * CRYPTO_ERR_RANDOM (206) (no retry). Any failure after the size check
 * leaves the record wiped; errors of the random source and the prime tests
 * come back unchanged. */
crypto_status_t rsa_keygen(rsa_private_key_t *key, uint32_t bits, rng_fn_t rng, void *rng_ctx,
                           rsa_candidate_fn_t candidate_cb);
/* As rsa_keygen, in CRT form with p > q. */
crypto_status_t rsa_keygen_crt(rsa_crt_key_t *key, uint32_t bits, rng_fn_t rng, void *rng_ctx,
                               rsa_candidate_fn_t candidate_cb);
/* One prime of exactly pbits bits (top two bits set), p - 1 prime to 65537,
 * into BN_LIMBS(pbits) limbs of p. Draws until a candidate passes trial
 * division and Miller-Rabin. 209 for pbits outside 16 .. 2048. */
crypto_status_t rsa_gen_prime(bn_limb_t *p, uint32_t pbits, rng_fn_t rng, void *rng_ctx,
                              rsa_candidate_fn_t candidate_cb);

/* ---- conversions ---- */

/* pub = n, e and bits of key (e_bits 0). Always 0. */
crypto_status_t rsa_public_from_private(rsa_public_key_t *pub, const rsa_private_key_t *key);
/* pub = p q, e and bits of key (e_bits 0). Always 0 (the product of two
 * half fields always fits the full one). */
crypto_status_t rsa_public_from_crt(rsa_public_key_t *pub, const rsa_crt_key_t *key);

/* ---- raw operations on k big-endian bytes ----
 * The private operations have the shape of rsa_private_op_fn_t (rsa_pad.h)
 * so that a software key can stand behind an rsa_key_object_t: key is a
 * const rsa_private_key_t * or a const rsa_crt_key_t *. Input not below n:
 * CRYPTO_ERR_BAD_ARG (209), nothing written. bits outside 16 .. 4096 (or a
 * null pointer): 209. out may be the same buffer as in. */
crypto_status_t rsa_private_op(uint8_t *out, const uint8_t *in, void *key);
/* With the Chinese remainder theorem, for any modulus length (also odd limb
 * counts and unbalanced primes), then a re-encryption check: y^e mod n must
 * give the input back, else CRYPTO_ERR_FAULT (216) and nothing written.
 * A record whose p q does not have bits bits: CRYPTO_ERR_PRIVATE_KEY
 * (212). */
crypto_status_t rsa_private_op_crt(uint8_t *out, const uint8_t *in, void *key);
crypto_status_t rsa_public_op(uint8_t *out, const uint8_t *in, const rsa_public_key_t *pub);

/* ---- private key import ----
 * Fills a plain key from big-endian strings; the two unused pairs (callers
 * pass null and 0) are ignored. Every length is checked before anything is
 * copied: n_len outside 64 .. 512, d_len or e_len above 512, or d or e
 * empty give CRYPTO_ERR_KEY_SIZE (213); a null pointer 209; in both cases
 * the record is untouched. Then the record is zeroed and filled: n below
 * 512 bits 213; d >= n, e < 2 or e >= n CRYPTO_ERR_PRIVATE_KEY (212) (the
 * record then holds what was read so far). */
crypto_status_t rsa_private_import(rsa_private_key_t *key, const uint8_t *n, uint64_t n_len,
                                   const uint8_t *unused1, uint64_t unused1_len,
                                   const uint8_t *unused2, uint64_t unused2_len, const uint8_t *d,
                                   uint64_t d_len, const uint8_t *e, uint64_t e_len);

/* ---- DER ---- */

/* Reads a DER length at *p (end exclusive) and steps past it. Short form,
 * or 0x81 .. 0x84 followed by 1 to 4 big-endian length bytes (non-minimal
 * forms accepted). CRYPTO_ERR_DER_LENGTH (220) when no byte is left, for
 * 0x80 and 0x85 .. 0xFF, when length bytes are missing, or when the length
 * exceeds the bytes left after it; *p is then unchanged. */
crypto_status_t der_read_len(const uint8_t **p, const uint8_t *end, uint64_t *len);
/* Requires one byte equal to tag (else 220), then der_read_len. */
crypto_status_t der_read_tag_len(const uint8_t **p, const uint8_t *end, uint64_t *len,
                                 uint8_t tag);

/* Locates modulus and exponent in an RSAPublicKey; *n and *e point into der,
 * leading zero bytes dropped (one byte is always kept). The SEQUENCE must
 * span der_len exactly. Shape errors: CRYPTO_ERR_KEY_FORMAT (201); a null
 * result pointer: 209. Bytes after the exponent inside the SEQUENCE and the
 * INTEGER sign bits are not examined. */
crypto_status_t rsa_parse_public_der(const uint8_t *der, uint64_t der_len, const uint8_t **n,
                                     uint64_t *n_len, const uint8_t **e, uint64_t *e_len);
/* Zeroes pub and fills it from an RSAPublicKey (201 and 209 pass through).
 * Modulus or exponent longer than 512 bytes, or n below 512 bits: 213. The
 * exponent's value is not checked; e_bits is set. */
crypto_status_t rsa_public_import_der(rsa_public_key_t *pub, const uint8_t *der, uint64_t der_len);
/* Copies modulus and exponent out. *n_len and *e_len are the capacities on
 * entry and the actual lengths on return; when either does not fit nothing
 * is copied and the result is CRYPTO_ERR_BUFFER_SMALL (247). */
crypto_status_t rsa_public_der_extract(const uint8_t *der, uint64_t der_len, uint8_t *n_out,
                                       uint64_t *n_len, uint8_t *e_out, uint64_t *e_len);

/* Known-answer test of the raw operations with a fixed 1024-bit key: the
 * private operation must give the expected block (255 otherwise; 209 if the
 * input is not below n) and the public operation must give the input back.
 * Reentrant. */
crypto_status_t rsa_self_test_raw(void);

#endif
