#include "objects/key_encoding.h"

#include <stdlib.h>
#include <string.h>

#include <mbedtls/asn1.h>

#include "crypto/sym/gost89.h"
#include "objects/object.h"
#include "objects/public_key.h"

const uint8_t obj_oid_rsa_encryption[11] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                            0xF7, 0x0D, 0x01, 0x01, 0x01};
const uint8_t obj_oid_ec_public_key[9] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const uint8_t obj_oid_dstu4145_le[13] = {0x06, 0x0B, 0x2A, 0x86, 0x24, 0x02, 0x01,
                                         0x01, 0x01, 0x01, 0x03, 0x01, 0x01};

namespace {

#include "objects/key_encoding_tables.inc"

constexpr uint8_t DER_INTEGER = 0x02;
constexpr uint8_t DER_BIT_STRING = 0x03;
constexpr uint8_t DER_OCTET_STRING = 0x04;
constexpr uint8_t DER_SEQUENCE = 0x30;
constexpr uint8_t DER_NULL[] = {0x05, 0x00};
constexpr uint64_t DKE_LEN = 64;
constexpr uint8_t DKE_HEADER[] = {DER_OCTET_STRING, DKE_LEN};
constexpr uint64_t DSTU_OID_LEN = 15;
constexpr uint64_t DER_CONTENT_MAX = 0xFFFF;

struct encoding_t {
  const uint8_t *der;
  uint64_t len;
  ec_curve_code_t code;
};

#define ROW(a, code) {a, sizeof a, code}
// Tried in this order; the named-curve OIDs come from the curve table.
constexpr encoding_t explicit_ec[] = {
    ROW(EXPLICIT_P256_SEED, EC_CURVE_CODE_P256),     ROW(EXPLICIT_P256, EC_CURVE_CODE_P256),
    ROW(EXPLICIT_P384_SEED, EC_CURVE_CODE_P384),     ROW(EXPLICIT_P384, EC_CURVE_CODE_P384),
    ROW(EXPLICIT_P521_B65_SEED, EC_CURVE_CODE_P521), ROW(EXPLICIT_P521_B65, EC_CURVE_CODE_P521),
    ROW(EXPLICIT_P521_B66_SEED, EC_CURVE_CODE_P521), ROW(EXPLICIT_P521_B66, EC_CURVE_CODE_P521),
};
constexpr encoding_t explicit_dstu[] = {
    ROW(ECBINARY_233, EC_CURVE_CODE_DSTU233), ROW(ECBINARY_257, EC_CURVE_CODE_DSTU257),
    ROW(ECBINARY_307, EC_CURVE_CODE_DSTU307), ROW(ECBINARY_367, EC_CURVE_CODE_DSTU367),
    ROW(ECBINARY_431, EC_CURVE_CODE_DSTU431),
};
#undef ROW
constexpr ec_curve_code_t ec_codes[] = {EC_CURVE_CODE_P256, EC_CURVE_CODE_P384, EC_CURVE_CODE_P521};

bool is_ec_code(ec_curve_code_t c) {
  return c == EC_CURVE_CODE_P256 || c == EC_CURVE_CODE_P384 || c == EC_CURVE_CODE_P521;
}

bool is_dstu_code(ec_curve_code_t c) {
  return c >= EC_CURVE_CODE_DSTU233 && c <= EC_CURVE_CODE_DSTU431;
}

const ec_curve_oid_t *curve_oid(ec_curve_code_t code) {
  for (const ec_curve_oid_t &row : ec_curve_oid_table) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

bool starts_with(const uint8_t *p, uint64_t len, const uint8_t *want, uint64_t want_len) {
  return len >= want_len && memcmp(p, want, want_len) == 0;
}

// Bytes of a DER header for content_len (0 when it cannot be written).
uint64_t header_len(uint64_t content_len) {
  if (content_len < 0x80) return 2;
  if (content_len < 0x100) return 3;
  if (content_len <= DER_CONTENT_MAX) return 4;
  return 0;
}

uint8_t *put_header(uint8_t *p, uint8_t tag, uint64_t content_len) {
  *p++ = tag;
  if (content_len >= 0x100) {
    *p++ = 0x82;
    *p++ = (uint8_t)(content_len >> 8);
  } else if (content_len >= 0x80) {
    *p++ = 0x81;
  }
  *p++ = (uint8_t)content_len;
  return p;
}

uint8_t *put(uint8_t *p, const uint8_t *src, uint64_t len) {
  if (len != 0) memcpy(p, src, len);
  return p + len;
}

// An unsigned big-endian string as a minimal INTEGER's content: the
// significant bytes, and whether a 00 goes in front (also for zero).
struct der_uint_t {
  const uint8_t *digits;
  uint64_t digits_len;
  uint64_t pad;
  uint64_t content_len() const { return digits_len + pad; }
};

der_uint_t der_uint(const uint8_t *s, uint64_t len) {
  while (len != 0 && *s == 0) {
    s++;
    len--;
  }
  return {s, len, (uint64_t)(len == 0 || (s[0] & 0x80) != 0)};
}

uint8_t *put_uint(uint8_t *p, const der_uint_t &v) {
  p = put_header(p, DER_INTEGER, v.content_len());
  if (v.pad != 0) *p++ = 0;
  return put(p, v.digits, v.digits_len);
}

// Bytes per coordinate of a curve's public data: its field length.
uint64_t field_bytes(ec_curve_code_t code) {
  const ec_curve_t *c = ec_curve_by_code(code);
  return c != nullptr ? (c->m + 7) / 8 : 0;
}

}  // namespace

CK_RV obj_ec_params_der(ec_curve_code_t code, uint8_t *out, CK_ULONG *len) {
  const ec_curve_oid_t *oid = is_ec_code(code) ? curve_oid(code) : nullptr;
  if (oid == nullptr) return CKR_DEVICE_ERROR;
  if (len == nullptr) return CKR_ARGUMENTS_BAD;
  if (out != nullptr) {
    if (*len < oid->der_len) return CKR_BUFFER_TOO_SMALL;
    memcpy(out, oid->der, oid->der_len);
  }
  *len = (CK_ULONG)oid->der_len;
  return CKR_OK;
}

CK_RV obj_dstu_params_der(ec_curve_code_t code, uint8_t *out, CK_ULONG *len) {
  // The curve is known before anything is written: an unknown code leaves
  // the caller's buffer and length as they were.
  const ec_curve_oid_t *oid = is_dstu_code(code) ? curve_oid(code) : nullptr;
  if (oid == nullptr || oid->der_len != DSTU_OID_LEN) return CKR_DEVICE_ERROR;
  if (len == nullptr) return CKR_ARGUMENTS_BAD;
  if (out != nullptr) {
    if (*len < OBJ_DSTU_PARAMS_LEN) return CKR_BUFFER_TOO_SMALL;
    uint8_t *p = put_header(out, DER_SEQUENCE, OBJ_DSTU_PARAMS_LEN - 2);
    p = put(p, oid->der, oid->der_len);
    p = put(p, DKE_HEADER, sizeof DKE_HEADER);
    put(p, dke_default_sbox, DKE_LEN);
  }
  *len = (CK_ULONG)OBJ_DSTU_PARAMS_LEN;
  return CKR_OK;
}

ec_curve_code_t obj_ec_params_match(const uint8_t *params, uint64_t len) {
  if (params == nullptr) return 0;
  for (const ec_curve_code_t code : ec_codes) {
    const ec_curve_oid_t *oid = curve_oid(code);
    if (oid != nullptr && starts_with(params, len, oid->der, oid->der_len)) return code;
    for (const encoding_t &e : explicit_ec) {
      if (e.code == code && starts_with(params, len, e.der, e.len)) return code;
    }
  }
  return 0;
}

ec_curve_code_t obj_dstu_curve_match(const uint8_t *bytes, uint64_t len, uint64_t *used) {
  if (bytes == nullptr) return 0;
  for (const ec_curve_oid_t &row : ec_curve_oid_table) {
    if (is_dstu_code(row.code) && starts_with(bytes, len, row.der, row.der_len)) {
      if (used != nullptr) *used = row.der_len;
      return row.code;
    }
  }
  for (const encoding_t &e : explicit_dstu) {
    if (starts_with(bytes, len, e.der, e.len)) {
      if (used != nullptr) *used = e.len;
      return e.code;
    }
  }
  return 0;
}

int obj_dke_is_default(const uint8_t *rest, uint64_t rest_len) {
  if (rest == nullptr || rest_len < DKE_LEN || !starts_with(rest, rest_len, DKE_HEADER, 2)) {
    return 1;
  }
  // 64 or 65 bytes from 04 40 are a dke cut short, not its absence.
  if (rest_len < sizeof DKE_HEADER + DKE_LEN) return 0;
  return memcmp(rest + sizeof DKE_HEADER, dke_default_sbox, DKE_LEN) == 0;
}

ec_curve_code_t obj_dstu_params_match(const uint8_t *params, uint64_t len) {
  if (params == nullptr || len == 0) return 0;
  uint64_t used = 0;
  ec_curve_code_t code = obj_dstu_curve_match(params, len, &used);
  uint64_t at = used;
  if (code == 0) {
    unsigned char *p = const_cast<unsigned char *>(params);
    size_t inner = 0;
    if (mbedtls_asn1_get_tag(&p, params + len, &inner, DER_SEQUENCE) != 0) return 0;
    code = obj_dstu_curve_match(p, inner, &used);
    if (code == 0) return 0;
    at = (uint64_t)(p - params) + used;
  }
  return obj_dke_is_default(params + at, len - at) ? code : 0;
}

ec_curve_code_t obj_curve_from_params(uint8_t obj_type, const uint8_t *params, uint64_t len) {
  return obj_type == OBJ_TYPE_EC ? obj_ec_params_match(params, len)
                                 : obj_dstu_params_match(params, len);
}

CK_RV obj_ec_point_unwrap(const uint8_t *bytes, uint64_t len, int is_ec, ec_curve_code_t curve,
                          const uint8_t **content, uint64_t *content_len) {
  if (content == nullptr || content_len == nullptr) return CKR_ARGUMENTS_BAD;
  const uint8_t *c = nullptr;
  uint64_t n = 0;
  if (!obj_octet_string_unwrap(bytes, len, &c, &n)) return CKR_ATTRIBUTE_VALUE_INVALID;
  const uint64_t l = field_bytes(curve);
  if (is_ec) {
    if (!is_ec_code(curve)) return CKR_ATTRIBUTE_VALUE_INVALID;
    // Only the uncompressed form 04 x y loses its first byte: in the raw
    // form x y that byte is part of x.
    if (n == 2 * l + 1 && c[0] == 0x04) {
      c++;
      n--;
    } else if (n != 2 * l) {
      return CKR_ATTRIBUTE_VALUE_INVALID;
    }
  } else if (!is_dstu_code(curve) || n != l) {
    return CKR_ATTRIBUTE_VALUE_INVALID;
  }
  *content = c;
  *content_len = n;
  return CKR_OK;
}

CK_RV obj_rsa_public_der(const uint8_t *n, uint64_t n_len, const uint8_t *e, uint64_t e_len,
                         object_template_t *tpl) {
  if (tpl == nullptr || tpl->owned != nullptr || (n == nullptr && n_len != 0) ||
      (e == nullptr && e_len != 0)) {
    return CKR_ARGUMENTS_BAD;
  }
  const der_uint_t vn = der_uint(n, n_len);
  const der_uint_t ve = der_uint(e, e_len);
  const uint64_t hn = header_len(vn.content_len());
  const uint64_t he = header_len(ve.content_len());
  if (hn == 0 || he == 0) return CKR_ATTRIBUTE_VALUE_INVALID;
  const uint64_t body = hn + vn.content_len() + he + ve.content_len();
  const uint64_t hs = header_len(body);
  if (hs == 0) return CKR_ATTRIBUTE_VALUE_INVALID;
  uint8_t *der = (uint8_t *)malloc(hs + body);
  if (der == nullptr) return CKR_HOST_MEMORY;
  uint8_t *p = put_header(der, DER_SEQUENCE, body);
  p = put_uint(p, vn);
  put_uint(p, ve);
  tpl->owned = der;
  tpl->value = der;
  tpl->value_len = hs + body;
  return CKR_OK;
}

CK_RV obj_spki_encode(uint8_t obj_type, ec_curve_code_t curve, const uint8_t *value,
                      uint64_t value_len, uint8_t *out, uint64_t cap, uint64_t *out_len) {
  if (out_len == nullptr) return CKR_ARGUMENTS_BAD;
  *out_len = 0;
  const uint8_t *oid;
  uint64_t oid_len;
  uint8_t params[OBJ_DSTU_PARAMS_LEN];
  CK_ULONG params_len = sizeof params;
  CK_RV rv = CKR_OK;
  if (obj_type == OBJ_TYPE_RSA || obj_type == OBJ_TYPE_RSA_CRT) {
    oid = obj_oid_rsa_encryption;
    oid_len = sizeof obj_oid_rsa_encryption;
    memcpy(params, DER_NULL, sizeof DER_NULL);
    params_len = sizeof DER_NULL;
  } else if (obj_type == OBJ_TYPE_EC) {
    oid = obj_oid_ec_public_key;
    oid_len = sizeof obj_oid_ec_public_key;
    rv = obj_ec_params_der(curve, params, &params_len);
  } else if (obj_type_is_dstu(obj_type)) {
    oid = obj_oid_dstu4145_le;
    oid_len = sizeof obj_oid_dstu4145_le;
    rv = obj_dstu_params_der(curve, params, &params_len);
  } else {
    return CKR_ATTRIBUTE_TYPE_INVALID;
  }
  if (rv != CKR_OK) return rv;
  if (value == nullptr || value_len == 0) return CKR_DEVICE_ERROR;
  const uint8_t *key = value;
  uint64_t key_len = value_len;
  if (obj_type == OBJ_TYPE_EC && !obj_octet_string_unwrap(value, value_len, &key, &key_len)) {
    return CKR_DEVICE_ERROR;
  }
  if (out == nullptr) return CKR_ARGUMENTS_BAD;
  const uint64_t alg = oid_len + params_len;
  const uint64_t bits = 1 + key_len;
  const uint64_t h_bits = header_len(bits);
  if (h_bits == 0) return CKR_BUFFER_TOO_SMALL;
  const uint64_t body = header_len(alg) + alg + h_bits + bits;
  const uint64_t h_body = header_len(body);
  const uint64_t limit = cap < OBJ_SPKI_MAX ? cap : OBJ_SPKI_MAX;
  if (h_body == 0 || h_body + body > limit) return CKR_BUFFER_TOO_SMALL;
  uint8_t *p = put_header(out, DER_SEQUENCE, body);
  p = put_header(p, DER_SEQUENCE, alg);
  p = put(p, oid, oid_len);
  p = put(p, params, params_len);
  p = put_header(p, DER_BIT_STRING, bits);
  *p++ = 0;  // no unused bits
  put(p, key, key_len);
  *out_len = h_body + body;
  return CKR_OK;
}
