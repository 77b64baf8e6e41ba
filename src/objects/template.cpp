#include "objects/template.h"

#include <stdlib.h>
#include <string.h>

#include "crypto/pk/ec_curves.h"
#include "crypto/pk/rsa.h"
#include "crypto/sym/ct.h"
#include "device/commands.h"
#include "device/device.h"
#include "device/slot_manager.h"
#include "objects/attributes.h"
#include "objects/key_encoding.h"
#include "objects/public_key.h"
#include "objects/store.h"
#include "ops/mech.h"
#include "tolvex/pkcs11_vendor.h"

namespace {

/* Data objects and certificates keep values up to this length. */
constexpr CK_ULONG TEMPLATE_VALUE_MAX = 65534;
constexpr CK_ULONG SECRET_VALUE_MAX = 512;
constexpr CK_ULONG RSA_PART_MAX = 512;      /* n, d, e */
constexpr CK_ULONG RSA_HALF_PART_MAX = 256; /* p, q, dP, dQ, qInv */
constexpr uint64_t SECRET_SHORT_LIMIT = 256;

int read_ulong(const CK_ATTRIBUTE *a, CK_ULONG *out) {
  if (a->ulValueLen != sizeof(CK_ULONG) || a->pValue == nullptr) return 0;
  memcpy(out, a->pValue, sizeof *out);
  return 1;
}

/* A new 32-byte header field and its length byte. */
CK_RV read_field(const CK_ATTRIBUTE *a, uint8_t *field, uint8_t *len) {
  if (a->ulValueLen > OBJ_HEADER_FIELD_MAX) return CKR_ATTRIBUTE_VALUE_INVALID;
  memset(field, 0, OBJ_HEADER_FIELD_MAX);
  return obj_template_set_field(a, field, len);
}

CK_RV read_modifiable(const CK_ATTRIBUTE *a, object_header_t *h) {
  uint8_t v = 0;
  CK_RV rv = obj_template_read_bool(a, &v);
  if (rv == CKR_OK && v == 0) h->flags |= ATTR_FLAG_NOT_MODIFIABLE;
  return rv;
}

bool is_rsa_part(CK_ATTRIBUTE_TYPE t) { return t >= CKA_MODULUS && t <= CKA_COEFFICIENT; }
bool is_ec_part(CK_ATTRIBUTE_TYPE t) { return t == CKA_EC_PARAMS || t == CKA_EC_POINT; }

bool present(const CK_ATTRIBUTE *a) { return a != nullptr && a->pValue != nullptr && a->ulValueLen != 0; }

const CK_ATTRIBUTE *find_attr(const CK_ATTRIBUTE *tmpl, CK_ULONG count, CK_ATTRIBUTE_TYPE t) {
  const CK_ATTRIBUTE *found = nullptr;
  for (CK_ULONG i = 0; i < count; i++) {
    if (tmpl[i].type == t) found = &tmpl[i];
  }
  return found;
}

/* Every usage entry must be a readable CK_BBOOL, and TRUE only where the
 * class and type allow that use. */
CK_RV read_value(const CK_ATTRIBUTE *a, CK_ULONG max, object_template_t *tpl) {
  if (a->pValue == nullptr || a->ulValueLen == 0 || a->ulValueLen > max) return CKR_ATTRIBUTE_VALUE_INVALID;
  tpl->value = (const uint8_t *)a->pValue;
  tpl->value_len = a->ulValueLen;
  return CKR_OK;
}

/* The first CKA_KEY_TYPE of a public or private key template: none gives
 * CKR_TEMPLATE_INCOMPLETE, an unreadable one `unreadable`, a type without
 * key pairs CKR_ATTRIBUTE_VALUE_INVALID. */
CK_RV asym_key_type(const CK_ATTRIBUTE *tmpl, CK_ULONG count, CK_RV unreadable, obj_type_t *type) {
  const CK_ATTRIBUTE *kt = nullptr;
  for (CK_ULONG i = 0; tmpl != nullptr && i < count && kt == nullptr; i++) {
    if (tmpl[i].type == CKA_KEY_TYPE) kt = &tmpl[i];
  }
  if (kt == nullptr) return CKR_TEMPLATE_INCOMPLETE;
  CK_ULONG ckk = 0;
  if (!read_ulong(kt, &ckk)) return unreadable;
  switch (ckk) {
    case CKK_RSA: *type = OBJ_TYPE_RSA; return CKR_OK;
    case CKK_EC: *type = OBJ_TYPE_EC; return CKR_OK;
    case CKK_VENDOR_DSTU4145: *type = OBJ_TYPE_DSTU4145_FIRST; return CKR_OK;
    default: return CKR_ATTRIBUTE_VALUE_INVALID;
  }
}

CK_RV fail(object_template_t *tpl, CK_RV rv) {
  obj_template_free(tpl);
  return rv;
}

}  // namespace

