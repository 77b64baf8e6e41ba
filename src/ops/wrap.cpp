#include "ops/wrap.h"

#include <string.h>

#include "crypto/sym/ct.h"
#include "crypto/sym/gost89.h"
#include "crypto/sym/keywrap.h"
#include "device/commands.h"
#include "device/device.h"
#include "objects/key_template.h"
#include "objects/status_map.h"
#include "objects/store.h"
#include "ops/asym.h"
#include "pkcs11/registry.h"
#include "pkcs11/session.h"

namespace {

// The largest wrapped value: a 256-byte key under Kalyna KW_PAD with a
// 512-bit block.
constexpr size_t WRAP_BUF = 384;
// RSA unwraps decrypt into a buffer of the largest modulus.
constexpr size_t RSA_UNWRAP_BUF = DEV_PRIVATE_OP_MAX;
constexpr uint64_t WRAP_VALUE_MAX = 256;
constexpr uint64_t TWO_PASS_KEY = 32;
constexpr uint64_t GOST_WRAPPED = 44;
constexpr uint64_t KALYNA_WRAPPED = 96;
constexpr size_t GOST_IV = 8;
constexpr size_t KALYNA_IV = 32;
constexpr size_t IV_MAX = KALYNA_IV;
constexpr uint8_t AES_KW_DEFAULT_IV_BYTE = 0xA6;
constexpr size_t AES_KW_IV_LEN = 8;

template <size_t N>
struct wiped_buf {
  uint8_t b[N];
  ~wiped_buf() { secure_zero(b, N); }
};

bool is_rsa_wrap(CK_MECHANISM_TYPE m) { return m == CKM_RSA_PKCS || m == CKM_RSA_PKCS_OAEP; }
bool is_rsa_type(uint8_t t) { return t == OBJ_TYPE_RSA || t == OBJ_TYPE_RSA_CRT; }
bool is_two_pass(mech_mode_t m) {
  return m == MECH_MODE_GOST_KEY_WRAP || m == MECH_MODE_KALYNA_KEY_WRAP;
}

CK_RV wrap_param_check(const mech_desc_t *desc, const CK_MECHANISM *mech) {
  if (mech->pParameter == nullptr && mech->ulParameterLen == 0) return CKR_OK;
  if (mech->pParameter == nullptr) return CKR_MECHANISM_PARAM_INVALID;
  const uint8_t *p = (const uint8_t *)mech->pParameter;
  if (desc->mode == MECH_MODE_AES_KW && mech->ulParameterLen == AES_KW_IV_LEN) {
    uint8_t iv[AES_KW_IV_LEN];
    memset(iv, AES_KW_DEFAULT_IV_BYTE, sizeof iv);
    if (memcmp(p, iv, sizeof iv) == 0) return CKR_OK;
  }
  if (desc->mode == MECH_MODE_GOST_KEY_WRAP && mech->ulParameterLen == sizeof dke_default_sbox &&
      memcmp(p, dke_default_sbox, sizeof dke_default_sbox) == 0) {
    return CKR_OK;
  }
  return CKR_MECHANISM_PARAM_INVALID;
}

// The two-pass wraps need a 32-byte wrapping key; the Kalyna one also a
// 256-bit block.
CK_RV two_pass_kek_check(mech_mode_t mode, const object_t *kek, CK_RV size_rv, CK_RV type_rv) {
  if (kek->header.short_len != TWO_PASS_KEY) return size_rv;
  if (mode == MECH_MODE_KALYNA_KEY_WRAP && kek->header.obj_type != OBJ_TYPE_KALYNA_256) {
    return type_rv;
  }
  return CKR_OK;
}

// The device's GOST MAC chain, taken for one wrap or unwrap with a token
// GOST key (the two-pass wrap runs a MAC on the device) and given back on
// every way out.
struct chain_hold {
  device_t *dev = nullptr;
  gost_mac_op_t op{};
  CK_RV take(device_t *d, session_t *s, mech_mode_t mode, const cipher_binding_t &b) {
    if (mode != MECH_MODE_GOST_KEY_WRAP || b.mac_init == nullptr) return CKR_OK;
    const CK_RV rv = gost_mac_chain_take(d, s, &op);
    if (rv == CKR_OK) dev = d;
    return rv;
  }
  ~chain_hold() {
    if (dev != nullptr) gost_mac_chain_release(dev, &op);
    secure_zero(&op, sizeof op);
  }
};

// The key a wrap exports: a secret key with its value in host memory that
// may leave the module, of 1..max bytes.
CK_RV key_to_wrap(device_t *dev, session_t *s, CK_OBJECT_HANDLE h, uint64_t max, object_t **out) {
  object_t *key = nullptr;
  if (obj_lookup(dev, s, h, &key) != CKR_OK) return CKR_KEY_HANDLE_INVALID;
  if (key->object_class != CKO_SECRET_KEY) return CKR_KEY_NOT_WRAPPABLE;
  if ((key->header.flags & ATTR_FLAG_EXTRACTABLE) == 0) return CKR_KEY_UNEXTRACTABLE;
  if (key->token || key->value == nullptr) return CKR_KEY_NOT_WRAPPABLE;
  if (key->value_len == 0 || key->value_len > max) return CKR_KEY_SIZE_RANGE;
  *out = key;
  return CKR_OK;
}

// The RSA key of a wrap (public) or unwrap (private) and its parameter
// block; OAEP parameters are checked by the asymmetric layer.
CK_RV rsa_wrap_key(device_t *dev, session_t *s, const CK_MECHANISM *mech, CK_OBJECT_HANDLE h,
                   bool unwrap, uint8_t *block) {
  object_t *key = nullptr;
  if (obj_lookup(dev, s, h, &key) != CKR_OK) {
    return unwrap ? CKR_UNWRAPPING_KEY_HANDLE_INVALID : CKR_WRAPPING_KEY_HANDLE_INVALID;
  }
  const CK_OBJECT_CLASS cls = unwrap ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
  if (key->object_class != cls || !is_rsa_type(key->header.obj_type)) {
    return unwrap ? CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT : CKR_WRAPPING_KEY_TYPE_INCONSISTENT;
  }
  memset(block, 0, SESSION_RSA_PARAM_BLOCK_SIZE);
  if (mech->mechanism == CKM_RSA_PKCS) {
    return mech->pParameter == nullptr && mech->ulParameterLen == 0 ? CKR_OK
                                                                    : CKR_MECHANISM_PARAM_INVALID;
  }
  return obj_oaep_params_parse(dev, s, mech, h, block);
}

CK_RV rsa_wrap(device_t *dev, session_t *s, const CK_MECHANISM *mech, CK_OBJECT_HANDLE wrapping_key,
               CK_OBJECT_HANDLE h, uint8_t *wrapped, CK_ULONG *len) {
  uint8_t block[SESSION_RSA_PARAM_BLOCK_SIZE];
  CK_RV rv = rsa_wrap_key(dev, s, mech, wrapping_key, false, block);
  object_t *key = nullptr;
  if (rv == CKR_OK) rv = key_to_wrap(dev, s, h, UINT64_MAX, &key);
  if (rv == CKR_OK) {
    rv = obj_rsa_public_encrypt(dev, s, wrapping_key, mech->mechanism, block, key->value,
                                key->value_len, wrapped, len);
    // A key too long for the modulus and its padding.
    if (rv == CKR_DATA_LEN_RANGE) rv = CKR_KEY_SIZE_RANGE;
  }
  secure_zero(block, sizeof block);
  return rv;
}

CK_RV symmetric_wrap(device_t *dev, session_t *s, const CK_MECHANISM *mech,
                     CK_OBJECT_HANDLE wrapping_key, CK_OBJECT_HANDLE h, uint8_t *wrapped,
                     CK_ULONG *len) {
  const mech_desc_t *desc = nullptr;
  object_t *kek = nullptr;
  cipher_binding_t b;
  CK_RV rv = wrap_mech_bind(dev, s, mech, wrapping_key, CKF_WRAP, &desc, &kek, &b);
  if (rv != CKR_OK) return rv;
  object_t *key = nullptr;
  rv = key_to_wrap(dev, s, h, WRAP_VALUE_MAX, &key);
  if (rv != CKR_OK) return rv;
  const mech_mode_t mode = desc->mode;
  if (is_two_pass(mode)) {
    rv = two_pass_kek_check(mode, kek, CKR_WRAPPING_KEY_SIZE_RANGE,
                            CKR_WRAPPING_KEY_TYPE_INCONSISTENT);
    if (rv != CKR_OK) return rv;
  }
  uint64_t need = 0;
  rv = wrap_length(mode, cipher_block_size((obj_type_t)kek->header.obj_type), key->value_len, &need);
  if (rv != CKR_OK) return rv;
  if (wrapped == nullptr) {
    *len = (CK_ULONG)need;
    return CKR_OK;
  }
  if (*len < need) {
    *len = (CK_ULONG)need;
    return CKR_BUFFER_TOO_SMALL;
  }
  chain_hold chain;
  rv = chain.take(dev, s, mode, b);
  if (rv != CKR_OK) return rv;
  wiped_buf<IV_MAX> iv;
  if (is_two_pass(mode)) {
    size_t n = mode == MECH_MODE_GOST_KEY_WRAP ? GOST_IV : KALYNA_IV;
    const dev_status_t st = dev_get_random(dev, iv.b, &n);
    if (st != DEV_OK) {
      // Whatever the status, the wrap has no IV: a device fault to the
      // host, the status itself kept for C_GetSessionInfo; only a device
      // that is gone says so.
      if (dev_status_to_ckr(dev, s, st) == CKR_DEVICE_REMOVED) return CKR_DEVICE_REMOVED;
      s->last_device_error = st;
      return CKR_DEVICE_ERROR;
    }
  }
  wiped_buf<WRAP_BUF> out;
  uint64_t out_len = sizeof out.b;
  const crypto_status_t cs = wrap_dispatch(mode, &b, iv.b, key->value, key->value_len, out.b, &out_len);
  if (cs != CRYPTO_OK) return crypto_status_to_ckr(dev, s, &b, cs);
  if (out_len != need) return CKR_FUNCTION_FAILED;
  memcpy(wrapped, out.b, need);
  *len = (CK_ULONG)need;
  return CKR_OK;
}

// Both families end here: the template's length (when it gives one) must
// be the unwrapped one, the value must suit the key type, and the key is
// made.
CK_RV unwrapped_key_create(device_t *dev, session_t *s, object_header_t *hdr, uint8_t token,
                           const uint8_t *value, uint64_t len, CK_OBJECT_HANDLE *out) {
  // The whole CKA_VALUE_LEN counts, not its low byte.
  const uint16_t given = obj_header_size(hdr);
  if (given != 0 && given != len) return CKR_TEMPLATE_INCONSISTENT;
  if (obj_key_size_check(hdr->obj_type, (int32_t)len) != CKR_OK) return CKR_WRAPPED_KEY_INVALID;
  obj_header_set_size(hdr, (uint16_t)len);
  hdr->short_len = (uint8_t)len;
  return obj_create(dev, s, CKO_SECRET_KEY, 1, token, hdr, value, out);
}

// The template of an unwrap, with the read-only rule of object creation.
CK_RV unwrap_template(device_t *dev, session_t *s, const CK_ATTRIBUTE *tpl, CK_ULONG count,
                      object_header_t *hdr, uint8_t *token) {
  CK_RV rv = obj_template_parse_unwrap(dev, tpl, count, hdr, token);
  if (rv != CKR_OK) return rv;
  if (*token && !session_writes_token(s, dev)) return CKR_SESSION_READ_ONLY;
  return CKR_OK;
}

CK_RV rsa_unwrap(device_t *dev, session_t *s, const CK_MECHANISM *mech, CK_OBJECT_HANDLE h,
                 const uint8_t *wrapped, CK_ULONG len, const CK_ATTRIBUTE *tpl, CK_ULONG count,
                 CK_OBJECT_HANDLE *out) {
  uint8_t block[SESSION_RSA_PARAM_BLOCK_SIZE];
  CK_RV rv = rsa_wrap_key(dev, s, mech, h, true, block);
  object_header_t hdr;
  uint8_t token = 0;
  if (rv == CKR_OK) rv = unwrap_template(dev, s, tpl, count, &hdr, &token);
  wiped_buf<RSA_UNWRAP_BUF> value;
  CK_ULONG value_len = sizeof value.b;
  if (rv == CKR_OK) {
    rv = mech->mechanism == CKM_RSA_PKCS
             ? obj_rsa_pkcs1_decrypt(dev, s, h, wrapped, len, value.b, &value_len)
             : obj_rsa_oaep_decrypt(dev, s, h, block, wrapped, len, value.b, &value_len);
    if (rv == CKR_ENCRYPTED_DATA_INVALID) rv = CKR_WRAPPED_KEY_INVALID;
    if (rv == CKR_ENCRYPTED_DATA_LEN_RANGE) rv = CKR_WRAPPED_KEY_LEN_RANGE;
  }
  secure_zero(block, sizeof block);
  if (rv != CKR_OK) return rv;
  return unwrapped_key_create(dev, s, &hdr, token, value.b, value_len, out);
}

CK_RV symmetric_unwrap(device_t *dev, session_t *s, const CK_MECHANISM *mech, CK_OBJECT_HANDLE h,
                       const uint8_t *wrapped, CK_ULONG len, const CK_ATTRIBUTE *tpl,
                       CK_ULONG count, CK_OBJECT_HANDLE *out) {
  const mech_desc_t *desc = nullptr;
  object_t *kek = nullptr;
  cipher_binding_t b;
  CK_RV rv = wrap_mech_bind(dev, s, mech, h, CKF_UNWRAP, &desc, &kek, &b);
  if (rv != CKR_OK) return rv;
  const mech_mode_t mode = desc->mode;
  if (!wrap_unwrap_length_ok(mode, cipher_block_size((obj_type_t)kek->header.obj_type), len)) {
    return CKR_WRAPPED_KEY_LEN_RANGE;
  }
  if (is_two_pass(mode)) {
    rv = two_pass_kek_check(mode, kek, CKR_UNWRAPPING_KEY_SIZE_RANGE,
                            CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT);
    if (rv != CKR_OK) return rv;
  }
  object_header_t hdr;
  uint8_t token = 0;
  rv = unwrap_template(dev, s, tpl, count, &hdr, &token);
  if (rv != CKR_OK) return rv;
  chain_hold chain;
  rv = chain.take(dev, s, mode, b);
  if (rv != CKR_OK) return rv;
  wiped_buf<WRAP_BUF> value;
  uint64_t value_len = sizeof value.b;
  const crypto_status_t cs = unwrap_dispatch(mode, &b, wrapped, len, value.b, &value_len);
  if (cs != CRYPTO_OK) return crypto_status_to_ckr(dev, s, &b, cs);
  return unwrapped_key_create(dev, s, &hdr, token, value.b, value_len, out);
}

}  // namespace

