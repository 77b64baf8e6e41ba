/* Result codes and callback types shared by the module's cryptographic
 * library (symmetric and public-key) and its callers.
 *
 * Every function of the crypto library that can fail returns a one-byte
 * crypto_status_t: 0 on success, otherwise one of the codes below. Codes
 * produced by callbacks (entropy sources, device-backed keys) are passed
 * through unchanged by every operation that calls them.
 */
#ifndef TOLVEX_CRYPTO_TYPES_H
#define TOLVEX_CRYPTO_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef uint8_t crypto_status_t;

enum : crypto_status_t {
  CRYPTO_OK = 0,
  CRYPTO_ERR_ENTROPY = 190,         /* platform entropy source failed */
  CRYPTO_ERR_KEY_FORMAT = 201,      /* malformed public key */
  CRYPTO_ERR_POINT = 202,           /* invalid elliptic-curve point */
  CRYPTO_ERR_KDF_HASH = 203,        /* KDF given a hash with digest size 0 */
  CRYPTO_ERR_RANDOM = 206,          /* random source misbehaved */
  CRYPTO_ERR_CALLBACK = 208,        /* device-backed callback failed */
  CRYPTO_ERR_BAD_ARG = 209,         /* null pointer, bad length, wrong phase */
  CRYPTO_ERR_NOT_INVERTIBLE = 211,  /* no modular inverse / no quadratic root */
  CRYPTO_ERR_PRIVATE_KEY = 212,     /* private key out of range */
  CRYPTO_ERR_KEY_SIZE = 213,        /* unsupported key size */
  CRYPTO_ERR_ALGORITHM = 214,       /* unknown algorithm parameter */
  CRYPTO_ERR_CONTEXT = 215,         /* key or hash context does not fit */
  CRYPTO_ERR_FAULT = 216,           /* RSA CRT result failed its check */
  CRYPTO_ERR_PADDING = 217,         /* PKCS#1 decoding failed */
  CRYPTO_ERR_LENGTH = 218,          /* output too long / message too long */
  CRYPTO_ERR_UNWRAP = 219,          /* key unwrap integrity check failed */
  CRYPTO_ERR_DER_LENGTH = 220,      /* bad DER length in the RSA key reader */
  CRYPTO_ERR_TAG = 221,             /* CCM or GCM tag mismatch */
  CRYPTO_ERR_DRBG_REQUEST = 231,    /* DRBG request above 524288 bits */
  CRYPTO_ERR_INVERSE_ZERO = 245,    /* inverse of zero */
  CRYPTO_ERR_DIVISION = 246,        /* long-division precondition violated */
  CRYPTO_ERR_BUFFER_SMALL = 247,    /* caller buffer too small */
  CRYPTO_ERR_COMPOSITE = 250,       /* prime candidate is composite */
  CRYPTO_ERR_SIGN_RETRY = 251,      /* zero signature component, retry */
  CRYPTO_ERR_VERIFY = 252,          /* signature invalid */
  CRYPTO_ERR_SELF_TEST = 255,       /* known-answer self-test mismatch */
};

/* Entropy source: fills exactly n_bytes bytes or returns a status code
 * (CRYPTO_ERR_ENTROPY when the platform source fails). */
typedef crypto_status_t (*entropy_fn_t)(void *ctx, uint8_t *out, uint64_t n_bytes);

/* Random source: fills (n_bits + 7) / 8 bytes; when n_bits is not a
 * multiple of 8 only the low n_bits % 8 bits of the last byte may be set.
 * Returns 0 or a status code. */
typedef crypto_status_t (*rng_fn_t)(void *ctx, uint8_t *out, uint64_t n_bits);

/* Hash identifiers of the hash front end. */
typedef uint32_t hash_id_t;
enum : hash_id_t {
  HASH_ID_NONE = 0,
  HASH_ID_GOST34311 = 1,
  HASH_ID_KUPYNA256 = 2,
  HASH_ID_KUPYNA384 = 3,
  HASH_ID_KUPYNA512 = 4,
  HASH_ID_SHA1 = 5,
  HASH_ID_SHA224 = 6,
  HASH_ID_SHA256 = 7,
  HASH_ID_SHA384 = 8,
  HASH_ID_SHA512 = 9,
  HASH_ID_SHA3_224 = 10,
  HASH_ID_SHA3_256 = 11,
  HASH_ID_SHA3_384 = 12,
  HASH_ID_SHA3_512 = 13,
};

#endif
