#include "objects/attributes.h"

#include <stdlib.h>
#include <string.h>

#include "crypto/pk/rsa.h"
#include "crypto/pk/x509.h"
#include "crypto/sym/aes.h"
#include "crypto/sym/gost89.h"
#include "crypto/sym/kalyna_modes.h"
#include "crypto/sym/sha1.h"
#include "device/commands.h"
#include "device/device.h"
#include "objects/public_key.h"
#include "ops/cipher.h"
#include "ops/mech.h"
#include "tolvex/pkcs11_vendor.h"

namespace {

constexpr uint8_t DER_INTEGER = 0x02;
constexpr uint8_t DER_OCTET_STRING = 0x04;
constexpr uint64_t CHECK_VALUE_LEN = 3;
constexpr uint64_t DATE_LEN = 8;
constexpr uint64_t SBOX_LEN = 64;

/* ---- the length convention ---- */

CK_RV answer(CK_ATTRIBUTE *a, const void *data, uint64_t len) {
  const CK_ULONG given = a->ulValueLen;
  a->ulValueLen = (CK_ULONG)len;
  if (a->pValue == nullptr) return CKR_OK;
  if (given < len) return CKR_BUFFER_TOO_SMALL;
  if (len != 0) memcpy(a->pValue, data, len);
  return CKR_OK;
}

CK_RV answer_bool(CK_ATTRIBUTE *a, bool v) {
  const CK_BBOOL b = v ? CK_TRUE : CK_FALSE;
  return answer(a, &b, sizeof b);
}

CK_RV answer_ulong(CK_ATTRIBUTE *a, CK_ULONG v) { return answer(a, &v, sizeof v); }

CK_RV answer_empty(CK_ATTRIBUTE *a) {
  a->ulValueLen = 0;
  return CKR_OK;
}

CK_RV type_invalid(CK_ATTRIBUTE *a) {
  a->ulValueLen = CK_UNAVAILABLE_INFORMATION;
  return CKR_ATTRIBUTE_TYPE_INVALID;
}

CK_RV sensitive(CK_ATTRIBUTE *a) {
  a->ulValueLen = CK_UNAVAILABLE_INFORMATION;
  return CKR_ATTRIBUTE_SENSITIVE;
}

// The buffer check of the convention alone, for answers that cost a device
// command: 1 when the caller only asked for the length or gave too little
// (the result in *rv), 0 when the value is to be made and copied.
int length_only(CK_ATTRIBUTE *a, uint64_t len, CK_RV *rv) {
  if (a->pValue != nullptr && a->ulValueLen >= len) return 0;
  *rv = a->pValue == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL;
  a->ulValueLen = (CK_ULONG)len;
  return 1;
}

// CKA_EC_PARAMS keeps ulValueLen as given on a short buffer: the encoders
// implement that, so the attribute goes to them as it is.
CK_RV answer_ec_params(CK_ATTRIBUTE *a, ec_curve_code_t curve, bool dstu) {
  CK_ULONG len = a->ulValueLen;
  uint8_t *out = (uint8_t *)a->pValue;
  CK_RV rv = dstu ? obj_dstu_params_der(curve, out, &len) : obj_ec_params_der(curve, out, &len);
  if (rv == CKR_OK) a->ulValueLen = len;
  return rv;
}

uint8_t bounded(uint8_t len) { return len < OBJ_HEADER_FIELD_MAX ? len : OBJ_HEADER_FIELD_MAX; }

bool flag(const object_t *obj, uint8_t f) { return (obj->header.flags & f) != 0; }

bool is_rsa(obj_type_t t) { return t == OBJ_TYPE_RSA || t == OBJ_TYPE_RSA_CRT; }

bool is_hmac_range(obj_type_t t) { return t >= OBJ_TYPE_HMAC_FIRST; }

/* ---- key types and the mechanisms that make them ---- */

struct key_type_row_t {
  obj_type_t type;
  CK_KEY_TYPE ckk; /* unused for the keyed-hash rows */
  CK_MECHANISM_TYPE gen;
};

// Keyed-hash types (0xE0 and up) take their CKK from the catalogue's table;
// their rows here carry only the generation mechanism.
constexpr key_type_row_t key_type_table[] = {
    {OBJ_TYPE_GENERIC_SECRET, CKK_GENERIC_SECRET, CKM_GENERIC_SECRET_KEY_GEN},
    {OBJ_TYPE_EC, CKK_EC, CKM_EC_KEY_PAIR_GEN},
    {3, CKK_VENDOR_DSTU4145, CKM_VENDOR_DSTU4145_KEY_PAIR_GEN},
    {4, CKK_VENDOR_DSTU4145, CKM_VENDOR_DSTU4145_KEY_PAIR_GEN},
    {5, CKK_VENDOR_DSTU4145, CKM_VENDOR_DSTU4145_KEY_PAIR_GEN},
    {6, CKK_VENDOR_DSTU4145, CKM_VENDOR_DSTU4145_KEY_PAIR_GEN},
    // X9.31 pairs are stored as plain RSA keys: both report the PKCS#1
    // generator.
    {OBJ_TYPE_RSA, CKK_RSA, CKM_RSA_PKCS_KEY_PAIR_GEN},
    {OBJ_TYPE_RSA_CRT, CKK_RSA, CKM_RSA_PKCS_KEY_PAIR_GEN},
    {OBJ_TYPE_AES, CKK_AES, CKM_AES_KEY_GEN},
    {OBJ_TYPE_KALYNA_128, CKK_VENDOR_KALYNA_128, CKM_VENDOR_KALYNA_128_KEY_GEN},
    {OBJ_TYPE_KALYNA_256, CKK_VENDOR_KALYNA_256, CKM_VENDOR_KALYNA_256_KEY_GEN},
    {OBJ_TYPE_KALYNA_512, CKK_VENDOR_KALYNA_512, CKM_VENDOR_KALYNA_512_KEY_GEN},
    {OBJ_TYPE_GOST28147, CKK_VENDOR_GOST28147, CKM_VENDOR_GOST28147_KEY_GEN},
    {0xE0, 0, CKM_SHA_1_KEY_GEN},
    {0xE1, 0, CKM_SHA224_KEY_GEN},
    {0xE2, 0, CKM_SHA256_KEY_GEN},
    {0xE3, 0, CKM_SHA384_KEY_GEN},
    {0xE4, 0, CKM_SHA512_KEY_GEN},
    // The SHA-3 keyed-hash types (0xE5..0xE8) have no generator here.
    {0xE9, 0, CKM_VENDOR_GOST34311_HMAC_KEY_GEN},
    {OBJ_TYPE_KUPYNA_256_MAC, 0, CKM_VENDOR_KUPYNA_256_MAC_KEY_GEN},
    {OBJ_TYPE_KUPYNA_384_MAC, 0, CKM_VENDOR_KUPYNA_384_MAC_KEY_GEN},
    {OBJ_TYPE_KUPYNA_512_MAC, 0, CKM_VENDOR_KUPYNA_512_MAC_KEY_GEN},
};

const key_type_row_t *key_type_row(obj_type_t t) {
  for (const key_type_row_t &r : key_type_table) {
    if (r.type == t) return &r;
  }
  return nullptr;
}

/* ---- rules shared by classes ---- */

// Token keys follow their firmware (the device refuses the change and the
// copy before 8.5); session keys have no device and answer what
// C_SetAttributeValue and C_CopyObject will do with them.
bool key_modifiable(const object_t *obj) {
  if (flag(obj, ATTR_FLAG_NOT_MODIFIABLE)) return false;
  return obj->owner == nullptr || firmware_at_least_8_5(obj->owner);
}

bool key_copyable(const object_t *obj) {
  return obj->owner != nullptr && firmware_at_least_8_5(obj->owner);
}

// Private and secret keys alike. A key counts as always sensitive when it
// was made on the device with CKA_SENSITIVE; never extractable when it was
// made there without CKA_EXTRACTABLE.
int secret_flags(const object_t *obj, CK_ATTRIBUTE *a, CK_RV *rv) {
  const bool local = flag(obj, ATTR_FLAG_LOCAL);
  switch (a->type) {
    case CKA_EXTRACTABLE:
      *rv = answer_bool(a, flag(obj, ATTR_FLAG_EXTRACTABLE));
      return 1;
    case CKA_LOCAL:
      *rv = answer_bool(a, local);
      return 1;
    case CKA_NEVER_EXTRACTABLE:
      *rv = answer_bool(a, local && !flag(obj, ATTR_FLAG_EXTRACTABLE));
      return 1;
    case CKA_ALWAYS_SENSITIVE:
      *rv = answer_bool(a, local && flag(obj, ATTR_FLAG_SENSITIVE));
      return 1;
    case CKA_SENSITIVE:
      *rv = answer_bool(a, flag(obj, ATTR_FLAG_SENSITIVE));
      return 1;
    case CKA_MODIFIABLE:
      *rv = answer_bool(a, key_modifiable(obj));
      return 1;
    case CKA_COPYABLE:
      *rv = answer_bool(a, key_copyable(obj));
      return 1;
    default:
      return 0;
  }
}

/* ---- certificates ---- */

const x509_crt_t *certificate_record(object_t *obj) {
  if (obj->aux == nullptr && obj->value != nullptr && obj->value_len != 0) {
    // The record points into the object's own copy of the DER, which lives
    // as long as the record does.
    obj->aux = x509_crt_parse(obj->value, obj->value_len);
    obj->aux_size = obj->aux != nullptr ? sizeof(x509_crt_t) : 0;
  }
  return (const x509_crt_t *)obj->aux;
}

CK_RV answer_date(CK_ATTRIBUTE *a, const x509_time_t *t) {
  char date[DATE_LEN + 1];
  memset(date, 0, sizeof date);
  if (t != nullptr) {
    const unsigned year = (unsigned)t->year % 10000u;
    const unsigned mon = (unsigned)t->mon % 100u;
    const unsigned day = (unsigned)t->day % 100u;
    for (int i = 3, y = (int)year; i >= 0; i--, y /= 10) date[i] = (char)('0' + y % 10);
    date[4] = (char)('0' + mon / 10);
    date[5] = (char)('0' + mon % 10);
    date[6] = (char)('0' + day / 10);
    date[7] = (char)('0' + day % 10);
  }
  return answer(a, date, DATE_LEN);
}

// The serial as a whole DER INTEGER: hosts find certificates by issuer and
// this encoding.
CK_RV answer_serial(CK_ATTRIBUTE *a, const x509_buf_t *serial) {
  uint8_t head[4];
  uint64_t head_len = 0;
  const uint64_t n = serial->len;
  head[head_len++] = DER_INTEGER;
  if (n < 0x80) {
    head[head_len++] = (uint8_t)n;
  } else if (n < 0x100) {
    head[head_len++] = 0x81;
    head[head_len++] = (uint8_t)n;
  } else {
    head[head_len++] = 0x82;
    head[head_len++] = (uint8_t)(n >> 8);
    head[head_len++] = (uint8_t)n;
  }
  const uint64_t total = head_len + n;
  CK_RV rv;
  if (length_only(a, total, &rv)) return rv;
  memcpy(a->pValue, head, head_len);
  if (n != 0) memcpy((uint8_t *)a->pValue + head_len, serial->p, n);
  a->ulValueLen = (CK_ULONG)total;
  return CKR_OK;
}

/* ---- public data ---- */

void drop_public_data(object_t *obj) {
  if (obj->object_class != CKO_PRIVATE_KEY) return;
  free(obj->aux);
  obj->aux = nullptr;
  obj->aux_size = 0;
}

CK_RV answer_ec_point(object_t *obj, CK_ATTRIBUTE *a) {
  uint64_t len = 0;
  const uint8_t *v = obj_public_value(obj, &len);
  if (v == nullptr) return CKR_DEVICE_ERROR;
  return answer(a, v, len);
}

CK_RV answer_attestation(object_t *obj, CK_ATTRIBUTE *a) {
  if (!flag(obj, ATTR_FLAG_LOCAL) || flag(obj, ATTR_FLAG_EXTRACTABLE)) return answer_empty(a);
  const uint8_t n = bounded(obj->header.hash_len);
  const uint64_t total = OBJ_ATTESTATION_FIXED + n;
  CK_RV rv;
  if (length_only(a, total, &rv)) return rv;
  uint8_t signature[DEV_ATTESTATION_SIZE];
  if (obj->owner == nullptr ||
      dev_read_key_attestation(obj->owner, obj->head_index, signature) != DEV_OK) {
    a->ulValueLen = 0;
    return CKR_OK;
  }
  uint8_t *p = (uint8_t *)a->pValue;
  p[0] = 0x01;
  p[1] = n;
  memcpy(p + 2, obj->header.hash, n);
  memcpy(p + 2 + n, signature, sizeof signature);
  memcpy(p + 2 + n + sizeof signature, obj->owner->cert, DEV_CERT_LEN);
  a->ulValueLen = (CK_ULONG)total;
  return CKR_OK;
}

}  // namespace

