// Symmetric encryption and decryption: mode set-up from the mechanism
// parameter, unit buffering, the AEAD tag hold-back, the finals.
#include <string.h>

#include "crypto/sym/aes.h"
#include "crypto/sym/aes_aead.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/gost89.h"
#include "crypto/sym/kalyna_modes.h"
#include "ops/cipher.h"
#include "pkcs11/session.h"

#if defined(_WIN32)
static_assert(sizeof(CK_AES_CTR_PARAMS) == 20, "packed layout");
#else
static_assert(sizeof(CK_AES_CTR_PARAMS) == 24, "64-bit CK_ULONG layout");
#endif

namespace {

bool is_aead(const mech_desc_t *d) { return d->mode == MECH_MODE_GCM || d->mode == MECH_MODE_CCM; }
bool is_kalyna_cfb(const mech_desc_t *d) {
  return d->family == MECH_FAMILY_KALYNA && d->mode == MECH_MODE_CFB;
}

void wipe(cipher_ctx_t *c) { secure_zero(c, sizeof *c); }

// The parameter as a structure of exactly the build's size, or null.
template <typename T>
const T *param_as(const CK_MECHANISM *m) {
  if (m == nullptr || m->pParameter == nullptr || m->ulParameterLen != sizeof(T)) return nullptr;
  return static_cast<const T *>(m->pParameter);
}

// An IV of exactly one block.
const uint8_t *block_iv(const CK_MECHANISM *m, uint64_t block) {
  if (m == nullptr || m->pParameter == nullptr || m->ulParameterLen != block) return nullptr;
  return static_cast<const uint8_t *>(m->pParameter);
}

// The CK_GCM_PARAMS rules; sets tag_len. Local checks only, so that a
// device key sees no command for a parameter that is refused.
CK_RV gcm_params_check(cipher_ctx_t *c, const mech_desc_t *desc, const CK_MECHANISM *mech,
                       const CK_GCM_PARAMS **out) {
  const bool kalyna = desc->family == MECH_FAMILY_KALYNA;
  const uint64_t bs = c->block_size;
  const CK_GCM_PARAMS *p = param_as<CK_GCM_PARAMS>(mech);
  if (p == nullptr || p->pIv == nullptr || p->ulIvLen == 0) return CKR_MECHANISM_PARAM_INVALID;
  if (kalyna && p->ulIvLen != bs) return CKR_MECHANISM_PARAM_INVALID;
  if (p->ulAADLen != 0 && p->pAAD == nullptr) return CKR_MECHANISM_PARAM_INVALID;
  if (p->ulTagBits % 8 != 0) return CKR_MECHANISM_PARAM_INVALID;
  const uint64_t tag = p->ulTagBits / 8;
  if (kalyna ? (tag < 8 || tag > bs) : (tag < 4 || tag > 16)) return CKR_MECHANISM_PARAM_INVALID;
  c->tag_len = tag;
  *out = p;
  return CKR_OK;
}

// The AAD of a started message.
crypto_status_t gcm_aad(cipher_ctx_t *c, bool kalyna, const cipher_binding_t *b, const CK_GCM_PARAMS *p) {
  if (p->ulAADLen == 0) return CRYPTO_OK;
  return kalyna ? kalyna_gcm_aad(&c->mode.gcm, b->encrypt, b->ctx, p->pAAD, p->ulAADLen)
                : aes_gcm_aad(&c->mode.gcm, b->encrypt, b->ctx, p->pAAD, p->ulAADLen);
}

CK_RV gcm_setup(cipher_ctx_t *c, const mech_desc_t *desc, const cipher_binding_t *b,
                const CK_MECHANISM *mech, crypto_status_t *st) {
  const bool kalyna = desc->family == MECH_FAMILY_KALYNA;
  const uint64_t bs = c->block_size;
  if (desc->mode == MECH_MODE_GMAC && mech != nullptr && mech->ulParameterLen == 0) {
    // The DSTU tag does not depend on the IV: an all-zero block serves.
    uint8_t zero[CIPHER_MAX_BLOCK] = {};
    c->tag_len = bs;
    *st = kalyna_gcm_init(&c->mode.gcm, b->encrypt, b->ctx, zero, bs);
    return CKR_OK;
  }
  const CK_GCM_PARAMS *p = nullptr;
  const CK_RV rv = gcm_params_check(c, desc, mech, &p);
  if (rv != CKR_OK) return rv;
  *st = kalyna ? kalyna_gcm_init(&c->mode.gcm, b->encrypt, b->ctx, p->pIv, p->ulIvLen)
               : aes_gcm_init(&c->mode.gcm, b->encrypt, b->ctx, p->pIv, p->ulIvLen);
  if (*st == CRYPTO_OK) *st = gcm_aad(c, kalyna, b, p);
  return CKR_OK;
}

CK_RV ccm_setup(cipher_ctx_t *c, const mech_desc_t *desc, const cipher_binding_t *b,
                const CK_MECHANISM *mech, crypto_status_t *st) {
  const bool kalyna = desc->family == MECH_FAMILY_KALYNA;
  const uint64_t bs = c->block_size;
  if (mech == nullptr || mech->pParameter == nullptr) return CKR_MECHANISM_PARAM_INVALID;
  const CK_ULONG len = mech->ulParameterLen;
  // The DSTU form may name its length-field size in a seventh word.
  const bool long_form = kalyna && len == sizeof(CK_CCM_PARAMS) + sizeof(CK_ULONG);
  if (len != sizeof(CK_CCM_PARAMS) && !long_form) return CKR_MECHANISM_PARAM_INVALID;
  const CK_CCM_PARAMS *p = static_cast<const CK_CCM_PARAMS *>(mech->pParameter);
  if (p->pNonce == nullptr || p->ulNonceLen == 0) return CKR_MECHANISM_PARAM_INVALID;
  if (p->ulAADLen != 0 && p->pAAD == nullptr) return CKR_MECHANISM_PARAM_INVALID;
  uint64_t q = 0;
  if (kalyna) {
    const CK_ULONG m = p->ulMACLen;
    if ((m != 8 && m != 16 && m != 32 && m != 48 && m != 64) || m > bs) return CKR_MECHANISM_PARAM_INVALID;
    if (p->ulNonceLen != bs) return CKR_MECHANISM_PARAM_INVALID;
    q = 4;
    if (long_form) {
      CK_ULONG named = 0;
      memcpy(&named, static_cast<const uint8_t *>(mech->pParameter) + sizeof(CK_CCM_PARAMS), sizeof named);
      q = named;
    }
    if (q == 0 || q >= bs) return CKR_MECHANISM_PARAM_INVALID;
  } else {
    if (p->ulNonceLen < 7 || p->ulNonceLen > 13) return CKR_MECHANISM_PARAM_INVALID;
    if (p->ulMACLen % 2 != 0 || p->ulMACLen < 4 || p->ulMACLen > 16) return CKR_MECHANISM_PARAM_INVALID;
    q = 15 - p->ulNonceLen;
  }
  if (q < 8 && (uint64_t)p->ulDataLen >> (8 * q) != 0) return CKR_MECHANISM_PARAM_INVALID;
  c->tag_len = p->ulMACLen;
  if (kalyna) {
    *st = kalyna_ccm_init(&c->mode.ccm, b->encrypt, b->ctx, p->pNonce, p->ulNonceLen, q, p->ulAADLen,
                          p->ulDataLen, p->ulMACLen);
    if (*st == CRYPTO_OK && p->ulAADLen != 0)
      *st = kalyna_ccm_aad(&c->mode.ccm, b->encrypt, b->ctx, p->pAAD, p->ulAADLen);
  } else {
    *st = aes_ccm_init(&c->mode.ccm, b->encrypt, b->ctx, p->pNonce, p->ulNonceLen, p->ulAADLen,
                       p->ulDataLen, p->ulMACLen);
    if (*st == CRYPTO_OK && p->ulAADLen != 0)
      *st = aes_ccm_aad(&c->mode.ccm, b->encrypt, b->ctx, p->pAAD, p->ulAADLen);
  }
  return CKR_OK;
}

// The mode set-up proper; *st receives the crypto library's result.
CK_RV mode_setup(cipher_ctx_t *c, const mech_desc_t *desc, const cipher_binding_t *b,
                 const CK_MECHANISM *mech, crypto_status_t *st) {
  const uint64_t bs = c->block_size;
  const mech_family_t fam = desc->family;
  *st = CRYPTO_OK;
  c->unit = 1;
  switch (desc->mode) {
    case MECH_MODE_ECB:
      c->unit = bs;
      return CKR_OK;
    case MECH_MODE_CBC: {
      const uint8_t *iv = block_iv(mech, bs);
      if (iv == nullptr) return CKR_MECHANISM_PARAM_INVALID;
      memcpy(c->iv, iv, bs);
      c->unit = bs;
      return CKR_OK;
    }
    case MECH_MODE_CFB: {
      const uint8_t *iv = block_iv(mech, bs);
      const uint64_t segment = desc->param == 0 ? bs : desc->param;
      if (iv == nullptr || segment > bs) return CKR_MECHANISM_PARAM_INVALID;
      memcpy(c->iv, iv, bs);
      if (fam == MECH_FAMILY_AES) {
        *st = aes_cfb_init(&c->mode.stream, b->ctx, iv, segment);
      } else if (fam == MECH_FAMILY_KALYNA) {
        *st = kalyna_cfb_init(&c->mode.stream, b->ctx, iv, segment);
        c->unit = bs;
      } else {
        *st = gost89_cfb_init(&c->mode.stream, b->ctx, iv);
      }
      return CKR_OK;
    }
    case MECH_MODE_OFB: {
      const uint8_t *iv = block_iv(mech, bs);
      if (iv == nullptr) return CKR_MECHANISM_PARAM_INVALID;
      *st = fam == MECH_FAMILY_AES ? aes_ofb_init(&c->mode.stream, b->ctx, iv)
                                   : kalyna_ofb_init(&c->mode.stream, b->ctx, iv);
      return CKR_OK;
    }
    case MECH_MODE_CTR: {
      if (fam == MECH_FAMILY_AES) {
        const CK_AES_CTR_PARAMS *p = param_as<CK_AES_CTR_PARAMS>(mech);
        if (p == nullptr || p->ulCounterBits != 128) return CKR_MECHANISM_PARAM_INVALID;
        memcpy(c->iv, p->cb, sizeof p->cb);
        *st = aes_ctr_init(&c->mode.stream, b->ctx, p->cb);
        return CKR_OK;
      }
      const uint8_t *iv = block_iv(mech, bs);
      if (iv == nullptr) return CKR_MECHANISM_PARAM_INVALID;
      *st = fam == MECH_FAMILY_KALYNA ? kalyna_ctr_init(&c->mode.stream, b->ctx, iv)
                                      : gost89_ctr_init(&c->mode.stream, b->ctx, iv);
      return CKR_OK;
    }
    case MECH_MODE_GCM:
    case MECH_MODE_GMAC:
      return gcm_setup(c, desc, b, mech, st);
    case MECH_MODE_CCM:
      return ccm_setup(c, desc, b, mech, st);
    case MECH_MODE_CMAC:
      *st = fam == MECH_FAMILY_AES ? aes_cmac_init(&c->mode.cmac, b->encrypt, b->ctx)
                                   : kalyna_cmac_init(&c->mode.cmac, b->encrypt, b->ctx);
      return CKR_OK;
    case MECH_MODE_CBC_MAC:
      *st = aes_cbc_mac_init(&c->mode.cmac, b->encrypt, b->ctx);
      return CKR_OK;
    case MECH_MODE_GOST_MAC:
    case MECH_MODE_HMAC:
    case MECH_MODE_KEYED_HASH:
      return CKR_OK;  // the MAC engine finishes these
    default:
      return CKR_MECHANISM_INVALID;
  }
}

// Runs the mode over the stream S = held[0..k) || in[0..len), writing
// f(S[0..n)) to out and keeping S[n..k+len) in held, when out may overlap
// in: every input byte is read before the output reaches it, because the
// output lags the input by k bytes. chunk is a multiple of the unit.
crypto_status_t shifted_run(const mech_desc_t *desc, cipher_ctx_t *c, const cipher_binding_t *b,
                            uint32_t encrypt, uint8_t *held, uint64_t k, const uint8_t *in,
                            uint64_t len, uint8_t *out, uint64_t n, uint64_t chunk) {
  uint8_t carry[CIPHER_MAX_BLOCK] = {}, cur[CIPHER_MAX_BLOCK], next[CIPHER_MAX_BLOCK] = {};
  memcpy(carry, held, k);
  const uint64_t total = k + len;
  crypto_status_t st = CRYPTO_OK;
  uint64_t pos = 0;
  while (pos < n && st == CRYPTO_OK) {
    const uint64_t m = n - pos < chunk ? n - pos : chunk;
    for (uint64_t i = 0; i < m; i++) cur[i] = i < k ? carry[i] : in[pos + i - k];
    for (uint64_t i = 0; i < k; i++) {
      const uint64_t at = pos + m + i;
      if (at >= total) break;
      next[i] = m + i < k ? carry[m + i] : in[at - k];
    }
    memcpy(carry, next, k);
    st = cipher_mode_update(desc, c, b, encrypt, cur, m, out + pos);
    pos += m;
  }
  if (st == CRYPTO_OK) {
    // S[n..total): the first k bytes are in carry, the rest still in in.
    uint8_t rest[CIPHER_MAX_BLOCK];
    const uint64_t left = total - n;
    for (uint64_t i = 0; i < left; i++) rest[i] = i < k ? carry[i] : in[n + i - k];
    memcpy(held, rest, left);
    c->buffered = left;
    secure_zero(rest, sizeof rest);
  }
  secure_zero(carry, sizeof carry);
  secure_zero(cur, sizeof cur);
  secure_zero(next, sizeof next);
  return st;
}

// The end of every set-up: the crypto result mapped, the context wiped on
// failure, ready on success.
CK_RV setup_done(device_t *dev, session_t *s, const cipher_binding_t *b, CK_RV rv,
                 crypto_status_t st) {
  if (rv == CKR_OK) rv = crypto_status_to_ckr(dev, s, b, st);
  if (rv != CKR_OK) {
    wipe(&s->cipher_ctx);
    return rv;
  }
  s->cipher_ctx.ready = 1;
  return CKR_OK;
}

bool overlaps(const uint8_t *a, uint64_t alen, const uint8_t *b, uint64_t blen) {
  return alen != 0 && blen != 0 && a < b + blen && b < a + alen;
}

}  // namespace

