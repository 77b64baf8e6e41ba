// C_GetOperationState, C_SetOperationState and C_SessionCancel.
#include "ops/op_state.h"

#include <string.h>

#include "crypto/sym/ct.h"
#include "crypto/sym/hash.h"
#include "objects/object.h"
#include "ops/asym.h"
#include "ops/cipher.h"
#include "ops/mech.h"
#include "ops/op_reset.h"
#include "pkcs11/object_body.h"
#include "pkcs11/registry.h"
#include "pkcs11/session.h"

namespace {

// Offsets of the record's fields. The Windows DLL's CK_ULONG is 4 bytes,
// and so are its mechanism and key-handle fields.
struct layout_t {
  size_t magic, version, tag, kind, has_key, mech, mech_size, data_passed, hash_id, key, key_size,
      uid, hash, rsa, ivbuf, zero, buffered, block_size, unit, ready, mode;
};
#if defined(_WIN32)
constexpr layout_t L = {0, 4, 8, 16, 20, 24, 4, 28, 32, 36, 4, 40, 72, 496, 758, 886, 888, 892, 896, 900, 904};
#else
constexpr layout_t L = {0, 4, 8, 16, 20, 24, 8, 32, 36, 40, 8, 48, 80, 504, 766, 894, 896, 900, 904, 908, 912};
#endif
constexpr size_t UID_SIZE = 32, IVBUF_SIZE = 128, MODE_SIZE = 168;
static_assert(L.mode + MODE_SIZE == OP_STATE_SIZE, "the record ends with the mode context");
static_assert(L.hash + sizeof(hash_ctx_t) == L.rsa, "the hash context is copied whole");
static_assert(L.rsa + SESSION_RSA_PARAM_BLOCK_SIZE == L.ivbuf, "the parameter block is copied whole");
static_assert(MODE_SIZE == CIPHER_STATE_MODE_SIZE, "the record carries what the engine saves");
static_assert(sizeof(cipher_mode_ctx_t) >= MODE_SIZE, "the mode context holds the saved bytes");

// Its address tells one loaded instance of the library from another.
const uint8_t kInstanceAnchor = 0;

void put_le(uint8_t *p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; i++) p[i] = (uint8_t)(v >> (8 * i));
}
uint64_t get_le(const uint8_t *p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) v |= (uint64_t)p[i] << (8 * i);
  return v;
}
bool all_zero(const uint8_t *p, size_t n) {
  uint8_t acc = 0;
  for (size_t i = 0; i < n; i++) acc |= p[i];
  return acc == 0;
}

bool is_rsa_cipher(CK_MECHANISM_TYPE m) {
  return m == CKM_RSA_PKCS || m == CKM_RSA_X_509 || m == CKM_RSA_PKCS_OAEP;
}

// An encryption or decryption the record can carry: RSA, or a cipher mode
// whose whole state fits the record's cipher part.
bool cipher_saveable(CK_MECHANISM_TYPE m) {
  return is_rsa_cipher(m) || cipher_state_saveable(mech_desc_find(m));
}

// Whether an active operation of this kind and mechanism can be written.
bool saveable(const session_t *s) {
  switch (s->op_kind) {
    case OP_DIGEST: return true;
    case OP_SIGN:
    case OP_VERIFY: return !mech_is_mac(s->mechanism);
    case OP_ENCRYPT:
    case OP_DECRYPT: return cipher_saveable(s->mechanism) && s->cipher_ctx.tag_len == 0;
    default: return false;
  }
}

// The record's cipher part as the engine's context, the rest zero.
void read_cipher(const uint8_t *r, cipher_ctx_t *c) {
  memset(c, 0, sizeof *c);
  memcpy(c->iv, r + L.ivbuf, sizeof c->iv);
  memcpy(c->buf, r + L.ivbuf + sizeof c->iv, sizeof c->buf);
  c->buffered = get_le(r + L.buffered, 4);
  c->block_size = get_le(r + L.block_size, 4);
  c->unit = get_le(r + L.unit, 4);
  c->ready = (uint32_t)get_le(r + L.ready, 4);
  memcpy(&c->mode, r + L.mode, MODE_SIZE);
}

