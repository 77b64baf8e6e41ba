// Digest bodies: the hash front end on the session's hash context.
#include "crypto/sym/ct.h"
#include "crypto/sym/hash.h"
#include "ops/asym.h"
#include "ops/op_entry.h"
#include "ops/op_reset.h"
#include "pkcs11/registry.h"
#include "pkcs11/session.h"

CK_RV p11_digest_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech) {
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(h, nullptr, &s);
  if (rv != CKR_OK) return rv;
  if (s->op_kind != OP_NONE) return CKR_OPERATION_ACTIVE;
  session_op_reset(s);
  return session_digest_init(s, mech);
}

CK_RV p11_digest_update(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG len) {
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(h, nullptr, &s);
  if (rv != CKR_OK) return rv;
  if (s->op_kind != OP_DIGEST) return CKR_OPERATION_NOT_INITIALIZED;
  if (part == nullptr && len > 0) {
    session_op_reset(s);
    return CKR_ARGUMENTS_BAD;
  }
  if (hash_update(&s->hash, part, len) != CRYPTO_OK) {
    session_op_reset(s);
    return CKR_FUNCTION_FAILED;
  }
  s->data_passed = 1;
  return CKR_OK;
}

CK_RV p11_digest_final(CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG_PTR len) {
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(h, nullptr, &s);
  if (rv != CKR_OK) return rv;
  if (len == nullptr) return CKR_ARGUMENTS_BAD;
  if (s->op_kind != OP_DIGEST) return CKR_OPERATION_NOT_INITIALIZED;
  const uint64_t size = hash_digest_size(s->hash.id);
  if (size == 0) {
    session_op_reset(s);
    return CKR_FUNCTION_FAILED;
  }
  const CK_ULONG room = *len;
  *len = (CK_ULONG)size;
  if (out == nullptr) return CKR_OK;
  if (room < size) return CKR_BUFFER_TOO_SMALL;
  rv = hash_final(&s->hash, out) == CRYPTO_OK ? CKR_OK : CKR_FUNCTION_FAILED;
  session_op_reset(s);
  return rv;
}

CK_RV p11_digest(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG n, CK_BYTE_PTR out,
                 CK_ULONG_PTR len) {
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(h, nullptr, &s);
  if (rv != CKR_OK) return rv;
  if (s->op_kind != OP_DIGEST) return CKR_OPERATION_NOT_INITIALIZED;
  const uint64_t size = hash_digest_size(s->hash.id);
  if (size == 0) {
    session_op_reset(s);
    return CKR_FUNCTION_FAILED;
  }
  if (len == nullptr) return CKR_ARGUMENTS_BAD;
  const CK_ULONG room = *len;
  *len = (CK_ULONG)size;
  if (out == nullptr) return CKR_OK;
  if (room < size) return CKR_BUFFER_TOO_SMALL;
  if (data == nullptr && n > 0) {
    rv = CKR_ARGUMENTS_BAD;
  } else if (s->data_passed) {
    rv = CKR_FUNCTION_FAILED;
  } else if (hash_update(&s->hash, data, n) != CRYPTO_OK || hash_final(&s->hash, out) != CRYPTO_OK) {
    rv = CKR_FUNCTION_FAILED;
  }
  session_op_reset(s);
  return rv;
}

CK_RV p11_digest_key(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE) {
  CK_RV rv = p11_session_check(h, nullptr, nullptr);
  return rv != CKR_OK ? rv : CKR_KEY_INDIGESTIBLE;
}
