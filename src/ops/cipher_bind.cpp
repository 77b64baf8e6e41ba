// Binding secret keys to the crypto library, the device's GOST MAC chain
// and the mapping of crypto results to CKR values.
#include <stdlib.h>
#include <string.h>

#include "crypto/sym/aes.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/gost89.h"
#include "crypto/sym/kalyna.h"
#include "device/device.h"
#include "objects/object.h"
#include "objects/status_map.h"
#include "ops/cipher.h"
#include "pkcs11/registry.h"
#include "pkcs11/session.h"

namespace {

// Schedule sizes as the key records keep them (at least the contexts).
constexpr uint64_t AES_SCHEDULE_SIZE = 504;
constexpr uint64_t KALYNA_SCHEDULE_SIZE = 2496;
constexpr uint64_t GOST_SCHEDULE_SIZE = 64;
static_assert(sizeof(aes_ctx_t) <= AES_SCHEDULE_SIZE);
static_assert(sizeof(kalyna_ctx_t) <= KALYNA_SCHEDULE_SIZE);
static_assert(sizeof(gost89_ctx_t) <= GOST_SCHEDULE_SIZE);

bool family_type_ok(mech_family_t family, obj_type_t t) {
  switch (family) {
    case MECH_FAMILY_AES:
      return t == OBJ_TYPE_AES;
    case MECH_FAMILY_KALYNA:
      return t >= OBJ_TYPE_KALYNA_128 && t <= OBJ_TYPE_KALYNA_512;
    case MECH_FAMILY_GOST:
      return t == OBJ_TYPE_GOST28147;
    default:
      return false;
  }
}

}  // namespace

CK_RV cipher_key_schedule_create(object_t *key) {
  if (key == nullptr) return CKR_ARGUMENTS_BAD;
  if (key->aux != nullptr) return CKR_OK;
  const obj_type_t t = key->header.obj_type;
  uint64_t size = 0;
  if (t == OBJ_TYPE_AES) {
    size = AES_SCHEDULE_SIZE;
  } else if (t >= OBJ_TYPE_KALYNA_128 && t <= OBJ_TYPE_KALYNA_512) {
    size = KALYNA_SCHEDULE_SIZE;
  } else if (t == OBJ_TYPE_GOST28147) {
    size = GOST_SCHEDULE_SIZE;
  } else {
    return CKR_KEY_TYPE_INCONSISTENT;
  }
  void *ctx = calloc(1, size);
  if (ctx == nullptr) return CKR_HOST_MEMORY;
  crypto_status_t st;
  if (t == OBJ_TYPE_AES) {
    st = aes_set_key((aes_ctx_t *)ctx, key->value, key->value_len * 8);
  } else if (t == OBJ_TYPE_GOST28147) {
    st = CRYPTO_ERR_KEY_SIZE;
    if (key->value_len == GOST89_KEY_SIZE) st = gost89_set_key((gost89_ctx_t *)ctx, key->value, nullptr);
  } else {
    st = kalyna_set_key((kalyna_ctx_t *)ctx, cipher_block_size(t), key->value, key->value_len,
                        nullptr, nullptr, nullptr, nullptr);
  }
  // Every path that makes a key checks its size first; a record that got
  // past that anyway gets no half-made schedule.
  if (st != CRYPTO_OK) {
    secure_zero(ctx, size);
    free(ctx);
    return CKR_KEY_SIZE_RANGE;
  }
  key->aux = ctx;
  key->aux_size = size;
  return CKR_OK;
}

CK_RV cipher_bind_key(device_t *dev, object_t *key, cipher_binding_t *b) {
  if (b == nullptr) return CKR_ARGUMENTS_BAD;
  memset(b, 0, sizeof *b);
  if (key == nullptr || key->object_class != CKO_SECRET_KEY) return CKR_KEY_TYPE_INCONSISTENT;
  const obj_type_t t = key->header.obj_type;
  if (!key->token) {
    const CK_RV rv = cipher_key_schedule_create(key);
    if (rv != CKR_OK) return rv;
    b->ctx = key->aux;
    return CKR_OK;
  }
  const uint64_t block = cipher_block_size(t);
  if (block == 0) return CKR_KEY_TYPE_INCONSISTENT;
  b->dkey.block_size = block;
  b->dkey.dev = dev;
  b->dkey.file_index = key->head_index;
  b->dkey.obj_type = t;
  b->ctx = &b->dkey;
  if (t == OBJ_TYPE_AES) {
    b->encrypt = devkey_aes_encrypt_block;
    b->decrypt = devkey_aes_decrypt_block;
  } else if (t == OBJ_TYPE_GOST28147) {
    b->encrypt = devkey_gost_encrypt_block;
    b->decrypt = devkey_gost_decrypt_block;
    b->mac_init = devkey_gost_mac_init;
    b->mac_step = devkey_gost_mac_step;
  } else {
    b->encrypt = devkey_kalyna_encrypt_block;
    b->decrypt = devkey_kalyna_decrypt_block;
  }
  return CKR_OK;
}

CK_RV cipher_key_check_and_bind(device_t *dev, session_t *s, const mech_desc_t *desc,
                                CK_OBJECT_HANDLE key, object_t **key_out, cipher_binding_t *b) {
  if (desc == nullptr || b == nullptr) return CKR_ARGUMENTS_BAD;
  object_t *obj = nullptr;
  if (obj_lookup(dev, s, key, &obj) != CKR_OK) return CKR_KEY_HANDLE_INVALID;
  if (obj->object_class != CKO_SECRET_KEY) return CKR_KEY_TYPE_INCONSISTENT;
  const obj_type_t t = obj->header.obj_type;
  if (desc->family == MECH_FAMILY_KEYED_HASH) {
    memset(b, 0, sizeof *b);
    if (!mech_keyed_hash_key_ok(desc, t) || obj->token || obj->value == nullptr ||
        obj->value_len == 0) {
      return CKR_KEY_TYPE_INCONSISTENT;
    }
  } else {
    if (!family_type_ok(desc->family, t)) return CKR_KEY_TYPE_INCONSISTENT;
    const CK_RV rv = cipher_bind_key(dev, obj, b);
    if (rv != CKR_OK) return rv;
  }
  if (key_out != nullptr) *key_out = obj;
  return CKR_OK;
}

