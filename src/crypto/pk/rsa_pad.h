/* RSA encodings of PKCS #1 v2.2 (RFC 8017) over the raw operations of
 * rsa.h: RSAES-OAEP, RSAES-PKCS1-v1_5, RSASSA-PSS, RSASSA-PKCS1-v1_5, MGF1,
 * the DigestInfo prefixes, and known-answer self-tests.
 *
 * Public-key operations take an rsa_public_key_t. Private-key operations
 * never see key material: they take an rsa_key_object_t whose callback does
 * the raw private operation (for device keys it sends it to the device), so
 * all padding and unpadding happens here, on the host.
 *
 * Every digest and MGF1 block goes through the hash front end, so OAEP and
 * PSS work with every hash id whose hash_digest_size is non-zero; the
 * PKCS#1 v1.5 signatures know the DigestInfo of ids 5 to 13. k is the
 * modulus length in bytes, hLen the digest size of the hash id.
 *
 * Buffers are the caller's and on the stack (k <= 512); nothing allocates.
 * The v1.5 decoding, the OAEP check and the v1.5 signature comparison have
 * no branches on the decrypted data, so their timing does not show where a
 * check failed. Random bytes (seeds, salts, padding) come only from the
 * caller's rng_fn_t; its non-zero status is returned unchanged, and so is
 * that of the private-operation callback (e.g. CRYPTO_ERR_CALLBACK).
 */
#ifndef TOLVEX_CRYPTO_PK_RSA_PAD_H
#define TOLVEX_CRYPTO_PK_RSA_PAD_H

#include <stdint.h>

#include "crypto/pk/rsa.h"
#include "tolvex/crypto_types.h"

/* Raw private operation on k big-endian bytes (k from the key object's
 * bits). Called with out == in for signatures and with a separate buffer
 * for decryption. */
typedef crypto_status_t (*rsa_private_op_fn_t)(uint8_t *out, const uint8_t *in, void *ctx);

typedef struct rsa_key_object_t {
  void *ctx; /* handed to private_op */
  rsa_private_op_fn_t private_op;
  uint64_t bits; /* modulus bit length */
} rsa_key_object_t;

/* Shape of rsa_private_import with an opaque key record: how the self-tests
 * load their keys into whatever stands behind an rsa_key_object_t. */
typedef crypto_status_t (*rsa_key_import_fn_t)(void *key, const uint8_t *n, uint64_t n_len,
                                               const uint8_t *unused1, uint64_t unused1_len,
                                               const uint8_t *unused2, uint64_t unused2_len,
                                               const uint8_t *d, uint64_t d_len,
                                               const uint8_t *e, uint64_t e_len);

/* XORs the first len bytes of MGF1(seed) with hash_id into buf. len 0: 0 at
 * once. Hash errors come back (214 for an id the front end does not
 * serve). */
crypto_status_t rsa_mgf1_xor(uint8_t *buf, uint64_t len, const uint8_t *seed, uint64_t seed_len,
                             hash_id_t hash_id);

/* ---- OAEP (label hash and MGF1 both use hash_id) ---- */

/* Writes k bytes. 209 for null out or pub, null msg or label with a
 * non-zero length, or an unknown hash; msg_len > k - 2 hLen - 2:
 * CRYPTO_ERR_LENGTH (218). */
crypto_status_t rsa_oaep_encrypt(const rsa_public_key_t *pub, rng_fn_t rng, void *rng_ctx,
                                 hash_id_t hash_id, const uint8_t *label, uint64_t label_len,
                                 const uint8_t *msg, uint64_t msg_len, uint8_t *out);
/* in is k bytes. *out_len is the capacity on entry and the message length
 * on success. 209 for null arguments, key bits outside 121 .. 4096, an
 * unknown hash or 2 hLen + 2 > k. Any decoding failure:
 * CRYPTO_ERR_PADDING (217), one code for all. A message longer than the
 * capacity: 218 with *out_len unchanged. */
crypto_status_t rsa_oaep_decrypt(const rsa_key_object_t *key, hash_id_t hash_id,
                                 const uint8_t *label, uint64_t label_len, const uint8_t *in,
                                 uint8_t *out, uint64_t *out_len);

/* ---- PSS (H, MGF1 and the salt length use hash_id) ---- */

/* Signs the message digest mhash; writes k bytes. mhash_id, when not 0,
 * only requires mhash_len to equal its digest size. The salt is hLen bytes
 * when the encoded message (emLen = (bits - 1 + 7) / 8 bytes) has room for
 * it, else emLen - hLen - 2 bytes, so every success verifies. 209 for null
 * arguments, mhash_len 0, an unknown hash, k < 2 hLen or emLen < hLen + 2. */