// The cipher part is one the saving operation could have had: all zero
// for the operations that do not run the engine.
bool cipher_part_ok(CK_MECHANISM_TYPE m, const uint8_t *r) {
  const mech_desc_t *desc = mech_desc_find(m);
  if (desc == nullptr) return all_zero(r + L.ivbuf, OP_STATE_SIZE - L.ivbuf);
  if (!all_zero(r + L.zero, L.buffered - L.zero)) return false;
  cipher_ctx_t c;
  read_cipher(r, &c);
  const bool ok = cipher_state_valid(desc, &c);
  secure_zero(&c, sizeof c);
  return ok;
}

// The engine's block size for the key is the record's: a record whose
// mechanism or block size was changed under the same key is refused here
// rather than on the next update.
CK_RV key_fits_cipher_part(device_t *dev, session_t *s, const mech_desc_t *desc, CK_OBJECT_HANDLE key,
                           const uint8_t *r) {
  cipher_binding_t b;
  const CK_RV rv = cipher_key_check_and_bind(dev, s, desc, key, nullptr, &b);
  if (rv == CKR_HOST_MEMORY) return rv;
  const bool ok = rv == CKR_OK && ((const cipher_key_ctx_t *)b.ctx)->block_size == get_le(r + L.block_size, 4);
  secure_zero(&b, sizeof b);
  return ok ? CKR_OK : CKR_SAVED_STATE_INVALID;
}

// The OAEP/PSS block: a known hash, a label of at most 256 bytes and
// nothing after it; all zero for the mechanisms that do not use it.
bool rsa_block_ok(CK_MECHANISM_TYPE m, const uint8_t *b) {
  const bool used = m == CKM_RSA_PKCS_OAEP || mech_is_rsa_pss(m);
  if (!used) return all_zero(b, SESSION_RSA_PARAM_BLOCK_SIZE);
  const uint8_t hash = b[RSA_PARAM_HASH];
  const size_t label = rsa_param_u16(b + RSA_PARAM_LABEL_LEN);
  if (hash_digest_size((hash_id_t)hash) == 0 || b[RSA_PARAM_HASH + 1] != 0) return false;
  if (label > RSA_PARAM_LABEL_MAX || (label != 0 && m != CKM_RSA_PKCS_OAEP)) return false;
  const size_t end = RSA_PARAM_LABEL + label;
  return all_zero(b + end, SESSION_RSA_PARAM_BLOCK_SIZE - end);
}

// The mechanism is one that an operation of this kind could have run,
// with the hash the record holds.
bool mechanism_ok(op_kind_t kind, CK_MECHANISM_TYPE m, hash_id_t hid) {
  if (kind == OP_DIGEST) return hid != HASH_ID_NONE && mech_hash_id(m) == hid;
  if (kind == OP_ENCRYPT || kind == OP_DECRYPT) return cipher_saveable(m) && hid == HASH_ID_NONE;
  CK_MECHANISM_INFO info;
  if (mech_desc_find(m) != nullptr || mech_info_get(m, &info) != CKR_OK) return false;
  if ((info.flags & (kind == OP_SIGN ? CKF_SIGN : CKF_VERIFY)) == 0) return false;
  return mech_hash_id(m) == hid;
}

// The kind's flag for C_SessionCancel.
CK_FLAGS op_kind_flag(op_kind_t kind) {
  static const CK_FLAGS table[] = {0,
                                   CKF_SIGN,
                                   CKF_VERIFY,
                                   CKF_DIGEST,
                                   CKF_ENCRYPT,
                                   CKF_DECRYPT,
                                   CKF_MESSAGE_ENCRYPT,
                                   CKF_MESSAGE_DECRYPT,
                                   CKF_MESSAGE_SIGN,
                                   CKF_MESSAGE_VERIFY};
  return kind < sizeof table / sizeof table[0] ? table[kind] : 0;
}

}  // namespace

