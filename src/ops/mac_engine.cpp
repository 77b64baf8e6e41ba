// MAC operations: CMAC, CBC-MAC, the GOST 28147 MAC, the DSTU GMAC, HMAC and
// the Kupyna keyed hash, for signing and verification.
#include <string.h>

#include "crypto/sym/aes_aead.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/gost89.h"
#include "crypto/sym/kalyna_modes.h"
#include "device/device.h"
#include "objects/object.h"
#include "ops/cipher.h"
#include "ops/op_reset.h"
#include "pkcs11/session.h"

namespace {

constexpr uint64_t GOST_MAC_LEN = 4;

uint64_t full_mac_length(const mech_desc_t *d, uint64_t block) {
  switch (d->mode) {
    case MECH_MODE_CMAC:
      return block;
    case MECH_MODE_GOST_MAC:
      return GOST_MAC_LEN;
    default:
      return d->param;  // CBC-MAC 8, keyed hashes their digest
  }
}

// The largest length a general-length mechanism may ask for.
uint64_t general_max(const mech_desc_t *d, uint64_t block) {
  switch (d->mode) {
    case MECH_MODE_GOST_MAC:
      return GOST_MAC_LEN;
    case MECH_MODE_CMAC:
    case MECH_MODE_CBC_MAC:
      return block;
    default:
      return d->param;
  }
}

bool device_gost(const mech_desc_t *d, const cipher_binding_t *b) {
  return d->mode == MECH_MODE_GOST_MAC && b->mac_step != nullptr;
}

// The key context the GOST MAC steps run on: the operation's own schedule
// copy for a host key, the device reference for a device key.
void *gost_key(cipher_ctx_t *c, cipher_binding_t *b) {
  return b->mac_step != nullptr ? b->ctx : &c->mode.gost_mac.own_key;
}

}  // namespace

