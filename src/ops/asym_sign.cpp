// Signing with device keys and verification with public-key objects.
#include <string.h>

#include "crypto/pk/dstu4145.h"
#include "crypto/pk/ec_curves.h"
#include "crypto/pk/ecdsa.h"
#include "crypto/pk/rsa_pad.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/drbg.h"
#include "crypto/sym/hash.h"
#include "device/commands.h"
#include "device/device.h"
#include "objects/public_key.h"
#include "objects/status_map.h"
#include "ops/asym.h"
#include "ops/mech.h"
#include "pkcs11/session.h"

crypto_status_t devkey_rsa_private_op(uint8_t *out, const uint8_t *in, void *ctx) {
  auto *ref = (device_rsa_key_ref_t *)ctx;
  const size_t k = ((size_t)ref->bits + 7) / 8;
  // The request is built in a buffer of its own before anything is
  // written to out, so in and out may alias.
  const dev_status_t st = dev_private_op_checked(ref->dev, ref->head_index, in, out, k);
  if (st != DEV_OK) {
    ref->status = st;
    return CRYPTO_ERR_CALLBACK;
  }
  return CRYPTO_OK;
}

CK_RV devkey_rsa_failure(device_t *dev, session_t *s, const device_rsa_key_ref_t &ref,
                         crypto_status_t st) {
  if (st == CRYPTO_ERR_CALLBACK && ref.status != 0) {
    return dev_status_to_ckr(dev, s, (dev_status_t)ref.status);
  }
  return st == CRYPTO_ERR_PADDING ? CKR_ENCRYPTED_DATA_INVALID : CKR_FUNCTION_FAILED;
}

namespace {

CK_RV sign_rsa(device_t *dev, session_t *s, const object_t *key, hash_id_t H, const uint8_t *data,
               uint64_t n, uint8_t *out, uint64_t k) {
  device_rsa_key_ref_t ref = {dev, key->head_index, obj_header_size(&key->header), 0};
  const rsa_key_object_t obj = {&ref, devkey_rsa_private_op, ref.bits};
  const CK_MECHANISM_TYPE m = s->mechanism;
  crypto_status_t st;
  if (m == CKM_RSA_X_509) {
    // Raw: the value right-aligned in k bytes, as a number below n.
    if (n > k) return CKR_DATA_LEN_RANGE;
    uint8_t block[DEV_PRIVATE_OP_MAX];
    memset(block, 0, k - n);
    if (n > 0) memcpy(block + (k - n), data, n);
    st = devkey_rsa_private_op(out, block, &ref);
    secure_zero(block, sizeof block);
  } else if (mech_is_rsa_pss(m)) {
    const hash_id_t P = s->rsa_param_block[RSA_PARAM_HASH];
    if (n != hash_digest_size(P)) return CKR_DATA_LEN_RANGE;
    st = rsa_pss_sign(&obj, drbg_generate, &dev->drbg, P, P, data, n, out);
  } else if (m == CKM_RSA_PKCS) {
    hash_id_t id = HASH_ID_NONE;
    const uint8_t *digest = nullptr;
    uint64_t dlen = 0;
    CK_RV rv = obj_digestinfo_split(data, n, &id, &digest, &dlen);
    if (rv != CKR_OK) return rv;
    st = rsa_pkcs1v15_sign(&obj, id, digest, dlen, out);
  } else {
    st = rsa_pkcs1v15_sign(&obj, H, data, n, out);
  }
  return st == CRYPTO_OK ? CKR_OK : devkey_rsa_failure(dev, s, ref, st);
}

CK_RV sign_ec(device_t *dev, session_t *s, const object_t *key, const uint8_t *data, uint64_t n,
              uint8_t *out, uint64_t L) {
  uint8_t answer[DEV_PRIVATE_OP_MAX];
  size_t got = sizeof answer;
  dev_status_t st = dev_private_op(dev, key->head_index, data, n, answer, &got);
  // A signature has one length: a shorter answer is no signature, and a
  // copy of it would leave the tail of the host's buffer in its place.
  if (st == DEV_OK && got != L) st = DEV_ERR_BAD_RESPONSE;
  if (st == DEV_OK) memcpy(out, answer, L);
  return dev_status_to_ckr(dev, s, st);
}

}  // namespace

CK_RV obj_sign_with_device_key(device_t *dev, session_t *s, hash_id_t H, const uint8_t *data,
                               uint64_t n, uint8_t *out, CK_ULONG *len) {
  if (s->op_kind != OP_SIGN) return CKR_OPERATION_NOT_INITIALIZED;
  object_t *key = nullptr;
  if (obj_lookup(dev, s, s->key, &key) != CKR_OK) return CKR_OBJECT_HANDLE_INVALID;
  // As for decryption: only a device private key may send its head_index.
  if (!obj_is_device_private_key(key)) return CKR_KEY_TYPE_INCONSISTENT;
  const uint64_t L = obj_signature_length(dev, key);
  if (L == 0) return CKR_FUNCTION_FAILED;
  if (out == nullptr) {
    *len = (CK_ULONG)L;
    return CKR_OK;
  }
  if (*len < L) {
    *len = (CK_ULONG)L;
    return CKR_BUFFER_TOO_SMALL;
  }
  const uint8_t t = key->header.obj_type;
  CK_RV rv = (t == OBJ_TYPE_RSA || t == OBJ_TYPE_RSA_CRT) ? sign_rsa(dev, s, key, H, data, n, out, L)
                                                          : sign_ec(dev, s, key, data, n, out, L);
  if (rv == CKR_OK) *len = (CK_ULONG)L;
  return rv;
}