CK_RV obj_template_set_field(const CK_ATTRIBUTE *a, uint8_t *field, uint8_t *len) {
  if (a == nullptr || a->ulValueLen > OBJ_HEADER_FIELD_MAX) return CKR_ATTRIBUTE_VALUE_INVALID;
  if (a->ulValueLen != 0 && a->pValue == nullptr) return CKR_ATTRIBUTE_VALUE_INVALID;
  if (a->ulValueLen != 0) memcpy(field, a->pValue, a->ulValueLen);
  *len = (uint8_t)a->ulValueLen;
  return CKR_OK;
}

CK_RV obj_template_placement_check(const device_t *dev, const object_template_t *tpl) {
  if (dev == nullptr || tpl == nullptr) return CKR_ARGUMENTS_BAD;
  // Before the login test: a removed device has nobody to log in, and a
  // host told CKR_USER_NOT_LOGGED_IN would only try again.
  if (slot_is_removed(dev)) return CKR_DEVICE_REMOVED;
  if (tpl->token && !tpl->is_private && tpl->object_class != CKO_PUBLIC_KEY &&
      !dev_loads_public_objects(dev)) {
    return CKR_ATTRIBUTE_TYPE_INVALID;
  }
  if (tpl->is_private && !obj_user_logged_in(dev)) return CKR_USER_NOT_LOGGED_IN;
  return CKR_OK;
}

CK_RV obj_template_class(const CK_ATTRIBUTE *tmpl, CK_ULONG count, CK_OBJECT_CLASS *cls) {
  if (tmpl == nullptr) return CKR_TEMPLATE_INCOMPLETE;
  for (CK_ULONG i = 0; i < count; i++) {
    if (tmpl[i].type != CKA_CLASS) continue;
    return read_ulong(&tmpl[i], cls) ? CKR_OK : CKR_TEMPLATE_INCOMPLETE;
  }
  return CKR_TEMPLATE_INCOMPLETE;
}

CK_RV obj_template_parse_data(const device_t *, const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                              object_template_t *tpl) {
  memset(tpl, 0, sizeof *tpl);
  tpl->object_class = CKO_DATA;
  object_header_t *h = &tpl->header;
  h->obj_type = OBJ_TYPE_NONE;
  h->short_len = 0xFF;
  bool have_value = false;
  for (CK_ULONG i = 0; i < count; i++) {
    const CK_ATTRIBUTE *a = &tmpl[i];
    CK_RV rv = CKR_OK;
    switch (a->type) {
      case CKA_TOKEN: rv = obj_template_read_bool(a, &tpl->token); break;
      case CKA_PRIVATE: rv = obj_template_read_bool(a, &tpl->is_private); break;
      case CKA_LABEL: rv = read_field(a, h->label, &h->label_len); break;
      case CKA_APPLICATION: rv = read_field(a, h->hash, &h->hash_len); break;
      case CKA_OBJECT_ID:
      case CKA_ID: rv = read_field(a, h->id, &h->id_len); break;
      case CKA_VALUE:
        rv = read_value(a, TEMPLATE_VALUE_MAX, tpl);
        have_value = true;
        break;
      case CKA_MODIFIABLE: rv = read_modifiable(a, h); break;
      default:
        if (is_rsa_part(a->type) || is_ec_part(a->type)) rv = CKR_ATTRIBUTE_TYPE_INVALID;
        break;
    }
    if (rv != CKR_OK) return fail(tpl, rv);
  }
  if (!have_value) return fail(tpl, CKR_TEMPLATE_INCOMPLETE);
  obj_header_set_size(h, (uint16_t)tpl->value_len);
  return CKR_OK;
}