CK_RV cipher_gcm_key_bind(device_t *dev, session_t *s, const mech_desc_t *desc,
                          CK_OBJECT_HANDLE key, cipher_gcm_key_t *k) {
  if (k == nullptr) return CKR_ARGUMENTS_BAD;
  secure_zero(k, sizeof *k);
  object_t *obj = nullptr;
  const CK_RV rv = cipher_key_check_and_bind(dev, s, desc, key, &obj, &k->b);
  if (rv != CKR_OK) {
    secure_zero(k, sizeof *k);
    return rv;
  }
  k->obj = obj;
  k->created_sec = obj->created_sec;
  k->created_nsec = obj->created_nsec;
  return CKR_OK;
}

CK_RV cipher_gcm_key_check(device_t *dev, session_t *s, const mech_desc_t *desc,
                           CK_OBJECT_HANDLE key, cipher_gcm_key_t *k) {
  if (k == nullptr) return CKR_ARGUMENTS_BAD;
  object_t *obj = nullptr;
  if (obj_lookup(dev, s, key, &obj) != CKR_OK) return CKR_KEY_HANDLE_INVALID;
  // A destroyed key's handle may be taken by a new object, even at the
  // same address: the creation stamp tells them apart.
  if (obj != k->obj || obj->created_sec != k->created_sec || obj->created_nsec != k->created_nsec) {
    return CKR_KEY_HANDLE_INVALID;
  }
  // A key's value and schedule never change while its object lives.
  if (obj->token ? k->b.dkey.dev == dev : obj->aux == k->b.ctx) return CKR_OK;
  return cipher_gcm_key_bind(dev, s, desc, key, k);
}

CK_RV crypto_status_to_ckr(device_t *dev, session_t *s, const cipher_binding_t *b,
                           crypto_status_t st) {
  switch (st) {
    case CRYPTO_OK:
      return CKR_OK;
    case CRYPTO_ERR_CALLBACK:
      return dev_status_to_ckr(dev, s, b != nullptr ? b->dkey.status : DEV_ERR_ARGUMENT);
    case CRYPTO_ERR_UNWRAP:
      return CKR_WRAPPED_KEY_INVALID;
    case CRYPTO_ERR_TAG:
      return CKR_ENCRYPTED_DATA_INVALID;
    default:
      return CKR_FUNCTION_FAILED;
  }
}

/* ---- the device's GOST MAC chain ----
 * A device keeps one GOST MAC chaining value for all its keys. The device
 * record names the operation that holds it: a ticket, the session-table
 * index of its session and the device session it was taken in. The holder
 * keeps the ticket in its own cipher context, so every way an operation
 * ends (its final, a failure, a reset, a closed session, a logout that
 * drops the device session) frees the chain without telling the device
 * record: the chain is held only while the named session still runs a MAC
 * operation carrying that ticket. */

namespace {

bool holds_chain(const session_t *h, void *arg) {
  const device_t *dev = static_cast<const device_t *>(arg);
  if (h != dev->gost_mac_holder) return false;
  if (h->op_kind != OP_SIGN && h->op_kind != OP_VERIFY) return false;
  const mech_desc_t *d = mech_desc_find(h->mechanism);
  if (d == nullptr || d->mode != MECH_MODE_GOST_MAC) return false;
  return h->cipher_ctx.mode.gost_mac.chain_ticket == dev->gost_mac_ticket;
}

bool holder_alive(device_t *dev) {
  if (dev->gost_mac_ticket == 0) return false;
  if (dev->gost_mac_device_session != dev->session_id) return false;
  return registry_with_session(dev->gost_mac_session_index, holds_chain, dev);
}

}  // namespace

CK_RV devkey_gost_mac_chain_check(device_t *dev) {
  if (dev == nullptr) return CKR_ARGUMENTS_BAD;
  return holder_alive(dev) ? CKR_OPERATION_ACTIVE : CKR_OK;
}

// Takes the chain for the operation being set up in s: CKR_OPERATION_ACTIVE
// while another operation holds it.
CK_RV gost_mac_chain_take(device_t *dev, session_t *s, gost_mac_op_t *op) {
  if (holder_alive(dev)) return CKR_OPERATION_ACTIVE;
  // A session outside the table (an internal one) cannot be named; it may
  // still use the chain while nobody else does.
  dev->gost_mac_session_index = (uint32_t)registry_session_index(s);
  dev->gost_mac_holder = s;
  dev->gost_mac_device_session = dev->session_id;
  dev->gost_mac_ticket = ++dev->gost_mac_tickets_issued;
  op->chain_ticket = dev->gost_mac_ticket;
  op->chain_session = dev->session_id;
  return CKR_OK;
}

bool gost_mac_chain_held(const device_t *dev, const gost_mac_op_t *op) {
  return op->chain_ticket != 0 && dev->gost_mac_ticket == op->chain_ticket &&
         dev->gost_mac_device_session == dev->session_id && op->chain_session == dev->session_id;
}

void gost_mac_chain_release(device_t *dev, gost_mac_op_t *op) {
  if (dev != nullptr && op->chain_ticket != 0 && dev->gost_mac_ticket == op->chain_ticket) {
    dev->gost_mac_ticket = 0;
  }
  op->chain_ticket = 0;
}