CK_RV wrap_mech_bind(device_t *dev, session_t *s, const CK_MECHANISM *mech, CK_OBJECT_HANDLE key,
                     CK_FLAGS required, const mech_desc_t **desc, object_t **key_out,
                     cipher_binding_t *b) {
  if (mech == nullptr || desc == nullptr || b == nullptr) return CKR_ARGUMENTS_BAD;
  const mech_desc_t *d = mech_desc_find(mech->mechanism);
  if (d == nullptr || (d->flags & required) == 0) return CKR_MECHANISM_INVALID;
  CK_RV rv = wrap_param_check(d, mech);
  if (rv != CKR_OK) return rv;
  const bool wrap = required == CKF_WRAP;
  rv = cipher_key_check_and_bind(dev, s, d, key, key_out, b);
  if (rv == CKR_KEY_HANDLE_INVALID) {
    return wrap ? CKR_WRAPPING_KEY_HANDLE_INVALID : CKR_UNWRAPPING_KEY_HANDLE_INVALID;
  }
  if (rv != CKR_OK) {
    return wrap ? CKR_WRAPPING_KEY_TYPE_INCONSISTENT : CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT;
  }
  *desc = d;
  return CKR_OK;
}

CK_RV wrap_length(mech_mode_t mode, uint64_t n, uint64_t L, uint64_t *out) {
  bool ok = false;
  uint64_t len = 0;
  switch (mode) {
    case MECH_MODE_AES_KW:
      ok = L % 8 == 0 && L >= 16 && L <= WRAP_VALUE_MAX;
      len = L + 8;
      break;
    case MECH_MODE_KALYNA_KW:
      ok = n != 0 && L != 0 && L % n == 0 && L <= WRAP_VALUE_MAX;
      len = L + n;
      break;
    case MECH_MODE_KALYNA_KW_PAD:
      if (n != 0) {
        const uint64_t v = L + n + n / 2;
        ok = L >= 1 && L <= WRAP_VALUE_MAX;
        len = v + n - v % n;
      }
      break;
    case MECH_MODE_GOST_KEY_WRAP:
      ok = L == TWO_PASS_KEY;
      len = GOST_WRAPPED;
      break;
    case MECH_MODE_KALYNA_KEY_WRAP:
      ok = L == TWO_PASS_KEY;
      len = KALYNA_WRAPPED;
      break;
    default:
      break;
  }
  if (!ok) return CKR_KEY_SIZE_RANGE;
  *out = len;
  return CKR_OK;
}