CK_RV obj_template_parse_certificate(const device_t *dev, const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                                     object_template_t *tpl) {
  memset(tpl, 0, sizeof *tpl);
  tpl->object_class = CKO_CERTIFICATE;
  tpl->token = 1;
  object_header_t *h = &tpl->header;
  h->obj_type = OBJ_TYPE_NONE;
  h->short_len = 0xFF;
  bool have_value = false;
  bool private_given = false;
  for (CK_ULONG i = 0; i < count; i++) {
    const CK_ATTRIBUTE *a = &tmpl[i];
    CK_RV rv = CKR_OK;
    CK_ULONG u = 0;
    switch (a->type) {
      case CKA_TOKEN:
        rv = obj_template_read_bool(a, &tpl->token);
        if (rv == CKR_OK && tpl->token != 1) rv = CKR_TEMPLATE_INCONSISTENT;
        break;
      case CKA_PRIVATE:
        rv = obj_template_read_bool(a, &tpl->is_private);
        private_given = true;
        break;
      case CKA_LABEL: rv = read_field(a, h->label, &h->label_len); break;
      case CKA_ID: rv = read_field(a, h->id, &h->id_len); break;
      case CKA_VALUE:
        rv = read_value(a, TEMPLATE_VALUE_MAX, tpl);
        have_value = true;
        break;
      case CKA_MODIFIABLE: rv = read_modifiable(a, h); break;
      case CKA_CERTIFICATE_TYPE:
        if (!read_ulong(a, &u) || u != CKC_X_509) rv = CKR_ATTRIBUTE_VALUE_INVALID;
        break;
      case CKA_CERTIFICATE_CATEGORY:
        if (!read_ulong(a, &u) || u > 3) {
          rv = CKR_ATTRIBUTE_VALUE_INVALID;
          break;
        }
        h->flags = (uint8_t)((h->flags & ~ATTR_FLAG_CATEGORY_MASK) | (u << 1));
        break;
      default: break;
    }
    if (rv != CKR_OK) return fail(tpl, rv);
  }
  if (!have_value) return fail(tpl, CKR_TEMPLATE_INCOMPLETE);
  if (dev != nullptr && !dev_loads_public_objects(dev)) {
    if (private_given && tpl->is_private == 0) return fail(tpl, CKR_TEMPLATE_INCONSISTENT);
    tpl->is_private = 1;
  }
  obj_header_set_size(h, (uint16_t)tpl->value_len);
  return CKR_OK;
}

CK_RV obj_template_parse_secret_attrs(const device_t *dev, const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                                      int values_allowed, object_template_t *tpl,
                                      secret_key_attrs_t *attrs) {
  memset(attrs, 0, sizeof *attrs);
  object_header_t *h = &tpl->header;
  for (CK_ULONG i = 0; i < count; i++) {
    const CK_ATTRIBUTE *a = &tmpl[i];
    CK_RV rv = CKR_OK;
    CK_ULONG u = 0;
    uint8_t b = 0;
    switch (a->type) {
      case CKA_CLASS:
        if (!read_ulong(a, &u) || u != CKO_SECRET_KEY) rv = CKR_TEMPLATE_INCONSISTENT;
        break;
      case CKA_TOKEN: rv = obj_template_read_bool(a, &tpl->token); break;
      case CKA_PRIVATE: rv = obj_template_read_bool(a, &tpl->is_private); break;
      case CKA_LABEL: rv = read_field(a, h->label, &h->label_len); break;
      case CKA_ID: rv = read_field(a, h->id, &h->id_len); break;
      case CKA_VALUE:
        rv = values_allowed ? read_value(a, SECRET_VALUE_MAX, tpl) : CKR_ATTRIBUTE_TYPE_INVALID;
        break;
      case CKA_KEY_TYPE: {
        obj_type_t t = 0;
        if (!read_ulong(a, &u)) {
          rv = CKR_ATTRIBUTE_VALUE_INVALID;
        } else if (obj_hmac_type_from_ckk(u, &t)) {
        } else if (u == CKK_GENERIC_SECRET) {
          t = OBJ_TYPE_GENERIC_SECRET;
        } else if (u == CKK_AES) {
          t = OBJ_TYPE_AES;
        } else if (u == CKK_VENDOR_GOST28147) {
          t = OBJ_TYPE_GOST28147;
        } else if (u == CKK_VENDOR_KALYNA_128) {
          t = OBJ_TYPE_KALYNA_128;
        } else if (u == CKK_VENDOR_KALYNA_256) {
          t = OBJ_TYPE_KALYNA_256;
        } else if (u == CKK_VENDOR_KALYNA_512) {
          t = OBJ_TYPE_KALYNA_512;
        } else {
          rv = CKR_ATTRIBUTE_VALUE_INVALID;
        }
        attrs->obj_type = t;
        attrs->key_type_given = rv == CKR_OK;
        break;
      }
      case CKA_SENSITIVE:
        rv = obj_template_read_bool(a, &attrs->sensitive);
        attrs->sensitive_given = 1;
        break;
      case CKA_EXTRACTABLE:
        rv = obj_template_read_bool(a, &attrs->extractable);
        attrs->extractable_given = 1;
        break;
      case CKA_VALUE_LEN:
        if (!read_ulong(a, &u)) rv = CKR_ATTRIBUTE_VALUE_INVALID;
        attrs->value_len = u;
        attrs->value_len_given = 1;
        break;
      case CKA_ENCRYPT:
      case CKA_DECRYPT:
      case CKA_WRAP:
      case CKA_UNWRAP:
      case CKA_SIGN:
      case CKA_VERIFY:
      case CKA_DERIVE:
      case CKA_DESTROYABLE: rv = obj_template_read_bool(a, &b); break;
      case CKA_MODIFIABLE: rv = read_modifiable(a, h); break;
      case CKA_ALWAYS_AUTHENTICATE:
        rv = obj_template_read_bool(a, &b);
        if (rv == CKR_OK && b) rv = CKR_TEMPLATE_INCONSISTENT;
        break;
      default:
        if (is_rsa_part(a->type) || is_ec_part(a->type)) rv = CKR_ATTRIBUTE_TYPE_INVALID;
        break;
    }
    if (rv != CKR_OK) return rv;
  }
  // A token secret key lives in a key container, which the device lets
  // nobody use before a login and which every load brings back private. A
  // USB token makes it private from the start, whatever the template
  // asked; a partition keeps the template's flag, so that its placement
  // check refuses a key the template made public.
  if (tpl->token && (dev == nullptr || dev->kind == DEV_KIND_TOKEN)) tpl->is_private = 1;
  return CKR_OK;
}

