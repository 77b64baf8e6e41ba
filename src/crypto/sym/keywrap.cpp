#include "crypto/sym/keywrap.h"

#include <string.h>

#include "crypto/sym/aes.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/gost89.h"
#include "crypto/sym/kalyna.h"
#include "crypto/sym/stream_modes.h"

// RFC 3217 section 3.1: the fixed IV of the second CFB pass.
const uint8_t keywrap_gost89_second_iv[8] = {0x4a, 0xdd, 0xa2, 0x2c, 0x79, 0xe8, 0x21, 0x05};

// The Kalyna-256 wrap has no published second-pass IV, so this module fixes
// one: the RFC 3217 IV above repeated to fill the 32-byte block. Reusing
// the GOST wrap's constant keeps the two constructions parallel and shows
// the value was not chosen for any property of its own. Wrapped keys depend
// on it: it must never change.
const uint8_t keywrap_kalyna256_second_iv[32] = {
    0x4a, 0xdd, 0xa2, 0x2c, 0x79, 0xe8, 0x21, 0x05, 0x4a, 0xdd, 0xa2, 0x2c, 0x79, 0xe8, 0x21, 0x05,
    0x4a, 0xdd, 0xa2, 0x2c, 0x79, 0xe8, 0x21, 0x05, 0x4a, 0xdd, 0xa2, 0x2c, 0x79, 0xe8, 0x21, 0x05};

namespace {

constexpr uint8_t kAesIv[8] = {0xa6, 0xa6, 0xa6, 0xa6, 0xa6, 0xa6, 0xa6, 0xa6};

inline uint64_t block_of(const void *key_ctx) {
  return ((const cipher_key_ctx_t *)key_ctx)->block_size;
}

inline bool is_kalyna_block(uint64_t b) { return b == 16 || b == 32 || b == 64; }

// Capacity check shared by every variable-length output.
inline bool room(uint64_t *out_len, uint64_t need) {
  if (*out_len >= need) return true;
  *out_len = need;
  return false;
}

}  // namespace

crypto_status_t keywrap_aes_wrap(block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                                 uint64_t in_len, uint8_t *out, uint64_t *out_len) {
  if (block_fn == nullptr) block_fn = aes_encrypt_block;
  if (key_ctx == nullptr || in == nullptr || out == nullptr || out_len == nullptr)
    return CRYPTO_ERR_BAD_ARG;
  if (block_of(key_ctx) != 16 || in_len % 8 != 0 || in_len < 16 || in_len > 256)
    return CRYPTO_ERR_BAD_ARG;
  if (!room(out_len, in_len + 8)) return CRYPTO_ERR_BAD_ARG;

  const uint64_t n = in_len / 8;
  uint8_t work[8 + 256], b[16];
  memcpy(work, kAesIv, 8);
  memcpy(work + 8, in, in_len);
  crypto_status_t st = CRYPTO_OK;
  for (uint64_t j = 0; j < 6 && st == CRYPTO_OK; j++) {
    for (uint64_t i = 1; i <= n; i++) {
      memcpy(b, work, 8);
      memcpy(b + 8, work + 8 * i, 8);
      if ((st = block_fn(key_ctx, b, b)) != CRYPTO_OK) break;
      const uint64_t t = n * j + i;
      for (int k = 0; k < 8; k++) b[k] ^= (uint8_t)(t >> (56 - 8 * k));
      memcpy(work, b, 8);
      memcpy(work + 8 * i, b + 8, 8);
    }
  }
  if (st == CRYPTO_OK) {
    memcpy(out, work, in_len + 8);
    *out_len = in_len + 8;
  }
  secure_zero(work, sizeof work);
  secure_zero(b, sizeof b);
  return st;
}

