#include "objects/public_key.h"

#include <stdlib.h>
#include <string.h>

#include "crypto/pk/dstu4145.h"
#include "crypto/pk/ecdsa.h"
#include "crypto/pk/rsa.h"
#include "crypto/sym/gost34311.h"
#include "crypto/sym/sha1.h"
#include "device/commands.h"
#include "device/device.h"
#include "objects/key_encoding.h"
#include "objects/status_map.h"
#include "pkcs11/session.h"

namespace {

constexpr uint8_t DER_OCTET_STRING = 0x04;
constexpr uint8_t EC_POINT_UNCOMPRESSED = 0x04;
constexpr uint64_t OCTET_CONTENTS_MAX = 255;

// The certificate reader hands out OID contents; the tables hold whole TLVs.
template <uint64_t N>
bool oid_is(const uint8_t *oid, uint64_t len, const uint8_t (&tlv)[N]) {
  return len == N - 2 && memcmp(oid, tlv + 2, N - 2) == 0;
}

// The DSTU 4145 OID and the OIDs below it (its big-endian form).
template <uint64_t N>
bool oid_under(const uint8_t *oid, uint64_t len, const uint8_t (&tlv)[N]) {
  return len >= N - 2 && memcmp(oid, tlv + 2, N - 2) == 0;
}

bool has_public_value(uint8_t t) {
  return t == OBJ_TYPE_EC || t == OBJ_TYPE_RSA || t == OBJ_TYPE_RSA_CRT || obj_type_is_dstu(t);
}

uint8_t bounded(uint8_t len) { return len < OBJ_HEADER_FIELD_MAX ? len : OBJ_HEADER_FIELD_MAX; }

// Both id forms compared as the search rule says: an empty id matches only
// an object without one.
bool same_id(const object_header_t *h, const uint8_t *id, uint64_t id_len) {
  if (id_len == 0) return h->id_len == 0;
  return h->id_len == id_len && id_len <= OBJ_HEADER_FIELD_MAX && memcmp(h->id, id, id_len) == 0;
}

bool is_public_match(const object_t *obj, const uint8_t *value, uint64_t len, const uint8_t *id,
                     uint64_t id_len) {
  return obj != nullptr && obj->object_class == CKO_PUBLIC_KEY && obj->value_len == len &&
         (len == 0 || (obj->value != nullptr && memcmp(obj->value, value, len) == 0)) &&
         same_id(&obj->header, id, id_len);
}

void find_in(object_t *const *table, CK_OBJECT_HANDLE bit, const uint8_t *value, uint64_t len,
             const uint8_t *id, uint64_t id_len, CK_OBJECT_HANDLE *h) {
  for (CK_ULONG i = 0; i < P11_MAX_OBJECTS && *h == 0; i++) {
    if (is_public_match(table[i], value, len, id, id_len)) *h = bit | (i + 1);
  }
}

// A public-key object of the key hash, device cache first.
const object_t *find_by_hash(device_t *dev, session_t *session, const object_header_t *key) {
  object_t *const *tables[2] = {dev != nullptr ? dev->cache : nullptr,
                                session != nullptr ? session->objects : nullptr};
  for (object_t *const *table : tables) {
    if (table == nullptr) continue;
    for (CK_ULONG i = 0; i < P11_MAX_OBJECTS; i++) {
      const object_t *o = table[i];
      if (o != nullptr && o->object_class == CKO_PUBLIC_KEY && o->header.hash_len == key->hash_len &&
          memcmp(o->header.hash, key->hash, key->hash_len) == 0) {
        return o;
      }
    }
  }
  return nullptr;
}


// The header and value of the public-key object a certificate implies
// (value holds OBJ_PUBKEY_RSA_MAX bytes); false when it implies none.
bool cert_public(const object_header_t *cert_header, const x509_crt_t *crt, object_header_t *header,
                 uint8_t *value, uint64_t *value_len) {
  uint8_t type = 0;
  ec_curve_code_t curve = 0;
  const uint8_t *key = nullptr;
  uint64_t key_len = 0;
  if (obj_cert_spki_parse(crt, &type, &curve, &key, &key_len) != CKR_OK) return false;
  memset(header, 0, sizeof *header);
  header->obj_type = type;
  header->label_len = bounded(cert_header->label_len);
  memcpy(header->label, cert_header->label, header->label_len);
  header->id_len = bounded(cert_header->id_len);
  memcpy(header->id, cert_header->id, header->id_len);
  if (type == OBJ_TYPE_RSA) {
    // size carries the modulus bits, as for RSA public keys made from a
    // template: the curve code would be 0 and the key would show no size.
    const uint8_t *n = nullptr, *e = nullptr;
    uint64_t n_len = 0, e_len = 0;
    if (key_len > OBJ_PUBKEY_RSA_MAX || rsa_parse_public_der(key, key_len, &n, &n_len, &e, &e_len) != CRYPTO_OK) {
      return false;
    }
    obj_header_set_size(header, (uint16_t)(8 * n_len));
    memcpy(value, key, key_len);
    *value_len = key_len;
    return true;
  }
  obj_header_set_size(header, (uint16_t)curve);
  *value_len = obj_pubkey_value_encode_len(type, key, key_len, value, OBJ_PUBKEY_RSA_MAX);
  return *value_len != 0;
}

bool same_value(const uint8_t *a, uint64_t a_len, const uint8_t *b, uint64_t b_len) {
  return a != nullptr && b != nullptr && a_len == b_len && memcmp(a, b, a_len) == 0;
}

// Whether the cached token object obj holds the key of value (with key
// hash hash_header): a private key by the public value it keeps or, before
// it keeps one, by its key hash; a certificate by its subject public key.
// *implied gets the header whose id the public-key object of obj carries.
bool holds_key(const object_t *obj, const object_header_t *hash_header, const uint8_t *value,
               uint64_t len, object_header_t *implied) {
  if (obj->object_class == CKO_PRIVATE_KEY) {
    *implied = obj->header;
    if (obj->aux != nullptr) return same_value((const uint8_t *)obj->aux, obj->aux_size, value, len);
    return obj->header.hash_len >= 1 && obj->header.hash_len <= OBJ_HEADER_FIELD_MAX &&
           obj->header.hash_len == hash_header->hash_len &&
           memcmp(obj->header.hash, hash_header->hash, hash_header->hash_len) == 0;
  }
  if (obj->object_class != CKO_CERTIFICATE || obj->aux == nullptr) return false;
  uint8_t v[OBJ_PUBKEY_RSA_MAX];
  uint64_t n = 0;
  return cert_public(&obj->header, (const x509_crt_t *)obj->aux, implied, v, &n) &&
         same_value(v, n, value, len);
}

}  // namespace