static_assert(OBJ_ATTESTATION_FIXED == 2 + DEV_ATTESTATION_SIZE + DEV_CERT_LEN,
              "the attestation record: 01, n, signature, device certificate");

/* ---- policy and lookups ---- */

int obj_key_usage_allowed(obj_type_t obj_type, CK_OBJECT_CLASS cls, uint8_t flags,
                          CK_ATTRIBUTE_TYPE type, CK_BBOOL *allowed) {
  if (type < CKA_ENCRYPT || type > CKA_DERIVE) return 0;
  const bool rsa = is_rsa(obj_type);
  const bool pub = cls == CKO_PUBLIC_KEY;
  const bool priv = cls == CKO_PRIVATE_KEY;
  const bool sec = cls == CKO_SECRET_KEY;
  bool v = false;
  switch (type) {
    case CKA_ENCRYPT:
    case CKA_WRAP:
      v = sec || (pub && rsa);
      break;
    case CKA_DECRYPT:
    case CKA_UNWRAP:
      v = sec || (priv && rsa);
      break;
    case CKA_SIGN:
      v = sec || priv;
      break;
    case CKA_VERIFY:
      v = sec || pub;
      break;
    case CKA_DERIVE:
      if (priv) v = !rsa && (flags & ATTR_FLAG_DERIVE) != 0;
      if (sec) v = obj_type == OBJ_TYPE_GENERIC_SECRET || is_hmac_range(obj_type);
      break;
    default: /* the recover pair */
      v = false;
      break;
  }
  *allowed = v ? CK_TRUE : CK_FALSE;
  return 1;
}