CK_RV mac_keyed_hash_init(cipher_ctx_t *c, const mech_desc_t *desc, const object_t *key) {
  if (c == nullptr || desc == nullptr || key == nullptr) return CKR_ARGUMENTS_BAD;
  crypto_status_t st;
  if (desc->mode == MECH_MODE_HMAC) {
    st = hmac_init(&c->mode.hmac, mech_hmac_hash_id(desc), key->value, key->value_len);
  } else {
    if (key->value_len != desc->param) return CKR_KEY_SIZE_RANGE;
    st = kupyna_mac_init(&c->mode.kupyna, key->value, key->value_len);
  }
  return st == CRYPTO_OK ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV mac_op_init(device_t *dev, session_t *s, const CK_MECHANISM *mech, CK_OBJECT_HANDLE key,
                  uint32_t verify) {
  if (s == nullptr || mech == nullptr) return CKR_ARGUMENTS_BAD;
  const mech_desc_t *desc = mech_desc_find(mech->mechanism);
  if (desc == nullptr || !mech_is_mac(mech->mechanism) ||
      !(desc->flags & (verify ? CKF_VERIFY : CKF_SIGN))) {
    return CKR_MECHANISM_INVALID;
  }
  cipher_binding_t b;
  object_t *obj = nullptr;
  CK_RV rv = cipher_key_check_and_bind(dev, s, desc, key, &obj, &b);
  if (rv != CKR_OK) return rv;
  cipher_ctx_t *c = &s->cipher_ctx;
  secure_zero(c, sizeof *c);
  const bool keyed = desc->family == MECH_FAMILY_KEYED_HASH;
  const uint64_t block = keyed ? 0 : ((const cipher_key_ctx_t *)b.ctx)->block_size;
  if (!keyed && block == 0) return CKR_KEY_TYPE_INCONSISTENT;
  uint64_t mac_len = full_mac_length(desc, block);
  if (desc->general) {
    const CK_MAC_GENERAL_PARAMS *p = static_cast<const CK_MAC_GENERAL_PARAMS *>(mech->pParameter);
    if (p == nullptr || mech->ulParameterLen != sizeof(CK_MAC_GENERAL_PARAMS) || *p < 1 ||
        *p > general_max(desc, block)) {
      return CKR_MECHANISM_PARAM_INVALID;
    }
    mac_len = *p;
  }
  // Keyed hashes take their key before anything else is checked, so that a
  // wrong Kupyna key length reads as such.
  if (keyed) {
    rv = mac_keyed_hash_init(c, desc, obj);
    if (rv != CKR_OK) {
      secure_zero(c, sizeof *c);
      return rv;
    }
    c->unit = 1;
  } else {
    rv = cipher_op_init(dev, s, desc, &b, mech);
    if (rv != CKR_OK) return rv;
  }
  if (desc->mode != MECH_MODE_GMAC) c->tag_len = mac_len;
  if (desc->mode == MECH_MODE_GOST_MAC) {
    gost_mac_op_t *g = &c->mode.gost_mac;
    crypto_status_t st;
    if (device_gost(desc, &b)) {
      rv = gost_mac_chain_take(dev, s, g);
      if (rv != CKR_OK) {
        secure_zero(c, sizeof *c);
        return rv;
      }
      st = gost89_mac_init(&g->mac, b.mac_init, b.ctx);
    } else {
      memcpy(&g->own_key, b.ctx, sizeof g->own_key);
      st = gost89_mac_init(&g->mac, nullptr, &g->own_key);
    }
    rv = crypto_status_to_ckr(dev, s, &b, st);
    if (rv != CKR_OK) {
      gost_mac_chain_release(dev, g);
      secure_zero(c, sizeof *c);
      return rv;
    }
  }
  c->ready = 1;
  s->op_kind = verify ? OP_VERIFY : OP_SIGN;
  s->mechanism = mech->mechanism;
  op_key_record(s, key, obj);
  s->data_passed = 0;
  return CKR_OK;
}

CK_RV mac_op_update(device_t *dev, session_t *s, const uint8_t *data, CK_ULONG len) {
  if (s == nullptr) return CKR_ARGUMENTS_BAD;
  const mech_desc_t *desc = mech_desc_find(s->mechanism);
  if (desc == nullptr) return CKR_OPERATION_NOT_INITIALIZED;
  if (len == 0) return CKR_OK;
  if (data == nullptr) return CKR_ARGUMENTS_BAD;
  cipher_binding_t b;
  CK_RV rv = cipher_key_check_and_bind(dev, s, desc, s->key, nullptr, &b);
  if (rv != CKR_OK) return rv;
  cipher_ctx_t *c = &s->cipher_ctx;
  const bool kal = desc->family == MECH_FAMILY_KALYNA;
  crypto_status_t st = CRYPTO_OK;
  switch (desc->mode) {
    case MECH_MODE_CMAC:
    case MECH_MODE_CBC_MAC:
      st = kal ? kalyna_cmac_update(&c->mode.cmac, b.encrypt, b.ctx, data, len)
               : aes_cmac_update(&c->mode.cmac, b.encrypt, b.ctx, data, len);
      break;
    case MECH_MODE_GOST_MAC: {
      gost_mac_op_t *g = &c->mode.gost_mac;
      if (device_gost(desc, &b) && !gost_mac_chain_held(dev, g)) return CKR_FUNCTION_FAILED;
      st = gost89_mac_update(&g->mac, b.mac_step, gost_key(c, &b), data, len);
      if (st != CRYPTO_OK) gost_mac_chain_release(dev, g);
      break;
    }
    case MECH_MODE_GMAC:
      st = kalyna_gcm_aad(&c->mode.gcm, b.encrypt, b.ctx, data, len);
      break;
    case MECH_MODE_HMAC:
      hmac_update(&c->mode.hmac, data, len);
      break;
    case MECH_MODE_KEYED_HASH:
      kupyna_mac_update(&c->mode.kupyna, data, len);
      break;
    default:
      return CKR_OPERATION_NOT_INITIALIZED;
  }
  return crypto_status_to_ckr(dev, s, &b, st);
}

CK_RV mac_compute(device_t *dev, session_t *s, uint8_t *out) {
  if (s == nullptr || out == nullptr) return CKR_ARGUMENTS_BAD;
  const mech_desc_t *desc = mech_desc_find(s->mechanism);
  if (desc == nullptr) return CKR_OPERATION_NOT_INITIALIZED;
  cipher_ctx_t *c = &s->cipher_ctx;
  cipher_binding_t b;
  CK_RV rv = cipher_key_check_and_bind(dev, s, desc, s->key, nullptr, &b);
  if (rv != CKR_OK) {
    if (desc->mode == MECH_MODE_GOST_MAC) gost_mac_chain_release(dev, &c->mode.gost_mac);
    return rv;
  }
  const bool kal = desc->family == MECH_FAMILY_KALYNA;
  uint8_t scratch[CIPHER_MAX_BLOCK] = {};
  crypto_status_t st = CRYPTO_OK;
  switch (desc->mode) {
    case MECH_MODE_CMAC:
    case MECH_MODE_CBC_MAC:
      st = kal ? kalyna_cmac_final(&c->mode.cmac, b.encrypt, b.ctx, scratch, c->tag_len)
               : aes_cmac_final(&c->mode.cmac, b.encrypt, b.ctx, scratch, c->tag_len);
      break;
    case MECH_MODE_GOST_MAC: {
      gost_mac_op_t *g = &c->mode.gost_mac;
      if (device_gost(desc, &b) && !gost_mac_chain_held(dev, g)) {
        rv = CKR_FUNCTION_FAILED;
        break;
      }
      uint32_t mac = 0;
      st = gost89_mac_final(&g->mac, b.mac_step, gost_key(c, &b), &mac);
      for (unsigned i = 0; i < GOST_MAC_LEN; i++) scratch[i] = (uint8_t)(mac >> (8 * i));
      gost_mac_chain_release(dev, g);
      break;
    }
    case MECH_MODE_GMAC:
      st = kalyna_gcm_encrypt_final(&c->mode.gcm, b.encrypt, b.ctx, scratch, c->tag_len);
      break;
    case MECH_MODE_HMAC:
      hmac_final(&c->mode.hmac, scratch);
      break;
    case MECH_MODE_KEYED_HASH:
      kupyna_mac_final(&c->mode.kupyna, scratch);
      break;
    default:
      rv = CKR_OPERATION_NOT_INITIALIZED;
      break;
  }
  if (rv == CKR_OK) rv = crypto_status_to_ckr(dev, s, &b, st);
  if (rv == CKR_OK) memcpy(out, scratch, c->tag_len);
  secure_zero(scratch, sizeof scratch);
  return rv;
}

CK_RV mac_length(const session_t *s, CK_ULONG *len) {
  if (s == nullptr || len == nullptr) return CKR_ARGUMENTS_BAD;
  if (mech_desc_find(s->mechanism) == nullptr) return CKR_OPERATION_NOT_INITIALIZED;
  *len = (CK_ULONG)s->cipher_ctx.tag_len;
  return CKR_OK;
}

CK_RV mac_sign_final(device_t *dev, session_t *s, uint8_t *out, CK_ULONG *out_len) {
  if (s == nullptr || out_len == nullptr) return CKR_ARGUMENTS_BAD;
  CK_ULONG need = 0;
  CK_RV rv = mac_length(s, &need);
  if (rv != CKR_OK) return rv;
  const CK_ULONG room = *out_len;
  *out_len = need;
  if (out == nullptr) return CKR_OK;
  if (room < need) return CKR_BUFFER_TOO_SMALL;
  return mac_compute(dev, s, out);
}

CK_RV mac_verify_final(device_t *dev, session_t *s, const uint8_t *sig, CK_ULONG sig_len) {
  if (s == nullptr || sig == nullptr) return CKR_ARGUMENTS_BAD;
  CK_ULONG need = 0;
  CK_RV rv = mac_length(s, &need);
  if (rv != CKR_OK) return rv;
  if (sig_len != need) return CKR_SIGNATURE_LEN_RANGE;
  uint8_t mac[CIPHER_MAX_BLOCK];
  rv = mac_compute(dev, s, mac);
  if (rv == CKR_OK && ct_memdiff(mac, sig, need) != 0) rv = CKR_SIGNATURE_INVALID;
  secure_zero(mac, sizeof mac);
  return rv;
}