crypto_status_t rsa_pss_sign(const rsa_key_object_t *key, rng_fn_t rng, void *rng_ctx,
                             hash_id_t hash_id, hash_id_t mhash_id, const uint8_t *mhash,
                             uint64_t mhash_len, uint8_t *out);
/* Verifies sig (k bytes) with any salt length, 0 included. 209 for null
 * arguments, k outside 16 .. 512, sig not below n, an unknown hash or a
 * wrong mhash_len; trailer not 0xBC or no 0x01 separator: 217; any other
 * mismatch CRYPTO_ERR_VERIFY (252). */
crypto_status_t rsa_pss_verify(const rsa_public_key_t *pub, hash_id_t hash_id, hash_id_t mhash_id,
                               const uint8_t *mhash, uint64_t mhash_len, const uint8_t *sig);

/* ---- PKCS#1 v1.5 encryption ---- */

/* 00 02 PS 00 M with at least 8 non-zero random PS bytes, each drawn on its
 * own (8-bit request, a zero redrawn up to 100 times, then
 * CRYPTO_ERR_RANDOM). msg_len + 11 > k: 218. Writes k bytes. */
crypto_status_t rsa_pkcs1v15_encrypt(const rsa_public_key_t *pub, rng_fn_t rng, void *rng_ctx,
                                     const uint8_t *msg, uint64_t msg_len, uint8_t *out);
/* Constant-time decoding of in (k bytes). With W = min(*out_len, k - 11):
 * success writes the message followed by zeros to the first W bytes of out
 * and sets *out_len to the message length; a bad block gives 217, a message
 * longer than W gives 218, both write W zero bytes and set *out_len to W.
 * Nothing is written to out when the capacity is 0 (out may then be null).
 * 209 for null in, key or out_len, or key bits outside 121 .. 4096. */
crypto_status_t rsa_pkcs1v15_decrypt(const rsa_key_object_t *key, const uint8_t *in, uint8_t *out,
                                     uint64_t *out_len);

/* ---- PKCS#1 v1.5 signatures ---- */

/* The DER header that precedes the digest in a DigestInfo, for ids 5 to 13
 * (*prefix points to constant data); other ids CRYPTO_ERR_ALGORITHM (214). */
crypto_status_t rsa_digestinfo_prefix(hash_id_t hash_id, const uint8_t **prefix,
                                      uint64_t *prefix_len);
/* EM = 00 01 FF.. 00 T into em_len bytes, T = prefix || hash, or T = hash
 * as given for hash_id 0. 209 for an id outside 5 .. 13 (other than 0), a
 * hash_len that is not the digest size, or fewer than 8 FF bytes. */
crypto_status_t rsa_emsa_pkcs1v15_encode(hash_id_t hash_id, const uint8_t *hash, uint64_t hash_len,
                                         uint8_t *em, uint64_t em_len);
/* Encodes into out (k bytes) and runs the private operation in place. */
crypto_status_t rsa_pkcs1v15_sign(const rsa_key_object_t *key, hash_id_t hash_id,
                                  const uint8_t *hash, uint64_t hash_len, uint8_t *out);
/* Re-encodes and compares all k bytes without early exit; the signature's
 * DigestInfo is never parsed, so only the exact expected block verifies.
 * Mismatch: 252. */
crypto_status_t rsa_pkcs1v15_verify(const rsa_public_key_t *pub, hash_id_t hash_id,
                                    const uint8_t *hash, uint64_t hash_len, const uint8_t *sig);

/* ---- self-tests (0, the first failure, or 255 for a wrong value) ----
 * Each test imports its key with import into key->ctx and signs or decrypts
 * through key; it writes its key size into key->bits. With key or import
 * null, a software key on the stack is used (rsa_private_import and
 * rsa_private_op). */
crypto_status_t rsa_self_tests(rsa_key_object_t *key, rsa_key_import_fn_t import);
/* SHA-224, 2048-bit key with a 3-byte public exponent. */
crypto_status_t rsa_self_test_pkcs1v15_sign(rsa_key_object_t *key, rsa_key_import_fn_t import);
/* SHA-1, 1024-bit key with e = 3, fixed 20-byte salt. */
crypto_status_t rsa_self_test_pss(rsa_key_object_t *key, rsa_key_import_fn_t import);
/* The first example of the published PKCS #1 v2.1 OAEP vectors (SHA-1). */
crypto_status_t rsa_self_test_oaep(rsa_key_object_t *key, rsa_key_import_fn_t import);

/* Fixed sources: copy (n_bits + 7) / 8 bytes of a fixed 20-byte value (the
 * self-test salt, resp. the OAEP example's seed); above 160 bits 209. */
crypto_status_t rsa_test_salt_source(void *ctx, uint8_t *out, uint64_t n_bits);
crypto_status_t rsa_test_seed_source(void *ctx, uint8_t *out, uint64_t n_bits);

#endif