crypto_status_t cipher_mode_update(const mech_desc_t *desc, cipher_ctx_t *c,
                                   const cipher_binding_t *b, uint32_t encrypt, const uint8_t *in,
                                   uint64_t len, uint8_t *out) {
  if (len == 0) return CRYPTO_OK;
  const bool aes = desc->family == MECH_FAMILY_AES, kal = desc->family == MECH_FAMILY_KALYNA;
  void *k = b->ctx;
  switch (desc->mode) {
    case MECH_MODE_ECB:
      if (aes) return encrypt ? aes_ecb_encrypt(b->encrypt, k, in, len, out) : aes_ecb_decrypt(b->decrypt, k, in, len, out);
      if (kal) return encrypt ? kalyna_ecb_encrypt(b->encrypt, k, in, len, out) : kalyna_ecb_decrypt(b->decrypt, k, in, len, out);
      return encrypt ? gost89_ecb_encrypt(b->encrypt, k, in, len, out) : gost89_ecb_decrypt(b->decrypt, k, in, len, out);
    case MECH_MODE_CBC:
      if (aes) return encrypt ? aes_cbc_encrypt(b->encrypt, k, c->iv, in, len, out) : aes_cbc_decrypt(b->decrypt, k, c->iv, in, len, out);
      return encrypt ? kalyna_cbc_encrypt(b->encrypt, k, c->iv, in, len, out) : kalyna_cbc_decrypt(b->decrypt, k, c->iv, in, len, out);
    case MECH_MODE_CFB: {
      stream_mode_ctx_t *m = &c->mode.stream;
      if (aes) return encrypt ? aes_cfb_encrypt(b->encrypt, k, m, in, len, out) : aes_cfb_decrypt(b->encrypt, k, m, in, len, out);
      if (kal) return encrypt ? kalyna_cfb_encrypt(b->encrypt, k, m, in, len, out) : kalyna_cfb_decrypt(b->encrypt, k, m, in, len, out);
      return encrypt ? gost89_cfb_encrypt(b->encrypt, k, m, in, len, out) : gost89_cfb_decrypt(b->encrypt, k, m, in, len, out);
    }
    case MECH_MODE_OFB:
      return aes ? aes_ofb_crypt(b->encrypt, k, &c->mode.stream, in, len, out)
                 : kalyna_ofb_crypt(b->encrypt, k, &c->mode.stream, in, len, out);
    case MECH_MODE_CTR:
      if (aes) return aes_ctr_crypt(b->encrypt, k, &c->mode.stream, in, len, out);
      if (kal) return kalyna_ctr_crypt(b->encrypt, k, &c->mode.stream, in, len, out);
      return gost89_ctr_crypt(b->encrypt, k, &c->mode.stream, in, len, out);
    case MECH_MODE_GCM:
      if (aes) return encrypt ? aes_gcm_encrypt(&c->mode.gcm, b->encrypt, k, in, len, out) : aes_gcm_decrypt(&c->mode.gcm, b->encrypt, k, in, len, out);
      return encrypt ? kalyna_gcm_encrypt(&c->mode.gcm, b->encrypt, k, in, len, out) : kalyna_gcm_decrypt(&c->mode.gcm, b->encrypt, k, in, len, out);
    case MECH_MODE_CCM:
      if (aes) return encrypt ? aes_ccm_encrypt(&c->mode.ccm, b->encrypt, k, in, len, out) : aes_ccm_decrypt(&c->mode.ccm, b->encrypt, k, in, len, out);
      return encrypt ? kalyna_ccm_encrypt(&c->mode.ccm, b->encrypt, k, in, len, out) : kalyna_ccm_decrypt(&c->mode.ccm, b->encrypt, k, in, len, out);
    default:
      return CRYPTO_ERR_BAD_ARG;
  }
}

