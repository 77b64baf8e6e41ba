/* HMAC (RFC 2104) over the hash front end.
 *
 * Usable hashes: every identifier whose final leaves the hash context
 * ready for the next message and whose digest size is non-zero, i.e. today
 * GOST 34.311-95 (1), SHA-1, SHA-224/256/384/512 and SHA3-224/256/384/512
 * (5 to 13). The Kupyna ids (2 to 4) are
 * refused: their final leaves the context spent, and the keyed Kupyna MAC
 * serves instead.
 *
 * The context holds the key only as the padded key block, never the raw
 * key; the caller wipes it when done. Nothing is allocated. key and data
 * may be null when their length is 0. out may alias neither the context
 * nor the key.
 */
#ifndef TOLVEX_CRYPTO_SYM_HMAC_H
#define TOLVEX_CRYPTO_SYM_HMAC_H

#include "crypto/sym/hash.h"
#include "tolvex/crypto_types.h"

typedef struct hmac_ctx_t {
  hash_ctx_t hash;                        /* running inner or outer hash */
  uint64_t digest_size;                   /* L */
  uint64_t block_size;                    /* B */
  uint8_t key_block[HASH_MAX_BLOCK_SIZE]; /* key, zero-padded to B, XOR inner pad */
  uint8_t inner[HASH_MAX_DIGEST_SIZE];    /* inner digest */
} hmac_ctx_t;

/* Starts a MAC. A key longer than the block size is hashed first; an empty
 * key gives a block of zeros.
 * Null ctx, or null key with key_len > 0: CRYPTO_ERR_BAD_ARG, context
 * untouched. Hash not usable (see above): CRYPTO_ERR_ALGORITHM, and the
 * context is left zeroed, so that a following update and final do nothing
 * and write nothing. */
crypto_status_t hmac_init(hmac_ctx_t *ctx, hash_id_t id, const uint8_t *key, uint64_t key_len);
void hmac_update(hmac_ctx_t *ctx, const uint8_t *data, uint64_t len);
/* Writes the digest-size MAC to out, or only finishes when out is null.
 * The context then holds the outer-padded key and a fresh hash: a new MAC
 * needs hmac_init again. */
void hmac_final(hmac_ctx_t *ctx, uint8_t *out);

/* One shot on a local context, which is wiped before returning. Status
 * codes as hmac_init; out may be null. */
crypto_status_t hmac_digest(hash_id_t id, const uint8_t *key, uint64_t key_len, const uint8_t *data,
                            uint64_t len, uint8_t *out);

/* Two known answers (HMAC-SHA-1, RFC 2202 test case 7; HMAC over GOST
 * 34.311-95): CRYPTO_OK or CRYPTO_ERR_SELF_TEST. */
crypto_status_t hmac_self_test(void);

#endif
