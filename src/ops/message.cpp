// Message-based encryption (GCM) and message signing over the ordinary
// sign and verify bodies.
#include "ops/message.h"

#include <stddef.h>
#include <string.h>

#include "crypto/sym/ct.h"
#include "device/commands.h"
#include "objects/status_map.h"
#include "ops/cipher.h"
#include "ops/mech.h"
#include "ops/op_entry.h"
#include "ops/op_reset.h"
#include "pkcs11/registry.h"
#include "pkcs11/session.h"
#include "tolvex/pkcs11_vendor.h"

namespace {

// The context of one message is done (tag out or failure); the message
// operation itself stays. A GCM message writes the head of the cipher
// context and its GCM mode context, nothing after it; the GCM finals and
// every failed GCM start wipe their context themselves, and a GCM context
// whose block is 0 holds nothing (each GCM call refuses one before writing).
static_assert(offsetof(cipher_ctx_t, mode.gcm) == offsetof(cipher_ctx_t, mode), "GCM's context opens the union");

void message_end(session_t *s) {
  cipher_ctx_t *c = &s->cipher_ctx;
  secure_zero(c, offsetof(cipher_ctx_t, mode));
  if (c->mode.gcm.block != 0) secure_zero(&c->mode.gcm, sizeof c->mode.gcm);
  s->message_active = 0;
}

op_kind_t crypt_kind(uint32_t encrypt) { return encrypt ? OP_MESSAGE_ENCRYPT : OP_MESSAGE_DECRYPT; }

const mech_desc_t *gcm_desc(CK_MECHANISM_TYPE m) {
  const mech_desc_t *d = mech_desc_find(m);
  return d != nullptr && d->mode == MECH_MODE_GCM ? d : nullptr;
}

// The session of a message crypt call that needs an open message operation
// of this direction with a GCM descriptor.
CK_RV crypt_session(CK_SESSION_HANDLE h, uint32_t encrypt, device_t **dev, session_t **s,
                    const mech_desc_t **desc) {
  CK_RV rv = p11_session_check(h, dev, s);
  if (rv != CKR_OK) return rv;
  if ((*s)->op_kind != crypt_kind(encrypt)) return CKR_OPERATION_NOT_INITIALIZED;
  *desc = gcm_desc((*s)->mechanism);
  return *desc == nullptr ? CKR_OPERATION_NOT_INITIALIZED : CKR_OK;
}

// Every call that takes a message or a part: the handle must still name
// the key bound at the init, else the operation ends.
CK_RV message_key_check(device_t *dev, session_t *s, const mech_desc_t *desc) {
  const CK_RV rv = cipher_gcm_key_check(dev, s, desc, s->key, &s->message_key);
  if (rv != CKR_OK) session_op_reset_all(s);
  return rv;
}

CK_RV param_check(CK_VOID_PTR param, CK_ULONG len, const CK_GCM_MESSAGE_PARAMS **out) {
  const auto *p = (const CK_GCM_MESSAGE_PARAMS *)param;
  if (p == nullptr || len != sizeof(CK_GCM_MESSAGE_PARAMS) || p->pIv == nullptr ||
      p->ulIvLen == 0 || p->pTag == nullptr) {
    return CKR_MECHANISM_PARAM_INVALID;
  }
  *out = p;
  return CKR_OK;
}

// Fills the IV after the caller's fixed leading bytes from the device.
CK_RV generate_iv(device_t *dev, session_t *s, const CK_GCM_MESSAGE_PARAMS *p) {
  size_t off = p->ulIvFixedBits / 8;
  while (off < p->ulIvLen) {
    const size_t want = p->ulIvLen - off > 256 ? 256 : p->ulIvLen - off;
    size_t got = want;
    const dev_status_t st = dev_get_random(dev, p->pIv + off, &got);
    if (st == DEV_ERR_BAD_RESPONSE) return CKR_FUNCTION_FAILED;
    if (st != DEV_OK) return dev_status_to_ckr(dev, s, st);
    if (got != want) return CKR_FUNCTION_FAILED;
    off += want;
  }
  return CKR_OK;
}

// Starts one message: IV generation and the GCM set-up from the key bound
// at the init (after message_key_check).
CK_RV msg_gcm_begin(device_t *dev, session_t *s, const mech_desc_t *desc, uint32_t encrypt,
                    const CK_GCM_MESSAGE_PARAMS *p, CK_BYTE_PTR aad, CK_ULONG aad_len) {
  if (p->ivGenerator != CKG_NO_GENERATE) {
    if (!encrypt || (p->ivGenerator != CKG_GENERATE && p->ivGenerator != CKG_GENERATE_RANDOM) ||
        p->ulIvFixedBits % 8 != 0 || p->ulIvFixedBits / 8 >= p->ulIvLen) {
      return CKR_MECHANISM_PARAM_INVALID;
    }
    CK_RV rv = generate_iv(dev, s, p);
    if (rv != CKR_OK) return rv;
  }
  const CK_GCM_PARAMS gp = {p->pIv, p->ulIvLen, p->ulIvLen * 8, aad, aad_len, p->ulTagBits};
  CK_RV rv = cipher_gcm_message_init(dev, s, desc, &s->message_key, &gp);
  if (rv == CKR_OK && s->cipher_ctx.block_size == 0) rv = CKR_KEY_TYPE_INCONSISTENT;
  if (rv != CKR_OK) {
    secure_zero(&s->cipher_ctx, sizeof s->cipher_ctx);
    return rv;
  }
  s->cipher_ctx.tag_separate = 1;
  return CKR_OK;
}

// Encryption writes the tag to pTag; decryption checks pTag.
CK_RV msg_gcm_finish(device_t *dev, session_t *s, const mech_desc_t *desc, uint32_t encrypt,
                     const CK_GCM_MESSAGE_PARAMS *p) {
  cipher_ctx_t *c = &s->cipher_ctx;
  const cipher_binding_t *b = &s->message_key.b;
  CK_ULONG n = (CK_ULONG)c->tag_len;
  if (encrypt) return cipher_final_bound(dev, s, desc, b, 1, p->pTag, &n);
  memcpy(c->buf, p->pTag, c->tag_len);
  c->buffered = c->tag_len;
  uint8_t none[1];
  n = 0;
  return cipher_final_bound(dev, s, desc, b, 0, none, &n);
}

// One-shot and Begin share these argument checks.
CK_RV message_args(CK_VOID_PTR param, CK_ULONG param_len, CK_BYTE_PTR aad, CK_ULONG aad_len,
                   const CK_GCM_MESSAGE_PARAMS **p) {
  CK_RV rv = param_check(param, param_len, p);
  if (rv != CKR_OK) return rv;
  return aad == nullptr && aad_len != 0 ? CKR_ARGUMENTS_BAD : CKR_OK;
}

// --- signing -------------------------------------------------------------

op_kind_t sig_kind(uint32_t verify) { return verify ? OP_MESSAGE_VERIFY : OP_MESSAGE_SIGN; }

CK_RV inner_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE key, uint32_t verify) {
  return verify ? p11_verify_init(h, m, key) : p11_sign_init(h, m, key);
}

