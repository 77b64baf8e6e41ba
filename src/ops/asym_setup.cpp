// Sign, verify and OAEP set-up: key and mechanism checks, PSS and OAEP
// parameters, the digest start and the signature lengths.
#include <string.h>

#include "crypto/pk/ec_curves.h"
#include "crypto/pk/rsa_pad.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/hash.h"
#include "objects/public_key.h"
#include "ops/asym.h"
#include "ops/mech.h"
#include "ops/op_reset.h"
#include "pkcs11/session.h"

#if defined(_WIN32)
static_assert(sizeof(CK_RSA_PKCS_OAEP_PARAMS) == 24, "packed layout");
#else
static_assert(sizeof(CK_RSA_PKCS_OAEP_PARAMS) == 40, "64-bit CK_ULONG layout");
#endif

namespace {

constexpr CK_MECHANISM_TYPE pss_mechanisms[] = {
    CKM_RSA_PKCS_PSS,        CKM_SHA1_RSA_PKCS_PSS,     CKM_SHA224_RSA_PKCS_PSS,
    CKM_SHA256_RSA_PKCS_PSS, CKM_SHA384_RSA_PKCS_PSS,   CKM_SHA512_RSA_PKCS_PSS,
    CKM_SHA3_224_RSA_PKCS_PSS, CKM_SHA3_256_RSA_PKCS_PSS, CKM_SHA3_384_RSA_PKCS_PSS,
    CKM_SHA3_512_RSA_PKCS_PSS,
};

/* CKG_MGF1_SHA1 .. CKG_MGF1_SHA3_512 in value order. */
constexpr hash_id_t mgf1_hash[] = {HASH_ID_SHA1,     HASH_ID_SHA256,   HASH_ID_SHA384,
                                   HASH_ID_SHA512,   HASH_ID_SHA224,   HASH_ID_SHA3_224,
                                   HASH_ID_SHA3_256, HASH_ID_SHA3_384, HASH_ID_SHA3_512};

bool is_rsa_type(uint8_t t) { return t == OBJ_TYPE_RSA || t == OBJ_TYPE_RSA_CRT; }

bool is_rsa_mechanism(CK_MECHANISM_TYPE m) {
  return (m >= CKM_RSA_PKCS && m <= 0x47) || (m >= 0x60 && m <= 0x67) || m == CKM_RSA_X_509;
}

CK_RV sign_verify_init(device_t *dev, session_t *s, const CK_MECHANISM *mech, CK_OBJECT_HANDLE h,
                       op_kind_t kind) {
  if (mech == nullptr) return CKR_ARGUMENTS_BAD;
  object_t *key = nullptr;
  if (obj_lookup(dev, s, h, &key) != CKR_OK) return CKR_KEY_HANDLE_INVALID;
  CK_RV rv = obj_op_key_check(key, kind, mech->mechanism);
  if (rv != CKR_OK) return rv;
  memset(s->rsa_param_block, 0, sizeof s->rsa_param_block);
  if (mech_is_rsa_pss(mech->mechanism)) {
    uint64_t bits = 0;
    rv = obj_rsa_bits(dev, key, &bits, nullptr);
    if (rv != CKR_OK) return rv;
    rv = obj_pss_params_parse(s, mech, bits);
    if (rv != CKR_OK) return rv;
  }
  if (!mech_is_raw_signature(mech->mechanism)) {
    rv = session_digest_init(s, mech);
    if (rv != CKR_OK) return rv;
  }
  s->op_kind = kind;
  s->mechanism = mech->mechanism;
  op_key_record(s, h, key);
  s->data_passed = 0;
  return CKR_OK;
}

}  // namespace

bool obj_is_device_private_key(const object_t *key) {
  return key->object_class == CKO_PRIVATE_KEY && key->owner != nullptr;
}

CK_RV obj_op_key_check(const object_t *key, op_kind_t kind, CK_MECHANISM_TYPE mechanism) {
  const CK_RV rv = obj_key_mechanism_check(key, mechanism);
  if (rv != CKR_OK) return rv;
  const bool on_device = kind == OP_SIGN || kind == OP_DECRYPT;
  const bool ok = on_device ? obj_is_device_private_key(key) : key->object_class == CKO_PUBLIC_KEY;
  return ok ? CKR_OK : CKR_KEY_TYPE_INCONSISTENT;
}

hash_id_t mech_mgf1_hash_id(CK_RSA_PKCS_MGF_TYPE mgf) {
  if (mgf < CKG_MGF1_SHA1 || mgf > CKG_MGF1_SHA3_512) return HASH_ID_NONE;
  return mgf1_hash[mgf - CKG_MGF1_SHA1];
}

int mech_is_rsa_pss(CK_MECHANISM_TYPE type) {
  for (CK_MECHANISM_TYPE m : pss_mechanisms) {
    if (m == type) return 1;
  }
  return 0;
}

