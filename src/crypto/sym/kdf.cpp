#include "crypto/sym/kdf.h"

#include <string.h>

#include "crypto/sym/ct.h"
#include "crypto/sym/hash.h"
#include "crypto/sym/hmac.h"

namespace {

void store_be32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24); p[1] = (uint8_t)(v >> 16); p[2] = (uint8_t)(v >> 8); p[3] = (uint8_t)v;
}

// H(z || counter || extra) into digest; the context is the caller's so that
// it can be wiped once for the whole derivation.
crypto_status_t hash_counter_block(hash_ctx_t *h, hash_id_t id, const uint8_t *z, uint64_t z_len,
                                   uint32_t counter, const uint8_t *extra, uint64_t extra_len,
                                   uint8_t *digest) {
  uint8_t ctr[4];
  store_be32(ctr, counter);
  crypto_status_t st = hash_init(h, id);
  if (st == CRYPTO_OK) st = hash_update(h, z, z_len);
  if (st == CRYPTO_OK) st = hash_update(h, ctr, sizeof ctr);
  if (st == CRYPTO_OK) st = hash_update(h, extra, extra_len);
  if (st == CRYPTO_OK) st = hash_final(h, digest);
  return st;
}

// DER definite length: short form below 128, else 0x81 nn or 0x82 nnnn.
uint64_t der_len(uint8_t *p, uint64_t len) {
  if (len < 0x80) {
    p[0] = (uint8_t)len;
    return 1;
  }
  if (len <= 0xFF) {
    p[0] = 0x81;
    p[1] = (uint8_t)len;
    return 2;
  }
  p[0] = 0x82;
  p[1] = (uint8_t)(len >> 8);
  p[2] = (uint8_t)len;
  return 3;
}

uint64_t der_len_size(uint64_t len) { return len < 0x80 ? 1 : (len <= 0xFF ? 2 : 3); }

const uint8_t kOidGost28147Wrap[] = {0x06, 0x0B, 0x2A, 0x86, 0x24, 0x02, 0x01, 0x01,
                                     0x01, 0x01, 0x01, 0x01, 0x05};
const uint8_t kOidKalynaWrap[] = {0x06, 0x0B, 0x2A, 0x86, 0x24, 0x02, 0x01, 0x01,
                                  0x01, 0x01, 0x01, 0x03, 0x0B};
const uint8_t kOidAes256Wrap[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2D};

// Largest SharedInfo: a 250-byte ukm with a GOST or Kalyna keyInfo.
constexpr uint64_t kSharedInfoMax = 285;

uint64_t build_shared_info(uint8_t *buf, kdf_wrap_sel_t sel, const uint8_t *ukm, uint64_t ukm_len,
                           uint64_t kek_len) {
  const uint8_t *oid = sel == KDF_WRAP_GOST28147 ? kOidGost28147Wrap
                       : sel == KDF_WRAP_KALYNA  ? kOidKalynaWrap
                                                 : kOidAes256Wrap;
  const uint64_t oid_len = sel == KDF_WRAP_AES256 ? sizeof kOidAes256Wrap : sizeof kOidGost28147Wrap;
  const bool null_param = sel != KDF_WRAP_AES256;

  const uint64_t alg_content = oid_len + (null_param ? 2 : 0);
  const uint64_t alg_tlv = 1 + der_len_size(alg_content) + alg_content;
  const uint64_t octet_tlv = ukm_len ? 1 + der_len_size(ukm_len) + ukm_len : 0;
  const uint64_t entity_tlv = ukm_len ? 1 + der_len_size(octet_tlv) + octet_tlv : 0;
  const uint64_t supp_tlv = 8;
  const uint64_t seq_content = alg_tlv + entity_tlv + supp_tlv;

  uint64_t n = 0;
  buf[n++] = 0x30;
  n += der_len(buf + n, seq_content);
  buf[n++] = 0x30;
  n += der_len(buf + n, alg_content);
  memcpy(buf + n, oid, oid_len);
  n += oid_len;
  if (null_param) {
    buf[n++] = 0x05;
    buf[n++] = 0x00;
  }
  if (ukm_len) {
    buf[n++] = 0xA0;
    n += der_len(buf + n, octet_tlv);
    buf[n++] = 0x04;
    n += der_len(buf + n, ukm_len);
    memcpy(buf + n, ukm, ukm_len);
    n += ukm_len;
  }
  buf[n++] = 0xA2;
  buf[n++] = 0x06;
  buf[n++] = 0x04;
  buf[n++] = 0x04;
  store_be32(buf + n, (uint32_t)(kek_len * 8));
  n += 4;
  return n;
}

}  // namespace

crypto_status_t kdf_x963(hash_id_t id, const uint8_t *z, uint64_t z_len, const uint8_t *shared_info,
                         uint64_t shared_info_len, uint8_t *out, uint64_t out_len) {
  if (out_len == 0 || out == nullptr || z == nullptr || (shared_info == nullptr && shared_info_len != 0))
    return CRYPTO_ERR_BAD_ARG;
  const uint64_t l = hash_digest_size(id);
  if (l == 0) return CRYPTO_ERR_KDF_HASH;
  if ((out_len - 1) / l > 0xFFFFFFFEull) return CRYPTO_ERR_LENGTH;

  hash_ctx_t h;
  uint8_t digest[HASH_MAX_DIGEST_SIZE];
  crypto_status_t st = CRYPTO_OK;
  uint64_t done = 0;
  for (uint32_t counter = 1; done < out_len; counter++) {
    st = hash_counter_block(&h, id, z, z_len, counter, shared_info, shared_info_len, digest);
    if (st != CRYPTO_OK) break;
    uint64_t n = out_len - done < l ? out_len - done : l;
    memcpy(out + done, digest, n);
    done += n;
  }
  if (st != CRYPTO_OK) secure_zero(out, out_len);
  secure_zero(digest, sizeof digest);
  secure_zero(&h, sizeof h);
  return st;
}