int obj_key_type_ckk(obj_type_t obj_type, CK_KEY_TYPE *ckk) {
  if (is_hmac_range(obj_type)) {
    *ckk = obj_hmac_type_to_ckk(obj_type);
    return 1;
  }
  const key_type_row_t *r = key_type_row(obj_type);
  if (r == nullptr) return 0;
  *ckk = r->ckk;
  return 1;
}

CK_MECHANISM_TYPE obj_key_gen_mechanism(const object_t *obj) {
  if (obj == nullptr || !flag(obj, ATTR_FLAG_LOCAL)) return CK_UNAVAILABLE_INFORMATION;
  const key_type_row_t *r = key_type_row(obj->header.obj_type);
  return r != nullptr ? r->gen : CK_UNAVAILABLE_INFORMATION;
}

const uint8_t *obj_public_value(object_t *obj, uint64_t *len) {
  *len = 0;
  if (obj == nullptr) return nullptr;
  if (obj->object_class == CKO_PUBLIC_KEY) {
    if (obj->value == nullptr || obj->value_len == 0) return nullptr;
    *len = obj->value_len;
    return obj->value;
  }
  if (obj->object_class != CKO_PRIVATE_KEY) return nullptr;
  if (obj->aux == nullptr) {
    if (obj->owner == nullptr) return nullptr;
    uint8_t header[DEV_OBJECT_HEADER_SIZE];
    uint8_t data[OBJ_PUBLIC_DATA_MAX];
    size_t n = sizeof data;
    if (dev_read_key_public(obj->owner, obj->head_index, header, data, &n) != DEV_OK) return nullptr;
    uint8_t value[OBJ_PUBKEY_RSA_MAX];
    const uint64_t value_len =
        obj_pubkey_value_encode_len(obj->header.obj_type, data, n, value, sizeof value);
    if (value_len == 0) return nullptr;
    obj->aux = malloc(value_len);
    if (obj->aux == nullptr) return nullptr;
    memcpy(obj->aux, value, value_len);
    obj->aux_size = value_len;
  }
  *len = obj->aux_size;
  return (const uint8_t *)obj->aux;
}