uint64_t obj_pubkey_value_encode_len(uint8_t obj_type, const uint8_t *data, uint64_t len,
                                     uint8_t *out, uint64_t cap) {
  if (data == nullptr || len == 0 || out == nullptr) return 0;
  if (obj_type == OBJ_TYPE_RSA || obj_type == OBJ_TYPE_RSA_CRT) {
    if (len > cap) return 0;
    memcpy(out, data, len);
    return len;
  }
  uint64_t prefix;
  if (obj_type == OBJ_TYPE_EC) {
    prefix = 1;
  } else if (obj_type_is_dstu(obj_type)) {
    prefix = 0;
  } else {
    return 0;
  }
  const uint64_t contents = len + prefix;
  if (contents > OCTET_CONTENTS_MAX) return 0;
  const uint64_t head = contents < 128 ? 2 : 3;
  if (head + contents > cap) return 0;
  uint8_t *p = out;
  *p++ = DER_OCTET_STRING;
  if (head == 3) *p++ = 0x81;
  *p++ = (uint8_t)contents;
  if (prefix != 0) *p++ = EC_POINT_UNCOMPRESSED;
  memcpy(p, data, len);
  return head + contents;
}

CK_RV obj_pubkey_value_encode(uint8_t obj_type, const uint8_t *data, uint64_t len, uint8_t *out,
                              uint64_t cap, uint64_t *out_len) {
  uint64_t n = obj_pubkey_value_encode_len(obj_type, data, len, out, cap);
  if (out_len != nullptr) *out_len = n;
  return n != 0 ? CKR_OK : CKR_FUNCTION_FAILED;
}

bool obj_pubkey_data_valid(uint8_t obj_type, uint16_t size, const uint8_t *data, uint64_t len) {
  if (data == nullptr || len == 0) return false;
  if (obj_type == OBJ_TYPE_RSA || obj_type == OBJ_TYPE_RSA_CRT) {
    rsa_public_key_t pub;
    return rsa_public_import_der(&pub, data, len) == CRYPTO_OK && pub.bits == size;
  }
  const ec_curve_t *curve = ec_curve_by_code(size);
  if (curve == nullptr) return false;
  if (obj_type == OBJ_TYPE_EC) return ecdsa_public_key_check(data, len, curve) == CRYPTO_OK;
  return obj_type_is_dstu(obj_type) && dstu4145_public_key_check(data, len, curve) == CRYPTO_OK;
}