CK_RV obj_template_parse_secret_key(const device_t *dev, const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                                    object_template_t *tpl) {
  memset(tpl, 0, sizeof *tpl);
  tpl->object_class = CKO_SECRET_KEY;
  tpl->is_private = 1;
  secret_key_attrs_t attrs;
  CK_RV rv = obj_template_parse_secret_attrs(dev, tmpl, count, 1, tpl, &attrs);
  if (rv != CKR_OK) return fail(tpl, rv);
  if (!attrs.key_type_given || tpl->value == nullptr) return fail(tpl, CKR_TEMPLATE_INCOMPLETE);
  const obj_type_t type = attrs.obj_type;
  if ((type == OBJ_TYPE_GENERIC_SECRET || type >= OBJ_TYPE_HMAC_FIRST) && tpl->token)
    return fail(tpl, CKR_TEMPLATE_INCONSISTENT);
  if (obj_key_size_check(type, (int32_t)tpl->value_len) != CKR_OK) return fail(tpl, CKR_ATTRIBUTE_VALUE_INVALID);
  if (attrs.value_len_given && attrs.value_len != tpl->value_len) return fail(tpl, CKR_TEMPLATE_INCONSISTENT);
  rv = obj_template_usage_check(tmpl, count, type, CKO_SECRET_KEY, 0);
  if (rv != CKR_OK) return fail(tpl, rv);
  object_header_t *h = &tpl->header;
  h->obj_type = type;
  h->short_len = (uint8_t)(tpl->value_len < SECRET_SHORT_LIMIT ? tpl->value_len : 0);
  obj_header_set_size(h, (uint16_t)tpl->value_len);
  const bool extractable = attrs.extractable_given && attrs.extractable;
  const bool sensitive = attrs.sensitive_given ? attrs.sensitive != 0 : tpl->token != 0;
  if (tpl->token && extractable && sensitive) return fail(tpl, CKR_TEMPLATE_INCONSISTENT);
  if (extractable) h->flags |= ATTR_FLAG_EXTRACTABLE;
  if (sensitive) h->flags |= ATTR_FLAG_SENSITIVE;
  return CKR_OK;
}

