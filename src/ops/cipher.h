/* The software cipher and MAC engine: every descriptor mechanism of the
 * catalogue except the key wraps, over host-held keys (a key schedule made
 * once per key object) and device-held keys (ops/devkey.h, one device
 * command per block).
 *
 * What the engine expects of the session (pkcs11/session.h), so that the
 * operation bodies can call it:
 * - s->op_kind, s->mechanism and s->key are the body's. cipher_op_init
 *   writes none of them (the body stores them after a CKR_OK);
 *   mac_op_init stores OP_SIGN or OP_VERIFY, the mechanism and the key
 *   (op_key_record) on success. Every later call reads s->mechanism (its
 *   descriptor) and s->key (looked up again, so a destroyed key fails with
 *   CKR_KEY_HANDLE_INVALID); that the handle still names the key of the
 *   init is the bodies' check (op_key_check).
 * - s->cipher_ctx is the engine's alone. cipher_op_init and mac_op_init
 *   wipe it first and again on failure; nothing else here ends an
 *   operation: on a failed update or final the body ends it
 *   (session_op_reset wipes the whole cipher_ctx).
 * - s->data_passed is the body's (the engine never reads it).
 * - Failures of device commands store the device status in
 *   s->last_device_error through dev_status_to_ckr.
 * The engine takes no lock: the caller holds the slot lock, which also
 * keeps the key object and its schedule alive during the call.
 */
#ifndef TOLVEX_OPS_CIPHER_H
#define TOLVEX_OPS_CIPHER_H

#include <stdint.h>

#include "crypto/sym/block.h"
#include "crypto/sym/cmac.h"
#include "crypto/sym/gcm.h"
#include "ops/cipher_ctx.h"
#include "ops/devkey.h"
#include "ops/mech.h"
#include "tolvex/pkcs11.h"

struct device_t;
struct object_t;
struct session_t;

/* A secret key bound for one engine call: built on the stack, never stored
 * across calls. Host keys: ctx is the object's schedule, callbacks null
 * (the ciphers' own). Device keys: ctx points at dkey. */
struct cipher_binding_t {
  void *ctx;
  block_fn_t encrypt;
  block_fn_t decrypt;
  mac_init_fn_t mac_init;
  mac_step_fn_t mac_step;
  device_key_ref_t dkey;
};
static_assert(sizeof(cipher_binding_t) == 72 || sizeof(void *) != 8, "a binding fills 72 bytes");

/* A GCM key bound once for a run of messages under one key handle (the
 * message functions): the binding, the object it was made from and the
 * GCM hash key under it. Kept in the session from the init to the end of
 * the operation, which wipes it. obj, created_sec and created_nsec name
 * one object of the process (creation stamps never repeat): obj is
 * compared, never read, since the object may be gone. For a device key
 * b.ctx points at b.dkey inside this record, so the record is not copied. */
struct cipher_gcm_key_t {
  cipher_binding_t b;
  const object_t *obj;
  int64_t created_sec;
  int64_t created_nsec;
  gcm_key_t gcm;      /* made at the first message: an init sends no frame */
  uint32_t gcm_made;
  uint32_t reserved;
};

/* Looks the key up (CKR_KEY_HANDLE_INVALID), checks its class and type
 * against the descriptor's family (CKR_KEY_TYPE_INCONSISTENT; keyed hashes:
 * a host-held non-empty generic or matching HMAC key, binding zeroed) and
 * binds it. key_out may be null. */
CK_RV cipher_key_check_and_bind(device_t *dev, session_t *s, const mech_desc_t *desc,
                                CK_OBJECT_HANDLE key, object_t **key_out, cipher_binding_t *b);
/* Binds a secret cipher key: device keys (token) through ops/devkey.h on
 * dev (the key's device), host keys through their schedule, made here on
 * first use (CKR_HOST_MEMORY). Other classes and types:
 * CKR_KEY_TYPE_INCONSISTENT. */
CK_RV cipher_bind_key(device_t *dev, object_t *key, cipher_binding_t *b);
/* The software schedule of a host key in key->aux, made at most once. */
CK_RV cipher_key_schedule_create(object_t *key);

/* Binds key into *k as cipher_key_check_and_bind does (its errors; *k is
 * left zero on failure). */
CK_RV cipher_gcm_key_bind(device_t *dev, session_t *s, const mech_desc_t *desc,
                          CK_OBJECT_HANDLE key, cipher_gcm_key_t *k);
/* The per-message key check: the handle is looked up again and must name
 * the object bound in *k (same creation stamp), else CKR_KEY_HANDLE_INVALID.
 * It then costs nothing more. */
CK_RV cipher_gcm_key_check(device_t *dev, session_t *s, const mech_desc_t *desc,
                           CK_OBJECT_HANDLE key, cipher_gcm_key_t *k);
/* cipher_op_init for one GCM message under *k (the hash key is made on
 * first use): the CK_GCM_PARAMS rules of cipher_op_init, AAD included. The
 * caller hands a cipher context that holds nothing of an earlier message;
 * on failure it is wiped. */
CK_RV cipher_gcm_message_init(device_t *dev, session_t *s, const mech_desc_t *desc,
                              cipher_gcm_key_t *k, const CK_GCM_PARAMS *p);

/* Mode set-up from the mechanism parameter (CKR_MECHANISM_PARAM_INVALID);
 * wipes s->cipher_ctx first, sets ready on success. */
CK_RV cipher_op_init(device_t *dev, session_t *s, const mech_desc_t *desc, cipher_binding_t *b,
                     const CK_MECHANISM *mech);
/* PKCS#11 length conventions: a null out stores the length, CKR_OK, and
 * processes nothing; a short *out_len stores it, CKR_BUFFER_TOO_SMALL.
 * AEAD decryption holds the last tag_len bytes back until the final. */
