#include "objects/key_template.h"

#include <string.h>

#include "crypto/pk/ec_curves.h"
#include "crypto/pk/rsa.h"
#include "device/commands.h"
#include "device/device.h"
#include "objects/attributes.h"
#include "objects/key_encoding.h"
#include "objects/store.h"
#include "ops/mech.h"
#include "tolvex/pkcs11_vendor.h"

namespace {

constexpr CK_ULONG VENDOR_KDF_KEY_LEN = 32;

CK_RV read_ulong(const CK_ATTRIBUTE *a, CK_ULONG *out) {
  if (a->pValue == nullptr || a->ulValueLen != sizeof(CK_ULONG)) return CKR_ATTRIBUTE_VALUE_INVALID;
  memcpy(out, a->pValue, sizeof(CK_ULONG));
  return CKR_OK;
}

// A CKA_CLASS entry must be exactly the expected class.
bool class_is(const CK_ATTRIBUTE *a, CK_OBJECT_CLASS want) {
  CK_ULONG cls;
  return read_ulong(a, &cls) == CKR_OK && cls == want;
}

// Label or id into a 32-byte header field; cut = longer values are cut
// rather than refused.
CK_RV set_field(const CK_ATTRIBUTE *a, uint8_t *field, uint8_t *len, bool cut) {
  CK_ULONG n = a->ulValueLen;
  if (n > OBJ_HEADER_FIELD_MAX) {
    if (!cut) return CKR_ATTRIBUTE_VALUE_INVALID;
    n = OBJ_HEADER_FIELD_MAX;
  }
  if (n != 0 && a->pValue == nullptr) return CKR_ATTRIBUTE_VALUE_INVALID;
  memset(field, 0, OBJ_HEADER_FIELD_MAX);
  if (n != 0) memcpy(field, a->pValue, n);
  *len = (uint8_t)n;
  return CKR_OK;
}

bool session_only_type(obj_type_t t) {
  return t == OBJ_TYPE_GENERIC_SECRET || t >= OBJ_TYPE_HMAC_FIRST;
}

bool is_ec_family(obj_type_t t) { return t == OBJ_TYPE_EC || obj_type_is_dstu(t); }

// Key types a derivation may ask for by CKA_KEY_TYPE, by length mode.
bool derive_type_from_ckk(obj_derive_mode_t mode, CK_KEY_TYPE ckk, obj_type_t *out) {
  if (ckk == CKK_GENERIC_SECRET) {
    *out = OBJ_TYPE_GENERIC_SECRET;
    return true;
  }
  if (mode == OBJ_DERIVE_RAW) return false;
  switch (ckk) {
    case CKK_AES: *out = OBJ_TYPE_AES; return true;
    case CKK_VENDOR_GOST28147: *out = OBJ_TYPE_GOST28147; return true;
    case CKK_VENDOR_KALYNA_128: *out = OBJ_TYPE_KALYNA_128; return true;
    case CKK_VENDOR_KALYNA_256: *out = OBJ_TYPE_KALYNA_256; return true;
    default: break;
  }
  if (mode != OBJ_DERIVE_TEMPLATE) return false;
  if (ckk == CKK_VENDOR_KALYNA_512) {
    *out = OBJ_TYPE_KALYNA_512;
    return true;
  }
  return obj_hmac_type_from_ckk(ckk, out) != 0;
}

// CKA_EC_PARAMS: the curve code goes into size.
CK_RV curve_into_size(obj_type_t type, const CK_ATTRIBUTE *a, object_header_t *h) {
  const ec_curve_code_t code =
      obj_curve_from_params(type, (const uint8_t *)a->pValue, a->pValue ? a->ulValueLen : 0);
  if (code == 0) return CKR_CURVE_NOT_SUPPORTED;
  obj_header_set_size(h, (uint16_t)code);
  return CKR_OK;
}

// Key generators: the key type they make and, for fixed-length types, the
// length when the template gives none (0: the template must give it).
struct keygen_row_t {
  CK_MECHANISM_TYPE mech;
  obj_type_t type;
  CK_ULONG default_len;
};

constexpr keygen_row_t keygen_table[] = {
    {CKM_GENERIC_SECRET_KEY_GEN, OBJ_TYPE_GENERIC_SECRET, 0},
    {CKM_AES_KEY_GEN, OBJ_TYPE_AES, 0},
    {CKM_SHA_1_KEY_GEN, OBJ_TYPE_HMAC_FIRST, 0},
    {CKM_SHA224_KEY_GEN, OBJ_TYPE_HMAC_FIRST + 1, 0},
    {CKM_SHA256_KEY_GEN, OBJ_TYPE_HMAC_FIRST + 2, 0},
    {CKM_SHA384_KEY_GEN, OBJ_TYPE_HMAC_FIRST + 3, 0},
    {CKM_SHA512_KEY_GEN, OBJ_TYPE_HMAC_FIRST + 4, 0},
    {CKM_VENDOR_GOST34311_HMAC_KEY_GEN, OBJ_TYPE_HMAC_FIRST + 9, 0},
    {CKM_VENDOR_KUPYNA_256_MAC_KEY_GEN, OBJ_TYPE_KUPYNA_256_MAC, 32},
    {CKM_VENDOR_KUPYNA_384_MAC_KEY_GEN, OBJ_TYPE_KUPYNA_384_MAC, 48},
    {CKM_VENDOR_KUPYNA_512_MAC_KEY_GEN, OBJ_TYPE_KUPYNA_512_MAC, 64},
    {CKM_VENDOR_GOST28147_KEY_GEN, OBJ_TYPE_GOST28147, 32},
    {CKM_VENDOR_KALYNA_128_KEY_GEN, OBJ_TYPE_KALYNA_128, 0},
    {CKM_VENDOR_KALYNA_256_KEY_GEN, OBJ_TYPE_KALYNA_256, 0},
    {CKM_VENDOR_KALYNA_512_KEY_GEN, OBJ_TYPE_KALYNA_512, 64},
};

const keygen_row_t *keygen_find(CK_MECHANISM_TYPE mech) {
  for (const keygen_row_t &r : keygen_table)
    if (r.mech == mech) return &r;
  return nullptr;
}

// A length from the host checked against the key type's rule; lengths past
// INT32_MAX never reach the signed check.
CK_RV secret_len_check(obj_type_t type, uint64_t len) {
  if (len > INT32_MAX) return CKR_ATTRIBUTE_VALUE_INVALID;
  return obj_key_size_check(type, (int32_t)len);
}

// Rules shared by generated and unwrapped secret keys once type and token
// flag are known: session-only types stay off the token, then the usage rule.
CK_RV secret_key_check(const CK_ATTRIBUTE *tpl, CK_ULONG count, obj_type_t type,
                       const object_template_t *t) {
  if (session_only_type(type) && t->token) return CKR_TEMPLATE_INCONSISTENT;
  return obj_template_usage_check(tpl, count, type, CKO_SECRET_KEY, t->header.flags);
}

// Extractable only when asked; sensitive defaults to the token flag. A token
// key may not be both: its value could leave the device although marked
// sensitive.
CK_RV secret_key_flags(const secret_key_attrs_t &attrs, object_template_t *t) {
  const bool extractable = attrs.extractable_given && attrs.extractable;
  const bool sensitive = attrs.sensitive_given ? attrs.sensitive != 0 : t->token != 0;
  if (t->token && extractable && sensitive) return CKR_TEMPLATE_INCONSISTENT;
  if (extractable) t->header.flags |= ATTR_FLAG_EXTRACTABLE;
  if (sensitive) t->header.flags |= ATTR_FLAG_SENSITIVE;
  return CKR_OK;
}

bool rsa_modulus_bits_ok(CK_ULONG bits) {
  return bits == 1024 || bits == 1536 || bits == 2048 || bits == 3072 || bits == 4096;
}

}  // namespace