crypto_status_t keywrap_aes_unwrap(block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                                   uint64_t in_len, uint8_t *out, uint64_t *out_len) {
  if (block_fn == nullptr) block_fn = aes_decrypt_block;
  if (key_ctx == nullptr || in == nullptr || out == nullptr || out_len == nullptr)
    return CRYPTO_ERR_BAD_ARG;
  if (block_of(key_ctx) != 16 || in_len % 8 != 0 || in_len < 24 || in_len > 264)
    return CRYPTO_ERR_BAD_ARG;
  if (!room(out_len, in_len - 8)) return CRYPTO_ERR_BAD_ARG;

  const uint64_t n = in_len / 8 - 1;
  uint8_t work[264], b[16];
  memcpy(work, in, in_len);
  crypto_status_t st = CRYPTO_OK;
  for (uint64_t j = 6; j-- > 0 && st == CRYPTO_OK;) {
    for (uint64_t i = n; i >= 1; i--) {
      const uint64_t t = n * j + i;
      memcpy(b, work, 8);
      for (int k = 0; k < 8; k++) b[k] ^= (uint8_t)(t >> (56 - 8 * k));
      memcpy(b + 8, work + 8 * i, 8);
      if ((st = block_fn(key_ctx, b, b)) != CRYPTO_OK) break;
      memcpy(work, b, 8);
      memcpy(work + 8 * i, b + 8, 8);
    }
  }
  if (st == CRYPTO_OK && ct_memdiff(work, kAesIv, 8) != 0) st = CRYPTO_ERR_UNWRAP;
  if (st == CRYPTO_OK) {
    memcpy(out, work + 8, in_len - 8);
    *out_len = in_len - 8;
  }
  secure_zero(work, sizeof work);
  secure_zero(b, sizeof b);
  return st;
}

crypto_status_t keywrap_dstu7624_wrap_core(block_fn_t block_fn, void *key_ctx, uint8_t *work,
                                           uint64_t len, uint64_t n, uint8_t *out,
                                           uint64_t *out_len) {
  const uint64_t h = n / 2;
  const uint64_t total = len + n;
  const uint64_t v = total / h;  // half-blocks
  memset(work + len, 0, n);
  uint8_t t[CIPHER_MAX_BLOCK];
  crypto_status_t st = CRYPTO_OK;
  for (uint64_t s = 1; s <= 6 * (v - 1); s++) {
    memcpy(t, work, n);  // B[0] || B[1]
    if ((st = block_fn(key_ctx, t, t)) != CRYPTO_OK) break;
    t[h] ^= (uint8_t)s;  // at most 210 steps (36 half-blocks): one byte suffices
    memmove(work + h, work + 2 * h, total - 2 * h);
    memcpy(work + total - h, t, h);
    memcpy(work, t + h, h);
  }
  if (st == CRYPTO_OK) {
    memcpy(out, work, total);
    *out_len = total;
  }
  secure_zero(t, sizeof t);
  return st;
}

crypto_status_t keywrap_dstu7624_unwrap_core(block_fn_t block_fn, void *key_ctx,
                                             const uint8_t *in, uint64_t len, uint64_t n,
                                             uint8_t *work, uint64_t *out_len) {
  const uint64_t h = n / 2;
  const uint64_t v = len / h;
  memcpy(work, in, len);
  uint8_t t[CIPHER_MAX_BLOCK];
  crypto_status_t st = CRYPTO_OK;
  for (uint64_t s = 6 * (v - 1); s >= 1; s--) {
    memcpy(t, work + len - h, h);  // B[V-1] || B[0]
    memcpy(t + h, work, h);
    t[h] ^= (uint8_t)s;
    if ((st = block_fn(key_ctx, t, t)) != CRYPTO_OK) break;
    memmove(work + 2 * h, work + h, len - 2 * h);
    memcpy(work, t, n);
  }
  secure_zero(t, sizeof t);
  if (st != CRYPTO_OK) return st;
  uint8_t acc = 0;
  for (uint64_t i = len - n; i < len; i++) acc |= work[i];  // no early exit
  if (acc != 0) return CRYPTO_ERR_UNWRAP;
  *out_len = len - n;
  return CRYPTO_OK;
}

crypto_status_t keywrap_dstu7624_wrap(block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                                      uint64_t in_len, uint8_t *out, uint64_t *out_len) {
  if (block_fn == nullptr) block_fn = kalyna_encrypt_block;
  if (key_ctx == nullptr || in == nullptr || out == nullptr || out_len == nullptr)
    return CRYPTO_ERR_BAD_ARG;
  const uint64_t n = block_of(key_ctx);
  if (!is_kalyna_block(n) || in_len == 0 || in_len % n != 0 || in_len > 256)
    return CRYPTO_ERR_BAD_ARG;
  if (!room(out_len, in_len + n)) return CRYPTO_ERR_BAD_ARG;
  uint8_t work[256 + CIPHER_MAX_BLOCK];
  memcpy(work, in, in_len);
  const crypto_status_t st = keywrap_dstu7624_wrap_core(block_fn, key_ctx, work, in_len, n, out, out_len);
  secure_zero(work, sizeof work);
  return st;
}