CK_RV obj_public_key_info(object_t *obj, uint8_t *out, uint64_t *len) {
  *len = 0;
  const obj_type_t t = obj->header.obj_type;
  if (t != OBJ_TYPE_EC && !is_rsa(t) && !obj_type_is_dstu(t)) return CKR_ATTRIBUTE_TYPE_INVALID;
  uint64_t value_len = 0;
  const uint8_t *value = obj_public_value(obj, &value_len);
  if (value == nullptr) return CKR_DEVICE_ERROR;
  return obj_spki_encode(t, (ec_curve_code_t)obj_header_size(&obj->header), value, value_len, out,
                         OBJ_SPKI_MAX, len);
}

/* ---- readers ---- */

CK_RV obj_attr_data(object_t *obj, CK_ATTRIBUTE *a) {
  switch (a->type) {
    case CKA_MODIFIABLE:
      return answer_bool(a, !flag(obj, ATTR_FLAG_NOT_MODIFIABLE));
    case CKA_COPYABLE:
      return answer_bool(a, true);
    case CKA_VALUE:
      return answer(a, obj->value, obj->value_len);
    case CKA_OBJECT_ID:
      return answer(a, obj->header.id, bounded(obj->header.id_len));
    default:
      return type_invalid(a);
  }
}

CK_RV obj_attr_certificate(object_t *obj, CK_ATTRIBUTE *a) {
  switch (a->type) {
    case CKA_CERTIFICATE_TYPE:
      return answer_ulong(a, CKC_X_509);
    case CKA_JAVA_MIDP_SECURITY_DOMAIN:
      return answer_ulong(a, 0);
    case CKA_TRUSTED:
      return answer_bool(a, false);
    case CKA_CERTIFICATE_CATEGORY:
      return answer_ulong(a, (CK_ULONG)((obj->header.flags & ATTR_FLAG_CATEGORY_MASK) >> 1));
    case CKA_URL:
      return answer_empty(a);
    case CKA_VALUE:
      return answer(a, obj->value, obj->value_len);
    case CKA_MODIFIABLE:
      return answer_bool(a, !flag(obj, ATTR_FLAG_NOT_MODIFIABLE));
    case CKA_COPYABLE:
      return answer_bool(a, true);
    case CKA_CHECK_VALUE: {
      uint8_t digest[20];
      sha1_digest(obj->value, obj->value_len, digest);
      return answer(a, digest, CHECK_VALUE_LEN);
    }
    default:
      break;
  }
  const x509_crt_t *crt = certificate_record(obj);
  switch (a->type) {
    case CKA_START_DATE:
      return answer_date(a, crt != nullptr ? &crt->valid_from : nullptr);
    case CKA_END_DATE:
      return answer_date(a, crt != nullptr ? &crt->valid_to : nullptr);
    case CKA_SUBJECT:
    case CKA_ISSUER:
    case CKA_SERIAL_NUMBER:
    case CKA_PUBLIC_KEY_INFO:
    case CKA_HASH_OF_SUBJECT_PUBLIC_KEY:
    case CKA_HASH_OF_ISSUER_PUBLIC_KEY:
    case CKA_NAME_HASH_ALGORITHM:
      if (crt == nullptr) return type_invalid(a);
      break;
    default:
      return type_invalid(a);
  }
  switch (a->type) {
    case CKA_SUBJECT:
      return answer(a, crt->subject_raw.p, crt->subject_raw.len);
    case CKA_ISSUER:
      return answer(a, crt->issuer_raw.p, crt->issuer_raw.len);
    case CKA_SERIAL_NUMBER:
      return answer_serial(a, &crt->serial);
    case CKA_PUBLIC_KEY_INFO:
      return answer(a, crt->pk_raw.p, crt->pk_raw.len);
    case CKA_HASH_OF_SUBJECT_PUBLIC_KEY:
      return answer(a, crt->subject_key_id.p, crt->subject_key_id.len);
    case CKA_HASH_OF_ISSUER_PUBLIC_KEY:
      return answer(a, crt->authority_key_id.p, crt->authority_key_id.len);
    default: /* CKA_NAME_HASH_ALGORITHM */
      return answer_ulong(a, crt->subject_key_id.len == 32 ? CKM_VENDOR_KUPYNA_256 : CKM_SHA_1);
  }
}