CK_RV obj_template_parse_public_key(const device_t *, const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                                    object_template_t *tpl) {
  memset(tpl, 0, sizeof *tpl);
  tpl->object_class = CKO_PUBLIC_KEY;
  obj_type_t type = 0;
  CK_RV rv = asym_key_type(tmpl, count, CKR_TEMPLATE_INCOMPLETE, &type);
  if (rv != CKR_OK) return rv;
  const bool rsa = type == OBJ_TYPE_RSA;
  object_header_t *h = &tpl->header;
  const CK_ATTRIBUTE *modulus = nullptr, *exponent = nullptr, *params = nullptr, *point = nullptr;
  for (CK_ULONG i = 0; i < count; i++) {
    const CK_ATTRIBUTE *a = &tmpl[i];
    rv = CKR_OK;
    switch (a->type) {
      case CKA_ID: rv = read_field(a, h->id, &h->id_len); break;
      case CKA_LABEL: rv = read_field(a, h->label, &h->label_len); break;
      case CKA_TOKEN: rv = obj_template_read_bool(a, &tpl->token); break;
      case CKA_PRIVATE:
        rv = obj_template_read_bool(a, &tpl->is_private);
        if (rv == CKR_OK && tpl->is_private) rv = CKR_TEMPLATE_INCONSISTENT;
        break;
      case CKA_VALUE: rv = CKR_ATTRIBUTE_TYPE_INVALID; break;
      case CKA_MODULUS:
      case CKA_MODULUS_BITS:
      case CKA_PUBLIC_EXPONENT:
        if (!rsa) rv = CKR_ATTRIBUTE_TYPE_INVALID;
        if (a->type == CKA_MODULUS) modulus = a;
        if (a->type == CKA_PUBLIC_EXPONENT) exponent = a;
        break;
      case CKA_EC_PARAMS:
      case CKA_EC_POINT:
        if (rsa) rv = CKR_ATTRIBUTE_TYPE_INVALID;
        if (a->type == CKA_EC_PARAMS) params = a;
        else point = a;
        break;
      case CKA_MODIFIABLE: rv = read_modifiable(a, h); break;
      default:
        if (is_rsa_part(a->type)) rv = CKR_ATTRIBUTE_TYPE_INVALID;
        break;
    }
    if (rv != CKR_OK) return fail(tpl, rv);
  }
  rv = obj_template_usage_check(tmpl, count, type, CKO_PUBLIC_KEY, 0);
  if (rv != CKR_OK) return fail(tpl, rv);
  h->obj_type = type;
  h->short_len = 0xFF;
  h->flags = (uint8_t)((h->flags & ~ATTR_FLAG_SENSITIVE) | ATTR_FLAG_EXTRACTABLE);
  if (rsa) {
    if (!present(modulus) || !present(exponent)) return fail(tpl, CKR_TEMPLATE_INCOMPLETE);
    const uint8_t *n = (const uint8_t *)modulus->pValue;
    uint64_t n_len = modulus->ulValueLen;
    while (n_len != 0 && *n == 0) {
      n++;
      n_len--;
    }
    /* The modulus decides the size: a CKA_MODULUS_BITS that disagrees with
     * it would misstate the key to every later length check. */
    if (8 * n_len > 0xFFFF) return fail(tpl, CKR_ATTRIBUTE_VALUE_INVALID);
    rv = obj_rsa_public_der((const uint8_t *)modulus->pValue, modulus->ulValueLen,
                            (const uint8_t *)exponent->pValue, exponent->ulValueLen, tpl);
    if (rv != CKR_OK) return fail(tpl, rv);
    obj_header_set_size(h, (uint16_t)(8 * n_len));
    return CKR_OK;
  }
  if (params == nullptr || params->pValue == nullptr || point == nullptr || point->pValue == nullptr)
    return fail(tpl, CKR_TEMPLATE_INCOMPLETE);
  const ec_curve_code_t curve = obj_curve_from_params(type, (const uint8_t *)params->pValue, params->ulValueLen);
  if (curve == 0) return fail(tpl, CKR_CURVE_NOT_SUPPORTED);
  obj_header_set_size(h, (uint16_t)curve);
  const uint8_t *content = nullptr;
  uint64_t content_len = 0;
  rv = obj_ec_point_unwrap((const uint8_t *)point->pValue, point->ulValueLen, type == OBJ_TYPE_EC, curve,
                           &content, &content_len);
  if (rv != CKR_OK) return fail(tpl, rv);
  const uint64_t cap = content_len + 8;
  tpl->owned = (uint8_t *)malloc(cap);
  if (tpl->owned == nullptr) return fail(tpl, CKR_HOST_MEMORY);
  uint64_t n = 0;
  if (obj_pubkey_value_encode(type, content, content_len, tpl->owned, cap, &n) != CKR_OK) {
    tpl->value_len = cap;
    return fail(tpl, CKR_ATTRIBUTE_VALUE_INVALID);
  }
  tpl->value = tpl->owned;
  tpl->value_len = n;
  return CKR_OK;
}