crypto_status_t cipher_block_update(const mech_desc_t *desc, cipher_ctx_t *c,
                                    const cipher_binding_t *b, uint32_t encrypt,
                                    const uint8_t *in, uint64_t len, uint8_t *out) {
  const uint64_t u = c->unit, k = c->buffered;
  const uint64_t n = (k + len) / u * u;
  if (overlaps(in, len, out, n) && !(in == out && k == 0)) {
    return shifted_run(desc, c, b, encrypt, c->buf, k, in, len, out, n, u);
  }
  uint64_t used = 0, written = 0;
  if (k != 0) {
    const uint64_t fill = len < u - k ? len : u - k;
    memcpy(c->buf + k, in, fill);
    used = fill;
    c->buffered = k + fill;
    if (c->buffered < u) return CRYPTO_OK;
    const crypto_status_t st = cipher_mode_update(desc, c, b, encrypt, c->buf, u, out);
    if (st != CRYPTO_OK) return st;
    written = u;
    c->buffered = 0;
  }
  const uint64_t run = (len - used) / u * u;
  const crypto_status_t st = cipher_mode_update(desc, c, b, encrypt, in + used, run, out + written);
  if (st != CRYPTO_OK) return st;
  used += run;
  memcpy(c->buf, in + used, len - used);
  c->buffered = len - used;
  return CRYPTO_OK;
}