int obj_octet_string_unwrap(const uint8_t *der, uint64_t der_len, const uint8_t **contents,
                            uint64_t *contents_len) {
  if (der == nullptr || der_len < 2 || der[0] != DER_OCTET_STRING) return 0;
  uint64_t pos = 2;
  uint64_t n = der[1];
  if (n == 0x81 || n == 0x82) {
    const uint64_t bytes = n - 0x80;
    if (der_len < 2 + bytes) return 0;
    n = 0;
    for (uint64_t i = 0; i < bytes; i++) n = n << 8 | der[2 + i];
    pos += bytes;
  } else if (n >= 0x80) {
    return 0;
  }
  if (n > der_len - pos) return 0;
  if (contents != nullptr) *contents = der + pos;
  if (contents_len != nullptr) *contents_len = n;
  return 1;
}

void obj_public_key_hash(object_header_t *header, const uint8_t *value, uint64_t len) {
  memset(header->hash, 0, sizeof header->hash);
  if (obj_type_is_dstu(header->obj_type)) {
    gost34311_digest(value, len, header->hash);
    header->hash_len = GOST34311_DIGEST_SIZE;
    return;
  }
  const uint8_t *data = value;
  uint64_t n = len;
  const uint8_t *inner = nullptr;
  uint64_t inner_len = 0;
  // Only a value that is exactly one OCTET STRING is the encoded form; a
  // bare point 04 X Y must not be mistaken for one.
  if (header->obj_type == OBJ_TYPE_EC && obj_octet_string_unwrap(value, len, &inner, &inner_len) &&
      inner + inner_len == value + len) {
    data = inner;
    n = inner_len;
  }
  sha1_digest(data, n, header->hash);
  header->hash_len = 20;
}

CK_RV obj_public_key_value(device_t *dev, const object_t *key, uint8_t *out, uint64_t cap,
                           uint64_t *out_len) {
  if (key == nullptr || out_len == nullptr) return CKR_ARGUMENTS_BAD;
  *out_len = 0;
  if (key->object_class == CKO_PUBLIC_KEY && key->value != nullptr) {
    if (key->value_len > cap) {
      *out_len = key->value_len;
      return CKR_BUFFER_TOO_SMALL;
    }
    memcpy(out, key->value, key->value_len);
    *out_len = key->value_len;
    return CKR_OK;
  }
  uint8_t header[DEV_OBJECT_HEADER_SIZE];
  uint8_t data[OBJ_PUBKEY_DEVICE_MAX];
  size_t n = sizeof data;
  dev_status_t st = dev_read_key_public(dev, key->head_index, header, data, &n);
  if (st != DEV_OK) return dev_status_to_ckr(dev, nullptr, st);
  return obj_pubkey_value_encode(key->header.obj_type, data, n, out, cap, out_len);
}

void obj_public_find(device_t *dev, session_t *session, const uint8_t *value, uint64_t len,
                     const uint8_t *id, uint64_t id_len, CK_OBJECT_HANDLE *h) {
  if (h == nullptr) return;
  *h = 0;
  if (dev != nullptr) find_in(dev->cache, 0, value, len, id, id_len, h);
  if (session != nullptr && *h == 0) find_in(session->objects, SESSION_OBJECT_BIT, value, len, id, id_len, h);
}

CK_RV obj_public_create(device_t *dev, session_t *session, int token, const object_header_t *header,
                        const uint8_t *value, uint64_t len, CK_OBJECT_HANDLE *h) {
  CK_OBJECT_HANDLE local = 0;
  if (h == nullptr) h = &local;
  *h = 0;
  if (value == nullptr || len == 0 || header == nullptr) return CKR_FUNCTION_FAILED;
  object_t *obj = nullptr;
  CK_OBJECT_HANDLE handle = 0;
  CK_RV rv = token ? obj_token_alloc(dev, &handle, &obj) : obj_session_alloc(session, &handle, &obj);
  if (rv != CKR_OK) return rv;
  obj->object_class = CKO_PUBLIC_KEY;
  obj->token = token ? 1 : 0;
  obj->is_private = 0;
  obj->head_index = 0;
  obj->header = *header;
  obj->header.flags = (uint8_t)((obj->header.flags & ~ATTR_FLAG_SENSITIVE) | ATTR_FLAG_EXTRACTABLE);
  obj->value = (uint8_t *)malloc(len);
  if (obj->value == nullptr) {
    obj_free_by_handle(dev, session, handle);
    return CKR_HOST_MEMORY;
  }
  memcpy(obj->value, value, len);
  obj->value_len = len;
  obj_public_key_hash(&obj->header, value, len);
  *h = handle;
  return CKR_OK;
}

