#include "ops/keys.h"

#include <string.h>

#include "crypto/sym/ct.h"
#include "crypto/sym/hash.h"
#include "crypto/sym/kdf.h"
#include "device/commands.h"
#include "device/device.h"
#include "objects/key_template.h"
#include "objects/status_map.h"
#include "objects/store.h"
#include "objects/template.h"
#include "ops/mech.h"
#include "pkcs11/registry.h"
#include "pkcs11/session.h"
#include "tolvex/pkcs11_vendor.h"

#if defined(_WIN32)
static_assert(sizeof(CK_ECDH1_DERIVE_PARAMS) == 28, "packed layout");
static_assert(sizeof(CK_KEY_DERIVATION_STRING_DATA) == 12, "packed layout");
static_assert(sizeof(CK_HKDF_PARAMS) == 38, "packed layout");
#else
static_assert(sizeof(CK_ECDH1_DERIVE_PARAMS) == 40, "64-bit CK_ULONG layout");
static_assert(sizeof(CK_KEY_DERIVATION_STRING_DATA) == 16, "64-bit CK_ULONG layout");
static_assert(sizeof(CK_HKDF_PARAMS) == 64, "64-bit CK_ULONG layout");
#endif

namespace {

// Working buffers of a derivation: the device's shared secret (field
// length, at most 72 bytes on the largest curve), a PRK or digest, and the
// derived value.
constexpr size_t SHARED_SECRET_MAX = 72;
constexpr size_t DIGEST_MAX = 64;
constexpr size_t DERIVED_MAX = 512;
// The device's random command is asked for at most this much at a time.
constexpr CK_ULONG RANDOM_PIECE = 224;
constexpr uint8_t DER_OCTET_STRING = 0x04;
constexpr uint8_t EC_UNCOMPRESSED = 0x04;

struct hash_row_t {
  CK_MECHANISM_TYPE mech;
  hash_id_t hash;
};

constexpr hash_row_t hkdf_prf_table[] = {
    {CKM_SHA_1, HASH_ID_SHA1},         {CKM_SHA224, HASH_ID_SHA224},
    {CKM_SHA256, HASH_ID_SHA256},      {CKM_SHA384, HASH_ID_SHA384},
    {CKM_SHA512, HASH_ID_SHA512},      {CKM_SHA3_224, HASH_ID_SHA3_224},
    {CKM_SHA3_256, HASH_ID_SHA3_256},  {CKM_SHA3_384, HASH_ID_SHA3_384},
    {CKM_SHA3_512, HASH_ID_SHA3_512},
};

constexpr hash_row_t sha_key_derivation_table[] = {
    {CKM_SHA1_KEY_DERIVATION, HASH_ID_SHA1},     {CKM_SHA224_KEY_DERIVATION, HASH_ID_SHA224},
    {CKM_SHA256_KEY_DERIVATION, HASH_ID_SHA256}, {CKM_SHA384_KEY_DERIVATION, HASH_ID_SHA384},
    {CKM_SHA512_KEY_DERIVATION, HASH_ID_SHA512},
};

template <size_t N>
hash_id_t hash_by_mech(const hash_row_t (&table)[N], CK_MECHANISM_TYPE m) {
  for (const hash_row_t &r : table)
    if (r.mech == m) return r.hash;
  return HASH_ID_NONE;
}

bool is_software_derivation(CK_MECHANISM_TYPE m) {
  return m == CKM_CONCATENATE_BASE_AND_DATA || m == CKM_HKDF_DERIVE ||
         hash_by_mech(sha_key_derivation_table, m) != HASH_ID_NONE;
}

bool is_vendor_kdf(CK_EC_KDF_TYPE kdf) {
  return kdf == CKD_VENDOR_GOST34311_CMS_KDF || kdf == CKD_VENDOR_KUPYNA_256_CMS_KDF;
}

// The vendor KDFs' user keying material goes into one DER field of at most
// this size.
constexpr CK_ULONG VENDOR_UKM_MAX = 250;

// Wipes a stack buffer on every way out of the scope that owns it.
template <size_t N>
struct wiped_buf {
  uint8_t b[N];
  ~wiped_buf() { secure_zero(b, N); }
};

CK_RV agreement_derive(device_t *dev, session_t *s, const CK_MECHANISM *mech, CK_OBJECT_HANDLE base,
                       const CK_ATTRIBUTE *tpl, CK_ULONG count, CK_OBJECT_HANDLE *out) {
  if (mech->pParameter == nullptr || mech->ulParameterLen != sizeof(CK_ECDH1_DERIVE_PARAMS)) {
    return CKR_MECHANISM_INVALID;
  }
  int cofactor;
  switch (mech->mechanism) {
    case CKM_ECDH1_COFACTOR_DERIVE:
    case CKM_VENDOR_DSTU4145_COFACTOR_DERIVE:
      cofactor = 1;
      break;
    case CKM_ECDH1_DERIVE:
    case CKM_VENDOR_DSTU4145_DERIVE:
      if (!firmware_at_least_8_5(dev)) return CKR_MECHANISM_INVALID;
      cofactor = 0;
      break;
    default:
      return CKR_MECHANISM_INVALID;
  }
  CK_ECDH1_DERIVE_PARAMS p;
  memcpy(&p, mech->pParameter, sizeof p);
  const hash_id_t hash = obj_kdf_hash_id(p.kdf);
  if (p.kdf != CKD_NULL && hash == HASH_ID_NONE) return CKR_MECHANISM_PARAM_INVALID;
  if (p.pSharedData == nullptr && p.ulSharedDataLen != 0) return CKR_MECHANISM_PARAM_INVALID;
  if (is_vendor_kdf(p.kdf) && p.ulSharedDataLen > VENDOR_UKM_MAX) return CKR_MECHANISM_PARAM_INVALID;

  object_t *key = nullptr;
  if (obj_lookup(dev, s, base, &key) != CKR_OK) return CKR_KEY_HANDLE_INVALID;
  // Only a private key held on the device names a key the device agrees
  // with; a public-key object's file index says nothing about the device.
  if (key->object_class != CKO_PRIVATE_KEY || key->owner == nullptr ||
      (key->header.flags & ATTR_FLAG_DERIVE) == 0) {
    return CKR_KEY_TYPE_INCONSISTENT;
  }
  const uint8_t *peer = nullptr;
  CK_ULONG peer_len = 0;
  CK_RV rv = derive_ec_public_data(key, p.ulPublicDataLen, p.pPublicData, &peer, &peer_len);
  if (rv != CKR_OK) return rv;

  object_header_t sizes;
  uint64_t field_len = 0;
  if (obj_key_header_sizes(&sizes, key->header.obj_type, obj_header_size(&key->header), nullptr,
                           &field_len) != 0) {
    return CKR_KEY_TYPE_INCONSISTENT;
  }
  if (key->header.obj_type == OBJ_TYPE_EC) field_len /= 2;

  wiped_buf<SHARED_SECRET_MAX> z;
  size_t z_len = sizeof z.b;
  dev_status_t st = dev_ecdh(dev, key->head_index, cofactor, peer, peer_len, z.b, &z_len);
  if (st != DEV_OK) return dev_status_to_ckr(dev, s, st);
  // Anything but one field element would be a device fault, never key
  // material.
  if (z_len != field_len) return dev_status_to_ckr(dev, s, DEV_ERR_BAD_RESPONSE);

  object_header_t hdr;
  uint8_t is_private = 1;
  if (p.kdf == CKD_NULL) {
    rv = obj_template_parse_derive(dev, OBJ_DERIVE_RAW, OBJ_TYPE_GENERIC_SECRET, 0, tpl, count,
                                   z_len, &hdr, &is_private);
  } else if (is_vendor_kdf(p.kdf)) {
    const obj_type_t type =
        p.kdf == CKD_VENDOR_GOST34311_CMS_KDF ? OBJ_TYPE_GOST28147 : OBJ_TYPE_KALYNA_256;
    rv = obj_template_parse_derive(dev, OBJ_DERIVE_VENDOR_KDF, type, 0, tpl, count, 0, &hdr,
                                   &is_private);
  } else {
    rv = obj_template_parse_derive(dev, OBJ_DERIVE_TEMPLATE, OBJ_TYPE_GENERIC_SECRET, 0, tpl, count,
                                   0, &hdr, &is_private);
  }
  if (rv != CKR_OK) return rv;
  const uint16_t key_len = obj_header_size(&hdr);
  if (key_len == 0 || key_len > DERIVED_MAX) return CKR_ATTRIBUTE_VALUE_INVALID;

  wiped_buf<DERIVED_MAX> value;
  crypto_status_t cs = CRYPTO_OK;
  if (p.kdf == CKD_NULL) {
    memcpy(value.b, z.b, key_len);
  } else if (is_vendor_kdf(p.kdf)) {
    const kdf_wrap_sel_t sel =
        p.kdf == CKD_VENDOR_GOST34311_CMS_KDF ? KDF_WRAP_GOST28147 : KDF_WRAP_KALYNA;
    cs = kdf_cms_shared_info(hash, sel, z.b, z_len, p.pSharedData, p.ulSharedDataLen, value.b,
                             key_len);
  } else {
    cs = kdf_x963(hash, z.b, z_len, p.pSharedData, p.ulSharedDataLen, value.b, key_len);
  }
  if (cs != CRYPTO_OK) return CKR_FUNCTION_FAILED;
  return derive_key_object_create(dev, s, &hdr, is_private, value.b, out);
}

// Concatenation: base || data, cut to the key length.
CK_RV concatenate(const CK_MECHANISM *mech, const object_t *key, uint16_t key_len, uint8_t *value) {
  if (mech->pParameter == nullptr ||
      mech->ulParameterLen != sizeof(CK_KEY_DERIVATION_STRING_DATA)) {
    return CKR_MECHANISM_PARAM_INVALID;
  }
  CK_KEY_DERIVATION_STRING_DATA d;
  memcpy(&d, mech->pParameter, sizeof d);
  if (d.pData == nullptr && d.ulLen != 0) return CKR_MECHANISM_PARAM_INVALID;
  if (d.ulLen > DERIVED_MAX || key->value_len + d.ulLen > DERIVED_MAX) return CKR_DATA_LEN_RANGE;
  if (key->value_len + d.ulLen < key_len) return CKR_ATTRIBUTE_VALUE_INVALID;
  if (key->value_len >= key_len) {
    memcpy(value, key->value, key_len);
  } else {
    memcpy(value, key->value, key->value_len);
    memcpy(value + key->value_len, d.pData, key_len - key->value_len);
  }
  return CKR_OK;
}

CK_RV hkdf_derive(device_t *dev, session_t *s, const CK_MECHANISM *mech, const object_t *key,
                  uint16_t key_len, uint8_t *value) {
  if (mech->pParameter == nullptr || mech->ulParameterLen != sizeof(CK_HKDF_PARAMS)) {
    return CKR_MECHANISM_PARAM_INVALID;
  }
  CK_HKDF_PARAMS p;
  memcpy(&p, mech->pParameter, sizeof p);
  const hash_id_t hash = hkdf_prf_hash_id(p.prfHashMechanism);
  if (hash == HASH_ID_NONE || (!p.bExtract && !p.bExpand)) return CKR_MECHANISM_PARAM_INVALID;
  if (p.pInfo == nullptr && p.ulInfoLen != 0) return CKR_MECHANISM_PARAM_INVALID;
  const uint64_t digest_len = hash_digest_size(hash);
  if (!p.bExpand && key_len != digest_len) return CKR_ATTRIBUTE_VALUE_INVALID;

  wiped_buf<DIGEST_MAX> prk;
  uint64_t prk_len;
  if (p.bExtract) {
    const uint8_t *salt = nullptr;
    CK_ULONG salt_len = 0;
    CK_RV rv = hkdf_salt(dev, s, &p, &salt, &salt_len);
    if (rv != CKR_OK) return rv;
    if (kdf_hkdf_extract(hash, salt, salt_len, key->value, key->value_len, prk.b) != CRYPTO_OK) {
      return CKR_FUNCTION_FAILED;
    }
    prk_len = digest_len;
  } else {
    if (key->value_len > DIGEST_MAX) return CKR_KEY_SIZE_RANGE;
    memcpy(prk.b, key->value, key->value_len);
    prk_len = key->value_len;
  }
  if (!p.bExpand) {
    memcpy(value, prk.b, key_len);
    return CKR_OK;
  }
  if (kdf_hkdf_expand(hash, prk.b, prk_len, p.pInfo, p.ulInfoLen, value, key_len) != CRYPTO_OK) {
    return CKR_FUNCTION_FAILED;
  }
  return CKR_OK;
}

CK_RV software_derive(device_t *dev, session_t *s, const CK_MECHANISM *mech, CK_OBJECT_HANDLE base,
                      const CK_ATTRIBUTE *tpl, CK_ULONG count, CK_OBJECT_HANDLE *out) {
  object_t *key = nullptr;
  if (obj_lookup(dev, s, base, &key) != CKR_OK) return CKR_KEY_HANDLE_INVALID;
  if (key->object_class != CKO_SECRET_KEY) return CKR_KEY_TYPE_INCONSISTENT;
  const obj_type_t type = key->header.obj_type;
  if ((type != OBJ_TYPE_GENERIC_SECRET && type < OBJ_TYPE_HMAC_FIRST) || key->value == nullptr ||
      key->value_len == 0) {
    return CKR_KEY_FUNCTION_NOT_PERMITTED;
  }
  const hash_id_t sha = hash_by_mech(sha_key_derivation_table, mech->mechanism);
  const CK_ULONG requested = sha != HASH_ID_NONE ? (CK_ULONG)hash_digest_size(sha) : 0;
  object_header_t hdr;
  uint8_t is_private = 1;
  CK_RV rv = obj_template_parse_derive(dev, OBJ_DERIVE_TEMPLATE, OBJ_TYPE_GENERIC_SECRET, requested,
                                       tpl, count, 0, &hdr, &is_private);
  if (rv != CKR_OK) return rv;
  // The whole CKA_VALUE_LEN counts: keys of 256 bytes and more keep no
  // length byte of their own.
  const uint16_t key_len = obj_header_size(&hdr);
  if (key_len == 0 || key_len > DERIVED_MAX) return CKR_ATTRIBUTE_VALUE_INVALID;
  // A derived key may not reveal what its base hides (concatenation with
  // empty data copies the base outright); the template can only tighten.
  if ((key->header.flags & ATTR_FLAG_EXTRACTABLE) == 0) hdr.flags &= (uint8_t)~ATTR_FLAG_EXTRACTABLE;
  if ((key->header.flags & ATTR_FLAG_SENSITIVE) != 0) hdr.flags |= ATTR_FLAG_SENSITIVE;

  wiped_buf<DERIVED_MAX> value;
  if (mech->mechanism == CKM_CONCATENATE_BASE_AND_DATA) {
    rv = concatenate(mech, key, key_len, value.b);
  } else if (mech->mechanism == CKM_HKDF_DERIVE) {
    rv = hkdf_derive(dev, s, mech, key, key_len, value.b);
  } else {
    if (mech->pParameter != nullptr || mech->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    if (requested < key_len) return CKR_ATTRIBUTE_VALUE_INVALID;
    wiped_buf<DIGEST_MAX> digest;
    if (hash_digest(sha, key->value, key->value_len, digest.b) != CRYPTO_OK) return CKR_FUNCTION_FAILED;
    memcpy(value.b, digest.b, key_len);
  }
  if (rv != CKR_OK) return rv;
  return derive_key_object_create(dev, s, &hdr, is_private, value.b, out);
}

}  // namespace

hash_id_t hkdf_prf_hash_id(CK_MECHANISM_TYPE prf) { return hash_by_mech(hkdf_prf_table, prf); }

CK_RV p11_generate_key(CK_SESSION_HANDLE hs, const CK_MECHANISM *mech, const CK_ATTRIBUTE *tpl,
                       CK_ULONG count, CK_OBJECT_HANDLE *out) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(hs, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (mech == nullptr || out == nullptr) return CKR_ARGUMENTS_BAD;
  *out = 0;
  if (!session_rw(s)) return CKR_SESSION_READ_ONLY;
  object_template_t t;
  rv = obj_template_parse_generate(dev, mech->mechanism, tpl, count, &t);
  if (rv != CKR_OK) return rv;
  if (t.token && !session_writes_token(s, dev)) rv = CKR_SESSION_READ_ONLY;
  if (rv == CKR_OK) rv = obj_template_placement_check(dev, &t);
  if (rv == CKR_OK) rv = obj_generate_secret_key(dev, s, t.is_private, t.token, &t.header, out);
  obj_template_free(&t);
  return rv;
}

CK_RV p11_generate_key_pair(CK_SESSION_HANDLE hs, const CK_MECHANISM *mech,
                            const CK_ATTRIBUTE *pub, CK_ULONG pub_count, const CK_ATTRIBUTE *priv,
                            CK_ULONG priv_count, CK_OBJECT_HANDLE *pub_out,
                            CK_OBJECT_HANDLE *priv_out) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(hs, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (mech == nullptr || pub == nullptr || priv == nullptr || pub_out == nullptr ||
      priv_out == nullptr) {
    return CKR_ARGUMENTS_BAD;
  }
  *pub_out = 0;
  *priv_out = 0;
  if (!session_rw(s)) return CKR_SESSION_READ_ONLY;
  switch (mech->mechanism) {
    case CKM_RSA_PKCS_KEY_PAIR_GEN:
    case CKM_RSA_X9_31_KEY_PAIR_GEN:
    case CKM_EC_KEY_PAIR_GEN:
    case CKM_VENDOR_DSTU4145_KEY_PAIR_GEN:
      break;
    default:
      return CKR_MECHANISM_INVALID;
  }
  if (mech->pParameter != nullptr || mech->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
  object_template_t t;
  rv = obj_template_parse_key_pair(dev, mech->mechanism, pub, pub_count, priv, priv_count, &t);
  if (rv != CKR_OK) return rv;
  // The device takes the private value's length from the header: the
  // curve's order length, or the RSA marker, whatever modulus size the
  // parser accepted (1536 bits included).
  if (t.header.obj_type == OBJ_TYPE_RSA || t.header.obj_type == OBJ_TYPE_RSA_CRT) {
    t.header.short_len = OBJ_SHORT_LEN_RSA;
  } else if (obj_key_header_sizes(&t.header, t.header.obj_type, obj_header_size(&t.header),
                                  nullptr, nullptr) != 0) {
    rv = CKR_TEMPLATE_INCONSISTENT;
  }
  // Both halves of a pair live on the token.
  if (rv == CKR_OK && !session_writes_token(s, dev)) rv = CKR_SESSION_READ_ONLY;
  if (rv == CKR_OK) rv = obj_template_placement_check(dev, &t);
  if (rv == CKR_OK) rv = obj_generate_key_pair(dev, s, &t.header, priv_out, pub_out);
  obj_template_free(&t);
  return rv;
}

CK_RV derive_ec_public_data(const object_t *key, CK_ULONG len, const uint8_t *data,
                            const uint8_t **out, CK_ULONG *out_len) {
  if (len < 2 || data == nullptr) return CKR_MECHANISM_PARAM_INVALID;
  const obj_type_t type = key->header.obj_type;
  object_header_t sizes;
  uint64_t expected = 0;
  if ((type != OBJ_TYPE_EC && !obj_type_is_dstu(type)) ||
      obj_key_header_sizes(&sizes, type, obj_header_size(&key->header), nullptr, &expected) != 0) {
    return CKR_KEY_TYPE_INCONSISTENT;
  }
  const bool ec = type == OBJ_TYPE_EC;
  // The bare forms: the expected bytes, or for EC 04 X Y.
  auto bare = [&](const uint8_t *p, CK_ULONG n) -> bool {
    if (n == expected) {
      *out = p;
      *out_len = n;
      return true;
    }
    if (ec && n == expected + 1 && p[0] == EC_UNCOMPRESSED) {
      *out = p + 1;
      *out_len = n - 1;
      return true;
    }
    return false;
  };
  if (bare(data, len)) return CKR_OK;
  if (data[0] == DER_OCTET_STRING && data[1] == len - 2 && bare(data + 2, len - 2)) return CKR_OK;
  // A P-521 point (04 X Y, 133 bytes) takes DER's long length form: 81 85.
  if (data[0] == DER_OCTET_STRING && data[1] == 0x81 && len >= 3 && data[2] >= 0x80 &&
      data[2] == len - 3 && bare(data + 3, len - 3)) {
    return CKR_OK;
  }
  return CKR_MECHANISM_PARAM_INVALID;
}

CK_RV hkdf_salt(device_t *dev, session_t *session, const CK_HKDF_PARAMS *p, const uint8_t **salt,
                CK_ULONG *salt_len) {
  *salt = nullptr;
  *salt_len = 0;
  switch (p->ulSaltType) {
    case CKF_HKDF_SALT_NULL:
      return CKR_OK;
    case CKF_HKDF_SALT_DATA:
      if (p->pSalt == nullptr && p->ulSaltLen != 0) return CKR_MECHANISM_PARAM_INVALID;
      *salt = p->pSalt;
      *salt_len = p->ulSaltLen;
      return CKR_OK;
    case CKF_HKDF_SALT_KEY: {
      object_t *k = nullptr;
      if (obj_lookup(dev, session, p->hSaltKey, &k) != CKR_OK || k->object_class != CKO_SECRET_KEY ||
          k->value == nullptr || k->value_len == 0) {
        return CKR_MECHANISM_PARAM_INVALID;
      }
      *salt = k->value;
      *salt_len = (CK_ULONG)k->value_len;
      return CKR_OK;
    }
    default:
      return CKR_MECHANISM_PARAM_INVALID;
  }
}

CK_RV derive_key_object_create(device_t *dev, session_t *session, const object_header_t *header,
                               int is_private, const uint8_t *value, CK_OBJECT_HANDLE *out) {
  // Never a token object: obj_create keeps it in the session, checking the
  // key type's lengths once more.
  return obj_create(dev, session, CKO_SECRET_KEY, is_private, 0, header, value, out);
}

CK_RV p11_derive_key(CK_SESSION_HANDLE hs, const CK_MECHANISM *mech, CK_OBJECT_HANDLE base,
                     const CK_ATTRIBUTE *tpl, CK_ULONG count, CK_OBJECT_HANDLE *out) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(hs, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (mech == nullptr || tpl == nullptr || count == 0 || out == nullptr) return CKR_ARGUMENTS_BAD;
  *out = 0;
  if (is_software_derivation(mech->mechanism)) {
    return software_derive(dev, s, mech, base, tpl, count, out);
  }
  return agreement_derive(dev, s, mech, base, tpl, count, out);
}

CK_RV p11_generate_random(CK_SESSION_HANDLE hs, uint8_t *out, CK_ULONG len) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(hs, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (out == nullptr) return CKR_ARGUMENTS_BAD;
  for (CK_ULONG done = 0; done < len;) {
    size_t piece = len - done < RANDOM_PIECE ? len - done : RANDOM_PIECE;
    // dev_get_random accepts only an answer of the whole piece, so every
    // success advances by what was asked and the loop ends by itself.
    const dev_status_t st = dev_get_random(dev, out + done, &piece);
    if (st != DEV_OK) return dev_status_to_ckr(dev, s, st);
    done += piece;
  }
  return CKR_OK;
}
