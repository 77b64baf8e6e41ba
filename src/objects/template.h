/* The parse result of a host template: what the object store writes for a
 * new object. A record on the caller's stack, zeroed before use. */
#ifndef TOLVEX_OBJECTS_TEMPLATE_H
#define TOLVEX_OBJECTS_TEMPLATE_H

#include <stdint.h>

#include "objects/object.h"
#include "tolvex/pkcs11.h"

struct device_t;

struct object_template_t {
  CK_OBJECT_CLASS object_class;
  uint8_t token;   /* CKA_TOKEN as stored (1 = token object) */
  uint8_t is_private; /* CKA_PRIVATE */
  object_header_t header;
  const uint8_t *value; /* the caller's bytes or owned */
  uint64_t value_len;
  uint8_t *owned; /* allocated by a parser (converted keys, built DER), or null */
};

/* What the shared secret-key attribute loop saw besides the header. */
struct secret_key_attrs_t {
  uint8_t extractable_given;
  uint8_t extractable;
  uint8_t sensitive_given;
  uint8_t sensitive;
  uint8_t obj_type; /* from CKA_KEY_TYPE */
  uint8_t key_type_given;
  uint64_t value_len; /* CKA_VALUE_LEN */
  uint8_t value_len_given;
};

/* Conventions of every parser: a CK_BBOOL needs ulValueLen 1 and a value;
 * any non-zero byte means TRUE and is stored as 1, so that every later rule
 * sees one value. A CK_ULONG needs ulValueLen sizeof(CK_ULONG). Label, id,
 * application and object id take at most 32 bytes. Unnamed attributes are
 * ignored; the first offending entry ends the parse. Each parser zeroes
 * tpl first and frees what it allocated when it fails. */

/* The first CKA_CLASS; CKR_TEMPLATE_INCOMPLETE when there is none or it is
 * not a readable CK_ULONG. */
CK_RV obj_template_class(const CK_ATTRIBUTE *tmpl, CK_ULONG count, CK_OBJECT_CLASS *cls);

CK_RV obj_template_parse_data(const device_t *dev, const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                              object_template_t *tpl);
/* Always a token object; private on HSM partitions and on tokens below
 * firmware 7 (CKA_PRIVATE FALSE there: CKR_TEMPLATE_INCONSISTENT). */
CK_RV obj_template_parse_certificate(const device_t *dev, const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                                     object_template_t *tpl);
CK_RV obj_template_parse_secret_key(const device_t *dev, const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                                    object_template_t *tpl);
/* The attribute loop of every secret-key template. tpl is not zeroed: the
 * caller sets its defaults (token, private) first. CKA_VALUE is refused
 * with CKR_ATTRIBUTE_TYPE_INVALID unless values_allowed. A token key comes
 * out private, also when the template says CKA_PRIVATE FALSE, except on an
 * HSM partition, where the template's flag stands and
 * obj_template_placement_check refuses a public one (a null dev counts as
 * a USB token). */
CK_RV obj_template_parse_secret_attrs(const device_t *dev, const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                                      int values_allowed, object_template_t *tpl,
                                      secret_key_attrs_t *attrs);
/* RSA size comes from the modulus; CKA_MODULUS_BITS is not trusted for it. */
CK_RV obj_template_parse_public_key(const device_t *dev, const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                                    object_template_t *tpl);
CK_RV obj_template_parse_private_key(const device_t *dev, const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                                     object_template_t *tpl);
/* EC / DSTU 4145 private value: params and big-endian value (shorter than
 * the curve's order is left-padded, longer refused) into an owned
 * little-endian buffer; size = curve code, short_len = value length. */
CK_RV obj_template_ec_private_value(uint8_t obj_type, const CK_ATTRIBUTE *params,
                                    const CK_ATTRIBUTE *value, object_template_t *tpl);
/* RSA private value as the stored record image (plain, type 7, or CRT,
 * type 8, when all five CRT parts are given); moduli of 512..4096 bits. */
CK_RV obj_template_rsa_private_value(const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                                     object_template_t *tpl);

/* Where a parsed object may live. Nowhere on a device marked removed
 * (CKR_DEVICE_REMOVED, before any other test). A public token object
 * other than a public key needs a device that loads public objects again
 * (HSM partitions and tokens below firmware 7 do not), else
 * CKR_ATTRIBUTE_TYPE_INVALID; a private object needs the user logged in,
 * else CKR_USER_NOT_LOGGED_IN. */
CK_RV obj_template_placement_check(const device_t *dev, const object_template_t *tpl);

/* A 32-byte header field from an attribute: over 32 bytes (or a null value
 * with a length) CKR_ATTRIBUTE_VALUE_INVALID; else the length byte takes
 * ulValueLen and that many bytes are copied, the rest left as it was. */
CK_RV obj_template_set_field(const CK_ATTRIBUTE *a, uint8_t *field, uint8_t *len);

/* Wipes owned over value_len bytes, frees it and zeroes the record. A null
 * tpl is ignored. */
void obj_template_free(object_template_t *tpl);

/* Shared by the template parsers. A CK_BBOOL entry: exactly one byte, any
 * non-zero value reads as TRUE and comes out as 1; else
 * CKR_ATTRIBUTE_VALUE_INVALID. */
CK_RV obj_template_read_bool(const CK_ATTRIBUTE *a, uint8_t *out);
/* The usage rule over a whole template once the key's type, class and
 * flags are known: every usage entry must read as a CK_BBOOL, and TRUE only
 * where obj_key_usage_allowed allows it (else CKR_ATTRIBUTE_VALUE_INVALID). */
CK_RV obj_template_usage_check(const CK_ATTRIBUTE *tmpl, CK_ULONG count, obj_type_t type,
                               CK_OBJECT_CLASS cls, uint8_t flags);

#endif