crypto_status_t keywrap_dstu7624_unwrap(block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                                        uint64_t in_len, uint8_t *out, uint64_t *out_len) {
  if (block_fn == nullptr) block_fn = kalyna_decrypt_block;
  if (key_ctx == nullptr || in == nullptr || out == nullptr || out_len == nullptr)
    return CRYPTO_ERR_BAD_ARG;
  const uint64_t n = block_of(key_ctx);
  if (!is_kalyna_block(n) || in_len % n != 0 || in_len < 2 * n || in_len > 2 * n + 256)
    return CRYPTO_ERR_BAD_ARG;
  if (!room(out_len, in_len - n)) return CRYPTO_ERR_BAD_ARG;
  uint8_t work[256 + 2 * CIPHER_MAX_BLOCK];
  uint64_t got = 0;
  const crypto_status_t st = keywrap_dstu7624_unwrap_core(block_fn, key_ctx, in, in_len, n, work, &got);
  if (st == CRYPTO_OK) {
    memcpy(out, work, got);
    *out_len = got;
  }
  secure_zero(work, sizeof work);
  return st;
}

crypto_status_t keywrap_dstu7624_wrap_padded(block_fn_t block_fn, void *key_ctx,
                                             const uint8_t *in, uint64_t in_len, uint8_t *out,
                                             uint64_t *out_len) {
  if (block_fn == nullptr) block_fn = kalyna_encrypt_block;
  if (key_ctx == nullptr || in == nullptr || out == nullptr || out_len == nullptr)
    return CRYPTO_ERR_BAD_ARG;
  const uint64_t n = block_of(key_ctx);
  if (!is_kalyna_block(n) || in_len == 0 || in_len > 256) return CRYPTO_ERR_BAD_ARG;
  const uint64_t h = n / 2;
  const uint64_t padded = (in_len + h + 1 + n - 1) / n * n;
  if (!room(out_len, padded + n)) return CRYPTO_ERR_BAD_ARG;
  uint8_t work[256 + 32 + 1 + 63 + CIPHER_MAX_BLOCK];  // at most 384 + 64 = 448
  memset(work, 0, sizeof work);
  memcpy(work, in, in_len);
  const uint64_t bits = in_len * 8;
  for (uint64_t i = 0; i < h; i++) work[in_len + i] = i < 8 ? (uint8_t)(bits >> (8 * i)) : 0;
  work[in_len + h] = 0x80;
  const crypto_status_t st = keywrap_dstu7624_wrap_core(block_fn, key_ctx, work, padded, n, out, out_len);
  secure_zero(work, sizeof work);
  return st;
}

crypto_status_t keywrap_dstu7624_unwrap_padded(block_fn_t block_fn, void *key_ctx,
                                               const uint8_t *in, uint64_t in_len, uint8_t *out,
                                               uint64_t *out_len) {
  if (block_fn == nullptr) block_fn = kalyna_decrypt_block;
  if (key_ctx == nullptr || in == nullptr || out == nullptr || out_len == nullptr)
    return CRYPTO_ERR_BAD_ARG;
  const uint64_t n = block_of(key_ctx);
  if (!is_kalyna_block(n) || in_len % n != 0 || in_len < 2 * n || in_len > 2 * n + 256)
    return CRYPTO_ERR_BAD_ARG;
  const uint64_t h = n / 2;
  uint8_t work[256 + 2 * CIPHER_MAX_BLOCK];
  uint64_t got = 0;
  crypto_status_t st = keywrap_dstu7624_unwrap_core(block_fn, key_ctx, in, in_len, n, work, &got);
  if (st == CRYPTO_OK) {
    // Position of the last non-zero byte, found without an early exit.
    uint64_t pos = 0;
    uint8_t seen = 0;
    for (uint64_t i = 0; i < got; i++) {
      const uint64_t nz = (uint64_t)0 - (uint64_t)(work[i] != 0);
      pos = (pos & ~nz) | (i & nz);
      seen |= work[i];
    }
    uint64_t m = pos > h ? pos - h : 0;
    uint8_t bad = (uint8_t)(seen == 0) | (uint8_t)(work[pos] != 0x80) | (uint8_t)(pos <= h) |
                  (uint8_t)(m > 256);
    const uint64_t bits = m * 8;
    for (uint64_t i = 0; i < h; i++) {
      const uint8_t want = i < 8 ? (uint8_t)(bits >> (8 * i)) : 0;
      bad |= (uint8_t)(work[m + i] ^ want);
    }
    if (bad != 0) {
      st = CRYPTO_ERR_UNWRAP;
    } else if (!room(out_len, m)) {
      st = CRYPTO_ERR_BAD_ARG;
    } else {
      memcpy(out, work, m);
      *out_len = m;
    }
  }
  secure_zero(work, sizeof work);
  return st;
}

