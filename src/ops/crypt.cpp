// Encrypt and decrypt bodies: single-part RSA. Symmetric mechanisms wait
// for the cipher engine.
#include "objects/object.h"
#include "ops/asym.h"
#include "ops/op_entry.h"
#include "ops/op_reset.h"
#include "pkcs11/registry.h"
#include "pkcs11/session.h"

namespace {

bool is_rsa_cipher(CK_MECHANISM_TYPE m) {
  return m == CKM_RSA_PKCS || m == CKM_RSA_X_509 || m == CKM_RSA_PKCS_OAEP;
}

CK_RV init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key, op_kind_t kind) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(h, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (s->op_kind != OP_NONE) return CKR_OPERATION_ACTIVE;
  if (mech == nullptr) return CKR_ARGUMENTS_BAD;
  session_op_reset(s);
  if (!is_rsa_cipher(mech->mechanism)) return CKR_MECHANISM_INVALID;
  if (mech->mechanism == CKM_RSA_PKCS_OAEP) {
    rv = obj_oaep_op_init(dev, s, mech, key);
    if (rv != CKR_OK) {
      session_op_reset(s);
      return rv;
    }
  }
  object_t *obj = nullptr;
  if (obj_lookup(dev, s, key, &obj) != CKR_OK) return CKR_KEY_HANDLE_INVALID;
  const uint8_t t = obj->header.obj_type;
  // Encryption uses the public value in the library; decryption the
  // device's key container, which only a device private key names.
  const bool class_ok = kind == OP_ENCRYPT
                            ? obj->object_class == CKO_PUBLIC_KEY
                            : obj->object_class == CKO_PRIVATE_KEY && obj->owner != nullptr;
  if ((t != OBJ_TYPE_RSA && t != OBJ_TYPE_RSA_CRT) || !class_ok) {
    session_op_reset(s);
    return CKR_KEY_TYPE_INCONSISTENT;
  }
  s->op_kind = kind;
  s->mechanism = mech->mechanism;
  s->key = key;
  s->data_passed = 0;
  return CKR_OK;
}

// The single-part calls end the operation unless they gave a length.
CK_RV finish(session_t *s, CK_RV rv, CK_BYTE_PTR out) {
  if (rv == CKR_BUFFER_TOO_SMALL || (rv == CKR_OK && out == nullptr)) return rv;
  session_op_reset(s);
  return rv;
}

}  // namespace

CK_RV p11_encrypt_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key) {
  return init(h, mech, key, OP_ENCRYPT);
}

CK_RV p11_decrypt_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key) {
  return init(h, mech, key, OP_DECRYPT);
}

CK_RV p11_encrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG n, CK_BYTE_PTR out,
                  CK_ULONG_PTR len) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(h, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (s->op_kind != OP_ENCRYPT) return CKR_OPERATION_NOT_INITIALIZED;
  rv = obj_rsa_public_encrypt(dev, s, s->key, s->mechanism, s->rsa_param_block, data, n, out, len);
  return finish(s, rv, out);
}

CK_RV p11_decrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG n, CK_BYTE_PTR out,
                  CK_ULONG_PTR len) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(h, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (s->op_kind != OP_DECRYPT) return CKR_OPERATION_NOT_INITIALIZED;
  if (len == nullptr || (data == nullptr && n > 0)) {
    rv = CKR_ARGUMENTS_BAD;
  } else if (s->mechanism == CKM_RSA_PKCS_OAEP) {
    rv = obj_rsa_oaep_decrypt(dev, s, s->key, s->rsa_param_block, data, n, out, len);
  } else if (s->mechanism == CKM_RSA_X_509) {
    rv = obj_rsa_raw_decrypt(dev, s, s->key, data, n, out, len);
  } else if (out == nullptr) {
    // The message is at most as long as the encrypted data.
    *len = n;
  } else if (*len < n) {
    *len = n;
    rv = CKR_BUFFER_TOO_SMALL;
  } else {
    rv = obj_rsa_pkcs1_decrypt(dev, s, s->key, data, n, out, len);
  }
  return finish(s, rv, out);
}
