/* Public-key objects. Public keys are never stored on the device: a
 * public-key object is in the cache because a token certificate or a
 * device private key implies it, or in a session because an application
 * made it. A cached one stays until the host destroys it or the cache goes
 * with its device, whatever becomes of the object that implied it: a host
 * may hold its handle, and handles are given out again at once. Its value
 * is the encoding the attribute readers expect:
 *
 *   RSA (7, 8)         the DER RSAPublicKey, 1..800 bytes
 *   EC (1)             DER OCTET STRING of 0x04 X Y (the uncompressed point)
 *   DSTU 4145 (3..6)   DER OCTET STRING of the key bytes
 *
 * OCTET STRING lengths take one byte below 128 and 0x81 plus one byte up to
 * 255; longer contents are refused. Key hash (header hash/hash_len):
 * GOST 34.311-95 of the whole value for DSTU 4145 (32 bytes), else SHA-1
 * of the value, an EC value without its tag and length (20 bytes).
 */
#ifndef TOLVEX_OBJECTS_PUBLIC_KEY_H
#define TOLVEX_OBJECTS_PUBLIC_KEY_H

#include <stdint.h>

#include "crypto/pk/ec_curves.h"
#include "crypto/pk/x509.h"
#include "objects/object.h"
#include "tolvex/pkcs11.h"

/* The longest RSA public value kept, and what a device read may bring. */
constexpr uint64_t OBJ_PUBKEY_RSA_MAX = 800;
constexpr uint64_t OBJ_PUBKEY_DEVICE_MAX = 768;
/* Capacity of the device's answer to a key-pair generation. */
constexpr uint64_t OBJ_KEYGEN_PUBLIC_MAX = 592;

/* Encodes data/len as the public value of obj_type into out (capacity
 * cap); returns the encoded length, or 0 for another type, empty data,
 * contents of 256 bytes or more, or an encoding longer than cap. out may
 * alias nothing of data. */
uint64_t obj_pubkey_value_encode_len(uint8_t obj_type, const uint8_t *data, uint64_t len,
                                     uint8_t *out, uint64_t cap);
/* As above with a CKR: CKR_FUNCTION_FAILED and *out_len 0 when refused. */
CK_RV obj_pubkey_value_encode(uint8_t obj_type, const uint8_t *data, uint64_t len, uint8_t *out,
                              uint64_t cap, uint64_t *out_len);
/* Whether data (len bytes), the public data of a key of obj_type whose
 * header size is size, are a whole public key of it: EC x || y, a point of
 * the curve of code size; DSTU 4145 the compressed point of the curve of
 * code size; RSA an RSAPublicKey whose modulus has exactly size bits.
 * False for any other type or curve code. */
bool obj_pubkey_data_valid(uint8_t obj_type, uint16_t size, const uint8_t *data, uint64_t len);

/* A DER OCTET STRING at der: tag 0x04, short or long length form with 1 or
 * 2 length bytes, contents within der_len. 1 with *contents and
 * *contents_len set, else 0 (outputs untouched). */
int obj_octet_string_unwrap(const uint8_t *der, uint64_t der_len, const uint8_t **contents,
                            uint64_t *contents_len);

/* Key hash of a public value into header->hash/hash_len by header->obj_type. */
void obj_public_key_hash(object_header_t *header, const uint8_t *value, uint64_t len);

/* The public value of key: a copy of a public-key object's value
 * (CKR_BUFFER_TOO_SMALL above cap), else the device's public data of the
 * key encoded by its type (device failures mapped without a session;
 * CKR_FUNCTION_FAILED with *out_len 0 when they cannot be encoded). */
CK_RV obj_public_key_value(device_t *dev, const object_t *key, uint8_t *out, uint64_t cap,
                           uint64_t *out_len);

/* First public-key object, device cache first (dev may be null), then the
 * session's (session may be null), with the same value and the same id (an
 * empty id matches only objects without one). *h = 0 when none matches. */
void obj_public_find(device_t *dev, session_t *session, const uint8_t *value, uint64_t len,
                     const uint8_t *id, uint64_t id_len, CK_OBJECT_HANDLE *h);

/* A new public-key object in the device cache (token) or the session,
 * with a copy of header (sensitive cleared, extractable set) and of the
 * value, and its key hash. Null value or len 0: CKR_FUNCTION_FAILED. *h is
 * 0 on any failure. */
CK_RV obj_public_create(device_t *dev, session_t *session, int token, const object_header_t *header,
                        const uint8_t *value, uint64_t len, CK_OBJECT_HANDLE *h);

/* An existing public-key object with the value and the header's id, looked
 * for only in the table the token flag names, else a new one. Null value or
 * len 0: CKR_TEMPLATE_INCOMPLETE. */
CK_RV obj_public_find_or_create(device_t *dev, session_t *session, int token,
                                const object_header_t *header, const uint8_t *value, uint64_t len,
                                CK_OBJECT_HANDLE *h);

/* The token public-key object that a certificate implies (found or made).
 * A key the certificate reader does not recognise gives CKR_OK and *h 0.
 * RSA keys get size = the modulus bits; EC and DSTU 4145 keys the curve. */
CK_RV obj_cert_public_key_create(device_t *dev, session_t *session,
                                 const object_header_t *cert_header, const x509_crt_t *crt,
                                 CK_OBJECT_HANDLE *h);

/* Whether storing a certificate of this DER value (cert_header: its label
 * and id) brings a public-key object that the device cache does not hold:
 * one cache entry more to find before the certificate is written. False
 * for a value that does not parse or implies no public key. */
bool obj_cert_public_key_missing(device_t *dev, const object_header_t *cert_header,
                                 const uint8_t *der, uint64_t len);

/* The public-key object of a private key: its value from a public-key
 * object with the same key hash, else from the device; kept in the key's
 * aux when it has none; found or made in the key's own table. h may be
 * null. */
CK_RV obj_private_key_public_create(device_t *dev, session_t *session, CK_OBJECT_HANDLE key,
                                    CK_OBJECT_HANDLE *h);

/* C_CreateObject of a token public key: the public-key object that a
 * cached private key or certificate holding this key implies (one with the
 * template's id first), found or made as a load makes it; the template's
 * own label and id are not kept. CKR_TEMPLATE_INCONSISTENT when nothing
 * cached holds the key, CKR_TEMPLATE_INCOMPLETE for an empty value. */
CK_RV obj_public_token_key(device_t *dev, session_t *session, const object_header_t *header,
                           const uint8_t *value, uint64_t len, CK_OBJECT_HANDLE *h);

/* The certificate's key: obj_type 1 (EC), 7 (RSA) or 3 (DSTU 4145), its
 * curve code (0 for RSA) and the key bytes (pointing into the certificate).
 * CKR_ARGUMENTS_BAD for a null crt, CKR_FUNCTION_FAILED when refused. */
CK_RV obj_cert_spki_parse(const x509_crt_t *crt, uint8_t *obj_type, ec_curve_code_t *curve,
                          const uint8_t **key, uint64_t *key_len);
/* obj_type and curve of the certificate's key (0 and 0 when refused); each
 * output may be null. */
void obj_cert_key_type(const x509_crt_t *crt, uint8_t *obj_type, ec_curve_code_t *curve);

/* The first curve whose complete DER OID (06, length, contents) appears
 * anywhere in params, searched P-256, P-384, P-521, then DSTU 4145 m = 233
 * to 431; 0 when none does. */
ec_curve_code_t ec_curve_code_from_params(const uint8_t *params, uint64_t len);

#endif