CK_RV obj_rsa_pkcs1_verify_digestinfo(const rsa_public_key_t *pub, const uint8_t *data, uint64_t n,
                                      const uint8_t *sig) {
  hash_id_t id = HASH_ID_NONE;
  const uint8_t *digest = nullptr;
  uint64_t dlen = 0;
  CK_RV rv = obj_digestinfo_split(data, n, &id, &digest, &dlen);
  if (rv != CKR_OK) return rv;
  return rsa_pkcs1v15_verify(pub, id, digest, dlen, sig) == CRYPTO_OK ? CKR_OK
                                                                      : CKR_SIGNATURE_INVALID;
}

CK_RV obj_rsa_pkcs1_verify_hash(const rsa_public_key_t *pub, hash_id_t H, const uint8_t *data,
                                uint64_t n, const uint8_t *sig) {
  if (n != hash_digest_size(H)) return CKR_DATA_LEN_RANGE;
  return rsa_pkcs1v15_verify(pub, H, data, n, sig) == CRYPTO_OK ? CKR_OK : CKR_SIGNATURE_INVALID;
}

CK_RV obj_ec_public_point(device_t *dev, const object_t *key, uint8_t out[256], uint64_t *len) {
  uint8_t value[800];
  uint64_t value_len = 0;
  if (obj_public_key_value(dev, key, value, sizeof value, &value_len) != CKR_OK) {
    return CKR_FUNCTION_FAILED;
  }
  const uint8_t *contents = nullptr;
  uint64_t clen = 0;
  if (!obj_octet_string_unwrap(value, value_len, &contents, &clen)) return CKR_FUNCTION_FAILED;
  if (key->header.obj_type == OBJ_TYPE_EC) {
    if (clen == 0 || contents[0] != 0x04) return CKR_FUNCTION_FAILED;
    contents++;
    clen--;
  }
  if (clen > 256) return CKR_BUFFER_TOO_SMALL;
  memcpy(out, contents, clen);
  *len = clen;
  return CKR_OK;
}

namespace {

CK_RV verify_rsa(device_t *dev, session_t *s, const object_t *key, const uint8_t *data, uint64_t n,
                 const uint8_t *sig, uint64_t m) {
  rsa_public_key_t pub;
  uint64_t k = 0;
  CK_RV rv = obj_rsa_modulus_len(dev, key, &k, &pub);
  if (rv == CKR_OK && m != k) rv = CKR_SIGNATURE_LEN_RANGE;
  const CK_MECHANISM_TYPE mech = s->mechanism;
  if (rv != CKR_OK) {
  } else if (mech == CKM_RSA_X_509) {
    uint8_t expect[RSA_MAX_BYTES];
    uint8_t got[RSA_MAX_BYTES];
    if (n > k) {
      rv = CKR_DATA_LEN_RANGE;
    } else {
      memset(expect, 0, k - n);
      if (n > 0) memcpy(expect + (k - n), data, n);
      const bool ok = rsa_public_op(got, sig, &pub) == CRYPTO_OK && ct_memdiff(got, expect, k) == 0;
      rv = ok ? CKR_OK : CKR_SIGNATURE_INVALID;
    }
  } else if (mech_is_rsa_pss(mech)) {
    const hash_id_t P = s->rsa_param_block[RSA_PARAM_HASH];
    if (n != hash_digest_size(P)) {
      rv = CKR_DATA_LEN_RANGE;
    } else {
      rv = rsa_pss_verify(&pub, P, P, data, n, sig) == CRYPTO_OK ? CKR_OK : CKR_SIGNATURE_INVALID;
    }
  } else if (mech == CKM_RSA_PKCS) {
    rv = obj_rsa_pkcs1_verify_digestinfo(&pub, data, n, sig);
  } else {
    rv = obj_rsa_pkcs1_verify_hash(&pub, mech_hash_id(mech), data, n, sig);
  }
  secure_zero(&pub, sizeof pub);
  return rv;
}

CK_RV verify_ec(device_t *dev, const object_t *key, const uint8_t *data, uint64_t n,
                const uint8_t *sig, uint64_t m) {
  const ec_curve_t *c = ec_curve_by_code(obj_header_size(&key->header));
  if (c == nullptr) return CKR_FUNCTION_FAILED;
  if (m != 2 * ec_order_bytes(c)) return CKR_SIGNATURE_LEN_RANGE;
  uint8_t point[256];
  uint64_t plen = 0;
  CK_RV rv = obj_ec_public_point(dev, key, point, &plen);
  if (rv != CKR_OK) return rv;
  const crypto_status_t st = key->header.obj_type == OBJ_TYPE_EC
                                 ? ecdsa_verify(point, plen, data, n, sig, m, c)
                                 : dstu4145_verify(point, plen, data, n, sig, m, c);
  return st == CRYPTO_OK ? CKR_OK : CKR_SIGNATURE_INVALID;
}

}  // namespace

CK_RV obj_verify(device_t *dev, session_t *s, const uint8_t *data, uint64_t n, const uint8_t *sig,
                 uint64_t m) {
  if (s->op_kind != OP_VERIFY) return CKR_OPERATION_NOT_INITIALIZED;
  if ((data == nullptr && n > 0) || sig == nullptr) return CKR_ARGUMENTS_BAD;
  object_t *key = nullptr;
  if (obj_lookup(dev, s, s->key, &key) != CKR_OK) return CKR_OBJECT_HANDLE_INVALID;
  const uint8_t t = key->header.obj_type;
  if (t == OBJ_TYPE_RSA || t == OBJ_TYPE_RSA_CRT) return verify_rsa(dev, s, key, data, n, sig, m);
  return verify_ec(dev, key, data, n, sig, m);
}
