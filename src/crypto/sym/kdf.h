/* Key derivation: ANSI X9.63, HKDF (RFC 5869) and the CMS key-encryption-
 * key derivation over an ECC-CMS-SharedInfo structure.
 *
 * Every function takes a hash_id_t, writes into a caller buffer and returns
 * a crypto_status_t:
 *   CRYPTO_ERR_BAD_ARG (209)  null pointer or impossible length
 *   CRYPTO_ERR_KDF_HASH (203) hash not served (digest size 0)
 *   CRYPTO_ERR_LENGTH (218)   more output than the KDF can produce
 *   CRYPTO_ERR_KEY_SIZE (213) CMS KEK length other than the digest size
 *   hash and HMAC errors are passed through (e.g. 214 for HKDF over a hash
 *   that HMAC refuses).
 * A refused argument leaves the output untouched; a failure once output
 * has started wipes the whole output. Intermediate digests, PRKs and
 * contexts are wiped before return. Nothing is allocated. Optional inputs
 * (shared info, salt, info, ukm) may be null only when their length is 0.
 */
#ifndef TOLVEX_CRYPTO_SYM_KDF_H
#define TOLVEX_CRYPTO_SYM_KDF_H

#include "tolvex/crypto_types.h"

/* Key-wrap algorithm named in the CMS SharedInfo keyInfo. */
typedef uint32_t kdf_wrap_sel_t;
enum : kdf_wrap_sel_t {
  KDF_WRAP_GOST28147 = 1, /* 1.2.804.2.1.1.1.1.1.1.5, NULL parameter */
  KDF_WRAP_KALYNA = 2,    /* 1.2.804.2.1.1.1.1.1.3.11, NULL parameter */
  KDF_WRAP_AES256 = 3,    /* id-aes256-wrap 2.16.840.1.101.3.4.1.45, no parameter */
};

/* K = H(Z || counter32_be || shared_info) for counter = 1, 2, ...
 * out_len 0, null out, null Z: 209. More than 2^32 - 1 blocks: 218. */
crypto_status_t kdf_x963(hash_id_t id, const uint8_t *z, uint64_t z_len, const uint8_t *shared_info,
                         uint64_t shared_info_len, uint8_t *out, uint64_t out_len);

/* PRK = HMAC(salt, ikm) into hash_digest_size(id) bytes at prk; a null salt
 * stands for digest-size zero bytes. */
crypto_status_t kdf_hkdf_extract(hash_id_t id, const uint8_t *salt, uint64_t salt_len, const uint8_t *ikm,
                                 uint64_t ikm_len, uint8_t *prk);

/* T(i) = HMAC(PRK, T(i-1) || info || i); out_len 1 .. 255 x digest size
 * (above: 218). */
crypto_status_t kdf_hkdf_expand(hash_id_t id, const uint8_t *prk, uint64_t prk_len, const uint8_t *info,
                                uint64_t info_len, uint8_t *out, uint64_t out_len);

/* Extract then expand; the PRK stays internal and is wiped. */
crypto_status_t kdf_hkdf(hash_id_t id, const uint8_t *salt, uint64_t salt_len, const uint8_t *ikm,
                         uint64_t ikm_len, const uint8_t *info, uint64_t info_len, uint8_t *out,
                         uint64_t out_len);

/* KEK = H(Z' || 00 00 00 01 || SharedInfo), SharedInfo being the DER
 * ECC-CMS-SharedInfo { keyInfo = wrap algorithm of sel, entityUInfo = ukm
 * (only when ukm_len > 0), suppPubInfo = out_len x 8 as 4 bytes }.
 * Z' is Z with leading zero bytes dropped for GOST 34.311-95, Z otherwise.
 * Checks, in order: null out, Z_len 0, null Z, ukm_len > 250, null ukm with
 * ukm_len > 0: 209; digest size 0: 203; out_len other than the digest
 * size: 213; sel outside 1..3: 209; a GOST Z of zero bytes only: 209. */
crypto_status_t kdf_cms_shared_info(hash_id_t id, kdf_wrap_sel_t sel, const uint8_t *z, uint64_t z_len,
                                    const uint8_t *ukm, uint64_t ukm_len, uint8_t *out, uint64_t out_len);

#endif
