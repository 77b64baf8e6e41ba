/* Bodies of C_GenerateKey, C_GenerateKeyPair, C_DeriveKey and
 * C_GenerateRandom. Each repeats the initialised test and the session
 * lookup, so it may also be called without the entry wrapper. Handle
 * outputs are set to 0 before any work and hold the new handles only on
 * success; no failure leaves an object behind.
 */
#ifndef TOLVEX_OPS_KEYS_H
#define TOLVEX_OPS_KEYS_H

#include <stdint.h>

#include "objects/object.h"
#include "tolvex/crypto_types.h"
#include "tolvex/pkcs11.h"

/* A secret key from a key-generation mechanism of the catalogue: session
 * keys take their value from the device's random source, token keys are
 * made by the device. The mechanism parameter is not read. */
CK_RV p11_generate_key(CK_SESSION_HANDLE hs, const CK_MECHANISM *mech, const CK_ATTRIBUTE *tpl,
                       CK_ULONG count, CK_OBJECT_HANDLE *out);

/* An EC, DSTU 4145 or RSA key pair made on the device: a token private key
 * and its public-key object. The mechanism parameter must be empty. */
CK_RV p11_generate_key_pair(CK_SESSION_HANDLE hs, const CK_MECHANISM *mech,
                            const CK_ATTRIBUTE *pub, CK_ULONG pub_count, const CK_ATTRIBUTE *priv,
                            CK_ULONG priv_count, CK_OBJECT_HANDLE *pub_out,
                            CK_OBJECT_HANDLE *priv_out);

/* Key agreement with a device private key (ECDH and DSTU 4145, plain and
 * cofactor, with their KDFs) or software derivation from a secret key held
 * in host memory (concatenation, SHA key derivation, HKDF). Derived keys
 * are session objects. A software-derived key is never more exposed than
 * its base: a non-extractable base gives a non-extractable key, a
 * sensitive base a sensitive one. */
CK_RV p11_derive_key(CK_SESSION_HANDLE hs, const CK_MECHANISM *mech, CK_OBJECT_HANDLE base,
                     const CK_ATTRIBUTE *tpl, CK_ULONG count, CK_OBJECT_HANDLE *out);

/* The peer's public data normalised for the device: X || Y for an EC
 * key, the compressed point for a DSTU 4145 key. Accepted: exactly that;
 * for EC also 04 X Y; an OCTET STRING (04, then a length byte equal to
 * the rest, or DER's 81 and a length byte of 128 or more) around either
 * accepted form. *out points into data. A key of
 * another type: CKR_KEY_TYPE_INCONSISTENT; any other form, fewer than 2
 * bytes or null data: CKR_MECHANISM_PARAM_INVALID. */
CK_RV derive_ec_public_data(const object_t *key, CK_ULONG len, const uint8_t *data,
                            const uint8_t **out, CK_ULONG *out_len);

/* The hash of an HKDF PRF mechanism (SHA-1, SHA-2, SHA-3 digests), else
 * HASH_ID_NONE. */
hash_id_t hkdf_prf_hash_id(CK_MECHANISM_TYPE prf);

/* HKDF salt by its type: none, the parameter's bytes, or the value of a
 * secret key held in host memory. *salt points at the caller's bytes or
 * the key's value; CKR_MECHANISM_PARAM_INVALID for anything else. */
CK_RV hkdf_salt(device_t *dev, session_t *session, const CK_HKDF_PARAMS *p, const uint8_t **salt,
                CK_ULONG *salt_len);

/* A derived secret key as a session object: header->size bytes of value.
 * The value is copied; the caller wipes its own. */
CK_RV derive_key_object_create(device_t *dev, session_t *session, const object_header_t *header,
                               int is_private, const uint8_t *value, CK_OBJECT_HANDLE *out);

/* len random bytes from the device, at most 224 per command. Nothing is
 * reported as made unless all of it was: an answer of another length ends
 * the call with CKR_DEVICE_ERROR. */
CK_RV p11_generate_random(CK_SESSION_HANDLE hs, uint8_t *out, CK_ULONG len);

#endif
