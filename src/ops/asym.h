/* Asymmetric operations with device keys: set-up of signing, verification
 * and RSA encryption and decryption (key and mechanism checks, PSS and
 * OAEP parameters, the digest start), signature lengths, signing on the
 * device, verification with public-key objects, RSA encryption in the
 * library and RSA decryption on the device.
 *
 * Private keys never leave the device: EC and DSTU 4145 signatures and raw
 * RSA are one DEV_CMD_PRIVATE_OP each; PKCS#1 v1.5, PSS and OAEP are
 * padded and unpadded here and reach the key through
 * devkey_rsa_private_op. Signing and decryption take only private-key
 * objects of the device (a public-key object has no device file of its
 * own), verification and encryption only public-key objects.
 *
 * RSA lengths use k, the modulus length in bytes: (bits + 7) / 8 of the
 * header of a private key, the length of the imported modulus of a public
 * key. EC and DSTU 4145 signatures are twice the byte length of the curve
 * order of the key's curve row.
 *
 * Every function runs inside a PKCS#11 call under the slot lock; the
 * device DRBG that gives PSS salts and padding bytes is used only there.
 * Outputs follow the PKCS#11 length conventions where a function takes
 * "out or null": a null out stores the needed length, a short *len stores
 * it and gives CKR_BUFFER_TOO_SMALL.
 */
#ifndef TOLVEX_OPS_ASYM_H
#define TOLVEX_OPS_ASYM_H

#include <stddef.h>
#include <stdint.h>

#include "crypto/pk/rsa.h"
#include "objects/object.h"
#include "tolvex/crypto_types.h"
#include "tolvex/pkcs11.h"

struct device_t;
struct session_t;
enum op_kind_t : uint32_t;

/* Layout of session_t::rsa_param_block: byte 0 the hash id of the PSS or
 * OAEP hash, bytes 2-3 the PSS salt length, bytes 4-5 the OAEP label
 * length, the label from byte 6. Little-endian u16; all other bytes 0. */
