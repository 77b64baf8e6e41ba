/* Bodies of C_WrapKey and C_UnwrapKey, and the steps they share.
 *
 * Only secret keys whose value lives in host memory are wrapped. Two
 * families: RSA (CKM_RSA_PKCS, CKM_RSA_PKCS_OAEP), where the library
 * encrypts with a public-key object and the device decrypts with its
 * private key (one private operation per unwrap); and the five symmetric
 * wraps of the catalogue, run over the engine's key bindings, so that a
 * token wrapping key sends its blocks to the device.
 *
 * Lengths for a key value of L bytes and a wrapping key of block n:
 *   AES KW         L + 8            L a multiple of 8, 16..256
 *   Kalyna KW      L + n            L a non-zero multiple of n, at most 256
 *   Kalyna KW_PAD  v + n - v mod n  (v = L + n + n/2), L 1..256
 *   GOST two-pass  44               L = 32 (8-byte IV from the device)
 *   Kalyna two-pass 96              L = 32 (32-byte IV from the device)
 *
 * Both bodies repeat the initialised test and the session lookup, so they
 * may be called without the entry wrapper; they run under its slot lock.
 * Every working buffer that held key material is wiped on every path; no
 * failure leaves an object behind, and *phKey is 0 unless a key was made.
 */
#ifndef TOLVEX_OPS_WRAP_H
#define TOLVEX_OPS_WRAP_H

#include <stdint.h>

#include "ops/cipher.h"
#include "ops/mech.h"
#include "tolvex/crypto_types.h"
#include "tolvex/pkcs11.h"

struct device_t;
struct object_t;
struct session_t;

/* A null wrapped stores the wrapped length and sends nothing to the
 * device; a short *len stores it with CKR_BUFFER_TOO_SMALL. */
CK_RV p11_wrap_key(CK_SESSION_HANDLE hs, const CK_MECHANISM *mech, CK_OBJECT_HANDLE wrapping_key,
                   CK_OBJECT_HANDLE key, uint8_t *wrapped, CK_ULONG *len);

/* The unwrapped value becomes a private CKO_SECRET_KEY of the template's
 * key type (CKA_KEY_TYPE required), on the token when the template asks
 * (a session that may not change token objects, session_writes_token, then
 * gets CKR_SESSION_READ_ONLY before any device work). */
CK_RV p11_unwrap_key(CK_SESSION_HANDLE hs, const CK_MECHANISM *mech,
                     CK_OBJECT_HANDLE unwrapping_key, const uint8_t *wrapped, CK_ULONG len,
                     const CK_ATTRIBUTE *tpl, CK_ULONG count, CK_OBJECT_HANDLE *out);

/* The descriptor of a symmetric wrap mechanism carrying required (CKF_WRAP
 * or CKF_UNWRAP), its parameter (none; for AES KW also the default IV, for
 * the GOST wrap also the default S-box in its 64-byte DSTU form) and the
 * wrapping key bound through the engine. Key failures come back as the
 * wrapping (CKF_WRAP) or unwrapping key's HANDLE_INVALID or
 * TYPE_INCONSISTENT. key_out may be null. */
CK_RV wrap_mech_bind(device_t *dev, session_t *s, const CK_MECHANISM *mech, CK_OBJECT_HANDLE key,
                     CK_FLAGS required, const mech_desc_t **desc, object_t **key_out,
                     cipher_binding_t *b);

/* The wrapped length of an L-byte value (table above); CKR_KEY_SIZE_RANGE
 * for an L the mode does not take. */
CK_RV wrap_length(mech_mode_t mode, uint64_t block, uint64_t L, uint64_t *out);

/* 1 when the mode unwraps a wrapped value of this length: AES KW a
 * multiple of 8 from 24 to 264, Kalyna KW and KW_PAD a multiple of n from
 * 2n to 2n + 256, the two-pass wraps exactly 44 and 96; else 0. */
int wrap_unwrap_length_ok(mech_mode_t mode, uint64_t block, uint64_t len);

/* The keywrap_* function of the mode over the binding's callbacks. iv is
 * read by the two-pass wraps only (8 or 32 bytes). *out_len: capacity of
 * out on entry, the length written on success. */
crypto_status_t wrap_dispatch(mech_mode_t mode, const cipher_binding_t *b, const uint8_t *iv,
                              const uint8_t *value, uint64_t L, uint8_t *out, uint64_t *out_len);
crypto_status_t unwrap_dispatch(mech_mode_t mode, const cipher_binding_t *b,
                                const uint8_t *wrapped, uint64_t len, uint8_t *out,
                                uint64_t *out_len);

#endif