CK_RV obj_template_ec_private_value(uint8_t obj_type, const CK_ATTRIBUTE *params,
                                    const CK_ATTRIBUTE *value, object_template_t *tpl) {
  if (params == nullptr || params->pValue == nullptr || !present(value)) return CKR_TEMPLATE_INCOMPLETE;
  const uint8_t *p = (const uint8_t *)params->pValue;
  const ec_curve_code_t curve = obj_type == OBJ_TYPE_EC ? obj_ec_params_match(p, params->ulValueLen)
                                                        : obj_dstu_params_match(p, params->ulValueLen);
  if (curve == 0) return CKR_CURVE_NOT_SUPPORTED;
  const ec_curve_t *c = ec_curve_by_code(curve);
  if (c == nullptr) return CKR_CURVE_NOT_SUPPORTED;
  const uint64_t len = ec_order_bytes(c);
  /* Hosts send big integers without their leading zero bytes; only a
   * value longer than the order is wrong. */
  if (value->ulValueLen > len) return CKR_ATTRIBUTE_VALUE_INVALID;
  uint8_t *out = (uint8_t *)calloc(1, len);
  if (out == nullptr) return CKR_HOST_MEMORY;
  const uint8_t *v = (const uint8_t *)value->pValue;
  for (uint64_t i = 0; i < value->ulValueLen; i++) out[i] = v[value->ulValueLen - 1 - i];
  tpl->owned = out;
  tpl->value = out;
  tpl->value_len = len;
  obj_header_set_size(&tpl->header, (uint16_t)curve);
  tpl->header.short_len = (uint8_t)len;
  return CKR_OK;
}

namespace {

const CK_ATTRIBUTE *rsa_part(const CK_ATTRIBUTE *tmpl, CK_ULONG count, CK_ATTRIBUTE_TYPE t, CK_ULONG max,
                             CK_RV *rv, CK_RV bad) {
  const CK_ATTRIBUTE *a = find_attr(tmpl, count, t);
  if (a == nullptr) return nullptr;
  if (a->pValue == nullptr || a->ulValueLen == 0 || a->ulValueLen > max) *rv = bad;
  return a;
}

}  // namespace