CK_RV obj_public_find_or_create(device_t *dev, session_t *session, int token,
                                const object_header_t *header, const uint8_t *value, uint64_t len,
                                CK_OBJECT_HANDLE *h) {
  CK_OBJECT_HANDLE local = 0;
  if (h == nullptr) h = &local;
  *h = 0;
  if (value == nullptr || len == 0) return CKR_TEMPLATE_INCOMPLETE;
  if (header == nullptr) return CKR_ARGUMENTS_BAD;
  // Only the table the object would go to: a session key must not answer
  // for a token key (and the reverse), or its handle would outlive the
  // session that owns it.
  obj_public_find(token ? dev : nullptr, token ? nullptr : session, value, len, header->id,
                  bounded(header->id_len), h);
  if (*h != 0) return CKR_OK;
  return obj_public_create(dev, session, token, header, value, len, h);
}

CK_RV obj_cert_spki_parse(const x509_crt_t *crt, uint8_t *obj_type, ec_curve_code_t *curve,
                          const uint8_t **key, uint64_t *key_len) {
  if (crt == nullptr) return CKR_ARGUMENTS_BAD;
  if (crt->pk_alg == nullptr || crt->pk_key == nullptr || crt->pk_key_len == 0) {
    return CKR_FUNCTION_FAILED;
  }
  uint8_t type;
  ec_curve_code_t code = 0;
  const uint8_t *k = crt->pk_key;
  uint64_t n = crt->pk_key_len;
  if (oid_is(crt->pk_alg, crt->pk_alg_len, obj_oid_ec_public_key)) {
    type = OBJ_TYPE_EC;
    code = ec_curve_code_from_params(crt->pk_params, crt->pk_params_len);
    if (code == 0) return CKR_FUNCTION_FAILED;
    if (k[0] == EC_POINT_UNCOMPRESSED) {
      k++;
      n--;
    }
  } else if (oid_is(crt->pk_alg, crt->pk_alg_len, obj_oid_rsa_encryption)) {
    type = OBJ_TYPE_RSA;
  } else if (oid_under(crt->pk_alg, crt->pk_alg_len, obj_oid_dstu4145_le)) {
    type = OBJ_TYPE_DSTU4145_FIRST;
    code = ec_curve_code_from_params(crt->pk_params, crt->pk_params_len);
    if (code == 0) return CKR_FUNCTION_FAILED;
    if (n >= 2 && k[0] == DER_OCTET_STRING && k[1] < 0x80 && (uint64_t)k[1] + 2 <= n) {
      n = k[1];
      k += 2;
    }
  } else {
    return CKR_FUNCTION_FAILED;
  }
  if (obj_type != nullptr) *obj_type = type;
  if (curve != nullptr) *curve = code;
  if (key != nullptr) *key = k;
  if (key_len != nullptr) *key_len = n;
  return CKR_OK;
}

void obj_cert_key_type(const x509_crt_t *crt, uint8_t *obj_type, ec_curve_code_t *curve) {
  uint8_t t = 0;
  ec_curve_code_t c = 0;
  if (obj_cert_spki_parse(crt, &t, &c, nullptr, nullptr) != CKR_OK) {
    t = 0;
    c = 0;
  }
  if (obj_type != nullptr) *obj_type = t;
  if (curve != nullptr) *curve = c;
}

ec_curve_code_t ec_curve_code_from_params(const uint8_t *params, uint64_t len) {
  if (params == nullptr) return 0;
  for (const ec_curve_oid_t &row : ec_curve_oid_table) {
    if (row.der_len > len) continue;
    for (uint64_t i = 0; i + row.der_len <= len; i++) {
      if (memcmp(params + i, row.der, row.der_len) == 0) return (ec_curve_code_t)row.code;
    }
  }
  return 0;
}

CK_RV obj_cert_public_key_create(device_t *dev, session_t *session,
                                 const object_header_t *cert_header, const x509_crt_t *crt,
                                 CK_OBJECT_HANDLE *h) {
  CK_OBJECT_HANDLE local = 0;
  if (h == nullptr) h = &local;
  *h = 0;
  if (cert_header == nullptr) return CKR_ARGUMENTS_BAD;
  object_header_t header;
  uint8_t value[OBJ_PUBKEY_RSA_MAX];
  uint64_t value_len = 0;
  if (!cert_public(cert_header, crt, &header, value, &value_len)) return CKR_OK;
  return obj_public_find_or_create(dev, session, 1, &header, value, value_len, h);
}