crypto_status_t cipher_aead_decrypt_update(const mech_desc_t *desc, cipher_ctx_t *c,
                                           const cipher_binding_t *b, const uint8_t *in,
                                           uint64_t len, uint8_t *out) {
  const uint64_t k = c->buffered, total = k + len;
  const uint64_t n = total > c->tag_len ? total - c->tag_len : 0;
  if (overlaps(in, len, out, n) && !(in == out && k == 0)) {
    return shifted_run(desc, c, b, 0, c->buf, k, in, len, out, n, CIPHER_MAX_BLOCK);
  }
  const uint64_t from_buf = n < k ? n : k, from_in = n - from_buf;
  crypto_status_t st = cipher_mode_update(desc, c, b, 0, c->buf, from_buf, out);
  if (st == CRYPTO_OK) st = cipher_mode_update(desc, c, b, 0, in, from_in, out + from_buf);
  if (st != CRYPTO_OK) return st;
  uint8_t rest[CIPHER_MAX_BLOCK];
  const uint64_t keep_buf = k - from_buf;
  memcpy(rest, c->buf + from_buf, keep_buf);
  memcpy(rest + keep_buf, in + from_in, len - from_in);
  c->buffered = keep_buf + len - from_in;
  memcpy(c->buf, rest, c->buffered);
  secure_zero(rest, sizeof rest);
  return CRYPTO_OK;
}

