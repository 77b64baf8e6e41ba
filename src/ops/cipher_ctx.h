/* The cipher and MAC state a session carries inline for its active
 * operation. Only the engine (ops/cipher.h) writes it; everyone else treats
 * it as bytes to wipe (an operation's end wipes the whole record).
 */
#ifndef TOLVEX_OPS_CIPHER_CTX_H
#define TOLVEX_OPS_CIPHER_CTX_H

#include <stddef.h>
#include <stdint.h>

#include "crypto/sym/ccm.h"
#include "crypto/sym/cmac.h"
#include "crypto/sym/gcm.h"
#include "crypto/sym/gost89.h"
#include "crypto/sym/hmac.h"
#include "crypto/sym/kupyna_mac.h"
#include "crypto/sym/stream_modes.h"

/* A GOST 28147 MAC keeps its chaining value with the key. A host key's
 * operation therefore runs on a copy of the key schedule of its own, so
 * that two operations on one key object cannot mix their chains; a device
 * key's operation holds the device's single chain, named by a ticket the
 * device record hands out (ops/cipher.h). */
struct gost_mac_op_t {
  gost_mac_ctx_t mac;
  gost89_ctx_t own_key;    /* host keys: this operation's schedule copy */
  uint64_t chain_ticket;   /* device keys: 0 for a host key */
  uint64_t chain_session;  /* device keys: the device session it was taken in */
};

union cipher_mode_ctx_t {
  stream_mode_ctx_t stream; /* CFB, OFB, CTR */
  cmac_ctx_t cmac;          /* CMAC, CBC-MAC */
  gost_mac_op_t gost_mac;
  gcm_ctx_t gcm;            /* GCM, GMAC */
  ccm_ctx_t ccm;
  hmac_ctx_t hmac;
  kupyna_mac_ctx_t kupyna;
};

struct cipher_ctx_t {
  uint8_t iv[64];   /* IV or CBC chaining value */
  uint8_t buf[64];  /* an incomplete unit, or the held-back AEAD tail */
  uint64_t buffered;
  uint64_t block_size; /* of the key; 0 for keyed hashes */
  uint64_t unit;       /* processing granularity */
  uint64_t tag_len;    /* AEAD tag or MAC length */
  uint32_t ready;
  uint32_t tag_separate; /* the tag travels outside the data (message functions) */
  cipher_mode_ctx_t mode;
};

constexpr size_t CIPHER_MODE_CTX_SIZE = 648;
static_assert(sizeof(cipher_mode_ctx_t) == CIPHER_MODE_CTX_SIZE, "the largest mode context is HMAC's");
static_assert(sizeof(cipher_ctx_t) == 816, "the session's cipher record keeps its size");

#endif
