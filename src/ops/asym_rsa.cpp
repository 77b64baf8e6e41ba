// RSA encryption with public values in the library, decryption with
// device keys.
#include <string.h>

#include "crypto/pk/rsa_pad.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/drbg.h"
#include "device/commands.h"
#include "device/device.h"
#include "objects/status_map.h"
#include "ops/asym.h"
#include "pkcs11/session.h"

CK_RV obj_rsa_public_encrypt(device_t *dev, session_t *s, CK_OBJECT_HANDLE h,
                             CK_MECHANISM_TYPE mechanism, const uint8_t *block, const uint8_t *data,
                             uint64_t n, uint8_t *out, CK_ULONG *len) {
  if (len == nullptr || (data == nullptr && n > 0)) return CKR_ARGUMENTS_BAD;
  object_t *key = nullptr;
  if (obj_lookup(dev, s, h, &key) != CKR_OK) return CKR_OBJECT_HANDLE_INVALID;
  rsa_public_key_t pub;
  uint64_t k = 0;
  if (obj_rsa_modulus_len(dev, key, &k, &pub) != CKR_OK) {
    secure_zero(&pub, sizeof pub);
    return CKR_FUNCTION_FAILED;
  }
  CK_RV rv = CKR_OK;
  crypto_status_t st = CRYPTO_OK;
  if (out == nullptr) {
    *len = (CK_ULONG)k;
  } else if (*len < k) {
    *len = (CK_ULONG)k;
    rv = CKR_BUFFER_TOO_SMALL;
  } else if (mechanism == CKM_RSA_PKCS_OAEP) {
    if (block == nullptr) {
      rv = CKR_ARGUMENTS_BAD;
    } else {
      st = rsa_oaep_encrypt(&pub, drbg_generate, &dev->drbg, block[RSA_PARAM_HASH],
                            block + RSA_PARAM_LABEL, rsa_param_u16(block + RSA_PARAM_LABEL_LEN),
                            data, n, out);
    }
  } else if (mechanism == CKM_RSA_X_509) {
    if (n != k) {
      rv = CKR_DATA_LEN_RANGE;
    } else {
      st = rsa_public_op(out, data, &pub);
    }
  } else {
    st = rsa_pkcs1v15_encrypt(&pub, drbg_generate, &dev->drbg, data, n, out);
  }
  secure_zero(&pub, sizeof pub);
  if (rv != CKR_OK || out == nullptr) return rv;
  if (st == CRYPTO_ERR_LENGTH) return CKR_DATA_LEN_RANGE;
  if (st != CRYPTO_OK) return CKR_FUNCTION_FAILED;
  *len = (CK_ULONG)k;
  return CKR_OK;
}

namespace {

// The device key of a decryption and its k, with the input length check.
CK_RV decrypt_key(device_t *dev, session_t *s, CK_OBJECT_HANDLE h, uint64_t n,
                  device_rsa_key_ref_t *ref) {
  object_t *key = nullptr;
  if (obj_lookup(dev, s, h, &key) != CKR_OK) return CKR_OBJECT_HANDLE_INVALID;
  const uint8_t t = key->header.obj_type;
  if (t != OBJ_TYPE_RSA && t != OBJ_TYPE_RSA_CRT) return CKR_KEY_TYPE_INCONSISTENT;
  if (!obj_is_device_private_key(key)) return CKR_KEY_TYPE_INCONSISTENT;
  *ref = {dev, key->head_index, obj_header_size(&key->header), 0};
  const uint64_t k = ((uint64_t)ref->bits + 7) / 8;
  if (k == 0 || k > DEV_PRIVATE_OP_MAX) return CKR_FUNCTION_FAILED;
  return n == k ? CKR_OK : CKR_ENCRYPTED_DATA_LEN_RANGE;
}

}  // namespace

CK_RV obj_rsa_raw_decrypt(device_t *dev, session_t *s, CK_OBJECT_HANDLE h, const uint8_t *data,
                          uint64_t n, uint8_t *out, CK_ULONG *len) {
  device_rsa_key_ref_t ref;
  CK_RV rv = decrypt_key(dev, s, h, n, &ref);
  if (rv != CKR_OK) return rv;
  if (out == nullptr) {
    *len = (CK_ULONG)n;
    return CKR_OK;
  }
  if (*len < n) {
    *len = (CK_ULONG)n;
    return CKR_BUFFER_TOO_SMALL;
  }
  const dev_status_t st = dev_private_op_checked(dev, ref.head_index, data, out, n);
  if (st != DEV_OK) return dev_status_to_ckr(dev, s, st);
  *len = (CK_ULONG)n;
  return CKR_OK;
}

CK_RV obj_rsa_pkcs1_decrypt(device_t *dev, session_t *s, CK_OBJECT_HANDLE h, const uint8_t *data,
                            uint64_t n, uint8_t *out, CK_ULONG *len) {
  device_rsa_key_ref_t ref;
  CK_RV rv = decrypt_key(dev, s, h, n, &ref);
  if (rv != CKR_OK) return rv;
  const rsa_key_object_t obj = {&ref, devkey_rsa_private_op, ref.bits};
  uint64_t m = *len;
  const crypto_status_t st = rsa_pkcs1v15_decrypt(&obj, data, out, &m);
  if (st != CRYPTO_OK) return devkey_rsa_failure(dev, s, ref, st);
  *len = (CK_ULONG)m;
  return CKR_OK;
}

CK_RV obj_rsa_oaep_decrypt(device_t *dev, session_t *s, CK_OBJECT_HANDLE h, const uint8_t *block,
                           const uint8_t *data, uint64_t n, uint8_t *out, CK_ULONG *len) {
  if (block == nullptr) return CKR_ARGUMENTS_BAD;
  device_rsa_key_ref_t ref;
  CK_RV rv = decrypt_key(dev, s, h, n, &ref);
  if (rv != CKR_OK) return rv;
  if (out == nullptr) {
    *len = (CK_ULONG)n;
    return CKR_OK;
  }
  // The message length is known only after decoding: decode into a
  // scratch of k bytes, so that a short buffer learns the exact length.
  const rsa_key_object_t obj = {&ref, devkey_rsa_private_op, ref.bits};
  uint8_t scratch[DEV_PRIVATE_OP_MAX];
  uint64_t m = n;
  const crypto_status_t st =
      rsa_oaep_decrypt(&obj, block[RSA_PARAM_HASH], block + RSA_PARAM_LABEL,
                       rsa_param_u16(block + RSA_PARAM_LABEL_LEN), data, scratch, &m);
  if (st != CRYPTO_OK) {
    rv = devkey_rsa_failure(dev, s, ref, st);
  } else if (*len < m) {
    *len = (CK_ULONG)m;
    rv = CKR_BUFFER_TOO_SMALL;
  } else {
    if (m > 0) memcpy(out, scratch, m);
    *len = (CK_ULONG)m;
  }
  secure_zero(scratch, sizeof scratch);
  return rv;
}
