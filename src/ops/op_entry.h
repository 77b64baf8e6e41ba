/* Bodies of the digest, sign, verify, encrypt and decrypt entries. Each
 * repeats the initialised test and the session lookup, so it may also be
 * called without the entry wrapper. Arguments are those of the PKCS#11
 * functions.
 *
 * One operation per session: an init while one is active gives
 * CKR_OPERATION_ACTIVE, a call of another kind CKR_OPERATION_NOT_INITIALIZED.
 * Every init starts from a cleared session (session_op_reset). Output
 * lengths: a null output stores the needed length (CKR_OK), a short one
 * stores it with CKR_BUFFER_TOO_SMALL; neither ends the operation, and any
 * other result of a final or single-part call ends it.
 *
 * MAC mechanisms run through the sign and verify bodies, symmetric ciphers
 * through the encrypt and decrypt bodies, both in the software engine
 * (ops/cipher.h).
 */
#ifndef TOLVEX_OPS_OP_ENTRY_H
#define TOLVEX_OPS_OP_ENTRY_H

#include <stdint.h>

#include "tolvex/pkcs11.h"

struct device_t;
struct object_t;
struct session_t;

/* Digests: every mechanism with a hash is accepted (CKM_SHA256_RSA_PKCS
 * digests with SHA-256). C_Digest after C_DigestUpdate gives
 * CKR_FUNCTION_FAILED. C_DigestKey: CKR_KEY_INDIGESTIBLE. */
CK_RV p11_digest_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech);
CK_RV p11_digest_update(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG len);
CK_RV p11_digest_final(CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG_PTR len);
CK_RV p11_digest(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG n, CK_BYTE_PTR out,
                 CK_ULONG_PTR len);
CK_RV p11_digest_key(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key);

/* Signatures with device private keys. Raw mechanisms (CKM_RSA_PKCS,
 * CKM_RSA_PKCS_PSS, CKM_RSA_X_509, CKM_ECDSA, CKM_VENDOR_DSTU4145) take
 * the value to sign in one C_Sign: their updates give CKR_FUNCTION_FAILED
 * and end the operation. After any update C_Sign gives
 * CKR_OPERATION_NOT_INITIALIZED and ends it. */
CK_RV p11_sign_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key);
CK_RV p11_sign_update(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG len);
CK_RV p11_sign_final(CK_SESSION_HANDLE h, CK_BYTE_PTR sig, CK_ULONG_PTR len);
CK_RV p11_sign(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG n, CK_BYTE_PTR sig,
               CK_ULONG_PTR len);

/* Verification with public-key objects, with the rules of signing; the
 * operation always ends at C_VerifyFinal and C_Verify. */
CK_RV p11_verify_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key);
CK_RV p11_verify_update(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG len);
CK_RV p11_verify_final(CK_SESSION_HANDLE h, CK_BYTE_PTR sig, CK_ULONG len);
CK_RV p11_verify(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG n, CK_BYTE_PTR sig,
                 CK_ULONG len);

/* RSA encryption with public keys (CKM_RSA_PKCS, CKM_RSA_X_509,
 * CKM_RSA_PKCS_OAEP) and decryption with device private keys, single-part
 * only; every other mechanism goes to the symmetric engine. */
CK_RV p11_encrypt_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key);
CK_RV p11_encrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG n, CK_BYTE_PTR out,
                  CK_ULONG_PTR len);
CK_RV p11_decrypt_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key);
CK_RV p11_decrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG n, CK_BYTE_PTR out,
                  CK_ULONG_PTR len);

/* Set-up of a symmetric encryption (encrypt 1) or decryption (0):
 * CKR_MECHANISM_INVALID for a mechanism without the engine's direction flag
 * (MACs, key wraps). */
CK_RV cipher_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key, uint32_t encrypt);
/* C_Encrypt/C_Decrypt of a symmetric operation under its key (checked by
 * the caller), the operation left for the caller to end. A failure writes
 * length 0; a failed decryption also wipes the whole output it may have
 * written (an AEAD tag that did not check releases nothing). */
CK_RV cipher_oneshot(device_t *dev, session_t *s, object_t *key, uint32_t encrypt, const uint8_t *in,
                     CK_ULONG n, uint8_t *out, CK_ULONG *len);
/* C_EncryptUpdate/C_DecryptUpdate and their finals. RSA operations answer
 * CKR_FUNCTION_NOT_SUPPORTED. GCM/CCM decryption hands out plaintext before
 * the final has checked the tag. */
CK_RV p11_crypt_update(CK_SESSION_HANDLE h, uint32_t encrypt, CK_BYTE_PTR in, CK_ULONG n,
                       CK_BYTE_PTR out, CK_ULONG_PTR len);
CK_RV p11_crypt_final(CK_SESSION_HANDLE h, uint32_t encrypt, CK_BYTE_PTR out, CK_ULONG_PTR len);

#endif