CK_RV cipher_op_init(device_t *dev, session_t *s, const mech_desc_t *desc, cipher_binding_t *b,
                     const CK_MECHANISM *mech) {
  if (s == nullptr || desc == nullptr || b == nullptr) return CKR_ARGUMENTS_BAD;
  cipher_ctx_t *c = &s->cipher_ctx;
  wipe(c);
  c->block_size = b->ctx == nullptr ? 0 : ((const cipher_key_ctx_t *)b->ctx)->block_size;
  crypto_status_t st = CRYPTO_OK;
  const CK_RV rv = mode_setup(c, desc, b, mech, &st);
  return setup_done(dev, s, b, rv, st);
}

namespace {

// The checks and length answers of an update, before any key is bound:
// *go is set when there is input to process.
CK_RV update_prelude(session_t *s, const mech_desc_t *desc, uint32_t encrypt, const uint8_t *in,
                     CK_ULONG in_len, uint8_t *out, CK_ULONG *out_len, bool *go) {
  *go = false;
  if (s == nullptr || desc == nullptr || out_len == nullptr) return CKR_ARGUMENTS_BAD;
  const cipher_ctx_t *c = &s->cipher_ctx;
  const bool hold_tag = !encrypt && is_aead(desc) && !c->tag_separate;
  const uint64_t total = c->buffered + in_len;
  uint64_t n;
  if (hold_tag) {
    n = total > c->tag_len ? total - c->tag_len : 0;
  } else if (c->unit >= 2) {
    n = total / c->unit * c->unit;
  } else {
    n = in_len;
  }
  if (out == nullptr) {
    *out_len = (CK_ULONG)n;
    return CKR_OK;
  }
  const CK_ULONG room = *out_len;
  *out_len = (CK_ULONG)n;
  if (room < n) return CKR_BUFFER_TOO_SMALL;
  if (in_len == 0) return CKR_OK;
  if (in == nullptr) return CKR_ARGUMENTS_BAD;
  *go = true;
  return CKR_OK;
}

CK_RV update_run(device_t *dev, session_t *s, const mech_desc_t *desc, const cipher_binding_t *b,
                 uint32_t encrypt, const uint8_t *in, CK_ULONG in_len, uint8_t *out) {
  cipher_ctx_t *c = &s->cipher_ctx;
  crypto_status_t st;
  if (!encrypt && is_aead(desc) && !c->tag_separate) {
    st = cipher_aead_decrypt_update(desc, c, b, in, in_len, out);
  } else if (c->unit >= 2) {
    st = cipher_block_update(desc, c, b, encrypt, in, in_len, out);
  } else {
    st = cipher_mode_update(desc, c, b, encrypt, in, in_len, out);
  }
  return crypto_status_to_ckr(dev, s, b, st);
}

// The checks and length answers of a final, before any key is bound: *go
// is set when the final has work to do.
CK_RV final_prelude(session_t *s, const mech_desc_t *desc, uint32_t encrypt, uint8_t *out,
                    CK_ULONG *out_len, bool *go) {
  *go = false;
  if (s == nullptr || desc == nullptr || out_len == nullptr) return CKR_ARGUMENTS_BAD;
  const cipher_ctx_t *c = &s->cipher_ctx;
  const bool aead = is_aead(desc), kcfb = is_kalyna_cfb(desc);
  uint64_t n = 0;
  if (aead && encrypt) {
    n = c->tag_len;
  } else if (kcfb) {
    n = c->buffered;
  }
  if (out == nullptr) {
    *out_len = (CK_ULONG)n;
    return CKR_OK;
  }
  const CK_ULONG room = *out_len;
  *out_len = (CK_ULONG)n;
  if (room < n) return CKR_BUFFER_TOO_SMALL;
  if (!aead && !kcfb && c->unit >= 2 && c->buffered != 0) {
    return encrypt ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE;
  }
  *go = true;
  return CKR_OK;
}

CK_RV final_run(device_t *dev, session_t *s, const mech_desc_t *desc, const cipher_binding_t *b,
                uint32_t encrypt, uint8_t *out, CK_ULONG *out_len) {
  cipher_ctx_t *c = &s->cipher_ctx;
  const bool aead = is_aead(desc), kcfb = is_kalyna_cfb(desc);
  const bool kal = desc->family == MECH_FAMILY_KALYNA;
  crypto_status_t st = CRYPTO_OK;
  if (aead && encrypt) {
    if (desc->mode == MECH_MODE_GCM) {
      st = kal ? kalyna_gcm_encrypt_final(&c->mode.gcm, b->encrypt, b->ctx, out, c->tag_len)
               : aes_gcm_encrypt_final(&c->mode.gcm, b->encrypt, b->ctx, out, c->tag_len);
    } else {
      st = kal ? kalyna_ccm_encrypt_final(&c->mode.ccm, b->encrypt, b->ctx, out, c->tag_len)
               : aes_ccm_encrypt_final(&c->mode.ccm, b->encrypt, b->ctx, out, c->tag_len);
    }
  } else if (aead) {
    if (c->buffered != c->tag_len) {
      *out_len = 0;
      return CKR_ENCRYPTED_DATA_LEN_RANGE;
    }
    if (desc->mode == MECH_MODE_GCM) {
      st = kal ? kalyna_gcm_decrypt_final(&c->mode.gcm, b->encrypt, b->ctx, c->buf, c->tag_len)
               : aes_gcm_decrypt_final(&c->mode.gcm, b->encrypt, b->ctx, c->buf, c->tag_len);
    } else {
      st = kal ? kalyna_ccm_decrypt_final(&c->mode.ccm, b->encrypt, b->ctx, c->buf, c->tag_len)
               : aes_ccm_decrypt_final(&c->mode.ccm, b->encrypt, b->ctx, c->buf, c->tag_len);
    }
  } else if (kcfb && c->buffered != 0) {
    st = encrypt ? kalyna_cfb_encrypt_final(b->encrypt, b->ctx, &c->mode.stream, c->buf, c->buffered, out)
                 : kalyna_cfb_decrypt_final(b->encrypt, b->ctx, &c->mode.stream, c->buf, c->buffered, out);
    if (st == CRYPTO_OK) c->buffered = 0;
  }
  const CK_RV rv = crypto_status_to_ckr(dev, s, b, st);
  if (rv != CKR_OK) {
    *out_len = 0;
    // A tail held back for a tag that failed is nobody's plaintext.
    secure_zero(c->buf, sizeof c->buf);
    c->buffered = 0;
  }
  return rv;
}

}  // namespace