CK_RV op_state_record_check(const uint8_t *r) {
  const CK_RV bad = CKR_SAVED_STATE_INVALID;
  if (get_le(r + L.magic, 4) != OP_STATE_MAGIC || get_le(r + L.version, 4) != OP_STATE_VERSION ||
      get_le(r + L.tag, 8) != op_state_instance_tag()) {
    return bad;
  }
  const uint64_t kind = get_le(r + L.kind, 4);
  if (kind < OP_SIGN || kind > OP_DECRYPT) return bad;
  const uint64_t has_key = get_le(r + L.has_key, 4);
  if (has_key != (kind == OP_DIGEST ? 0u : 1u)) return bad;
  if (!has_key && (get_le(r + L.key, L.key_size) != 0 || !all_zero(r + L.uid, UID_SIZE))) return bad;
  hash_ctx_t hash;
  memcpy(&hash, r + L.hash, sizeof hash);
  const bool hash_ok = get_le(r + L.hash_id, 4) == (uint64_t)hash.id &&
                       (hash.id == HASH_ID_NONE ? all_zero(r + L.hash, sizeof hash) : hash_ctx_valid(&hash));
  secure_zero(&hash, sizeof hash);
  if (!hash_ok) return bad;
  const CK_MECHANISM_TYPE m = (CK_MECHANISM_TYPE)get_le(r + L.mech, L.mech_size);
  if (!mechanism_ok((op_kind_t)kind, m, (hash_id_t)get_le(r + L.hash_id, 4))) return bad;
  if (!rsa_block_ok(m, r + L.rsa)) return bad;
  return cipher_part_ok(m, r) ? CKR_OK : bad;
}

CK_RV p11_get_operation_state(CK_SESSION_HANDLE h, CK_BYTE_PTR state, CK_ULONG_PTR len) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(h, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (len == nullptr) return CKR_ARGUMENTS_BAD;
  if (s->op_kind == OP_NONE) return CKR_OPERATION_NOT_INITIALIZED;
  // A record of an operation whose key is gone would carry the unique ID
  // of whatever now sits in its handle.
  rv = op_key_check(dev, s, nullptr);
  if (rv != CKR_OK) return rv;
  if (!saveable(s)) return CKR_STATE_UNSAVEABLE;
  const CK_ULONG room = *len;
  *len = OP_STATE_SIZE;
  if (state == nullptr) return CKR_OK;
  if (room < OP_STATE_SIZE) return CKR_BUFFER_TOO_SMALL;
  uint8_t r[OP_STATE_SIZE] = {};
  put_le(r + L.magic, OP_STATE_MAGIC, 4);
  put_le(r + L.version, OP_STATE_VERSION, 4);
  put_le(r + L.tag, op_state_instance_tag(), 8);
  put_le(r + L.kind, s->op_kind, 4);
  put_le(r + L.has_key, s->op_kind != OP_DIGEST, 4);
  put_le(r + L.mech, s->mechanism, L.mech_size);
  put_le(r + L.data_passed, s->data_passed != 0, 4);
  put_le(r + L.hash_id, (uint32_t)s->hash.id, 4);
  if (s->op_kind != OP_DIGEST) {
    put_le(r + L.key, s->key, L.key_size);
    char uid[UID_SIZE];
    if (obj_unique_id(dev, s, s->key, uid) != CKR_OK) return CKR_KEY_HANDLE_INVALID;
    memcpy(r + L.uid, uid, UID_SIZE);
  }
  memcpy(r + L.hash, &s->hash, sizeof s->hash);
  memcpy(r + L.rsa, s->rsa_param_block, SESSION_RSA_PARAM_BLOCK_SIZE);
  const mech_desc_t *desc = mech_desc_find(s->mechanism);
  cipher_ctx_t view;
  if (desc != nullptr) {
    cipher_state_export(desc, &s->cipher_ctx, &view);
  } else {
    memcpy(&view, &s->cipher_ctx, sizeof view);
  }
  const cipher_ctx_t *c = &view;
  memcpy(r + L.ivbuf, c->iv, sizeof c->iv);
  memcpy(r + L.ivbuf + sizeof c->iv, c->buf, sizeof c->buf);
  put_le(r + L.buffered, c->buffered, 4);
  put_le(r + L.block_size, c->block_size, 4);
  put_le(r + L.unit, c->unit, 4);
  put_le(r + L.ready, c->ready, 4);
  memcpy(r + L.mode, &c->mode, MODE_SIZE);
  memcpy(state, r, OP_STATE_SIZE);
  secure_zero(r, sizeof r);
  secure_zero(&view, sizeof view);
  return CKR_OK;
}

