/* CTR_DRBG (SP 800-90A) with AES-256, no derivation function, no prediction
 * resistance: seed length 48 bytes (32-byte key, 16-byte V).
 *
 * drbg_generate has the shape of rng_fn_t and is the module's random source
 * for key generation, signing, padding and key agreement. A generator has no
 * lock: one generator must not be used from two threads at once; distinct
 * generators are independent. drbg_ctx_t holds the key schedule: wipe it
 * with secure_zero when done.
 *
 * Lifecycle: unseeded until drbg_instantiate succeeds (a zero-filled context
 * is unseeded); generate on an unseeded context fails with
 * CRYPTO_ERR_BAD_ARG and writes nothing. Every 1000 generate calls the
 * generator reseeds itself from the entropy callback given at
 * instantiation: the 1001st call after a seeding asks it for 48 bytes first.
 */
#ifndef TOLVEX_CRYPTO_SYM_DRBG_H
#define TOLVEX_CRYPTO_SYM_DRBG_H

#include <stdint.h>

#include "crypto/sym/aes.h"
#include "tolvex/crypto_types.h"

#define DRBG_SEED_LEN 48u
#define DRBG_MAX_REQUEST_BITS 524288u /* 0x80000 */
#define DRBG_RESEED_INTERVAL 1000u

typedef struct drbg_ctx_t {
  uint8_t V[16];           /* counter block, big-endian */
  aes_ctx_t key;           /* AES-256 schedule of the current key; the key itself is not kept */
  uint64_t reseed_counter; /* generate calls since the last seeding, plus 1; 0 = unseeded */
  entropy_fn_t entropy;    /* asked for exactly 48 bytes at every (re)seed */
  void *entropy_ctx;
} drbg_ctx_t;

/* Seeds the generator: 48 bytes from entropy, XORed with the first
 * min(pers_len, 48) personalisation bytes (a longer string is cut), then the
 * update from a zero key and zero V. pers may be null (or pers_len 0) for
 * none.
 * 209: ctx or entropy null. A failing callback's code is returned unchanged
 * (CRYPTO_ERR_ENTROPY from the platform sources) and the context is left
 * unseeded. */
crypto_status_t drbg_instantiate(drbg_ctx_t *ctx, entropy_fn_t entropy, void *entropy_ctx,
                                 const uint8_t *pers, uint64_t pers_len);

/* rng_fn_t: fills (n_bits + 7) / 8 bytes of out; when n_bits % 8 = r is not
 * 0 the last byte keeps only its low r bits. 0 bits writes nothing but
 * still advances the state. No additional input.
 * 231: n_bits above 524288, state unchanged. 209: ctx null, out null with
 * n_bits > 0, or the generator unseeded. A failing reseed callback's code is
 * returned with no output and the counter unchanged, so the next call tries
 * again. ctx is a drbg_ctx_t. */
crypto_status_t drbg_generate(void *ctx, uint8_t *out, uint64_t n_bits);

/* Explicit reseed from the stored callback, with the first min(add_len, 48)
 * bytes of additional input XORed into the fresh entropy (additional may be
 * null). 209: ctx null or unseeded. Callback failure: its code, state
 * unchanged. */
crypto_status_t drbg_reseed(drbg_ctx_t *ctx, const uint8_t *additional, uint64_t add_len);

/* Internal steps, exposed for the known-answer tests. drbg_update is
 * CTR_DRBG_Update with 48 bytes of provided data; drbg_increment_v adds 1 to
 * a 16-byte big-endian V, wrapping to zero, and ignores a null pointer. */
crypto_status_t drbg_update(drbg_ctx_t *ctx, const uint8_t provided[DRBG_SEED_LEN]);
void drbg_increment_v(uint8_t V[16]);

/* Known-answer self-test: a fixed 48-byte entropy input, two generate calls
 * of 512 bits, the second output compared with the stored one. 0 or
 * CRYPTO_ERR_SELF_TEST. drbg_test_entropy is its entropy_fn_t: it copies the
 * first n_bytes of the fixed input and returns CRYPTO_ERR_RANDOM for more
 * than 48 bytes. */
crypto_status_t drbg_self_test(void);
crypto_status_t drbg_test_entropy(void *ctx, uint8_t *out, uint64_t n_bytes);

/* The self-test's sequence on any 48-byte entropy input and 64-byte expected
 * second output: 0 on a match, else CRYPTO_ERR_SELF_TEST. */
crypto_status_t drbg_known_answer(const uint8_t entropy[DRBG_SEED_LEN], const uint8_t expected[64]);

#endif