constexpr size_t RSA_PARAM_HASH = 0;
constexpr size_t RSA_PARAM_SALT = 2;
constexpr size_t RSA_PARAM_LABEL_LEN = 4;
constexpr size_t RSA_PARAM_LABEL = 6;
constexpr size_t RSA_PARAM_LABEL_MAX = 256;
inline uint16_t rsa_param_u16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
inline void rsa_param_set_u16(uint8_t *p, uint64_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

/* Raw signature input lives in a buffer of this size (CKM_RSA_X_509 takes
 * up to k bytes, the other raw mechanisms up to 128). */
constexpr size_t ASYM_RAW_INPUT_MAX = 128;

/* The context of devkey_rsa_private_op. status is the device status of
 * the last failed command, 0 before one. */
struct device_rsa_key_ref_t {
  device_t *dev;
  uint8_t head_index;
  uint32_t bits;
  uint32_t status;
};

/* rsa_private_op_fn_t of device keys: one DEV_CMD_PRIVATE_OP over k bytes
 * (k from ref->bits); the answer must be exactly k bytes. Failure stores
 * the device status in the ref and returns CRYPTO_ERR_CALLBACK. in and out
 * may be the same buffer. */
crypto_status_t devkey_rsa_private_op(uint8_t *out, const uint8_t *in, void *ref);

/* The CKR of a failed padding that ran through devkey_rsa_private_op: the
 * device's refusal mapped with the session, CKR_ENCRYPTED_DATA_INVALID for
 * a bad padding, else CKR_FUNCTION_FAILED. */
CK_RV devkey_rsa_failure(device_t *dev, session_t *s, const device_rsa_key_ref_t &ref,
                         crypto_status_t st);

/* The hash id an MGF1 value stands for (CKG_MGF1_SHA1 .. CKG_MGF1_SHA3_512);
 * HASH_ID_NONE for any other value. */
hash_id_t mech_mgf1_hash_id(CK_RSA_PKCS_MGF_TYPE mgf);
/* 1 for the ten RSA PSS mechanisms, else 0. */
int mech_is_rsa_pss(CK_MECHANISM_TYPE type);
/* 1 for the signature mechanisms whose input is signed or verified as
 * given: CKM_RSA_PKCS, CKM_RSA_PKCS_PSS, CKM_RSA_X_509, CKM_ECDSA and
 * CKM_VENDOR_DSTU4145. */
int mech_is_raw_signature(CK_MECHANISM_TYPE type);

/* The key type a signature mechanism needs: CKR_KEY_TYPE_INCONSISTENT for
 * another type, CKR_MECHANISM_INVALID for a mechanism that signs with no
 * asymmetric key. */
CK_RV obj_key_mechanism_check(const object_t *key, CK_MECHANISM_TYPE type);

/* A private-key object of the device: the only objects whose head_index
 * names a key container. A public-key object has index 0, which would
 * make the device use whatever key sits in file 0. */
bool obj_is_device_private_key(const object_t *key);

/* The key check of a sign, verify, encrypt or decrypt set-up with an
 * asymmetric mechanism: obj_key_mechanism_check, then the class (device
 * private keys sign and decrypt, public-key objects verify and encrypt;
 * else CKR_KEY_TYPE_INCONSISTENT). */
CK_RV obj_op_key_check(const object_t *key, op_kind_t kind, CK_MECHANISM_TYPE mechanism);

/* Starts the session's hash for a mechanism with a hash: CKR_ARGUMENTS_BAD
 * for a null mechanism, CKR_MECHANISM_INVALID without one. Then op kind
 * OP_DIGEST with the mechanism, key handle 0. */
CK_RV session_digest_init(session_t *s, const CK_MECHANISM *mech);

/* Sign and verify set-up on a cleared session: the key (unknown:
 * CKR_KEY_HANDLE_INVALID; signing a device private key, verifying a
 * public-key object, else CKR_KEY_TYPE_INCONSISTENT), the mechanism,
 * the PSS parameters, the digest of hashing mechanisms. */
CK_RV obj_sign_init(device_t *dev, session_t *s, const CK_MECHANISM *mech, CK_OBJECT_HANDLE h);
CK_RV obj_verify_init(device_t *dev, session_t *s, const CK_MECHANISM *mech, CK_OBJECT_HANDLE h);

/* A CK_RSA_PKCS_PSS_PARAMS whose hash and MGF1 hash agree (and agree with
 * the mechanism's own hash), with the salt length the signer uses: hLen,
 * or emLen - hLen - 2 when emLen = (bits - 1 + 7) / 8 has no room for
 * hLen. Stores hash and salt in the block; else
 * CKR_MECHANISM_PARAM_INVALID. */
CK_RV obj_pss_params_parse(session_t *s, const CK_MECHANISM *mech, uint64_t bits);
/* An RSA key (CKR_KEY_HANDLE_INVALID, CKR_KEY_TYPE_INCONSISTENT) and a
 * CK_RSA_PKCS_OAEP_PARAMS with agreeing hashes and a label of at most 256
 * bytes; block (SESSION_RSA_PARAM_BLOCK_SIZE bytes) is cleared and filled. */
CK_RV obj_oaep_params_parse(device_t *dev, session_t *s, const CK_MECHANISM *mech,
                            CK_OBJECT_HANDLE h, uint8_t *block);
/* obj_oaep_params_parse into the session's block, then op kind
 * OP_DECRYPT with CKM_RSA_PKCS_OAEP and the key. */
CK_RV obj_oaep_op_init(device_t *dev, session_t *s, const CK_MECHANISM *mech, CK_OBJECT_HANDLE h);

/* Modulus bits of an RSA key (the header of a device key, the imported
 * value of a public key) and k = (bits + 7) / 8: CKR_FUNCTION_FAILED for a
 * public value that does not import, CKR_KEY_TYPE_INCONSISTENT for another
 * type. pub may be null; when given (or for a public key) the value is
 * imported into it (the caller wipes it). */
CK_RV obj_rsa_bits(device_t *dev, const object_t *key, uint64_t *bits, rsa_public_key_t *pub);
/* k of an RSA key, with the results and the pub rule of obj_rsa_bits. */
CK_RV obj_rsa_modulus_len(device_t *dev, const object_t *key, uint64_t *k, rsa_public_key_t *pub);
/* Signature length of the key; 0 when it has none (an unknown curve, an
 * RSA value that does not import). */
uint64_t obj_signature_length(device_t *dev, const object_t *key);
/* The length for the session's sign (verify) operation:
 * CKR_OPERATION_NOT_INITIALIZED for another op kind, CKR_OBJECT_HANDLE_INVALID
 * for a key gone since the init, CKR_FUNCTION_FAILED for length 0. */
CK_RV obj_sign_length(device_t *dev, session_t *s, CK_ULONG *len);
CK_RV obj_verify_length(device_t *dev, session_t *s, CK_ULONG *len);

/* Splits a DigestInfo into its hash id and digest: the first of ids 5..13
 * whose prefix is shorter than the data and begins it; the rest must be
 * that digest's size (else CKR_DATA_LEN_RANGE); no prefix: CKR_DATA_INVALID. */
CK_RV obj_digestinfo_split(const uint8_t *data, uint64_t n, hash_id_t *id, const uint8_t **digest,
                           uint64_t *digest_len);

/* Signs data (the digest for hashing mechanisms, the caller's value for
 * raw ones) with the session's key; H is the hash of hashing mechanisms.
 * EC and DSTU 4145 answers must be exactly the signature length, else
 * CKR_DEVICE_ERROR with out untouched. Device statuses map through the
 * session. */
CK_RV obj_sign_with_device_key(device_t *dev, session_t *s, hash_id_t H, const uint8_t *data,
                               uint64_t n, uint8_t *out, CK_ULONG *len);

/* Verifies sig (exactly the signature length, else
 * CKR_SIGNATURE_LEN_RANGE) over data with the session's key; any mismatch
 * CKR_SIGNATURE_INVALID. */
CK_RV obj_verify(device_t *dev, session_t *s, const uint8_t *data, uint64_t n, const uint8_t *sig,
                 uint64_t m);
/* The two PKCS#1 v1.5 verification forms: over a DigestInfo (CKM_RSA_PKCS)
 * and over a digest of the hash H. */
CK_RV obj_rsa_pkcs1_verify_digestinfo(const rsa_public_key_t *pub, const uint8_t *data, uint64_t n,
                                      const uint8_t *sig);
CK_RV obj_rsa_pkcs1_verify_hash(const rsa_public_key_t *pub, hash_id_t H, const uint8_t *data,
                                uint64_t n, const uint8_t *sig);

/* The public point of an EC key without its 0x04 tag (X Y), or the key
 * bytes of a DSTU 4145 key, into out (256 bytes). */
CK_RV obj_ec_public_point(device_t *dev, const object_t *key, uint8_t out[256], uint64_t *len);

/* RSA encryption with the public value of key h: CKM_RSA_PKCS,
 * CKM_RSA_X_509 (exactly k bytes) or CKM_RSA_PKCS_OAEP with the hash and
 * label of block. Output k bytes. */
CK_RV obj_rsa_public_encrypt(device_t *dev, session_t *s, CK_OBJECT_HANDLE h,
                             CK_MECHANISM_TYPE mechanism, const uint8_t *block, const uint8_t *data,
                             uint64_t n, uint8_t *out, CK_ULONG *len);

/* RSA decryption with device key h of exactly k input bytes (else
 * CKR_ENCRYPTED_DATA_LEN_RANGE). Raw: k bytes out. PKCS#1 v1.5: out holds
 * at least k bytes (the caller checks), *len becomes the message length.
 * OAEP: decoded into a wiped scratch; a null out stores k, a short *len
 * stores the message length with CKR_BUFFER_TOO_SMALL. Bad padding:
 * CKR_ENCRYPTED_DATA_INVALID. */
CK_RV obj_rsa_raw_decrypt(device_t *dev, session_t *s, CK_OBJECT_HANDLE h, const uint8_t *data,
                          uint64_t n, uint8_t *out, CK_ULONG *len);
CK_RV obj_rsa_pkcs1_decrypt(device_t *dev, session_t *s, CK_OBJECT_HANDLE h, const uint8_t *data,
                            uint64_t n, uint8_t *out, CK_ULONG *len);
CK_RV obj_rsa_oaep_decrypt(device_t *dev, session_t *s, CK_OBJECT_HANDLE h, const uint8_t *block,
                           const uint8_t *data, uint64_t n, uint8_t *out, CK_ULONG *len);

#endif