CK_RV cipher_update(device_t *dev, session_t *s, const mech_desc_t *desc, uint32_t encrypt,
                    const uint8_t *in, CK_ULONG in_len, uint8_t *out, CK_ULONG *out_len);
/* cipher_update and cipher_final with the key already bound (b stays the
 * caller's; nothing is looked up). */
CK_RV cipher_update_bound(device_t *dev, session_t *s, const mech_desc_t *desc,
                          const cipher_binding_t *b, uint32_t encrypt, const uint8_t *in,
                          CK_ULONG in_len, uint8_t *out, CK_ULONG *out_len);
CK_RV cipher_final_bound(device_t *dev, session_t *s, const mech_desc_t *desc,
                         const cipher_binding_t *b, uint32_t encrypt, uint8_t *out,
                         CK_ULONG *out_len);
/* GCM/CCM encryption writes the tag; decryption checks the held tail
 * (CKR_ENCRYPTED_DATA_INVALID on a mismatch). A caller that handed out
 * plaintext from cipher_update in the same call (one-shot decryption) must
 * wipe it when this fails. Units left over: CKR_DATA_LEN_RANGE (encrypt),
 * CKR_ENCRYPTED_DATA_LEN_RANGE (decrypt). */
CK_RV cipher_final(device_t *dev, session_t *s, const mech_desc_t *desc, uint32_t encrypt,
                   uint8_t *out, CK_ULONG *out_len);
/* The internal steps, exposed for tests. */
crypto_status_t cipher_mode_update(const mech_desc_t *desc, cipher_ctx_t *c,
                                   const cipher_binding_t *b, uint32_t encrypt, const uint8_t *in,
                                   uint64_t len, uint8_t *out);
crypto_status_t cipher_block_update(const mech_desc_t *desc, cipher_ctx_t *c,
                                    const cipher_binding_t *b, uint32_t encrypt,
                                    const uint8_t *in, uint64_t len, uint8_t *out);
crypto_status_t cipher_aead_decrypt_update(const mech_desc_t *desc, cipher_ctx_t *c,
                                           const cipher_binding_t *b, const uint8_t *in,
                                           uint64_t len, uint8_t *out);

/* Saved operation state (ops/op_state.cpp). A record carries iv, buf,
 * buffered, block_size, unit, ready and the first CIPHER_STATE_MODE_SIZE
 * bytes of the mode context, which is all that ECB, CBC, CFB, OFB and CTR
 * keep; the AEAD modes and the MACs keep more.
 * - cipher_state_saveable: the descriptor is one of those modes (null: 0).
 * - cipher_state_export: out (whole, tag fields zero) receives what of c a
 *   record carries, every byte the mode does not use zeroed: the buffer
 *   past `buffered`, the IV of every mode but CBC, a spent keystream block.
 * - cipher_state_valid: c, taken from outside, is one that cipher_op_init
 *   and the updates of desc could have left and that cipher_state_export
 *   writes unchanged: a block size of the family, the mode's unit, fewer
 *   bytes buffered than a unit (none when the unit is 1), ready 1, the
 *   keystream context's block, segment, rule, position and flags in range
 *   for the mode. It cannot know the key: the caller checks that the key's
 *   block size is c->block_size. */
constexpr size_t CIPHER_STATE_MODE_SIZE = 168;
bool cipher_state_saveable(const mech_desc_t *desc);
void cipher_state_export(const mech_desc_t *desc, const cipher_ctx_t *c, cipher_ctx_t *out);
bool cipher_state_valid(const mech_desc_t *desc, const cipher_ctx_t *c);

/* MAC operations (sign/verify bodies). mac_op_init: descriptor with
 * CKF_SIGN (verify 0) or CKF_VERIFY (verify 1), else CKR_MECHANISM_INVALID;
 * a device GOST key whose device chain another live operation holds:
 * CKR_OPERATION_ACTIVE. On success op kind, mechanism and key are set. */
CK_RV mac_op_init(device_t *dev, session_t *s, const CK_MECHANISM *mech, CK_OBJECT_HANDLE key,
                  uint32_t verify);
CK_RV mac_keyed_hash_init(cipher_ctx_t *c, const mech_desc_t *desc, const object_t *key);
CK_RV mac_op_update(device_t *dev, session_t *s, const uint8_t *data, CK_ULONG len);
/* Writes tag_len bytes; the MAC state is spent afterwards. */
CK_RV mac_compute(device_t *dev, session_t *s, uint8_t *out);
CK_RV mac_sign_final(device_t *dev, session_t *s, uint8_t *out, CK_ULONG *out_len);
CK_RV mac_verify_final(device_t *dev, session_t *s, const uint8_t *sig, CK_ULONG sig_len);
CK_RV mac_length(const session_t *s, CK_ULONG *len);

/* CKR_OPERATION_ACTIVE while a live operation of some session holds the
 * device's GOST MAC chain (a device-key GOST MAC not yet ended, in the
 * current device session); else CKR_OK. For everyone about to use that
 * chain, such as a two-pass GOST wrap with a device key. */
CK_RV devkey_gost_mac_chain_check(device_t *dev);

/* The engine's own use of the chain: take it at a device-key GOST MAC
 * init (CKR_OPERATION_ACTIVE while held), check it is still this
 * operation's before each step, give it back when the MAC is done. */
CK_RV gost_mac_chain_take(device_t *dev, session_t *s, gost_mac_op_t *op);
bool gost_mac_chain_held(const device_t *dev, const gost_mac_op_t *op);
void gost_mac_chain_release(device_t *dev, gost_mac_op_t *op);

CK_RV crypto_status_to_ckr(device_t *dev, session_t *s, const cipher_binding_t *b,
                           crypto_status_t st);

#endif