CK_RV obj_attr_key_common(object_t *obj, CK_OBJECT_CLASS cls, CK_ATTRIBUTE *a, int *answered) {
  *answered = 1;
  CK_BBOOL allowed = CK_FALSE;
  if (obj_key_usage_allowed(obj->header.obj_type, cls, obj->header.flags, a->type, &allowed)) {
    return answer_bool(a, allowed == CK_TRUE);
  }
  const bool pub = cls == CKO_PUBLIC_KEY;
  const bool priv = cls == CKO_PRIVATE_KEY;
  switch (a->type) {
    case CKA_START_DATE:
    case CKA_END_DATE:
    case CKA_ALLOWED_MECHANISMS:
      return answer_empty(a);
    case CKA_SUBJECT:
      return pub || priv ? answer_empty(a) : type_invalid(a);
    case CKA_PUBLIC_KEY_INFO: {
      if (!pub && !priv) return type_invalid(a);
      uint8_t spki[OBJ_SPKI_MAX];
      uint64_t len = 0;
      CK_RV rv = obj_public_key_info(obj, spki, &len);
      if (rv == CKR_ATTRIBUTE_TYPE_INVALID) return type_invalid(a);
      if (rv != CKR_OK) return rv;
      return answer(a, spki, len);
    }
    case CKA_KEY_GEN_MECHANISM:
      return answer_ulong(a, obj_key_gen_mechanism(obj));
    case CKA_WRAP_TEMPLATE:
      return priv ? type_invalid(a) : answer_empty(a);
    case CKA_UNWRAP_TEMPLATE:
      return pub ? type_invalid(a) : answer_empty(a);
    case CKA_WRAP_WITH_TRUSTED:
      return pub ? type_invalid(a) : answer_bool(a, false);
    case CKA_TRUSTED:
      return priv ? type_invalid(a) : answer_bool(a, false);
    default:
      *answered = 0;
      return CKR_OK;
  }
}

