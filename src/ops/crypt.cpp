// Encrypt and decrypt bodies: single-part RSA on the device's keys, and
// the symmetric ciphers of the software engine, single- and multi-part.
#include "crypto/sym/ct.h"
#include "objects/object.h"
#include "ops/asym.h"
#include "ops/cipher.h"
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
  CK_RV rv = op_init_session(h, mech, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (!is_rsa_cipher(mech->mechanism)) return cipher_init(h, mech, key, kind == OP_ENCRYPT);
  session_op_reset(s);
  if (mech->mechanism == CKM_RSA_PKCS_OAEP) {
    rv = obj_oaep_op_init(dev, s, mech, key);
    if (rv != CKR_OK) {
      session_op_reset(s);
      return rv;
    }
  }
  object_t *obj = nullptr;
  if (obj_lookup(dev, s, key, &obj) != CKR_OK) return CKR_KEY_HANDLE_INVALID;
  rv = obj_op_key_check(obj, kind, mech->mechanism);
  if (rv != CKR_OK) {
    session_op_reset(s);
    return rv;
  }
  s->op_kind = kind;
  s->mechanism = mech->mechanism;
  op_key_record(s, key, obj);
  s->data_passed = 0;
  return CKR_OK;
}

bool length_answer(CK_RV rv, const void *out) {
  return rv == CKR_BUFFER_TOO_SMALL || (rv == CKR_OK && out == nullptr);
}

// The single-part calls end the operation unless they gave a length.
CK_RV finish(session_t *s, CK_RV rv, CK_BYTE_PTR out) {
  if (length_answer(rv, out)) return rv;
  session_op_reset(s);
  return rv;
}

// The start of the multi-part update and final: an engine operation of the
// right direction and a length pointer. RSA operations are single-part.
// *key is the operation's key, checked.
CK_RV multipart_session(CK_SESSION_HANDLE h, uint32_t encrypt, const CK_ULONG *len, device_t **dev,
                        session_t **s, const mech_desc_t **desc, object_t **key) {
  CK_RV rv = op_continue_session(h, encrypt ? OP_ENCRYPT : OP_DECRYPT, dev, s, key);
  if (rv != CKR_OK) return rv;
  if (len == nullptr) return CKR_ARGUMENTS_BAD;
  *desc = mech_desc_find((*s)->mechanism);
  return *desc == nullptr ? CKR_FUNCTION_NOT_SUPPORTED : CKR_OK;
}

bool is_aead(const mech_desc_t *d) { return d->mode == MECH_MODE_GCM || d->mode == MECH_MODE_CCM; }

}  // namespace

CK_RV cipher_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key, uint32_t encrypt) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = op_init_session(h, mech, &dev, &s);
  if (rv != CKR_OK) return rv;
  session_op_reset(s);
  const mech_desc_t *desc = mech_desc_find(mech->mechanism);
  if (desc == nullptr || !(desc->flags & (encrypt ? CKF_ENCRYPT : CKF_DECRYPT))) {
    return CKR_MECHANISM_INVALID;
  }
  cipher_binding_t b;
  object_t *obj = nullptr;
  rv = cipher_key_check_and_bind(dev, s, desc, key, &obj, &b);
  if (rv != CKR_OK) return rv;
  if (b.ctx == nullptr) return CKR_KEY_TYPE_INCONSISTENT;
  rv = cipher_op_init(dev, s, desc, &b, mech);
  if (rv != CKR_OK) return rv;
  s->op_kind = encrypt ? OP_ENCRYPT : OP_DECRYPT;
  s->mechanism = mech->mechanism;
  op_key_record(s, key, obj);
  s->data_passed = 0;
  return CKR_OK;
}