CK_RV cipher_gcm_message_init(device_t *dev, session_t *s, const mech_desc_t *desc,
                              cipher_gcm_key_t *k, const CK_GCM_PARAMS *p) {
  if (s == nullptr || desc == nullptr || k == nullptr || p == nullptr) return CKR_ARGUMENTS_BAD;
  if (desc->mode != MECH_MODE_GCM) return CKR_MECHANISM_INVALID;
  cipher_ctx_t *c = &s->cipher_ctx;
  const cipher_binding_t *b = &k->b;
  const bool kalyna = desc->family == MECH_FAMILY_KALYNA;
  c->block_size = b->ctx == nullptr ? 0 : ((const cipher_key_ctx_t *)b->ctx)->block_size;
  c->unit = 1;
  const CK_MECHANISM mech = {s->mechanism, (CK_VOID_PTR)p, sizeof *p};
  CK_RV rv = gcm_params_check(c, desc, &mech, &p);
  crypto_status_t st = CRYPTO_OK;
  if (rv == CKR_OK && !k->gcm_made) {
    st = kalyna ? kalyna_gcm_key_init(&k->gcm, b->encrypt, b->ctx)
                : aes_gcm_key_init(&k->gcm, b->encrypt, b->ctx);
    k->gcm_made = st == CRYPTO_OK;
  }
  if (rv == CKR_OK && st == CRYPTO_OK) {
    st = kalyna ? kalyna_gcm_start(&c->mode.gcm, &k->gcm, b->encrypt, b->ctx, p->pIv, p->ulIvLen)
                : aes_gcm_start(&c->mode.gcm, &k->gcm, b->encrypt, b->ctx, p->pIv, p->ulIvLen);
  }
  if (rv == CKR_OK && st == CRYPTO_OK) st = gcm_aad(c, kalyna, b, p);
  return setup_done(dev, s, b, rv, st);
}

