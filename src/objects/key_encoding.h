/* Byte formats of elliptic-curve parameters, points and public keys as
 * hosts see them (CKA_EC_PARAMS, CKA_EC_POINT, CKA_PUBLIC_KEY_INFO) and
 * the RSAPublicKey DER that RSA public-key objects store. Every byte here is
 * an external interface. Only the curve codes 4, 8, 16 (NIST P-256, P-384,
 * P-521) and 32..36 (DSTU 4145 m = 233, 257, 307, 367, 431) are encoded or
 * recognised.
 *
 * The matchers read only what lies within the given length: a null pointer
 * or a short input is no match, never a read past its end.
 */
#ifndef TOLVEX_OBJECTS_KEY_ENCODING_H
#define TOLVEX_OBJECTS_KEY_ENCODING_H

#include <stdint.h>

#include "crypto/pk/ec_curves.h"
#include "objects/template.h"
#include "tolvex/pkcs11.h"

/* Length of the DSTU 4145 CKA_EC_PARAMS: SEQUENCE { curve OID, dke }. */
constexpr uint64_t OBJ_DSTU_PARAMS_LEN = 83;
/* The longest SubjectPublicKeyInfo that obj_spki_encode writes. */
constexpr uint64_t OBJ_SPKI_MAX = 1400;

/* Algorithm identifiers of SubjectPublicKeyInfo, complete DER OIDs (tag
 * 06 and length included). */
extern const uint8_t obj_oid_rsa_encryption[11];
extern const uint8_t obj_oid_ec_public_key[9];
extern const uint8_t obj_oid_dstu4145_le[13];

/* CKA_EC_PARAMS of an EC key: the named-curve OID of code 4, 8 or 16
 * (another code: CKR_DEVICE_ERROR). out null: *len = the OID length and
 * CKR_OK; *len below it: CKR_BUFFER_TOO_SMALL with *len unchanged; else the
 * OID is copied and *len set. */
CK_RV obj_ec_params_der(ec_curve_code_t code, uint8_t *out, CK_ULONG *len);

/* CKA_EC_PARAMS of a DSTU 4145 key, 83 bytes: 30 51, the curve OID of code
 * 32..36, 04 40 and dke_default_sbox. Another code: CKR_DEVICE_ERROR with
 * out and *len untouched; otherwise the null-output and short-buffer rules
 * of obj_ec_params_der. */
CK_RV obj_dstu_params_der(ec_curve_code_t code, uint8_t *out, CK_ULONG *len);

/* The EC curve that params (len bytes) begin with: the named-curve OID or
 * one of the explicit SpecifiedECDomain encodings (with and without seed;
 * P-521's b in 65 or 66 bytes); trailing bytes are ignored. An encoding is
 * compared only when len covers it. 4, 8, 16, or 0 for none. */
ec_curve_code_t obj_ec_params_match(const uint8_t *params, uint64_t len);

/* The DSTU 4145 curve that bytes begin with (its 15-byte OID or one of the
 * five explicit ECBinary encodings); *used = the bytes it took (untouched
 * when none). 32..36 or 0. used may be null. */
ec_curve_code_t obj_dstu_curve_match(const uint8_t *bytes, uint64_t len, uint64_t *used);

/* DSTU 4145 parameters: a bare curve (OID or ECBinary) or a DER SEQUENCE
 * holding one, either followed optionally by the dke OCTET STRING, which
 * must be dke_default_sbox (obj_dke_is_default). 32..36 or 0. */
ec_curve_code_t obj_dstu_params_match(const uint8_t *params, uint64_t len);

/* What follows a matched DSTU curve (rest, rest_len bytes to the end of the
 * input): 1 when it does not begin with 04 40 or is shorter than 64 bytes
 * (no dke), or when it is 04 40 and the 64 bytes of dke_default_sbox; 0 for
 * another dke and for 64 or 65 bytes from 04 40 (a dke cut short). */
int obj_dke_is_default(const uint8_t *rest, uint64_t rest_len);

/* obj_ec_params_match for obj_type 1 (EC), obj_dstu_params_match for every
 * other type. */
ec_curve_code_t obj_curve_from_params(uint8_t obj_type, const uint8_t *params, uint64_t len);

/* A CKA_EC_POINT from a template: a DER OCTET STRING (length in one byte
 * below 0x80, or 0x81 / 0x82 and one or two bytes) whose content lies within
 * len (trailing bytes ignored). The content must fit curve: for an EC key
 * (is_ec non-zero, curve 4, 8 or 16, field length L) 2L + 1 bytes beginning
 * 04, whose 04 is dropped, or 2L bytes as they stand; for a DSTU 4145 key
 * (curve 32..36) the L bytes of the compressed point. *content points into
 * bytes. Any violation: CKR_ATTRIBUTE_VALUE_INVALID, outputs untouched. */
CK_RV obj_ec_point_unwrap(const uint8_t *bytes, uint64_t len, int is_ec, ec_curve_code_t curve,
                          const uint8_t **content, uint64_t *content_len);

/* RSAPublicKey DER, SEQUENCE { INTEGER n, INTEGER e }, from big-endian n
 * and e (leading zero bytes dropped, a 00 put in front of a top bit, an
 * empty or all-zero string as 02 01 00), into a new buffer of the exact
 * size that tpl owns (tpl->owned, value, value_len). tpl->owned must be
 * null. n or e may be null only when its length is 0. CKR_HOST_MEMORY on
 * allocation failure; CKR_ARGUMENTS_BAD for a null tpl, a null string of
 * non-zero length or an owned buffer already set; CKR_ATTRIBUTE_VALUE_INVALID
 * for a number too long for the two-byte DER length. */
CK_RV obj_rsa_public_der(const uint8_t *n, uint64_t n_len, const uint8_t *e, uint64_t e_len,
                         object_template_t *tpl);

/* SubjectPublicKeyInfo of a public value (as public-key objects store it)
 * of obj_type with curve (ignored for RSA):
 *   RSA (7, 8)        rsaEncryption, NULL, BIT STRING of the RSAPublicKey DER
 *   EC (1)            id-ecPublicKey, named-curve OID, BIT STRING of 04 x y
 *                     (the stored OCTET STRING's content)
 *   DSTU 4145 (3..6)  the DSTU 4145 OID, the 83-byte parameters, BIT STRING
 *                     of the whole stored OCTET STRING
 * Another type: CKR_ATTRIBUTE_TYPE_INVALID; a null or empty value or an EC
 * value that is no OCTET STRING: CKR_DEVICE_ERROR; a curve error of
 * obj_ec_params_der / obj_dstu_params_der as they return it; an encoding
 * longer than cap or OBJ_SPKI_MAX: CKR_BUFFER_TOO_SMALL; a null out or
 * out_len: CKR_ARGUMENTS_BAD. *out_len is the length written (0 on
 * failure). out must not overlap value. */
CK_RV obj_spki_encode(uint8_t obj_type, ec_curve_code_t curve, const uint8_t *value,
                      uint64_t value_len, uint8_t *out, uint64_t cap, uint64_t *out_len);

#endif