CK_RV p11_set_operation_state(CK_SESSION_HANDLE h, CK_BYTE_PTR state, CK_ULONG len,
                              CK_OBJECT_HANDLE enc_key, CK_OBJECT_HANDLE auth_key) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(h, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (state == nullptr || len != OP_STATE_SIZE) return CKR_SAVED_STATE_INVALID;
  uint8_t r[OP_STATE_SIZE];
  memcpy(r, state, OP_STATE_SIZE);
  rv = op_state_record_check(r);
  const op_kind_t kind = (op_kind_t)get_le(r + L.kind, 4);
  CK_OBJECT_HANDLE key = 0;
  if (rv == CKR_OK) {
    const bool cipher = kind == OP_ENCRYPT || kind == OP_DECRYPT;
    key = cipher ? enc_key : auth_key;
    if ((cipher ? auth_key : enc_key) != 0) rv = CKR_KEY_NOT_NEEDED;
  }
  if (rv == CKR_OK && get_le(r + L.has_key, 4) != 0) {
    char uid[UID_SIZE];
    if (key == 0) {
      rv = CKR_KEY_NEEDED;
    } else if (obj_unique_id(dev, s, key, uid) != CKR_OK) {
      rv = CKR_KEY_HANDLE_INVALID;
    } else if (memcmp(uid, r + L.uid, UID_SIZE) != 0) {
      rv = CKR_KEY_CHANGED;
    }
  } else if (rv == CKR_OK && key != 0) {
    rv = CKR_KEY_NOT_NEEDED;
  }
  const CK_MECHANISM_TYPE mech = (CK_MECHANISM_TYPE)get_le(r + L.mech, L.mech_size);
  const mech_desc_t *desc = mech_desc_find(mech);
  object_t *obj = nullptr;
  if (rv == CKR_OK && key != 0 && obj_lookup(dev, s, key, &obj) != CKR_OK) rv = CKR_KEY_HANDLE_INVALID;
  if (rv == CKR_OK && desc != nullptr) rv = key_fits_cipher_part(dev, s, desc, key, r);
  // The key check of the asymmetric inits: a record relabelled with a
  // mechanism of another key type, or a kind the key's class cannot run.
  if (rv == CKR_OK && desc == nullptr && obj != nullptr && obj_op_key_check(obj, kind, mech) != CKR_OK) {
    rv = CKR_SAVED_STATE_INVALID;
  }
  if (rv != CKR_OK) {
    secure_zero(r, sizeof r);
    return rv;
  }
  // Whatever the session held goes, message state included.
  session_op_reset_all(s);
  s->op_kind = kind;
  s->mechanism = mech;
  op_key_record(s, key, obj);
  s->data_passed = get_le(r + L.data_passed, 4) != 0;
  memcpy(&s->hash, r + L.hash, sizeof s->hash);
  memcpy(s->rsa_param_block, r + L.rsa, SESSION_RSA_PARAM_BLOCK_SIZE);
  read_cipher(r, &s->cipher_ctx);
  secure_zero(r, sizeof r);
  return CKR_OK;
}

CK_RV p11_session_cancel(CK_SESSION_HANDLE h, CK_FLAGS flags) {
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(h, nullptr, &s);
  if (rv != CKR_OK) return rv;
  const CK_FLAGS ops = CKF_MESSAGE_ENCRYPT | CKF_MESSAGE_DECRYPT | CKF_MESSAGE_SIGN |
                       CKF_MESSAGE_VERIFY | CKF_ENCRYPT | CKF_DECRYPT | CKF_DIGEST | CKF_SIGN |
                       CKF_VERIFY;
  const CK_FLAGS recover = CKF_SIGN_RECOVER | CKF_VERIFY_RECOVER;
  if (flags == 0 || (flags & ~(ops | recover | CKF_FIND_OBJECTS)) != 0) return CKR_ARGUMENTS_BAD;
  bool failed = (flags & recover) != 0;
  if ((flags & ops) != 0) {
    const CK_FLAGS active = op_kind_flag(s->op_kind);
    if (active != 0 && (flags & active) != 0) {
      session_op_reset_all(s);
      if ((flags & ops & ~active) != 0) failed = true;
    } else {
      failed = true;
    }
  }
  if ((flags & CKF_FIND_OBJECTS) != 0) {
    if (!s->find_active) return CKR_OPERATION_CANCEL_FAILED;
    obj_find_reset(s);
  }
  return failed ? CKR_OPERATION_CANCEL_FAILED : CKR_OK;
}

uint64_t op_state_instance_tag(void) { return (uint64_t)(uintptr_t)&kInstanceAnchor; }
