/* Template parsers of the key-making functions (derivation, key pairs) and
 * the header sizes of key types. The parsers read the host's template only
 * within each entry's ulValueLen, allocate nothing and stop at the first
 * offending entry; a failure leaves the outputs in an unspecified but
 * harmless state (nothing to free).
 *
 * CK_BBOOL entries must be one byte long with a non-null pValue (else
 * CKR_ATTRIBUTE_VALUE_INVALID); any non-zero byte reads as TRUE, so every
 * rule downstream sees 0 or 1. Labels and ids fill at most 32 bytes. A usage
 * attribute (CKA_ENCRYPT..CKA_DERIVE) set TRUE where obj_key_usage_allowed
 * refuses it for the key's class and type gives CKR_ATTRIBUTE_VALUE_INVALID.
 */
#ifndef TOLVEX_OBJECTS_KEY_TEMPLATE_H
#define TOLVEX_OBJECTS_KEY_TEMPLATE_H

#include <stdint.h>

#include "objects/object.h"
#include "objects/template.h"
#include "tolvex/crypto_types.h"
#include "tolvex/pkcs11.h"

/* Length modes of obj_template_parse_derive. */
enum obj_derive_mode_t : uint8_t {
  OBJ_DERIVE_RAW = 0,     /* the raw agreement output: 1..available bytes */
  OBJ_DERIVE_VENDOR_KDF = 1, /* a 32-byte key from a vendor agreement KDF */
  OBJ_DERIVE_TEMPLATE = 2, /* the length the template (or the caller) gives */
};

/* C_GenerateKey: the template of a secret key (class CKO_SECRET_KEY,
 * private unless given FALSE) for a key-generation mechanism, which fixes
 * the key type; CKA_KEY_TYPE may only repeat it. CKA_VALUE_LEN gives the
 * length; the mechanisms of fixed-length keys supply it when absent.
 * CKR_MECHANISM_INVALID for any other mechanism. dev decides only whether
 * a token key given CKA_PRIVATE FALSE is made private (see
 * obj_template_parse_secret_attrs); the placement rules are the caller's. */
CK_RV obj_template_parse_generate(const device_t *dev, CK_MECHANISM_TYPE mech,
                                  const CK_ATTRIBUTE *tpl, CK_ULONG count,
                                  object_template_t *out);

/* C_UnwrapKey: the header of the unwrapped secret key and its token flag.
 * CKA_KEY_TYPE is required; without CKA_VALUE_LEN short_len and size stay
 * 0 and the caller checks the unwrapped length itself. */
CK_RV obj_template_parse_unwrap(const device_t *dev, const CK_ATTRIBUTE *tpl, CK_ULONG count,
                                object_header_t *out, uint8_t *token);

/* C_GenerateKeyPair: the private key's template (class CKO_PRIVATE_KEY,
 * token and private set) from both host templates; the public key takes its
 * header from it. pub may be null when pub_count is 0, likewise priv.
 * CKR_MECHANISM_INVALID for a mechanism other than EC, DSTU 4145 and the
 * two RSA key-pair generators. dev supplies the model (confirmation
 * attributes); it must not be null. */
CK_RV obj_template_parse_key_pair(const device_t *dev, CK_MECHANISM_TYPE mech,
                                  const CK_ATTRIBUTE *pub, CK_ULONG pub_count,
                                  const CK_ATTRIBUTE *priv, CK_ULONG priv_count,
                                  object_template_t *out);

/* C_DeriveKey: the header of a derived secret key (always a session object)
 * and its private flag (TRUE unless the template says otherwise). requested
 * is the length in mode 2 (0: the template must give it); available the
 * agreement output's length in mode 0. A generic-secret or keyed-hash key is
 * extractable unless CKA_EXTRACTABLE is given FALSE; other types only when
 * it is given TRUE. Sensitive only when CKA_SENSITIVE is given TRUE. */
CK_RV obj_template_parse_derive(const device_t *dev, obj_derive_mode_t mode,
                                obj_type_t default_type, CK_ULONG requested,
                                const CK_ATTRIBUTE *tpl, CK_ULONG count, CK_ULONG available,
                                object_header_t *out, uint8_t *is_private);

/* The hash of a key-agreement KDF: the SHA-1, SHA-2 and SHA-3 KDFs and the
 * two vendor CMS KDFs; HASH_ID_NONE (0) for any other value, CKD_NULL
 * included. */
hash_id_t obj_kdf_hash_id(CK_EC_KDF_TYPE kdf);

/* The header's short_len of an RSA key: the device finds the private
 * record's length from the type, not from this byte. */
constexpr uint8_t OBJ_SHORT_LEN_RSA = 0xFF;

/* Header sizes of a key: sets hdr->obj_type, then by type
 * - EC and DSTU 4145 (1, 3..6): param is the curve code, which goes into
 *   size; short_len and *priv_len = order bytes, *pub_len = field bytes,
 *   doubled for EC (x and y);
 * - AES, Kalyna, GOST 28147 (11..15): param is the key length; short_len
 *   and *priv_len = it, size 0, *pub_len 0;
 * - RSA (7, 8): param is the modulus bits (1024, 2048, 3072, 4096); size =
 *   bits, short_len 0xFF, *priv_len = the private record's length.
 * 0 on success, non-zero for another type or parameter. priv_len and
 * pub_len may be null. */
int obj_key_header_sizes(object_header_t *hdr, obj_type_t obj_type, uint32_t param,
                         uint64_t *priv_len, uint64_t *pub_len);

/* Bytes of a key's private value by its header: short_len for EC, DSTU
 * 4145 and the block-cipher types, the record length for RSA, else 0. */
uint64_t obj_private_value_size(const object_header_t *hdr);

#endif
