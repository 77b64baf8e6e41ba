#include "ops/op_reset.h"

#include "crypto/sym/ct.h"
#include "objects/object.h"
#include "ops/mech.h"
#include "pkcs11/registry.h"
#include "pkcs11/session.h"

void session_op_reset(session_t *s) {
  if (s == nullptr) return;
  s->op_kind = OP_NONE;
  s->mechanism = 0;
  s->key = 0;
  s->key_created_sec = 0;
  s->key_created_nsec = 0;
  s->data_passed = 0;
  secure_zero(&s->hash, sizeof s->hash);
  secure_zero(&s->cipher_ctx, sizeof s->cipher_ctx);
  secure_zero(s->rsa_param_block, sizeof s->rsa_param_block);
}

void session_op_reset_all(session_t *s) {
  if (s == nullptr) return;
  session_op_reset(s);
  s->message_active = 0;
  s->message_param_len = 0;
  secure_zero(s->message_param, sizeof s->message_param);
  secure_zero(&s->message_key, sizeof s->message_key);
}

CK_RV op_init_session(CK_SESSION_HANDLE h, const CK_MECHANISM *mech, device_t **dev, session_t **s) {
  CK_RV rv = p11_session_check(h, dev, s);
  if (rv != CKR_OK) return rv;
  if ((*s)->op_kind != OP_NONE) return CKR_OPERATION_ACTIVE;
  return mech == nullptr ? CKR_ARGUMENTS_BAD : CKR_OK;
}

void op_key_record(session_t *s, CK_OBJECT_HANDLE h, const object_t *key) {
  s->key = h;
  s->key_created_sec = key != nullptr ? key->created_sec : 0;
  s->key_created_nsec = key != nullptr ? key->created_nsec : 0;
}

CK_RV op_key_check(device_t *dev, session_t *s, object_t **key) {
  object_t *obj = nullptr;
  if (key != nullptr) *key = nullptr;
  if (s->key == 0) return CKR_OK;
  if (obj_lookup(dev, s, s->key, &obj) == CKR_OK && obj->created_sec == s->key_created_sec &&
      obj->created_nsec == s->key_created_nsec) {
    if (key != nullptr) *key = obj;
    return CKR_OK;
  }
  const CK_RV rv = mech_desc_find(s->mechanism) != nullptr ? CKR_KEY_HANDLE_INVALID
                                                          : CKR_OBJECT_HANDLE_INVALID;
  session_op_reset_all(s);
  return rv;
}

CK_RV op_continue_session(CK_SESSION_HANDLE h, op_kind_t kind, device_t **dev, session_t **s,
                          object_t **key) {
  CK_RV rv = p11_session_check(h, dev, s);
  if (rv != CKR_OK) return rv;
  if ((*s)->op_kind != kind) return CKR_OPERATION_NOT_INITIALIZED;
  return op_key_check(*dev, *s, key);
}

void op_private_key_ops_end(device_t *dev) {
  obj_device_sessions_each(dev, [](device_t *d, session_t *s) {
    object_t *obj = nullptr;
    if (s->op_kind != OP_NONE && s->key != 0 && obj_lookup(d, s, s->key, &obj) == CKR_OK && obj->is_private) {
      session_op_reset_all(s);
    }
  });
}