bool obj_cert_public_key_missing(device_t *dev, const object_header_t *cert_header,
                                 const uint8_t *der, uint64_t len) {
  if (dev == nullptr || cert_header == nullptr || der == nullptr) return false;
  x509_crt_t *crt = x509_crt_parse(der, len);
  object_header_t header;
  uint8_t value[OBJ_PUBKEY_RSA_MAX];
  uint64_t value_len = 0;
  const bool implies = crt != nullptr && cert_public(cert_header, crt, &header, value, &value_len);
  x509_crt_free(crt);
  if (!implies) return false;
  CK_OBJECT_HANDLE h = 0;
  obj_public_find(dev, nullptr, value, value_len, header.id, header.id_len, &h);
  return h == 0;
}

CK_RV obj_private_key_public_create(device_t *dev, session_t *session, CK_OBJECT_HANDLE handle,
                                    CK_OBJECT_HANDLE *h) {
  CK_OBJECT_HANDLE local = 0;
  if (h == nullptr) h = &local;
  *h = 0;
  object_t *key = nullptr;
  if (obj_lookup(dev, session, handle, &key) != CKR_OK) return CKR_OBJECT_HANDLE_INVALID;
  if (key->object_class != CKO_PRIVATE_KEY) return CKR_KEY_TYPE_INCONSISTENT;
  uint8_t value[OBJ_PUBKEY_RSA_MAX];
  uint64_t value_len = 0;
  const object_t *known = nullptr;
  if (key->header.hash_len >= 1 && key->header.hash_len <= OBJ_HEADER_FIELD_MAX) {
    known = find_by_hash(dev, session, &key->header);
  }
  if (known != nullptr) {
    if (known->value_len > sizeof value || known->value == nullptr) return CKR_FUNCTION_FAILED;
    memcpy(value, known->value, known->value_len);
    value_len = known->value_len;
  } else {
    if (!has_public_value(key->header.obj_type)) return CKR_FUNCTION_FAILED;
    uint8_t header[DEV_OBJECT_HEADER_SIZE];
    uint8_t data[OBJ_PUBKEY_DEVICE_MAX];
    size_t n = sizeof data;
    dev_status_t st = dev_read_key_public(dev, key->head_index, header, data, &n);
    if (st != DEV_OK) return dev_status_to_ckr(dev, session, st);
    if (n == 0) return CKR_GENERAL_ERROR;
    CK_RV rv = obj_pubkey_value_encode(key->header.obj_type, data, n, value, sizeof value, &value_len);
    if (rv != CKR_OK) return rv;
  }
  if (key->aux == nullptr) {
    key->aux = malloc(value_len);
    if (key->aux != nullptr) {
      memcpy(key->aux, value, value_len);
      key->aux_size = value_len;
    }
  }
  return obj_public_find_or_create(dev, session, key->token, &key->header, value, value_len, h);
}

CK_RV obj_public_token_key(device_t *dev, session_t *session, const object_header_t *header,
                           const uint8_t *value, uint64_t len, CK_OBJECT_HANDLE *h) {
  CK_OBJECT_HANDLE local = 0;
  if (h == nullptr) h = &local;
  *h = 0;
  if (value == nullptr || len == 0) return CKR_TEMPLATE_INCOMPLETE;
  if (dev == nullptr || header == nullptr) return CKR_ARGUMENTS_BAD;
  object_header_t hashed = *header;
  obj_public_key_hash(&hashed, value, len);
  // The object that holds the key under the template's id, else the first
  // that holds it at all.
  CK_ULONG found = P11_MAX_OBJECTS;
  for (CK_ULONG i = 0; i < P11_MAX_OBJECTS; i++) {
    const object_t *o = dev->cache[i];
    object_header_t implied;
    if (o == nullptr || !holds_key(o, &hashed, value, len, &implied)) continue;
    if (found == P11_MAX_OBJECTS) found = i;
    if (same_id(&implied, header->id, bounded(header->id_len))) {
      found = i;
      break;
    }
  }
  // Nothing on the device would bring this key back in the next process.
  if (found == P11_MAX_OBJECTS) return CKR_TEMPLATE_INCONSISTENT;
  const object_t *o = dev->cache[found];
  if (o->object_class == CKO_PRIVATE_KEY) return obj_private_key_public_create(dev, session, found + 1, h);
  return obj_cert_public_key_create(dev, session, &o->header, (const x509_crt_t *)o->aux, h);
}