// What a message signing operation keeps between its messages while the
// inner bodies use and end the session's operation.
struct sig_op_t {
  CK_MECHANISM_TYPE mechanism;
  CK_OBJECT_HANDLE key;
  int64_t key_created_sec;
  int64_t key_created_nsec;
};

sig_op_t sig_op_of(const session_t *s) {
  return {s->mechanism, s->key, s->key_created_sec, s->key_created_nsec};
}

// Ends whatever the inner bodies left and makes the message operation
// ready for its next message.
void sig_restore(session_t *s, op_kind_t kind, const sig_op_t &op) {
  session_op_reset(s);
  s->message_active = 0;
  s->op_kind = kind;
  s->mechanism = op.mechanism;
  s->key = op.key;
  s->key_created_sec = op.key_created_sec;
  s->key_created_nsec = op.key_created_nsec;
}

CK_MECHANISM stored_mechanism(session_t *s) {
  return CK_MECHANISM{s->mechanism, s->message_param_len ? s->message_param : nullptr,
                      s->message_param_len};
}

// The common start of C_SignMessage and C_SignMessageBegin: checks, then
// the inner init with the stored mechanism. *s stays null when the checks
// fail (nothing to restore); op receives the operation's own.
CK_RV sig_message_start(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                        uint32_t verify, session_t **out, sig_op_t *op) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = op_continue_session(h, sig_kind(verify), &dev, &s, nullptr);
  if (rv != CKR_OK) return rv;
  if (s->message_active) return CKR_OPERATION_ACTIVE;
  if (param != nullptr || param_len != 0) return CKR_MECHANISM_PARAM_INVALID;
  *out = s;
  *op = sig_op_of(s);
  CK_MECHANISM m = stored_mechanism(s);
  s->op_kind = OP_NONE;
  return inner_init(h, &m, op->key, verify);
}

}  // namespace

// --- encryption ------------------------------------------------------------

CK_RV p11_message_crypt_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key,
                             uint32_t encrypt) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = op_init_session(h, mech, &dev, &s);
  if (rv != CKR_OK) return rv;
  const mech_desc_t *desc = gcm_desc(mech->mechanism);
  if (desc == nullptr || (desc->flags & (encrypt ? CKF_ENCRYPT : CKF_DECRYPT)) == 0) {
    return CKR_MECHANISM_INVALID;
  }
  if (mech->pParameter != nullptr || mech->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
  // A message flag left by an earlier operation must not block this one.
  session_op_reset_all(s);
  // Bound once here; each message only checks that the handle still names
  // this key.
  rv = cipher_gcm_key_bind(dev, s, desc, key, &s->message_key);
  if (rv != CKR_OK) return rv;
  s->op_kind = crypt_kind(encrypt);
  s->mechanism = mech->mechanism;
  op_key_record(s, key, s->message_key.obj);
  return CKR_OK;
}