CK_RV obj_attr_ec_public(object_t *obj, CK_ATTRIBUTE *a) {
  switch (a->type) {
    case CKA_EC_POINT:
      return answer_ec_point(obj, a);
    case CKA_EC_PARAMS:
      return answer_ec_params(a, (ec_curve_code_t)obj_header_size(&obj->header), false);
    default:
      return type_invalid(a);
  }
}

CK_RV obj_attr_rsa_public(object_t *obj, CK_ATTRIBUTE *a) {
  if (a->type != CKA_MODULUS && a->type != CKA_PUBLIC_EXPONENT && a->type != CKA_MODULUS_BITS) {
    return type_invalid(a);
  }
  uint64_t der_len = 0;
  const uint8_t *der = obj_public_value(obj, &der_len);
  if (der == nullptr) return CKR_DEVICE_ERROR;
  const uint8_t *n = nullptr, *e = nullptr;
  uint64_t n_len = 0, e_len = 0;
  if (rsa_parse_public_der(der, der_len, &n, &n_len, &e, &e_len) != CRYPTO_OK) {
    // Read again next time: the device may answer better then.
    drop_public_data(obj);
    return CKR_DEVICE_ERROR;
  }
  if (a->type == CKA_MODULUS) return answer(a, n, n_len);
  if (a->type == CKA_PUBLIC_EXPONENT) return answer(a, e, e_len);
  return answer_ulong(a, (CK_ULONG)(8 * n_len));
}

CK_RV obj_attr_public_key(object_t *obj, CK_ATTRIBUTE *a) {
  int answered = 0;
  CK_RV rv = obj_attr_key_common(obj, CKO_PUBLIC_KEY, a, &answered);
  if (answered) return rv;
  switch (a->type) {
    case CKA_SENSITIVE:
    case CKA_LOCAL:
    case CKA_NEVER_EXTRACTABLE:
    case CKA_ALWAYS_SENSITIVE:
    case CKA_COPYABLE:
      return answer_bool(a, false);
    case CKA_EXTRACTABLE:
      return answer_bool(a, true);
    case CKA_MODIFIABLE:
      return answer_bool(a, !flag(obj, ATTR_FLAG_NOT_MODIFIABLE));
    default:
      break;
  }
  const obj_type_t t = obj->header.obj_type;
  if (obj_type_is_dstu(t)) {
    if (a->type == CKA_EC_POINT) return answer_ec_point(obj, a);
    if (a->type == CKA_EC_PARAMS) {
      return answer_ec_params(a, (ec_curve_code_t)obj_header_size(&obj->header), true);
    }
    return type_invalid(a);
  }
  if (t == OBJ_TYPE_EC) return obj_attr_ec_public(obj, a);
  if (is_rsa(t)) return obj_attr_rsa_public(obj, a);
  return type_invalid(a);
}