namespace {

void reverse(uint8_t *p, uint64_t n) {
  for (uint64_t i = 0, j = n - 1; i < j; i++, j--) {
    const uint8_t t = p[i];
    p[i] = p[j];
    p[j] = t;
  }
}

crypto_status_t gost_mac_of(mac_init_fn_t init, mac_step_fn_t step, void *key_ctx,
                            const uint8_t *cek, uint8_t mac[4]) {
  gost_mac_ctx_t m;
  uint32_t v = 0;
  crypto_status_t st = gost_mac_mode_init(&m, init, key_ctx);
  if (st == CRYPTO_OK) st = gost_mac_mode_update(&m, step, key_ctx, cek, 32);
  if (st == CRYPTO_OK) st = gost_mac_mode_final(&m, step, key_ctx, &v);
  for (int i = 0; i < 4; i++) mac[i] = (uint8_t)(v >> (8 * i));
  secure_zero(&m, sizeof m);
  return st;
}

// One CFB pass in place; the context is wiped whatever happens.
crypto_status_t cfb_pass(block_fn_t fn, void *key_ctx, uint64_t b, uint32_t variant,
                         const uint8_t *iv, uint8_t *data, uint64_t len, bool encrypt) {
  stream_mode_ctx_t c;
  crypto_status_t st = cfb_init(&c, b, iv, b, variant);
  if (st == CRYPTO_OK)
    st = encrypt ? cfb_encrypt(fn, key_ctx, &c, data, len, data)
                 : cfb_decrypt(fn, key_ctx, &c, data, len, data);
  secure_zero(&c, sizeof c);
  return st;
}

}  // namespace

crypto_status_t keywrap_gost89_wrap(block_fn_t block_fn, mac_init_fn_t mac_init_fn,
                                    mac_step_fn_t mac_step_fn, void *key_ctx, const uint8_t iv[8],
                                    const uint8_t cek[32], uint8_t out[44]) {
  if (block_fn == nullptr) block_fn = gost89_encrypt_block;
  if (mac_init_fn == nullptr) mac_init_fn = gost89_mac_reset;
  if (mac_step_fn == nullptr) mac_step_fn = gost89_mac_step;
  if (key_ctx == nullptr || iv == nullptr || cek == nullptr || out == nullptr) return CRYPTO_ERR_BAD_ARG;
  if (block_of(key_ctx) != 8) return CRYPTO_ERR_BAD_ARG;
  uint8_t buf[44];
  memcpy(buf, iv, 8);
  memcpy(buf + 8, cek, 32);
  crypto_status_t st = gost_mac_of(mac_init_fn, mac_step_fn, key_ctx, cek, buf + 40);
  if (st == CRYPTO_OK) st = cfb_pass(block_fn, key_ctx, 8, MODE_VARIANT_NIST, iv, buf + 8, 36, true);
  if (st == CRYPTO_OK) {
    reverse(buf, 44);
    st = cfb_pass(block_fn, key_ctx, 8, MODE_VARIANT_NIST, keywrap_gost89_second_iv, buf, 44, true);
  }
  if (st == CRYPTO_OK) memcpy(out, buf, 44);
  secure_zero(buf, sizeof buf);
  return st;
}