crypto_status_t kdf_hkdf_extract(hash_id_t id, const uint8_t *salt, uint64_t salt_len, const uint8_t *ikm,
                                 uint64_t ikm_len, uint8_t *prk) {
  if (prk == nullptr || (ikm == nullptr && ikm_len != 0) || (salt == nullptr && salt_len != 0))
    return CRYPTO_ERR_BAD_ARG;
  const uint64_t l = hash_digest_size(id);
  if (l == 0) return CRYPTO_ERR_KDF_HASH;
  static const uint8_t kZeros[HASH_MAX_DIGEST_SIZE] = {0};
  if (salt == nullptr) {
    salt = kZeros;
    salt_len = l;
  }
  crypto_status_t st = hmac_digest(id, salt, salt_len, ikm, ikm_len, prk);
  if (st != CRYPTO_OK) secure_zero(prk, l);
  return st;
}

crypto_status_t kdf_hkdf_expand(hash_id_t id, const uint8_t *prk, uint64_t prk_len, const uint8_t *info,
                                uint64_t info_len, uint8_t *out, uint64_t out_len) {
  if (out_len == 0 || out == nullptr || prk == nullptr || (info == nullptr && info_len != 0))
    return CRYPTO_ERR_BAD_ARG;
  const uint64_t l = hash_digest_size(id);
  if (l == 0) return CRYPTO_ERR_KDF_HASH;
  if (out_len > 255 * l) return CRYPTO_ERR_LENGTH;

  hmac_ctx_t mac;
  uint8_t t[HASH_MAX_DIGEST_SIZE];
  uint64_t t_len = 0;
  crypto_status_t st = CRYPTO_OK;
  uint64_t done = 0;
  for (uint8_t i = 1; done < out_len; i++) {
    st = hmac_init(&mac, id, prk, prk_len);
    if (st != CRYPTO_OK) break;
    hmac_update(&mac, t, t_len);
    hmac_update(&mac, info, info_len);
    hmac_update(&mac, &i, 1);
    hmac_final(&mac, t);
    t_len = l;
    uint64_t n = out_len - done < l ? out_len - done : l;
    memcpy(out + done, t, n);
    done += n;
  }
  if (st != CRYPTO_OK) secure_zero(out, out_len);
  secure_zero(t, sizeof t);
  secure_zero(&mac, sizeof mac);
  return st;
}

crypto_status_t kdf_hkdf(hash_id_t id, const uint8_t *salt, uint64_t salt_len, const uint8_t *ikm,
                         uint64_t ikm_len, const uint8_t *info, uint64_t info_len, uint8_t *out,
                         uint64_t out_len) {
  if (out_len == 0 || out == nullptr || (ikm == nullptr && ikm_len != 0) ||
      (salt == nullptr && salt_len != 0) || (info == nullptr && info_len != 0))
    return CRYPTO_ERR_BAD_ARG;
  const uint64_t l = hash_digest_size(id);
  if (l == 0) return CRYPTO_ERR_KDF_HASH;
  uint8_t prk[HASH_MAX_DIGEST_SIZE];
  crypto_status_t st = kdf_hkdf_extract(id, salt, salt_len, ikm, ikm_len, prk);
  if (st == CRYPTO_OK) st = kdf_hkdf_expand(id, prk, l, info, info_len, out, out_len);
  secure_zero(prk, sizeof prk);
  return st;
}

crypto_status_t kdf_cms_shared_info(hash_id_t id, kdf_wrap_sel_t sel, const uint8_t *z, uint64_t z_len,
                                    const uint8_t *ukm, uint64_t ukm_len, uint8_t *out, uint64_t out_len) {
  if (out == nullptr || z_len == 0 || z == nullptr || ukm_len > 250 || (ukm == nullptr && ukm_len != 0))
    return CRYPTO_ERR_BAD_ARG;
  const uint64_t l = hash_digest_size(id);
  if (l == 0) return CRYPTO_ERR_KDF_HASH;
  if (out_len != l) return CRYPTO_ERR_KEY_SIZE;
  if (sel < KDF_WRAP_GOST28147 || sel > KDF_WRAP_AES256) return CRYPTO_ERR_BAD_ARG;
  if (id == HASH_ID_GOST34311) {
    while (z_len && *z == 0) {
      z++;
      z_len--;
    }
    if (z_len == 0) return CRYPTO_ERR_BAD_ARG;
  }

  uint8_t info[kSharedInfoMax];
  const uint64_t info_len = build_shared_info(info, sel, ukm, ukm_len, out_len);
  hash_ctx_t h;
  uint8_t digest[HASH_MAX_DIGEST_SIZE];
  crypto_status_t st = hash_counter_block(&h, id, z, z_len, 1, info, info_len, digest);
  if (st == CRYPTO_OK) memcpy(out, digest, l);
  else secure_zero(out, out_len);
  secure_zero(digest, sizeof digest);
  secure_zero(&h, sizeof h);
  return st;
}