CK_RV obj_attr_ec_private(object_t *obj, CK_ATTRIBUTE *a) {
  switch (a->type) {
    case CKA_EC_POINT:
      return answer_ec_point(obj, a);
    case CKA_EC_PARAMS:
      return answer_ec_params(a, (ec_curve_code_t)obj_header_size(&obj->header), false);
    case CKA_VALUE:
      return sensitive(a);
    default:
      return type_invalid(a);
  }
}

CK_RV obj_attr_dstu_private(object_t *obj, CK_ATTRIBUTE *a) {
  switch (a->type) {
    case CKA_EC_POINT:
      return answer_ec_point(obj, a);
    case CKA_EC_PARAMS:
      return answer_ec_params(a, (ec_curve_code_t)obj_header_size(&obj->header), true);
    case CKA_VALUE:
      return sensitive(a);
    default:
      return type_invalid(a);
  }
}

CK_RV obj_attr_rsa_private(object_t *obj, CK_ATTRIBUTE *a) {
  switch (a->type) {
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT:
      return sensitive(a);
    default:
      return obj_attr_rsa_public(obj, a);
  }
}

CK_RV obj_attr_private_key(object_t *obj, CK_ATTRIBUTE *a) {
  int answered = 0;
  CK_RV rv = obj_attr_key_common(obj, CKO_PRIVATE_KEY, a, &answered);
  if (answered || secret_flags(obj, a, &rv)) return rv;
  const uint32_t model = obj->owner != nullptr ? obj->owner->info.model : 0;
  const bool confirming = dev_model_confirms(model);
  switch (a->type) {
    case CKA_VENDOR_CONFIRM_1:
      return answer_bool(a, confirming && flag(obj, ATTR_FLAG_CONFIRM_1));
    case CKA_VENDOR_CONFIRM_2:
      return answer_bool(a, confirming && flag(obj, ATTR_FLAG_CONFIRM_2));
    case CKA_ALWAYS_AUTHENTICATE:
      return answer_bool(a, flag(obj, ATTR_FLAG_CONFIRM_1) || flag(obj, ATTR_FLAG_CONFIRM_2));
    case CKA_VENDOR_KEY_ATTESTATION:
      return answer_attestation(obj, a);
    default:
      break;
  }
  const obj_type_t t = obj->header.obj_type;
  if (obj_type_is_dstu(t)) return obj_attr_dstu_private(obj, a);
  if (is_rsa(t)) return obj_attr_rsa_private(obj, a);
  if (t == OBJ_TYPE_EC) return obj_attr_ec_private(obj, a);
  return type_invalid(a);
}

namespace {

// The first bytes of one zero block enciphered in ECB; a key on the device
// costs one block command there.
CK_RV answer_secret_check_value(object_t *obj, CK_ATTRIBUTE *a) {
  const obj_type_t t = obj->header.obj_type;
  const uint64_t block = cipher_block_size(t);
  if (block == 0) return type_invalid(a);
  CK_RV rv = CKR_OK;
  if (length_only(a, CHECK_VALUE_LEN, &rv)) return rv;
  cipher_binding_t b;
  rv = cipher_bind_key(obj->owner, obj, &b);
  if (rv != CKR_OK) return rv;
  uint8_t zero[CIPHER_MAX_BLOCK] = {}, out[CIPHER_MAX_BLOCK];
  crypto_status_t st;
  if (t == OBJ_TYPE_AES) {
    st = aes_ecb_encrypt(b.encrypt, b.ctx, zero, block, out);
  } else if (t == OBJ_TYPE_GOST28147) {
    st = gost89_ecb_encrypt(b.encrypt, b.ctx, zero, block, out);
  } else {
    st = kalyna_ecb_encrypt(b.encrypt, b.ctx, zero, block, out);
  }
  if (st != CRYPTO_OK) return CKR_DEVICE_ERROR;
  return answer(a, out, CHECK_VALUE_LEN);
}

}  // namespace