int wrap_unwrap_length_ok(mech_mode_t mode, uint64_t n, uint64_t len) {
  switch (mode) {
    case MECH_MODE_AES_KW:
      return len % 8 == 0 && len >= 24 && len <= WRAP_VALUE_MAX + 8;
    case MECH_MODE_KALYNA_KW:
    case MECH_MODE_KALYNA_KW_PAD:
      return n != 0 && len % n == 0 && len >= 2 * n && len <= 2 * n + WRAP_VALUE_MAX;
    case MECH_MODE_GOST_KEY_WRAP:
      return len == GOST_WRAPPED;
    case MECH_MODE_KALYNA_KEY_WRAP:
      return len == KALYNA_WRAPPED;
    default:
      return 0;
  }
}

crypto_status_t wrap_dispatch(mech_mode_t mode, const cipher_binding_t *b, const uint8_t *iv,
                              const uint8_t *value, uint64_t L, uint8_t *out, uint64_t *out_len) {
  if (b == nullptr || out_len == nullptr) return CRYPTO_ERR_BAD_ARG;
  switch (mode) {
    case MECH_MODE_AES_KW:
      return keywrap_aes_wrap(b->encrypt, b->ctx, value, L, out, out_len);
    case MECH_MODE_KALYNA_KW:
      return keywrap_dstu7624_wrap(b->encrypt, b->ctx, value, L, out, out_len);
    case MECH_MODE_KALYNA_KW_PAD:
      return keywrap_dstu7624_wrap_padded(b->encrypt, b->ctx, value, L, out, out_len);
    case MECH_MODE_GOST_KEY_WRAP:
      if (L != TWO_PASS_KEY || *out_len < GOST_WRAPPED) return CRYPTO_ERR_BAD_ARG;
      *out_len = GOST_WRAPPED;
      return keywrap_gost89_wrap(b->encrypt, b->mac_init, b->mac_step, b->ctx, iv, value, out);
    case MECH_MODE_KALYNA_KEY_WRAP:
      if (L != TWO_PASS_KEY || *out_len < KALYNA_WRAPPED) return CRYPTO_ERR_BAD_ARG;
      *out_len = KALYNA_WRAPPED;
      return keywrap_kalyna256_wrap(b->encrypt, b->ctx, iv, value, out);
    default:
      return CRYPTO_ERR_BAD_ARG;
  }
}