CK_RV obj_template_rsa_private_value(const CK_ATTRIBUTE *tmpl, CK_ULONG count, object_template_t *tpl) {
  CK_RV rv = CKR_OK;
  const CK_ATTRIBUTE *e = rsa_part(tmpl, count, CKA_PUBLIC_EXPONENT, RSA_PART_MAX, &rv, CKR_TEMPLATE_INCOMPLETE);
  if (e == nullptr || rv != CKR_OK) return CKR_TEMPLATE_INCOMPLETE;
  static const CK_ATTRIBUTE_TYPE crt_types[5] = {CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2,
                                                 CKA_COEFFICIENT};
  const CK_ATTRIBUTE *crt[5];
  bool all = true;
  for (int i = 0; i < 5; i++) {
    crt[i] = rsa_part(tmpl, count, crt_types[i], RSA_HALF_PART_MAX, &rv, CKR_ATTRIBUTE_VALUE_INVALID);
    all = all && crt[i] != nullptr;
  }
  const uint8_t *E = (const uint8_t *)e->pValue;
  uint8_t *image = nullptr;
  uint64_t image_len = 0;
  uint32_t bits = 0;
  if (!all) {
    rv = CKR_OK;
    const CK_ATTRIBUTE *n = rsa_part(tmpl, count, CKA_MODULUS, RSA_PART_MAX, &rv, CKR_TEMPLATE_INCOMPLETE);
    const CK_ATTRIBUTE *d =
        rsa_part(tmpl, count, CKA_PRIVATE_EXPONENT, RSA_PART_MAX, &rv, CKR_TEMPLATE_INCOMPLETE);
    if (n == nullptr || d == nullptr || rv != CKR_OK) return CKR_TEMPLATE_INCOMPLETE;
    rsa_private_key_t *key = (rsa_private_key_t *)calloc(1, sizeof *key);
    image = (uint8_t *)malloc(RSA_PRIVATE_KEY_IMAGE_SIZE);
    if (key == nullptr || image == nullptr) {
      free(key);
      free(image);
      return CKR_HOST_MEMORY;
    }
    bn_from_bytes_be(key->d, (const uint8_t *)d->pValue, d->ulValueLen);
    bn_from_bytes_be(key->n, (const uint8_t *)n->pValue, n->ulValueLen);
    bn_from_bytes_be(key->e, E, e->ulValueLen);
    bits = (uint32_t)bn_bit_length(key->n, RSA_FULL_LIMBS);
    key->bits = bits;
    rsa_private_key_store(image, key);
    secure_zero(key, sizeof *key);
    free(key);
    image_len = RSA_PRIVATE_KEY_IMAGE_SIZE;
    tpl->header.obj_type = OBJ_TYPE_RSA;
  } else {
    const CK_ATTRIBUTE *n = find_attr(tmpl, count, CKA_MODULUS);
    if (n != nullptr && n->ulValueLen > RSA_PART_MAX) rv = CKR_ATTRIBUTE_VALUE_INVALID;
    if (rv != CKR_OK) return rv;
    rsa_crt_key_t *key = (rsa_crt_key_t *)calloc(1, sizeof *key);
    image = (uint8_t *)malloc(RSA_CRT_KEY_IMAGE_SIZE);
    if (key == nullptr || image == nullptr) {
      free(key);
      free(image);
      return CKR_HOST_MEMORY;
    }
    bn_limb_t *parts[5] = {key->p, key->q, key->dP, key->dQ, key->qInv};
    for (int i = 0; i < 5; i++) bn_from_bytes_be(parts[i], (const uint8_t *)crt[i]->pValue, crt[i]->ulValueLen);
    bn_from_bytes_be(key->e, E, e->ulValueLen);
    if (present(n)) {
      bn_limb_t nn[RSA_FULL_LIMBS] = {};
      bn_from_bytes_be(nn, (const uint8_t *)n->pValue, n->ulValueLen);
      bits = (uint32_t)bn_bit_length(nn, RSA_FULL_LIMBS);
    } else {
      bits = (uint32_t)(bn_bit_length(key->p, RSA_HALF_LIMBS) + bn_bit_length(key->q, RSA_HALF_LIMBS));
    }
    key->bits = bits;
    rsa_crt_key_store(image, key);
    secure_zero(key, sizeof *key);
    free(key);
    image_len = RSA_CRT_KEY_IMAGE_SIZE;
    tpl->header.obj_type = OBJ_TYPE_RSA_CRT;
  }
  if (bits < RSA_MIN_BITS || bits > RSA_MAX_BITS) {
    secure_zero(image, image_len);
    free(image);
    memset(tpl, 0, sizeof *tpl);
    return CKR_ATTRIBUTE_VALUE_INVALID;
  }
  tpl->owned = image;
  tpl->value = image;
  tpl->value_len = image_len;
  obj_header_set_size(&tpl->header, (uint16_t)bits);
  tpl->header.short_len = 0xFF;
  return CKR_OK;
}