CK_RV obj_attr_secret_key(object_t *obj, CK_ATTRIBUTE *a) {
  int answered = 0;
  CK_RV rv = obj_attr_key_common(obj, CKO_SECRET_KEY, a, &answered);
  if (answered || secret_flags(obj, a, &rv)) return rv;
  const obj_type_t t = obj->header.obj_type;
  switch (a->type) {
    case CKA_VALUE_LEN: {
      const bool by_size = t == OBJ_TYPE_GENERIC_SECRET || is_hmac_range(t);
      return answer_ulong(a, by_size ? obj_header_size(&obj->header) : obj->header.short_len);
    }
    case CKA_VALUE:
      // CKA_SENSITIVE counts as well as the missing CKA_EXTRACTABLE: a
      // session key made sensitive and extractable may leave only wrapped.
      if (obj->token || !flag(obj, ATTR_FLAG_EXTRACTABLE) || flag(obj, ATTR_FLAG_SENSITIVE)) {
        return sensitive(a);
      }
      return answer(a, obj->value, obj->value_len);
    case CKA_GOST28147_PARAMS: {
      if (t != OBJ_TYPE_GOST28147) return type_invalid(a);
      uint8_t params[2 + SBOX_LEN] = {DER_OCTET_STRING, (uint8_t)SBOX_LEN};
      memcpy(params + 2, dke_default_sbox, SBOX_LEN);
      return answer(a, params, sizeof params);
    }
    case CKA_VENDOR_GOST28147_SBOX:
      if (t != OBJ_TYPE_GOST28147) return type_invalid(a);
      return answer(a, dke_default_sbox, SBOX_LEN);
    case CKA_CHECK_VALUE:
      return answer_secret_check_value(obj, a);
    default:
      return type_invalid(a);
  }
}

CK_RV obj_get_attribute(device_t *dev, session_t *session, CK_OBJECT_HANDLE h, CK_ATTRIBUTE *a) {
  if (a == nullptr) return CKR_ARGUMENTS_BAD;
  object_t *obj = nullptr;
  CK_RV rv = obj_lookup(dev, session, h, &obj);
  if (rv != CKR_OK) return rv;
  const CK_OBJECT_CLASS cls = obj->object_class;
  const bool key = cls == CKO_PUBLIC_KEY || cls == CKO_PRIVATE_KEY || cls == CKO_SECRET_KEY;
  switch (a->type) {
    case CKA_CLASS:
      return answer_ulong(a, cls);
    case CKA_TOKEN:
      return answer_bool(a, obj->token != 0);
    case CKA_PRIVATE:
      return answer_bool(a, obj->is_private != 0);
    case CKA_LABEL:
      return answer(a, obj->header.label, bounded(obj->header.label_len));
    case CKA_UNIQUE_ID: {
      char id[32];
      rv = obj_unique_id(dev, session, h, id);
      if (rv != CKR_OK) return rv;
      return answer(a, id, sizeof id);
    }
    case CKA_APPLICATION:
      if (cls != CKO_DATA) return type_invalid(a);
      return answer(a, obj->header.hash, bounded(obj->header.hash_len));
    case CKA_KEY_TYPE: {
      CK_KEY_TYPE ckk = 0;
      if (!key || !obj_key_type_ckk(obj->header.obj_type, &ckk)) return type_invalid(a);
      return answer_ulong(a, ckk);
    }
    case CKA_ID:
      return answer(a, obj->header.id, bounded(obj->header.id_len));
    case CKA_DESTROYABLE:
      return answer_bool(a, true);
    default:
      break;
  }
  switch (cls) {
    case CKO_DATA:
      return obj_attr_data(obj, a);
    case CKO_CERTIFICATE:
      return obj_attr_certificate(obj, a);
    case CKO_PUBLIC_KEY:
      return obj_attr_public_key(obj, a);
    case CKO_PRIVATE_KEY:
      return obj_attr_private_key(obj, a);
    case CKO_SECRET_KEY:
      return obj_attr_secret_key(obj, a);
    default:
      return type_invalid(a);
  }
}