CK_RV obj_template_parse_generate(const device_t *dev, CK_MECHANISM_TYPE mech,
                                  const CK_ATTRIBUTE *tpl, CK_ULONG count,
                                  object_template_t *out) {
  const keygen_row_t *row = keygen_find(mech);
  if (row == nullptr) return CKR_MECHANISM_INVALID;
  if (tpl == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
  memset(out, 0, sizeof *out);
  out->object_class = CKO_SECRET_KEY;
  out->is_private = 1;
  secret_key_attrs_t attrs;
  CK_RV rv = obj_template_parse_secret_attrs(dev, tpl, count, 0, out, &attrs);
  if (rv != CKR_OK) return rv;
  if (attrs.key_type_given && attrs.obj_type != row->type) return CKR_TEMPLATE_INCONSISTENT;
  const uint64_t len = attrs.value_len_given ? attrs.value_len : row->default_len;
  if (!attrs.value_len_given && row->default_len == 0) return CKR_TEMPLATE_INCOMPLETE;
  if ((rv = secret_len_check(row->type, len)) != CKR_OK) return rv;
  if ((rv = secret_key_check(tpl, count, row->type, out)) != CKR_OK) return rv;
  out->header.obj_type = row->type;
  out->header.short_len = len < 256 ? (uint8_t)len : 0;
  obj_header_set_size(&out->header, (uint16_t)len);
  return secret_key_flags(attrs, out);
}

CK_RV obj_template_parse_unwrap(const device_t *dev, const CK_ATTRIBUTE *tpl, CK_ULONG count,
                                object_header_t *out, uint8_t *token) {
  if (tpl == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
  object_template_t t;
  memset(&t, 0, sizeof t);
  t.object_class = CKO_SECRET_KEY;
  secret_key_attrs_t attrs;
  CK_RV rv = obj_template_parse_secret_attrs(dev, tpl, count, 0, &t, &attrs);
  if (rv != CKR_OK) return rv;
  if (!attrs.key_type_given) return CKR_TEMPLATE_INCOMPLETE;
  if ((rv = secret_key_check(tpl, count, attrs.obj_type, &t)) != CKR_OK) return rv;
  t.header.obj_type = attrs.obj_type;
  if (attrs.value_len_given) {
    if ((rv = secret_len_check(attrs.obj_type, attrs.value_len)) != CKR_OK) return rv;
    // The length's low byte, as the device keeps it for unwrapped keys.
    t.header.short_len = (uint8_t)attrs.value_len;
    obj_header_set_size(&t.header, (uint16_t)attrs.value_len);
  }
  if ((rv = secret_key_flags(attrs, &t)) != CKR_OK) return rv;
  *out = t.header;
  *token = t.token;
  return CKR_OK;
}

CK_RV obj_template_parse_key_pair(const device_t *dev, CK_MECHANISM_TYPE mech,
                                  const CK_ATTRIBUTE *pub, CK_ULONG pub_count,
                                  const CK_ATTRIBUTE *priv, CK_ULONG priv_count,
                                  object_template_t *out) {
  obj_type_t type;
  switch (mech) {
    case CKM_EC_KEY_PAIR_GEN: type = OBJ_TYPE_EC; break;
    case CKM_VENDOR_DSTU4145_KEY_PAIR_GEN: type = OBJ_TYPE_DSTU4145_FIRST; break;
    case CKM_RSA_PKCS_KEY_PAIR_GEN: type = OBJ_TYPE_RSA_CRT; break;
    case CKM_RSA_X9_31_KEY_PAIR_GEN: type = OBJ_TYPE_RSA; break;
    default: return CKR_MECHANISM_INVALID;
  }
  const bool rsa = !is_ec_family(type);
  if ((priv == nullptr && priv_count != 0) || (pub == nullptr && pub_count != 0)) {
    return CKR_ARGUMENTS_BAD;
  }
  memset(out, 0, sizeof *out);
  out->object_class = CKO_PRIVATE_KEY;
  out->token = 1;
  out->is_private = 1;
  object_header_t *h = &out->header;
  h->obj_type = type;

  const uint32_t model = dev->info.model;
  const bool confirming = dev_model_confirms(model);
  uint8_t v = 0;
  int sensitive = -1, extractable = 0, always_auth = -1;
  bool have_label = false;
  CK_RV rv = CKR_OK;
  for (CK_ULONG i = 0; i < priv_count && rv == CKR_OK; i++) {
    const CK_ATTRIBUTE *a = &priv[i];
    switch (a->type) {
      case CKA_CLASS:
        if (!class_is(a, CKO_PRIVATE_KEY)) rv = CKR_TEMPLATE_INCONSISTENT;
        break;
      case CKA_TOKEN:
      case CKA_PRIVATE:
        rv = obj_template_read_bool(a, &v);
        if (rv == CKR_OK && v != 1) rv = CKR_TEMPLATE_INCONSISTENT;
        break;
      case CKA_LABEL:
        rv = set_field(a, h->label, &h->label_len, true);
        have_label = true;
        break;
      case CKA_ID:
        rv = set_field(a, h->id, &h->id_len, false);
        break;
      case CKA_SENSITIVE:
        if ((rv = obj_template_read_bool(a, &v)) == CKR_OK) sensitive = v;
        break;
      case CKA_EXTRACTABLE:
        if ((rv = obj_template_read_bool(a, &v)) == CKR_OK) extractable = v;
        break;
      case CKA_MODIFIABLE:
        if ((rv = obj_template_read_bool(a, &v)) == CKR_OK && !v) h->flags |= ATTR_FLAG_NOT_MODIFIABLE;
        break;
      case CKA_DERIVE:
        if (rsa) {
          rv = CKR_TEMPLATE_INCONSISTENT;
        } else if ((rv = obj_template_read_bool(a, &v)) == CKR_OK && v) {
          h->flags |= ATTR_FLAG_DERIVE;
        }
        break;
      case CKA_EC_PARAMS: {
        if (rsa) {
          rv = CKR_ATTRIBUTE_TYPE_INVALID;
          break;
        }
        rv = curve_into_size(type, a, h);
        break;
      }
      case CKA_ALWAYS_AUTHENTICATE:
        if ((rv = obj_template_read_bool(a, &v)) == CKR_OK) always_auth = v;
        break;
      case CKA_VENDOR_CONFIRM_1:
      case CKA_VENDOR_CONFIRM_2:
        if ((rv = obj_template_read_bool(a, &v)) != CKR_OK) break;
        if (!confirming) rv = CKR_TEMPLATE_INCONSISTENT;
        else if (v) h->flags |= a->type == CKA_VENDOR_CONFIRM_1 ? ATTR_FLAG_CONFIRM_1 : ATTR_FLAG_CONFIRM_2;
        break;
      default:
        break;
    }
  }
  if (rv != CKR_OK) return rv;
  if (always_auth >= 0) {
    const int confirm = (h->flags & (ATTR_FLAG_CONFIRM_1 | ATTR_FLAG_CONFIRM_2)) != 0;
    if (always_auth != confirm) return CKR_TEMPLATE_INCONSISTENT;
  }

  const bool curve_from_priv = obj_header_size(h) != 0;
  for (CK_ULONG i = 0; i < pub_count && rv == CKR_OK; i++) {
    const CK_ATTRIBUTE *a = &pub[i];
    switch (a->type) {
      case CKA_CLASS:
        if (!class_is(a, CKO_PUBLIC_KEY)) rv = CKR_TEMPLATE_INCONSISTENT;
        break;
      case CKA_LABEL:
        if (!have_label) {
          rv = set_field(a, h->label, &h->label_len, true);
          have_label = true;
        }
        break;
      case CKA_ID:
        rv = set_field(a, h->id, &h->id_len, false);
        break;
      case CKA_MODULUS_BITS: {
        CK_ULONG bits;
        if (!rsa) rv = CKR_ATTRIBUTE_TYPE_INVALID;
        else if ((rv = read_ulong(a, &bits)) != CKR_OK) break;
        else if (!rsa_modulus_bits_ok(bits)) rv = CKR_TEMPLATE_INCONSISTENT;
        else obj_header_set_size(h, (uint16_t)bits);
        break;
      }
      case CKA_PUBLIC_EXPONENT: {
        static const uint8_t f4[3] = {0x01, 0x00, 0x01};
        if (!rsa) rv = CKR_ATTRIBUTE_TYPE_INVALID;
        else if (a->pValue == nullptr || a->ulValueLen != sizeof f4 || memcmp(a->pValue, f4, sizeof f4) != 0)
          rv = CKR_TEMPLATE_INCONSISTENT;
        break;
      }
      case CKA_EC_PARAMS: {
        if (rsa) {
          rv = CKR_ATTRIBUTE_TYPE_INVALID;
          break;
        }
        if (curve_from_priv) break;
        rv = curve_into_size(type, a, h);
        break;
      }
      default:
        break;
    }
  }
  if (rv != CKR_OK) return rv;

  if ((rv = obj_template_usage_check(priv, priv_count, type, CKO_PRIVATE_KEY, h->flags)) != CKR_OK) return rv;
  if ((rv = obj_template_usage_check(pub, pub_count, type, CKO_PUBLIC_KEY, h->flags)) != CKR_OK) return rv;

  // Key pairs are sensitive unless the template says otherwise.
  if (sensitive != 0) h->flags |= ATTR_FLAG_SENSITIVE;
  if (extractable) h->flags |= ATTR_FLAG_EXTRACTABLE;
  if (sensitive != 0 && extractable) return CKR_TEMPLATE_INCONSISTENT;

  if (obj_header_size(h) == 0 || !have_label) return CKR_TEMPLATE_INCOMPLETE;
  return CKR_OK;
}

CK_RV obj_template_parse_derive(const device_t *dev, obj_derive_mode_t mode,
                                obj_type_t default_type, CK_ULONG requested,
                                const CK_ATTRIBUTE *tpl, CK_ULONG count, CK_ULONG available,
                                object_header_t *out, uint8_t *is_private) {
  (void)dev;
  if (tpl == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
  CK_ULONG len = mode == OBJ_DERIVE_RAW ? available
                 : mode == OBJ_DERIVE_VENDOR_KDF ? VENDOR_KDF_KEY_LEN
                                                 : requested;
  memset(out, 0, sizeof *out);
  *is_private = 1;
  obj_type_t type = default_type;
  int extractable = -1, sensitive = 0;
  uint8_t v = 0;
  CK_RV rv = CKR_OK;
  for (CK_ULONG i = 0; i < count && rv == CKR_OK; i++) {
    const CK_ATTRIBUTE *a = &tpl[i];
    switch (a->type) {
      case CKA_CLASS:
        if (!class_is(a, CKO_SECRET_KEY)) rv = CKR_TEMPLATE_INCONSISTENT;
        break;
      case CKA_TOKEN:
        // Derived keys are session objects.
        if ((rv = obj_template_read_bool(a, &v)) == CKR_OK && v) rv = CKR_TEMPLATE_INCONSISTENT;
        break;
      case CKA_PRIVATE:
        rv = obj_template_read_bool(a, is_private);
        break;
      case CKA_LABEL:
        rv = set_field(a, out->label, &out->label_len, false);
        break;
      case CKA_ID:
        rv = set_field(a, out->id, &out->id_len, false);
        break;
      case CKA_VALUE:
      case CKA_EC_PARAMS:
      case CKA_EC_POINT:
        rv = CKR_ATTRIBUTE_TYPE_INVALID;
        break;
      case CKA_SENSITIVE:
        rv = obj_template_read_bool(a, &v);
        sensitive = v;
        break;
      case CKA_EXTRACTABLE:
        rv = obj_template_read_bool(a, &v);
        extractable = v;
        break;
      case CKA_DESTROYABLE:
        rv = obj_template_read_bool(a, &v);
        break;
      case CKA_MODIFIABLE:
        if ((rv = obj_template_read_bool(a, &v)) == CKR_OK && !v) out->flags |= ATTR_FLAG_NOT_MODIFIABLE;
        break;
      case CKA_KEY_TYPE: {
        CK_ULONG ckk;
        if ((rv = read_ulong(a, &ckk)) != CKR_OK) break;
        if (!derive_type_from_ckk(mode, ckk, &type)) rv = CKR_TEMPLATE_INCONSISTENT;
        break;
      }
      case CKA_VALUE_LEN: {
        CK_ULONG n;
        if ((rv = read_ulong(a, &n)) != CKR_OK) break;
        const bool ok = mode == OBJ_DERIVE_RAW         ? n >= 1 && n <= available
                        : mode == OBJ_DERIVE_VENDOR_KDF ? n == VENDOR_KDF_KEY_LEN
                                                        : true;
        if (!ok) rv = CKR_ATTRIBUTE_VALUE_INVALID;
        else len = n;
        break;
      }
      default:
        if (a->type >= CKA_MODULUS && a->type <= CKA_COEFFICIENT) {
          rv = CKR_ATTRIBUTE_TYPE_INVALID;
        } else if (a->type >= CKA_ENCRYPT && a->type <= CKA_DERIVE) {
          rv = obj_template_read_bool(a, &v);
        }
        break;
    }
  }
  if (rv != CKR_OK) return rv;
  if (mode == OBJ_DERIVE_TEMPLATE) {
    if (len == 0) return CKR_TEMPLATE_INCOMPLETE;
    if (len > INT32_MAX) return CKR_ATTRIBUTE_VALUE_INVALID;
    if ((rv = obj_key_size_check(type, (int32_t)len)) != CKR_OK) return rv;
  }
  if ((rv = obj_template_usage_check(tpl, count, type, CKO_SECRET_KEY, out->flags)) != CKR_OK) return rv;
  out->obj_type = type;
  out->short_len = len < 256 ? (uint8_t)len : 0;
  obj_header_set_size(out, (uint16_t)len);
  // An explicit CKA_EXTRACTABLE FALSE is honoured for every type; without
  // it, generic and keyed-hash keys stay extractable.
  const bool extract = extractable >= 0 ? extractable != 0 : session_only_type(type);
  if (extract) out->flags |= ATTR_FLAG_EXTRACTABLE;
  if (sensitive) out->flags |= ATTR_FLAG_SENSITIVE;
  return CKR_OK;
}

hash_id_t obj_kdf_hash_id(CK_EC_KDF_TYPE kdf) {
  switch (kdf) {
    case CKD_SHA1_KDF: return HASH_ID_SHA1;
    case CKD_SHA224_KDF: return HASH_ID_SHA224;
    case CKD_SHA256_KDF: return HASH_ID_SHA256;
    case CKD_SHA384_KDF: return HASH_ID_SHA384;
    case CKD_SHA512_KDF: return HASH_ID_SHA512;
    case CKD_SHA3_224_KDF: return HASH_ID_SHA3_224;
    case CKD_SHA3_256_KDF: return HASH_ID_SHA3_256;
    case CKD_SHA3_384_KDF: return HASH_ID_SHA3_384;
    case CKD_SHA3_512_KDF: return HASH_ID_SHA3_512;
    case CKD_VENDOR_GOST34311_CMS_KDF: return HASH_ID_GOST34311;
    case CKD_VENDOR_KUPYNA_256_CMS_KDF: return HASH_ID_KUPYNA256;
    default: return HASH_ID_NONE;
  }
}

int obj_key_header_sizes(object_header_t *hdr, obj_type_t obj_type, uint32_t param,
                         uint64_t *priv_len, uint64_t *pub_len) {
  hdr->obj_type = obj_type;
  uint64_t priv = 0, pub = 0;
  if (is_ec_family(obj_type)) {
    const ec_curve_t *c = ec_curve_by_code(param);
    if (c == nullptr) return 1;
    obj_header_set_size(hdr, (uint16_t)param);
    priv = (c->n_bits + 7) / 8;
    pub = (c->m + 7) / 8;
    if (obj_type == OBJ_TYPE_EC) pub *= 2;
    hdr->short_len = (uint8_t)priv;
  } else if (obj_type >= OBJ_TYPE_AES && obj_type <= OBJ_TYPE_GOST28147) {
    if (param > INT32_MAX || obj_key_size_check(obj_type, (int32_t)param) != CKR_OK) return 1;
    obj_header_set_size(hdr, 0);
    hdr->short_len = (uint8_t)param;
    priv = param;
  } else if (obj_type == OBJ_TYPE_RSA || obj_type == OBJ_TYPE_RSA_CRT) {
    if (param != 1024 && param != 2048 && param != 3072 && param != 4096) return 1;
    obj_header_set_size(hdr, (uint16_t)param);
    hdr->short_len = OBJ_SHORT_LEN_RSA;
    priv = obj_type == OBJ_TYPE_RSA ? RSA_PRIVATE_KEY_IMAGE_SIZE : RSA_CRT_KEY_IMAGE_SIZE;
  } else {
    return 1;
  }
  if (priv_len != nullptr) *priv_len = priv;
  if (pub_len != nullptr) *pub_len = pub;
  return 0;
}

uint64_t obj_private_value_size(const object_header_t *hdr) {
  const obj_type_t t = hdr->obj_type;
  if (is_ec_family(t) || (t >= OBJ_TYPE_AES && t <= OBJ_TYPE_GOST28147)) return hdr->short_len;
  if (t == OBJ_TYPE_RSA) return RSA_PRIVATE_KEY_IMAGE_SIZE;
  if (t == OBJ_TYPE_RSA_CRT) return RSA_CRT_KEY_IMAGE_SIZE;
  return 0;
}