crypto_status_t unwrap_dispatch(mech_mode_t mode, const cipher_binding_t *b,
                                const uint8_t *wrapped, uint64_t len, uint8_t *out,
                                uint64_t *out_len) {
  if (b == nullptr || out_len == nullptr) return CRYPTO_ERR_BAD_ARG;
  switch (mode) {
    case MECH_MODE_AES_KW:
      return keywrap_aes_unwrap(b->decrypt, b->ctx, wrapped, len, out, out_len);
    case MECH_MODE_KALYNA_KW:
      return keywrap_dstu7624_unwrap(b->decrypt, b->ctx, wrapped, len, out, out_len);
    case MECH_MODE_KALYNA_KW_PAD:
      return keywrap_dstu7624_unwrap_padded(b->decrypt, b->ctx, wrapped, len, out, out_len);
    case MECH_MODE_GOST_KEY_WRAP:
      if (len != GOST_WRAPPED || *out_len < TWO_PASS_KEY) return CRYPTO_ERR_BAD_ARG;
      *out_len = TWO_PASS_KEY;
      return keywrap_gost89_unwrap(b->encrypt, b->mac_init, b->mac_step, b->ctx, wrapped, out);
    case MECH_MODE_KALYNA_KEY_WRAP:
      if (len != KALYNA_WRAPPED || *out_len < TWO_PASS_KEY) return CRYPTO_ERR_BAD_ARG;
      *out_len = TWO_PASS_KEY;
      return keywrap_kalyna256_unwrap(b->encrypt, b->ctx, wrapped, out);
    default:
      return CRYPTO_ERR_BAD_ARG;
  }
}