CK_RV obj_template_parse_private_key(const device_t *, const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                                     object_template_t *tpl) {
  memset(tpl, 0, sizeof *tpl);
  tpl->object_class = CKO_PRIVATE_KEY;
  tpl->token = 1;
  tpl->is_private = 1;
  obj_type_t type = 0;
  CK_RV rv = asym_key_type(tmpl, count, CKR_ATTRIBUTE_VALUE_INVALID, &type);
  if (rv != CKR_OK) return rv;
  const bool rsa = type == OBJ_TYPE_RSA;
  object_header_t *h = &tpl->header;
  const CK_ATTRIBUTE *params = nullptr, *value = nullptr;
  uint8_t extractable = 0, extractable_given = 0, sensitive = 0, sensitive_given = 0;
  uint8_t derive = 0, always_auth = 0;
  for (CK_ULONG i = 0; i < count; i++) {
    const CK_ATTRIBUTE *a = &tmpl[i];
    rv = CKR_OK;
    CK_ULONG u = 0;
    uint8_t b = 0;
    switch (a->type) {
      case CKA_CLASS:
        if (!read_ulong(a, &u) || u != CKO_PRIVATE_KEY) rv = CKR_TEMPLATE_INCONSISTENT;
        break;
      case CKA_TOKEN:
      case CKA_PRIVATE:
        rv = obj_template_read_bool(a, &b);
        if (rv == CKR_OK && b != 1) rv = CKR_TEMPLATE_INCONSISTENT;
        break;
      case CKA_LABEL: rv = read_field(a, h->label, &h->label_len); break;
      case CKA_ID: rv = read_field(a, h->id, &h->id_len); break;
      case CKA_SENSITIVE:
        rv = obj_template_read_bool(a, &sensitive);
        sensitive_given = 1;
        break;
      case CKA_EXTRACTABLE:
        rv = obj_template_read_bool(a, &extractable);
        extractable_given = 1;
        break;
      case CKA_DECRYPT:
      case CKA_UNWRAP:
      case CKA_SIGN:
      case CKA_DESTROYABLE: rv = obj_template_read_bool(a, &b); break;
      case CKA_DERIVE:
        rv = obj_template_read_bool(a, &derive);
        if (rv == CKR_OK && derive && rsa) rv = CKR_TEMPLATE_INCONSISTENT;
        break;
      case CKA_EC_PARAMS:
        if (rsa) rv = CKR_ATTRIBUTE_TYPE_INVALID;
        params = a;
        break;
      case CKA_VALUE:
        if (!rsa) value = a;
        break;
      case CKA_MODIFIABLE: rv = read_modifiable(a, h); break;
      case CKA_ALWAYS_AUTHENTICATE: rv = obj_template_read_bool(a, &always_auth); break;
      default:
        if (!rsa && is_rsa_part(a->type) && a->type != CKA_MODULUS_BITS) rv = CKR_ATTRIBUTE_TYPE_INVALID;
        break;
    }
    if (rv != CKR_OK) return fail(tpl, rv);
  }
  const bool is_extractable = extractable_given && extractable;
  const bool is_sensitive = !sensitive_given || sensitive;
  if (is_extractable && is_sensitive) return fail(tpl, CKR_TEMPLATE_INCONSISTENT);
  if (is_extractable) h->flags |= ATTR_FLAG_EXTRACTABLE;
  if (is_sensitive) h->flags |= ATTR_FLAG_SENSITIVE;
  rv = obj_template_usage_check(tmpl, count, type, CKO_PRIVATE_KEY, ATTR_FLAG_DERIVE);
  if (rv != CKR_OK) return fail(tpl, rv);
  if (always_auth) return fail(tpl, CKR_TEMPLATE_INCONSISTENT);
  if (rsa) {
    rv = obj_template_rsa_private_value(tmpl, count, tpl);
  } else {
    h->obj_type = type;
    rv = obj_template_ec_private_value(type, params, value, tpl);
    if (rv == CKR_OK && derive) h->flags |= ATTR_FLAG_DERIVE;
  }
  if (rv != CKR_OK) return fail(tpl, rv);
  return CKR_OK;
}

void obj_template_free(object_template_t *tpl) {
  if (tpl == nullptr) return;
  if (tpl->owned != nullptr) {
    secure_zero(tpl->owned, tpl->value_len);
    free(tpl->owned);
  }
  memset(tpl, 0, sizeof *tpl);
}

CK_RV obj_template_read_bool(const CK_ATTRIBUTE *a, uint8_t *out) {
  if (a->ulValueLen != sizeof(CK_BBOOL) || a->pValue == nullptr) return CKR_ATTRIBUTE_VALUE_INVALID;
  *out = *(const CK_BBOOL *)a->pValue != CK_FALSE ? 1 : 0;
  return CKR_OK;
}

CK_RV obj_template_usage_check(const CK_ATTRIBUTE *tmpl, CK_ULONG count, obj_type_t type,
                               CK_OBJECT_CLASS cls, uint8_t flags) {
  for (CK_ULONG i = 0; i < count; i++) {
    CK_BBOOL allowed = CK_TRUE;
    if (!obj_key_usage_allowed(type, cls, flags, tmpl[i].type, &allowed)) continue;
    uint8_t v = 0;
    CK_RV rv = obj_template_read_bool(&tmpl[i], &v);
    if (rv != CKR_OK) return rv;
    if (v != 0 && !allowed) return CKR_ATTRIBUTE_VALUE_INVALID;
  }
  return CKR_OK;
}
