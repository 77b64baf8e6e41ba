/* Hash front end: one entry to every message digest of the library,
 * dispatching on hash_id_t (include/tolvex/crypto_types.h).
 *
 * All thirteen identifiers are served: 1 (GOST 34.311-95 with the default
 * S-box and a zero start value), 2 to 4 (Kupyna-256/384/512; block lengths
 * 64, 128, 128) and 5 to 13 (SHA-1, SHA-224/256/384/512,
 * SHA3-224/256/384/512).
 *
 * The caller owns the context; nothing is allocated and nothing is shared,
 * so any number of threads may hash on distinct contexts. The caller wipes
 * the context when done (it may hold key material, e.g. inside HMAC).
 *
 * Null pointers are the caller's responsibility, except that data may be
 * null whenever its length is 0.
 */
#ifndef TOLVEX_CRYPTO_SYM_HASH_H
#define TOLVEX_CRYPTO_SYM_HASH_H

#include "crypto/sym/gost34311.h"
#include "crypto/sym/kupyna.h"
#include "crypto/sym/sha1.h"
#include "crypto/sym/sha256.h"
#include "crypto/sym/sha3.h"
#include "crypto/sym/sha512.h"
#include "tolvex/crypto_types.h"

#define HASH_MAX_DIGEST_SIZE 64
#define HASH_MAX_BLOCK_SIZE 144 /* the SHA3-224 rate */

/* The context is copied byte for byte into saved operation state, so its
 * size is fixed at 424 bytes: the id, padding, and a 416-byte union sized
 * by the SHA-3 context, the largest member (Kupyna's is 296 bytes). */
typedef struct hash_ctx_t {
  hash_id_t id; /* written by hash_init before it is validated */
  union {
    gost34311_ctx_t gost34311;
    sha1_ctx_t sha1;
    sha256_ctx_t sha256; /* SHA-224 and SHA-256 */
    sha512_ctx_t sha512; /* SHA-384 and SHA-512 */
    sha3_ctx_t sha3;     /* SHA3-224/256/384/512 */
    kupyna_ctx_t kupyna; /* Kupyna-256/384/512 */
    uint64_t words[52];
  } state;
} hash_ctx_t;

/* Digest and block length in bytes; 0 for an identifier not served (callers
 * take 0 as "not supported"). The block length of SHA-3 is its rate. */
uint64_t hash_digest_size(hash_id_t id);
uint64_t hash_block_size(hash_id_t id);

/* Stores id, then starts the algorithm. Identifier not served:
 * CRYPTO_ERR_ALGORITHM with the id kept and the state union untouched. */
crypto_status_t hash_init(hash_ctx_t *ctx, hash_id_t id);

/* len 0: CRYPTO_OK at once, without looking at the context. Stored id not
 * served: CRYPTO_ERR_CONTEXT. */
crypto_status_t hash_update(hash_ctx_t *ctx, const uint8_t *data, uint64_t len);

/* Writes exactly hash_digest_size(id) bytes to out, whatever the context
 * bytes hold. Stored id not served: CRYPTO_ERR_CONTEXT, nothing written;
 * the same for a Kupyna context whose sizes disagree with its id (also in
 * hash_update).
 * Afterwards the context is ready for the next message of the same
 * algorithm without hash_init, EXCEPT for Kupyna (2 to 4): its final
 * leaves the context spent, and the next message needs hash_init. */
crypto_status_t hash_final(hash_ctx_t *ctx, uint8_t *out);

/* One shot into hash_digest_size(id) bytes. Identifier not served:
 * CRYPTO_ERR_ALGORITHM, nothing written. */
/* 1 when every index and selector of the context is one that hash_init
 * and hash_update of its id can leave (buffer fills below the block, the
 * SHA-3 capacity and lane of its id, Kupyna's lengths, the SHA-224/384
 * flags, no GOST S-box pointer); 0 otherwise, also for ids not served. For
 * contexts that come from outside, such as restored operation state. */
int hash_ctx_valid(const hash_ctx_t *ctx);

crypto_status_t hash_digest(hash_id_t id, const uint8_t *data, uint64_t len, uint8_t *out);

#endif
