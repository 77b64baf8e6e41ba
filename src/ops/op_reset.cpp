#include "ops/op_reset.h"

#include "crypto/sym/ct.h"
#include "pkcs11/registry.h"
#include "pkcs11/session.h"

void session_op_reset(session_t *s) {
  if (s == nullptr) return;
  s->op_kind = OP_NONE;
  s->mechanism = 0;
  s->key = 0;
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