CK_RV p11_crypt_message(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                        CK_BYTE_PTR aad, CK_ULONG aad_len, CK_BYTE_PTR in, CK_ULONG in_len,
                        CK_BYTE_PTR out, CK_ULONG_PTR out_len, uint32_t encrypt) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  const mech_desc_t *desc = nullptr;
  CK_RV rv = crypt_session(h, encrypt, &dev, &s, &desc);
  if (rv != CKR_OK) return rv;
  if (s->message_active) return CKR_OPERATION_ACTIVE;
  if (out_len == nullptr) return CKR_ARGUMENTS_BAD;
  rv = message_key_check(dev, s, desc);
  if (rv != CKR_OK) {
    *out_len = 0;
    return rv;
  }
  const CK_GCM_MESSAGE_PARAMS *p = nullptr;
  rv = message_args(param, param_len, aad, aad_len, &p);
  if (rv != CKR_OK) return rv;
  if (in == nullptr && in_len != 0) return CKR_ARGUMENTS_BAD;
  const CK_ULONG room = *out_len;
  *out_len = in_len;
  if (out == nullptr) return CKR_OK;
  if (room < in_len) return CKR_BUFFER_TOO_SMALL;
  rv = msg_gcm_begin(dev, s, desc, encrypt, p, aad, aad_len);
  bool written = false;
  if (rv == CKR_OK) {
    CK_ULONG n = in_len;
    rv = cipher_update_bound(dev, s, desc, &s->message_key.b, encrypt, in, in_len, out, &n);
    written = true;
  }
  if (rv == CKR_OK) rv = msg_gcm_finish(dev, s, desc, encrypt, p);
  message_end(s);
  if (rv != CKR_OK) {
    // Plaintext of a message whose tag failed is nobody's to read.
    if (written) secure_zero(out, in_len);
    *out_len = 0;
  }
  return rv;
}

CK_RV p11_crypt_message_begin(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                              CK_BYTE_PTR aad, CK_ULONG aad_len, uint32_t encrypt) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  const mech_desc_t *desc = nullptr;
  CK_RV rv = crypt_session(h, encrypt, &dev, &s, &desc);
  if (rv != CKR_OK) return rv;
  if (s->message_active) return CKR_OPERATION_ACTIVE;
  rv = message_key_check(dev, s, desc);
  if (rv != CKR_OK) return rv;
  const CK_GCM_MESSAGE_PARAMS *p = nullptr;
  rv = message_args(param, param_len, aad, aad_len, &p);
  if (rv != CKR_OK) return rv;
  rv = msg_gcm_begin(dev, s, desc, encrypt, p, aad, aad_len);
  if (rv != CKR_OK) {
    message_end(s);
    return rv;
  }
  s->message_active = 1;
  return CKR_OK;
}

CK_RV p11_crypt_message_next(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                             CK_BYTE_PTR in, CK_ULONG in_len, CK_BYTE_PTR out,
                             CK_ULONG_PTR out_len, CK_FLAGS flags, uint32_t encrypt) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  const mech_desc_t *desc = nullptr;
  CK_RV rv = crypt_session(h, encrypt, &dev, &s, &desc);
  if (rv != CKR_OK) return rv;
  if (!s->message_active) return CKR_OPERATION_NOT_INITIALIZED;
  if (out_len == nullptr || (flags != 0 && flags != CKF_END_OF_MESSAGE)) return CKR_ARGUMENTS_BAD;
  rv = message_key_check(dev, s, desc);
  if (rv != CKR_OK) {
    *out_len = 0;
    return rv;
  }
  const CK_GCM_MESSAGE_PARAMS *p = nullptr;
  rv = param_check(param, param_len, &p);
  if (rv != CKR_OK) return rv;
  if (in == nullptr && in_len != 0) return CKR_ARGUMENTS_BAD;
  const CK_ULONG room = *out_len;
  *out_len = in_len;
  if (out == nullptr) return CKR_OK;
  if (room < in_len) return CKR_BUFFER_TOO_SMALL;
  CK_ULONG n = in_len;
  rv = cipher_update_bound(dev, s, desc, &s->message_key.b, encrypt, in, in_len, out, &n);
  if (rv == CKR_OK && flags == CKF_END_OF_MESSAGE) {
    rv = msg_gcm_finish(dev, s, desc, encrypt, p);
    message_end(s);
  }
  if (rv != CKR_OK) {
    message_end(s);
    // Earlier parts of a failed message are out of reach; this one is not.
    secure_zero(out, in_len);
    *out_len = 0;
    return rv;
  }
  *out_len = n;
  return CKR_OK;
}

