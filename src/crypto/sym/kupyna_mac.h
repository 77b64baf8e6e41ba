/* The keyed Kupyna MAC of DSTU 7564:2014: Kupyna(pad(K) || pad(M) || ~K),
 * as long as the key, for keys of 32, 48 and 64 bytes (Kupyna-256 for the
 * 32-byte key, the 1024-bit state otherwise).
 *
 * Order: kupyna_mac_init, any number of kupyna_mac_update, one
 * kupyna_mac_final; the final leaves the context spent (kupyna.h), so a new
 * MAC needs kupyna_mac_init. Verification compares with ct_memdiff.
 *
 * The context holds the complemented key; nothing here wipes it: the caller
 * does when the operation ends. Not constant-time (kupyna.h).
 */
#ifndef TOLVEX_CRYPTO_SYM_KUPYNA_MAC_H
#define TOLVEX_CRYPTO_SYM_KUPYNA_MAC_H

#include <stdint.h>

#include "crypto/sym/kupyna.h"
#include "tolvex/crypto_types.h"

typedef struct kupyna_mac_ctx_t {
  kupyna_ctx_t hash;
  uint8_t inv_key[64]; /* first key_len bytes: the complement of the key */
  uint64_t key_len;    /* 32, 48 or 64 */
  uint64_t msg_len;    /* bytes given to kupyna_mac_update */
} kupyna_mac_ctx_t;

/* 213: key_len not 32, 48 or 64 (context untouched). 209: ctx null, or key
 * null. */
crypto_status_t kupyna_mac_init(kupyna_mac_ctx_t *ctx, const uint8_t *key, uint64_t key_len);
void kupyna_mac_update(kupyna_mac_ctx_t *ctx, const uint8_t *data, uint64_t len);
/* Writes key_len bytes. */
void kupyna_mac_final(kupyna_mac_ctx_t *ctx, uint8_t *out);

/* One shot on a local context (wiped before returning); 213 as init,
 * nothing written. */
crypto_status_t kupyna_mac(const uint8_t *key, uint64_t key_len, const uint8_t *data, uint64_t len,
                           uint8_t *out);

/* Three known answers, one per key length: CRYPTO_OK or
 * CRYPTO_ERR_SELF_TEST. */
crypto_status_t kupyna_mac_self_test(void);

#endif
