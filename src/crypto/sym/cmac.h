/* The CMAC family and the GOST 28147-89 MAC mode, generic over any block
 * cipher (block.h conventions; the mode context comes first).
 *
 * CMAC family: one CBC engine with three finishing rules (cmac_mode_t):
 * - CMAC_MODE_NIST: SP 800-38B CMAC, 8- or 16-byte blocks (Rb 0x1B or 0x87).
 * - CMAC_MODE_DSTU7624: the DSTU 7624 MAC: the last block is 0x80-padded
 *   only when partial (an empty message or one ending on a block boundary
 *   gets no padding block) and XORed with E(zero block) before the last
 *   encryption.
 * - CMAC_MODE_CBC_MAC: plain CBC-MAC, the last block zero-padded, an empty
 *   message being one zero block. It authenticates nothing about the
 *   length: use it only where the length is fixed or covered elsewhere.
 *
 * GOST MAC mode: the GOST 28147-89 imitation insert (32-bit MAC) over
 * 8-byte blocks, the last partial block zero-padded. The chaining value
 * lives with the key (in gost89_ctx_t, or on the device for a device-held
 * key), reached through the two callbacks below; one key context therefore
 * carries one MAC computation at a time, and gost_mac_mode_init resets it
 * for everyone sharing that key context. Zero padding makes messages that
 * differ only in trailing zero bytes of the last block share a MAC.
 */
#ifndef TOLVEX_CRYPTO_SYM_CMAC_H
#define TOLVEX_CRYPTO_SYM_CMAC_H

#include <stdint.h>

#include "crypto/sym/block.h"

typedef struct cmac_ctx_t {
  uint8_t state[CIPHER_MAX_BLOCK]; /* CBC chaining value */
  uint8_t buf[CIPHER_MAX_BLOCK];   /* the last, not yet processed block */
  uint64_t buffered;               /* bytes in buf, 0 to b */
  uint8_t K1[CIPHER_MAX_BLOCK];    /* NIST subkeys */
  uint8_t K2[CIPHER_MAX_BLOCK];
  uint64_t block;                  /* b; 0: not initialised or wiped */
  uint32_t mode;                   /* cmac_mode_t */
} cmac_ctx_t;

/* Clears the context, takes b from the key context and stores it with the
 * mode; the NIST mode computes its subkeys here (two doublings of
 * E(zero block)).
 * 209: ctx, block_fn or key_ctx null; unknown mode (the context is then
 *      already cleared).
 * 215: key context block size 0 or above 64.
 * 214: NIST mode with a block other than 8 or 16.
 * A failing block function has its code returned. */
crypto_status_t cmac_init(cmac_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, uint32_t mode);

/* Absorbs len bytes; the last block, full or not, is kept for the final.
 * 209: ctx or block_fn null; key_ctx null; context not initialised; data
 *      null with len > 0.
 * 215: key context block size above 64 or not the context's. */
crypto_status_t cmac_update(cmac_ctx_t *ctx, block_fn_t block_fn, void *key_ctx,
                            const uint8_t *data, uint64_t len);

/* Writes the first out_len bytes of the MAC and wipes the context (later
 * calls return 209 until cmac_init).
 * 209: out, ctx, block_fn or key_ctx null; context not initialised;
 *      out_len 0 or above b; unknown stored mode.
 * 215: key block size not the context's.
 * A failing block function has its code returned; the context is then not
 * wiped. */
crypto_status_t cmac_final(cmac_ctx_t *ctx, block_fn_t block_fn, void *key_ctx, uint8_t *out,
                           uint64_t out_len);

/* Resets the MAC chaining value kept with the key; 0 or a status code. */
typedef crypto_status_t (*mac_init_fn_t)(void *key_ctx);
/* chaining value = MAC step of (chaining value XOR block); when mac_out is
 * not null it receives the 32-bit MAC value after this step. 0 or a code. */
typedef crypto_status_t (*mac_step_fn_t)(void *key_ctx, const uint8_t block[8],
                                         uint32_t *mac_out);

typedef struct gost_mac_ctx_t {
  uint8_t buf[8];    /* the current incomplete block */
  uint64_t buffered; /* 0 to 7 between calls */
  uint32_t mac;      /* the last 32-bit output of the step callback */
} gost_mac_ctx_t;

/* Clears ctx and returns mac_init_fn(key_ctx).
 * 209: ctx, mac_init_fn or key_ctx null. */
crypto_status_t gost_mac_mode_init(gost_mac_ctx_t *ctx, mac_init_fn_t mac_init_fn, void *key_ctx);

/* One step per complete 8-byte block.
 * 209: ctx, mac_step_fn or key_ctx null; data null with len > 0; a step
 *      failed earlier on this context.
 * len 0 returns 0. A failing step has its code returned, and the context
 * then refuses every update and the final (209) until gost_mac_mode_init:
 * the chaining value can no longer be trusted. */
crypto_status_t gost_mac_mode_update(gost_mac_ctx_t *ctx, mac_step_fn_t mac_step_fn, void *key_ctx,
                                     const uint8_t *data, uint64_t len);

/* Zero-pads and steps a buffered partial block, writes the 32-bit MAC
 * (0 when no data was given; written out least significant byte first by
 * the callers that emit bytes) and wipes the context.
 * 209: ctx, mac_step_fn, key_ctx or mac_out null; a step failed earlier.
 * A failing step has its code returned and the context is not wiped. */
crypto_status_t gost_mac_mode_final(gost_mac_ctx_t *ctx, mac_step_fn_t mac_step_fn, void *key_ctx,
                                    uint32_t *mac_out);

#endif