CK_RV cipher_oneshot(device_t *dev, session_t *s, object_t *key, uint32_t encrypt, const uint8_t *in,
                     CK_ULONG n, uint8_t *out, CK_ULONG *len) {
  const mech_desc_t *desc = mech_desc_find(s->mechanism);
  if (desc == nullptr || s->data_passed) return CKR_OPERATION_NOT_INITIALIZED;
  if (len == nullptr || (in == nullptr && n > 0)) return CKR_ARGUMENTS_BAD;
  const cipher_ctx_t *c = &s->cipher_ctx;
  CK_ULONG need = n;
  if (is_aead(desc)) {
    if (encrypt) {
      need = n + (CK_ULONG)c->tag_len;
    } else if (n < c->tag_len) {
      return CKR_ENCRYPTED_DATA_LEN_RANGE;
    } else {
      need = n - (CK_ULONG)c->tag_len;
    }
  } else if (c->unit >= 2 && n % c->unit != 0 &&
             !(desc->family == MECH_FAMILY_KALYNA && desc->mode == MECH_MODE_CFB)) {
    return encrypt ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE;
  }
  if (out == nullptr) {
    *len = need;
    return CKR_OK;
  }
  if (*len < need) {
    *len = need;
    return CKR_BUFFER_TOO_SMALL;
  }
  const CK_ULONG room = *len;
  CK_ULONG first = room;
  cipher_binding_t b;
  CK_RV rv = cipher_bind_key(dev, key, &b);
  if (rv == CKR_OK) rv = cipher_update_bound(dev, s, desc, &b, encrypt, in, n, out, &first);
  CK_ULONG second = room - first;
  if (rv == CKR_OK) rv = cipher_final_bound(dev, s, desc, &b, encrypt, out + first, &second);
  if (rv == CKR_OK) {
    *len = first + second;
    return CKR_OK;
  }
  // Plaintext whose tag did not check, or that a failing device left half
  // made, must not reach the caller.
  if (!encrypt) secure_zero(out, need);
  *len = 0;
  return rv;
}

CK_RV p11_crypt_update(CK_SESSION_HANDLE h, uint32_t encrypt, CK_BYTE_PTR in, CK_ULONG n,
                       CK_BYTE_PTR out, CK_ULONG_PTR len) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  const mech_desc_t *desc = nullptr;
  object_t *key = nullptr;
  CK_RV rv = multipart_session(h, encrypt, len, &dev, &s, &desc, &key);
  if (rv != CKR_OK) return rv;
  cipher_binding_t b;
  rv = cipher_bind_key(dev, key, &b);
  if (rv == CKR_OK) rv = cipher_update_bound(dev, s, desc, &b, encrypt, in, n, out, len);
  if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL) {
    session_op_reset(s);
  } else if (rv == CKR_OK && out != nullptr) {
    s->data_passed = 1;
  }
  return rv;
}

CK_RV p11_crypt_final(CK_SESSION_HANDLE h, uint32_t encrypt, CK_BYTE_PTR out, CK_ULONG_PTR len) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  const mech_desc_t *desc = nullptr;
  object_t *key = nullptr;
  CK_RV rv = multipart_session(h, encrypt, len, &dev, &s, &desc, &key);
  if (rv != CKR_OK) return rv;
  cipher_binding_t b;
  rv = cipher_bind_key(dev, key, &b);
  if (rv == CKR_OK) rv = cipher_final_bound(dev, s, desc, &b, encrypt, out, len);
  return finish(s, rv, out);
}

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
  object_t *key = nullptr;
  CK_RV rv = op_continue_session(h, OP_ENCRYPT, &dev, &s, &key);
  if (rv != CKR_OK) return rv;
  if (!is_rsa_cipher(s->mechanism)) return finish(s, cipher_oneshot(dev, s, key, 1, data, n, out, len), out);
  rv = obj_rsa_public_encrypt(dev, s, s->key, s->mechanism, s->rsa_param_block, data, n, out, len);
  return finish(s, rv, out);
}

CK_RV p11_decrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG n, CK_BYTE_PTR out,
                  CK_ULONG_PTR len) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  object_t *key = nullptr;
  CK_RV rv = op_continue_session(h, OP_DECRYPT, &dev, &s, &key);
  if (rv != CKR_OK) return rv;
  if (!is_rsa_cipher(s->mechanism)) {
    rv = cipher_oneshot(dev, s, key, 0, data, n, out, len);
  } else if (len == nullptr || (data == nullptr && n > 0)) {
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