CK_RV p11_message_crypt_final(CK_SESSION_HANDLE h, uint32_t encrypt) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  const mech_desc_t *desc = nullptr;
  CK_RV rv = crypt_session(h, encrypt, &dev, &s, &desc);
  if (rv != CKR_OK) return rv;
  session_op_reset_all(s);
  return CKR_OK;
}

// --- signing -------------------------------------------------------------

CK_RV p11_message_sig_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key,
                           uint32_t verify) {
  session_t *s = nullptr;
  CK_RV rv = op_init_session(h, mech, nullptr, &s);
  if (rv != CKR_OK) return rv;
  if (mech->mechanism == CKM_AES_GMAC || mech->mechanism == CKM_VENDOR_KALYNA_GMAC ||
      mech->ulParameterLen > SESSION_MESSAGE_PARAM_MAX ||
      (mech->ulParameterLen != 0 && mech->pParameter == nullptr)) {
    return CKR_MECHANISM_PARAM_INVALID;
  }
  rv = inner_init(h, mech, key, verify);
  if (rv != CKR_OK) return rv;
  const sig_op_t op = sig_op_of(s);
  session_op_reset_all(s);
  if (mech->ulParameterLen != 0) memcpy(s->message_param, mech->pParameter, mech->ulParameterLen);
  s->message_param_len = mech->ulParameterLen;
  sig_restore(s, sig_kind(verify), op);
  return CKR_OK;
}

CK_RV p11_sig_message(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                      CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR sig, CK_ULONG_PTR sig_len,
                      uint32_t verify) {
  session_t *s = nullptr;
  const op_kind_t kind = sig_kind(verify);
  sig_op_t op = {};
  CK_RV rv = sig_message_start(h, param, param_len, verify, &s, &op);
  if (s == nullptr) return rv;
  if (rv == CKR_OK) {
    rv = verify ? p11_verify(h, data, data_len, sig, sig_len == nullptr ? 0 : *sig_len)
                : p11_sign(h, data, data_len, sig, sig_len);
  }
  sig_restore(s, kind, op);
  return rv;
}

CK_RV p11_sig_message_begin(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                            uint32_t verify) {
  session_t *s = nullptr;
  const op_kind_t kind = sig_kind(verify);
  sig_op_t op = {};
  CK_RV rv = sig_message_start(h, param, param_len, verify, &s, &op);
  if (s == nullptr) return rv;
  if (rv != CKR_OK) {
    sig_restore(s, kind, op);
    return rv;
  }
  s->op_kind = kind;
  s->message_active = 1;
  return CKR_OK;
}

CK_RV p11_sig_message_next(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                           CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR sig,
                           CK_ULONG_PTR sig_len, uint32_t verify) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  const op_kind_t kind = sig_kind(verify);
  CK_RV rv = op_continue_session(h, kind, &dev, &s, nullptr);
  if (rv != CKR_OK) return rv;
  if (!s->message_active) return CKR_OPERATION_NOT_INITIALIZED;
  if (param != nullptr || param_len != 0) return CKR_MECHANISM_PARAM_INVALID;
  const sig_op_t op = sig_op_of(s);
  s->op_kind = verify ? OP_VERIFY : OP_SIGN;
  const bool last = verify ? sig != nullptr : sig_len != nullptr;
  if (last && !verify) {
    // The length first, before the part is taken: a host that asks it, or
    // whose buffer is short, repeats this call with the same part.
    CK_ULONG need = 0;
    rv = p11_sign_final(h, nullptr, &need);
    if (rv == CKR_OK && (sig == nullptr || *sig_len < need)) {
      rv = sig == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL;
      *sig_len = need;
      s->op_kind = kind;
      return rv;
    }
  }
  if (rv == CKR_OK) {
    rv = verify ? p11_verify_update(h, data, data_len) : p11_sign_update(h, data, data_len);
  }
  if (rv == CKR_OK && !last) {
    s->op_kind = kind;
    return CKR_OK;
  }
  if (rv == CKR_OK) {
    rv = verify ? p11_verify_final(h, sig, sig_len == nullptr ? 0 : *sig_len)
                : p11_sign_final(h, sig, sig_len);
  }
  sig_restore(s, kind, op);
  return rv;
}

CK_RV p11_message_sig_final(CK_SESSION_HANDLE h, uint32_t verify) {
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(h, nullptr, &s);
  if (rv != CKR_OK) return rv;
  if (s->op_kind != sig_kind(verify)) return CKR_OPERATION_NOT_INITIALIZED;
  session_op_reset_all(s);
  return CKR_OK;
}