crypto_status_t keywrap_gost89_unwrap(block_fn_t block_fn, mac_init_fn_t mac_init_fn,
                                      mac_step_fn_t mac_step_fn, void *key_ctx,
                                      const uint8_t in[44], uint8_t cek[32]) {
  if (block_fn == nullptr) block_fn = gost89_encrypt_block;
  if (mac_init_fn == nullptr) mac_init_fn = gost89_mac_reset;
  if (mac_step_fn == nullptr) mac_step_fn = gost89_mac_step;
  if (key_ctx == nullptr || in == nullptr || cek == nullptr) return CRYPTO_ERR_BAD_ARG;
  if (block_of(key_ctx) != 8) return CRYPTO_ERR_BAD_ARG;
  uint8_t buf[44], iv[8], mac[4];
  memcpy(buf, in, 44);
  crypto_status_t st =
      cfb_pass(block_fn, key_ctx, 8, MODE_VARIANT_NIST, keywrap_gost89_second_iv, buf, 44, false);
  if (st == CRYPTO_OK) {
    reverse(buf, 44);
    memcpy(iv, buf, 8);
    st = cfb_pass(block_fn, key_ctx, 8, MODE_VARIANT_NIST, iv, buf + 8, 36, false);
  }
  if (st == CRYPTO_OK) st = gost_mac_of(mac_init_fn, mac_step_fn, key_ctx, buf + 8, mac);
  if (st == CRYPTO_OK && ct_memdiff(mac, buf + 40, 4) != 0) st = CRYPTO_ERR_UNWRAP;
  if (st == CRYPTO_OK) memcpy(cek, buf + 8, 32);
  secure_zero(buf, sizeof buf);
  secure_zero(iv, sizeof iv);
  secure_zero(mac, sizeof mac);
  return st;
}

namespace {

crypto_status_t kalyna_cmac_of(block_fn_t fn, void *key_ctx, const uint8_t *cek, uint8_t mac[32]) {
  cmac_ctx_t c;
  crypto_status_t st = cmac_init(&c, fn, key_ctx, CMAC_MODE_DSTU7624);
  if (st == CRYPTO_OK) st = cmac_update(&c, fn, key_ctx, cek, 32);
  if (st == CRYPTO_OK) st = cmac_final(&c, fn, key_ctx, mac, 32);
  secure_zero(&c, sizeof c);
  return st;
}

}  // namespace

crypto_status_t keywrap_kalyna256_wrap(block_fn_t block_fn, void *key_ctx, const uint8_t iv[32],
                                       const uint8_t cek[32], uint8_t out[96]) {
  if (block_fn == nullptr) block_fn = kalyna_encrypt_block;
  if (key_ctx == nullptr || iv == nullptr || cek == nullptr || out == nullptr) return CRYPTO_ERR_BAD_ARG;
  if (block_of(key_ctx) != 32) return CRYPTO_ERR_BAD_ARG;
  uint8_t buf[96];
  memcpy(buf, iv, 32);
  memcpy(buf + 32, cek, 32);
  crypto_status_t st = kalyna_cmac_of(block_fn, key_ctx, cek, buf + 64);
  if (st == CRYPTO_OK) st = cfb_pass(block_fn, key_ctx, 32, MODE_VARIANT_DSTU7624, iv, buf + 32, 64, true);
  if (st == CRYPTO_OK) {
    reverse(buf, 96);
    st = cfb_pass(block_fn, key_ctx, 32, MODE_VARIANT_DSTU7624, keywrap_kalyna256_second_iv, buf,
                  96, true);
  }
  if (st == CRYPTO_OK) memcpy(out, buf, 96);
  secure_zero(buf, sizeof buf);
  return st;
}

crypto_status_t keywrap_kalyna256_unwrap(block_fn_t block_fn, void *key_ctx, const uint8_t in[96],
                                         uint8_t cek[32]) {
  if (block_fn == nullptr) block_fn = kalyna_encrypt_block;
  if (key_ctx == nullptr || in == nullptr || cek == nullptr) return CRYPTO_ERR_BAD_ARG;
  if (block_of(key_ctx) != 32) return CRYPTO_ERR_BAD_ARG;
  uint8_t buf[96], iv[32], mac[32];
  memcpy(buf, in, 96);
  crypto_status_t st = cfb_pass(block_fn, key_ctx, 32, MODE_VARIANT_DSTU7624,
                                keywrap_kalyna256_second_iv, buf, 96, false);
  if (st == CRYPTO_OK) {
    reverse(buf, 96);
    memcpy(iv, buf, 32);
    st = cfb_pass(block_fn, key_ctx, 32, MODE_VARIANT_DSTU7624, iv, buf + 32, 64, false);
  }
  if (st == CRYPTO_OK) st = kalyna_cmac_of(block_fn, key_ctx, buf + 32, mac);
  if (st == CRYPTO_OK && ct_memdiff(mac, buf + 64, 32) != 0) st = CRYPTO_ERR_UNWRAP;
  if (st == CRYPTO_OK) memcpy(cek, buf + 32, 32);
  secure_zero(buf, sizeof buf);
  secure_zero(iv, sizeof iv);
  secure_zero(mac, sizeof mac);
  return st;
}