CK_RV cipher_update(device_t *dev, session_t *s, const mech_desc_t *desc, uint32_t encrypt,
                    const uint8_t *in, CK_ULONG in_len, uint8_t *out, CK_ULONG *out_len) {
  bool go = false;
  CK_RV rv = update_prelude(s, desc, encrypt, in, in_len, out, out_len, &go);
  if (rv != CKR_OK || !go) return rv;
  cipher_binding_t b;
  rv = cipher_key_check_and_bind(dev, s, desc, s->key, nullptr, &b);
  if (rv != CKR_OK) return rv;
  return update_run(dev, s, desc, &b, encrypt, in, in_len, out);
}

CK_RV cipher_update_bound(device_t *dev, session_t *s, const mech_desc_t *desc,
                          const cipher_binding_t *b, uint32_t encrypt, const uint8_t *in,
                          CK_ULONG in_len, uint8_t *out, CK_ULONG *out_len) {
  if (b == nullptr) return CKR_ARGUMENTS_BAD;
  bool go = false;
  CK_RV rv = update_prelude(s, desc, encrypt, in, in_len, out, out_len, &go);
  if (rv != CKR_OK || !go) return rv;
  return update_run(dev, s, desc, b, encrypt, in, in_len, out);
}

CK_RV cipher_final(device_t *dev, session_t *s, const mech_desc_t *desc, uint32_t encrypt,
                   uint8_t *out, CK_ULONG *out_len) {
  bool go = false;
  CK_RV rv = final_prelude(s, desc, encrypt, out, out_len, &go);
  if (rv != CKR_OK || !go) return rv;
  cipher_binding_t b;
  rv = cipher_key_check_and_bind(dev, s, desc, s->key, nullptr, &b);
  if (rv != CKR_OK) return rv;
  return final_run(dev, s, desc, &b, encrypt, out, out_len);
}

CK_RV cipher_final_bound(device_t *dev, session_t *s, const mech_desc_t *desc,
                         const cipher_binding_t *b, uint32_t encrypt, uint8_t *out,
                         CK_ULONG *out_len) {
  if (b == nullptr) return CKR_ARGUMENTS_BAD;
  bool go = false;
  CK_RV rv = final_prelude(s, desc, encrypt, out, out_len, &go);
  if (rv != CKR_OK || !go) return rv;
  return final_run(dev, s, desc, b, encrypt, out, out_len);
}