int mech_is_raw_signature(CK_MECHANISM_TYPE type) {
  return type == CKM_RSA_PKCS || type == CKM_RSA_PKCS_PSS || type == CKM_RSA_X_509 ||
         type == CKM_ECDSA || type == CKM_VENDOR_DSTU4145;
}

CK_RV obj_key_mechanism_check(const object_t *key, CK_MECHANISM_TYPE type) {
  const uint8_t t = key->header.obj_type;
  bool ok;
  if (type == CKM_ECDSA || (type >= CKM_ECDSA_SHA1 && type <= CKM_ECDSA_SHA3_512)) {
    ok = t == OBJ_TYPE_EC;
  } else if (type >= CKM_VENDOR_DSTU4145 && type <= CKM_VENDOR_DSTU4145_KUPYNA_512) {
    ok = obj_type_is_dstu(t);
  } else if (is_rsa_mechanism(type)) {
    ok = is_rsa_type(t);
  } else {
    return CKR_MECHANISM_INVALID;
  }
  return ok ? CKR_OK : CKR_KEY_TYPE_INCONSISTENT;
}

CK_RV session_digest_init(session_t *s, const CK_MECHANISM *mech) {
  if (mech == nullptr) return CKR_ARGUMENTS_BAD;
  const hash_id_t id = mech_hash_id(mech->mechanism);
  if (id == HASH_ID_NONE || hash_init(&s->hash, id) != CRYPTO_OK) {
    secure_zero(&s->hash, sizeof s->hash);
    return CKR_MECHANISM_INVALID;
  }
  s->op_kind = OP_DIGEST;
  s->mechanism = mech->mechanism;
  s->key = 0;
  s->data_passed = 0;
  return CKR_OK;
}

CK_RV obj_sign_init(device_t *dev, session_t *s, const CK_MECHANISM *mech, CK_OBJECT_HANDLE h) {
  return sign_verify_init(dev, s, mech, h, OP_SIGN);
}

CK_RV obj_verify_init(device_t *dev, session_t *s, const CK_MECHANISM *mech, CK_OBJECT_HANDLE h) {
  return sign_verify_init(dev, s, mech, h, OP_VERIFY);
}

CK_RV obj_pss_params_parse(session_t *s, const CK_MECHANISM *mech, uint64_t bits) {
  if (mech->pParameter == nullptr || mech->ulParameterLen != sizeof(CK_RSA_PKCS_PSS_PARAMS)) {
    return CKR_MECHANISM_PARAM_INVALID;
  }
  CK_RSA_PKCS_PSS_PARAMS p;
  memcpy(&p, mech->pParameter, sizeof p);
  const hash_id_t H = mech_hash_id(p.hashAlg);
  if (H == HASH_ID_NONE || mech_mgf1_hash_id(p.mgf) != H) return CKR_MECHANISM_PARAM_INVALID;
  if (mech->mechanism != CKM_RSA_PKCS_PSS && mech_hash_id(mech->mechanism) != H) {
    return CKR_MECHANISM_PARAM_INVALID;
  }
  const uint64_t hlen = hash_digest_size(H);
  // The encoded message of PSS has emBits = bits - 1: at 8n + 1 bits it is
  // a byte shorter than the modulus, and the signer picks its salt by it.
  const uint64_t em_len = bits == 0 ? 0 : (bits - 1 + 7) / 8;
  if (hlen == 0 || em_len <= hlen + 2) return CKR_MECHANISM_PARAM_INVALID;
  const uint64_t salt = em_len >= 2 * hlen + 2 ? hlen : em_len - hlen - 2;
  if (p.sLen != salt) return CKR_MECHANISM_PARAM_INVALID;
  s->rsa_param_block[RSA_PARAM_HASH] = (uint8_t)H;
  rsa_param_set_u16(s->rsa_param_block + RSA_PARAM_SALT, salt);
  return CKR_OK;
}

CK_RV obj_oaep_params_parse(device_t *dev, session_t *s, const CK_MECHANISM *mech,
                            CK_OBJECT_HANDLE h, uint8_t *block) {
  object_t *key = nullptr;
  if (obj_lookup(dev, s, h, &key) != CKR_OK) return CKR_KEY_HANDLE_INVALID;
  if (!is_rsa_type(key->header.obj_type)) return CKR_KEY_TYPE_INCONSISTENT;
  if (mech == nullptr || mech->pParameter == nullptr ||
      mech->ulParameterLen != sizeof(CK_RSA_PKCS_OAEP_PARAMS)) {
    return CKR_MECHANISM_PARAM_INVALID;
  }
  CK_RSA_PKCS_OAEP_PARAMS p;
  memcpy(&p, mech->pParameter, sizeof p);
  const hash_id_t H = mech_hash_id(p.hashAlg);
  if (H == HASH_ID_NONE || mech_mgf1_hash_id(p.mgf) != H) return CKR_MECHANISM_PARAM_INVALID;
  if (p.ulSourceDataLen > 0) {
    if (p.source != CKZ_DATA_SPECIFIED || p.ulSourceDataLen > RSA_PARAM_LABEL_MAX ||
        p.pSourceData == nullptr) {
      return CKR_MECHANISM_PARAM_INVALID;
    }
  } else if (p.source != 0 && p.source != CKZ_DATA_SPECIFIED) {
    return CKR_MECHANISM_PARAM_INVALID;
  }
  memset(block, 0, SESSION_RSA_PARAM_BLOCK_SIZE);
  block[RSA_PARAM_HASH] = (uint8_t)H;
  rsa_param_set_u16(block + RSA_PARAM_LABEL_LEN, p.ulSourceDataLen);
  if (p.ulSourceDataLen > 0) memcpy(block + RSA_PARAM_LABEL, p.pSourceData, p.ulSourceDataLen);
  return CKR_OK;
}

