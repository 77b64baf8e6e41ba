/* Attribute reading: what every object answers for every attribute.
 *
 * Nothing is stored per attribute. Each answer is computed from the
 * object_t (class, token and private flags, header, value, aux), from the
 * owning device_t (model, firmware, device certificate) and, for
 * certificates, from the x509_crt_t kept in aux. obj_get_attribute is the
 * only reader of attribute values; the per-class readers below are reached
 * through it and are declared for the tests.
 *
 * Length convention (every reader, unless an attribute says otherwise):
 *   pValue null      ulValueLen = length, CKR_OK
 *   buffer too short ulValueLen = length, CKR_BUFFER_TOO_SMALL
 *   otherwise        value copied, ulValueLen = length, CKR_OK
 *   not defined      ulValueLen = CK_UNAVAILABLE_INFORMATION,
 *                    CKR_ATTRIBUTE_TYPE_INVALID
 *   secret           ulValueLen = CK_UNAVAILABLE_INFORMATION,
 *                    CKR_ATTRIBUTE_SENSITIVE
 * CKA_EC_PARAMS alone leaves ulValueLen as given on a short buffer. CK_BBOOL
 * answers take 1 byte, CK_ULONG answers sizeof(CK_ULONG), dates 8 bytes.
 *
 * The readers change nothing but aux: a certificate's parsed record and a
 * private key's public data are made on first need and kept for the
 * object's life (RSA public data that does not parse is dropped at once,
 * so the next read asks the device again). They run under the caller's
 * slot lock; aux is not locked otherwise.
 */
#ifndef TOLVEX_OBJECTS_ATTRIBUTES_H
#define TOLVEX_OBJECTS_ATTRIBUTES_H

#include <stdint.h>

#include "objects/key_encoding.h"
#include "objects/object.h"
#include "tolvex/pkcs11.h"

struct device_t;
struct session_t;

/* What a private key's public data may bring from the device. */
constexpr uint64_t OBJ_PUBLIC_DATA_MAX = 768;
/* The attestation record without the key hash: 01, n, signature,
 * device certificate. */
constexpr uint64_t OBJ_ATTESTATION_FIXED = 206;

/* Answers one attribute of the object at h. CKR_ARGUMENTS_BAD for a null
 * attr; CKR_OBJECT_HANDLE_INVALID (attr untouched) for an unknown handle.
 * Results: CKR_OK, CKR_BUFFER_TOO_SMALL, CKR_ATTRIBUTE_TYPE_INVALID,
 * CKR_ATTRIBUTE_SENSITIVE, CKR_DEVICE_ERROR (public data or parameters
 * that cannot be had). */
CK_RV obj_get_attribute(device_t *dev, session_t *session, CK_OBJECT_HANDLE h, CK_ATTRIBUTE *attr);

/* ---- per-class readers (obj and attr not null) ---- */
CK_RV obj_attr_data(object_t *obj, CK_ATTRIBUTE *attr);
CK_RV obj_attr_certificate(object_t *obj, CK_ATTRIBUTE *attr);
/* The attributes every key class shares; *answered = 0 (nothing touched)
 * when attr is not one of them. */
CK_RV obj_attr_key_common(object_t *obj, CK_OBJECT_CLASS cls, CK_ATTRIBUTE *attr, int *answered);
CK_RV obj_attr_public_key(object_t *obj, CK_ATTRIBUTE *attr);
CK_RV obj_attr_ec_public(object_t *obj, CK_ATTRIBUTE *attr);
/* Modulus, exponent and modulus bits of a public or private RSA key. */
CK_RV obj_attr_rsa_public(object_t *obj, CK_ATTRIBUTE *attr);
CK_RV obj_attr_private_key(object_t *obj, CK_ATTRIBUTE *attr);
CK_RV obj_attr_ec_private(object_t *obj, CK_ATTRIBUTE *attr);
CK_RV obj_attr_dstu_private(object_t *obj, CK_ATTRIBUTE *attr);
CK_RV obj_attr_rsa_private(object_t *obj, CK_ATTRIBUTE *attr);
CK_RV obj_attr_secret_key(object_t *obj, CK_ATTRIBUTE *attr);

/* The usage policy of key classes, shared with the template parsers: 1
 * and *allowed = the answer when type is CKA_ENCRYPT..CKA_DERIVE, else 0
 * (*allowed untouched). allowed must not be null. */
int obj_key_usage_allowed(obj_type_t obj_type, CK_OBJECT_CLASS cls, uint8_t flags,
                          CK_ATTRIBUTE_TYPE type, CK_BBOOL *allowed);

/* CKA_KEY_TYPE of a key's obj_type: 1 and *ckk, or 0 for the types that
 * name no key (2, 9, 10, 16..0xDF). ckk must not be null. */
int obj_key_type_ckk(obj_type_t obj_type, CK_KEY_TYPE *ckk);

/* The mechanism that made the key: CK_UNAVAILABLE_INFORMATION unless it
 * was generated on the device (ATTR_FLAG_LOCAL) by a type that has one. */
CK_MECHANISM_TYPE obj_key_gen_mechanism(const object_t *obj);

/* The key's public data: a public key's value; a private key's public
 * data, read from its device once (OBJ_PUBLIC_DATA_MAX bytes offered) and
 * kept in aux, EC and DSTU 4145 points in their stored OCTET STRING form,
 * RSA keys as the RSAPublicKey DER the device sent. Null (and *len 0) when
 * there are none or the read, the conversion or the allocation fails.
 * len must not be null. */
const uint8_t *obj_public_value(object_t *obj, uint64_t *len);

/* The SubjectPublicKeyInfo of a public or private key into out (capacity
 * OBJ_SPKI_MAX), its length in *len. CKR_ATTRIBUTE_TYPE_INVALID for a key
 * type without one, CKR_DEVICE_ERROR without public data, a parameter
 * error as its encoder gives it, CKR_BUFFER_TOO_SMALL above OBJ_SPKI_MAX. */
CK_RV obj_public_key_info(object_t *obj, uint8_t *out, uint64_t *len);

#endif