CK_RV p11_wrap_key(CK_SESSION_HANDLE hs, const CK_MECHANISM *mech, CK_OBJECT_HANDLE wrapping_key,
                   CK_OBJECT_HANDLE key, uint8_t *wrapped, CK_ULONG *len) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(hs, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (mech == nullptr || len == nullptr) return CKR_ARGUMENTS_BAD;
  if (is_rsa_wrap(mech->mechanism)) return rsa_wrap(dev, s, mech, wrapping_key, key, wrapped, len);
  return symmetric_wrap(dev, s, mech, wrapping_key, key, wrapped, len);
}

CK_RV p11_unwrap_key(CK_SESSION_HANDLE hs, const CK_MECHANISM *mech,
                     CK_OBJECT_HANDLE unwrapping_key, const uint8_t *wrapped, CK_ULONG len,
                     const CK_ATTRIBUTE *tpl, CK_ULONG count, CK_OBJECT_HANDLE *out) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(hs, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (mech == nullptr || wrapped == nullptr || out == nullptr) return CKR_ARGUMENTS_BAD;
  *out = 0;
  if (is_rsa_wrap(mech->mechanism)) {
    return rsa_unwrap(dev, s, mech, unwrapping_key, wrapped, len, tpl, count, out);
  }
  return symmetric_unwrap(dev, s, mech, unwrapping_key, wrapped, len, tpl, count, out);
}