CK_RV obj_oaep_op_init(device_t *dev, session_t *s, const CK_MECHANISM *mech, CK_OBJECT_HANDLE h) {
  CK_RV rv = obj_oaep_params_parse(dev, s, mech, h, s->rsa_param_block);
  if (rv != CKR_OK) return rv;
  s->op_kind = OP_DECRYPT;
  s->mechanism = CKM_RSA_PKCS_OAEP;
  s->key = h;
  s->data_passed = 0;
  return CKR_OK;
}

CK_RV obj_rsa_bits(device_t *dev, const object_t *key, uint64_t *bits, rsa_public_key_t *pub) {
  if (!is_rsa_type(key->header.obj_type)) return CKR_KEY_TYPE_INCONSISTENT;
  if (key->object_class == CKO_PRIVATE_KEY && pub == nullptr) {
    *bits = obj_header_size(&key->header);
    return *bits > 0 ? CKR_OK : CKR_FUNCTION_FAILED;
  }
  // Public keys: the header's size may be anything a template said, or 0
  // for a certificate's key; the modulus itself is what verifiers read.
  uint8_t value[OBJ_PUBKEY_DEVICE_MAX];
  uint64_t value_len = 0;
  if (obj_public_key_value(dev, key, value, sizeof value, &value_len) != CKR_OK) {
    return CKR_FUNCTION_FAILED;
  }
  rsa_public_key_t local;
  rsa_public_key_t *p = pub != nullptr ? pub : &local;
  const crypto_status_t st = rsa_public_import_der(p, value, value_len);
  *bits = p->bits;
  if (pub == nullptr) secure_zero(&local, sizeof local);
  return st == CRYPTO_OK ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV obj_rsa_modulus_len(device_t *dev, const object_t *key, uint64_t *k, rsa_public_key_t *pub) {
  uint64_t bits = 0;
  CK_RV rv = obj_rsa_bits(dev, key, &bits, pub);
  *k = (bits + 7) / 8;
  return rv;
}

uint64_t obj_signature_length(device_t *dev, const object_t *key) {
  const uint8_t t = key->header.obj_type;
  if (t == OBJ_TYPE_EC || obj_type_is_dstu(t)) {
    const ec_curve_t *c = ec_curve_by_code(obj_header_size(&key->header));
    return c == nullptr ? 0 : 2 * ec_order_bytes(c);
  }
  uint64_t k = 0;
  return obj_rsa_modulus_len(dev, key, &k, nullptr) == CKR_OK ? k : 0;
}

namespace {
CK_RV op_length(device_t *dev, session_t *s, op_kind_t kind, CK_ULONG *len) {
  if (s->op_kind != kind) return CKR_OPERATION_NOT_INITIALIZED;
  object_t *key = nullptr;
  if (obj_lookup(dev, s, s->key, &key) != CKR_OK) return CKR_OBJECT_HANDLE_INVALID;
  const uint64_t n = obj_signature_length(dev, key);
  if (n == 0) return CKR_FUNCTION_FAILED;
  *len = (CK_ULONG)n;
  return CKR_OK;
}
}  // namespace

CK_RV obj_sign_length(device_t *dev, session_t *s, CK_ULONG *len) {
  return op_length(dev, s, OP_SIGN, len);
}

CK_RV obj_verify_length(device_t *dev, session_t *s, CK_ULONG *len) {
  return op_length(dev, s, OP_VERIFY, len);
}

CK_RV obj_digestinfo_split(const uint8_t *data, uint64_t n, hash_id_t *id, const uint8_t **digest,
                           uint64_t *digest_len) {
  for (hash_id_t H = HASH_ID_SHA1; H <= HASH_ID_SHA3_512; H++) {
    const uint8_t *prefix = nullptr;
    uint64_t plen = 0;
    if (rsa_digestinfo_prefix(H, &prefix, &plen) != CRYPTO_OK) continue;
    if (plen >= n || memcmp(data, prefix, plen) != 0) continue;
    if (n - plen != hash_digest_size(H)) return CKR_DATA_LEN_RANGE;
    *id = H;
    *digest = data + plen;
    *digest_len = n - plen;
    return CKR_OK;
  }
  return CKR_DATA_INVALID;
}
