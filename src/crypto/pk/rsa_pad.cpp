#include "crypto/pk/rsa_pad.h"

#include <string.h>

#include "crypto/pk/rsa_selftest_data.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/hash.h"

namespace {

constexpr uint64_t MAX_K = RSA_MAX_BYTES;

/* 0xFF when x = 0, else 0; no branch. */
inline uint8_t ct_zero_mask(uint32_t x) { return (uint8_t)(0u - ((~x & (x - 1)) >> 31)); }
inline uint8_t ct_nonzero_mask(uint32_t x) { return (uint8_t)~ct_zero_mask(x); }
/* 0xFF when a < b (both below 2^31), else 0. */
inline uint8_t ct_lt_mask(uint32_t a, uint32_t b) { return (uint8_t)(0 - ((a - b) >> 31)); }
inline uint32_t ct_select_u32(uint8_t mask, uint32_t a, uint32_t b) {
  uint32_t m = (uint32_t)(int32_t)(int8_t)mask;
  return (a & m) | (b & ~m);
}

inline uint64_t bytes_of(uint64_t bits) { return (bits + 7) / 8; }

/* The DER headers of DigestInfo for ids 5 .. 13. */
const uint8_t DI_SHA1[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                           0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
#define DI_NIST(total, id, dlen)                                                               \
  {0x30, total, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, id, \
   0x05, 0x00, 0x04, dlen}
const uint8_t DI_SHA224[] = DI_NIST(0x2d, 0x04, 0x1c);
const uint8_t DI_SHA256[] = DI_NIST(0x31, 0x01, 0x20);
const uint8_t DI_SHA384[] = DI_NIST(0x41, 0x02, 0x30);
const uint8_t DI_SHA512[] = DI_NIST(0x51, 0x03, 0x40);
const uint8_t DI_SHA3_224[] = DI_NIST(0x2d, 0x07, 0x1c);
const uint8_t DI_SHA3_256[] = DI_NIST(0x31, 0x08, 0x20);
const uint8_t DI_SHA3_384[] = DI_NIST(0x41, 0x09, 0x30);
const uint8_t DI_SHA3_512[] = DI_NIST(0x51, 0x0a, 0x40);
#undef DI_NIST

struct digestinfo_row {
  const uint8_t *prefix;
  uint64_t len;
};
const digestinfo_row rsa_digestinfo_table[9] = {
    {DI_SHA1, sizeof(DI_SHA1)},         {DI_SHA224, sizeof(DI_SHA224)},
    {DI_SHA256, sizeof(DI_SHA256)},     {DI_SHA384, sizeof(DI_SHA384)},
    {DI_SHA512, sizeof(DI_SHA512)},     {DI_SHA3_224, sizeof(DI_SHA3_224)},
    {DI_SHA3_256, sizeof(DI_SHA3_256)}, {DI_SHA3_384, sizeof(DI_SHA3_384)},
    {DI_SHA3_512, sizeof(DI_SHA3_512)},
};

const uint8_t ZEROS8[8] = {0, 0, 0, 0, 0, 0, 0, 0};

/* H(00 x 8 || mhash || salt), the PSS hash. */
crypto_status_t pss_hash(hash_id_t id, const uint8_t *mhash, uint64_t mhash_len,
                         const uint8_t *salt, uint64_t salt_len, uint8_t *out) {
  hash_ctx_t ctx;
  crypto_status_t st = hash_init(&ctx, id);
  if (st == CRYPTO_OK) st = hash_update(&ctx, ZEROS8, 8);
  if (st == CRYPTO_OK) st = hash_update(&ctx, mhash, mhash_len);
  if (st == CRYPTO_OK) st = hash_update(&ctx, salt, salt_len);
  if (st == CRYPTO_OK) st = hash_final(&ctx, out);
  secure_zero(&ctx, sizeof(ctx));
  return st;
}

bool key_object_ok(const rsa_key_object_t *key, uint64_t min_bits) {
  return key != nullptr && key->private_op != nullptr && key->bits >= min_bits &&
         key->bits <= RSA_MAX_BITS;
}

}  // namespace

crypto_status_t rsa_mgf1_xor(uint8_t *buf, uint64_t len, const uint8_t *seed, uint64_t seed_len,
                             hash_id_t hash_id) {
  if (len == 0) return CRYPTO_OK;
  uint64_t hlen = hash_digest_size(hash_id);
  hash_ctx_t ctx;
  uint8_t t[HASH_MAX_DIGEST_SIZE];
  crypto_status_t st = CRYPTO_OK;
  for (uint32_t c = 0; len > 0 && st == CRYPTO_OK; c++) {
    uint8_t cb[4] = {(uint8_t)(c >> 24), (uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c};
    st = hash_init(&ctx, hash_id);
    if (st == CRYPTO_OK) st = hash_update(&ctx, seed, seed_len);
    if (st == CRYPTO_OK) st = hash_update(&ctx, cb, 4);
    if (st == CRYPTO_OK) st = hash_final(&ctx, t);
    if (st != CRYPTO_OK) break;
    uint64_t n = len < hlen ? len : hlen;
    for (uint64_t i = 0; i < n; i++) buf[i] ^= t[i];
    buf += n;
    len -= n;
  }
  secure_zero(&ctx, sizeof(ctx));
  secure_zero(t, sizeof(t));
  return st;
}

/* ---- OAEP ---- */

crypto_status_t rsa_oaep_encrypt(const rsa_public_key_t *pub, rng_fn_t rng, void *rng_ctx,
                                 hash_id_t hash_id, const uint8_t *label, uint64_t label_len,
                                 const uint8_t *msg, uint64_t msg_len, uint8_t *out) {
  if (out == nullptr || pub == nullptr || rng == nullptr || (msg == nullptr && msg_len > 0) ||
      (label == nullptr && label_len > 0))
    return CRYPTO_ERR_BAD_ARG;
  uint64_t hlen = hash_digest_size(hash_id);
  if (hlen == 0 || pub->bits > RSA_MAX_BITS) return CRYPTO_ERR_BAD_ARG;
  uint64_t k = bytes_of(pub->bits);
  if (msg_len > MAX_K || msg_len + 2 * hlen + 2 > k) return CRYPTO_ERR_LENGTH;
  memset(out, 0, k);
  uint8_t *seed = out + 1;
  uint8_t *db = out + 1 + hlen;
  uint64_t db_len = k - hlen - 1;
  crypto_status_t st = rng(rng_ctx, seed, 8 * hlen);
  if (st == CRYPTO_OK) st = hash_digest(hash_id, label, label_len, db);
  if (st == CRYPTO_OK) {
    db[db_len - msg_len - 1] = 0x01;
    if (msg_len > 0) memcpy(db + db_len - msg_len, msg, msg_len);
    st = rsa_mgf1_xor(db, db_len, seed, hlen, hash_id);
  }
  if (st == CRYPTO_OK) st = rsa_mgf1_xor(seed, hlen, db, db_len, hash_id);
  if (st == CRYPTO_OK) return rsa_public_op(out, out, pub);
  secure_zero(out, k);
  return st;
}

crypto_status_t rsa_oaep_decrypt(const rsa_key_object_t *key, hash_id_t hash_id,
                                 const uint8_t *label, uint64_t label_len, const uint8_t *in,
                                 uint8_t *out, uint64_t *out_len) {
  if (key == nullptr || out == nullptr) return CRYPTO_ERR_BAD_ARG;
  if (in == nullptr || out_len == nullptr || (label == nullptr && label_len > 0))
    return CRYPTO_ERR_BAD_ARG;
  if (!key_object_ok(key, 121)) return CRYPTO_ERR_BAD_ARG;
  uint64_t k = bytes_of(key->bits);
  uint64_t hlen = hash_digest_size(hash_id);
  if (hlen == 0 || 2 * hlen + 2 > k) return CRYPTO_ERR_BAD_ARG;

  uint8_t em[MAX_K];
  uint8_t lhash[HASH_MAX_DIGEST_SIZE];
  crypto_status_t st = key->private_op(em, in, key->ctx);
  uint8_t *seed = em + 1;
  uint8_t *db = em + 1 + hlen;
  uint64_t db_len = k - hlen - 1;
  if (st == CRYPTO_OK) st = rsa_mgf1_xor(seed, hlen, db, db_len, hash_id);
  if (st == CRYPTO_OK) st = rsa_mgf1_xor(db, db_len, seed, hlen, hash_id);
  if (st == CRYPTO_OK) st = hash_digest(hash_id, label, label_len, lhash);
  if (st == CRYPTO_OK) {
    /* Every byte is visited whatever it holds, and nothing branches on the
     * decrypted data until one verdict is formed. */
    uint32_t diff = em[0];
    for (uint64_t i = 0; i < hlen; i++) diff |= (uint32_t)(db[i] ^ lhash[i]);
    uint8_t found = 0, sep_bad = 0;
    uint32_t z = 0;
    for (uint64_t i = hlen; i < db_len; i++) {
      uint8_t is_zero = ct_zero_mask(db[i]);
      uint8_t first = (uint8_t)(~found & ~is_zero);
      z += (uint32_t)(1 & ~found & is_zero);
      sep_bad |= (uint8_t)(first & ct_nonzero_mask((uint32_t)db[i] ^ 1u));
      found |= first;
    }
    uint8_t bad = (uint8_t)(ct_nonzero_mask(diff) | (uint8_t)~found | sep_bad);
    if (bad != 0) {
      st = CRYPTO_ERR_PADDING;
    } else {
      uint64_t mlen = k - 2 * hlen - 2 - z;
      if (mlen > *out_len) {
        st = CRYPTO_ERR_LENGTH;
      } else {
        memcpy(out, db + hlen + z + 1, mlen);
        *out_len = mlen;
      }
    }
  }
  secure_zero(em, sizeof(em));
  secure_zero(lhash, sizeof(lhash));
  return st;
}

/* ---- PSS ---- */

crypto_status_t rsa_pss_sign(const rsa_key_object_t *key, rng_fn_t rng, void *rng_ctx,
                             hash_id_t hash_id, hash_id_t mhash_id, const uint8_t *mhash,
                             uint64_t mhash_len, uint8_t *out) {
  if (rng == nullptr || out == nullptr || mhash == nullptr || mhash_len == 0 ||
      !key_object_ok(key, 16))
    return CRYPTO_ERR_BAD_ARG;
  uint64_t k = bytes_of(key->bits);
  memset(out, 0, k);
  if (mhash_id != HASH_ID_NONE && mhash_len != hash_digest_size(mhash_id))
    return CRYPTO_ERR_BAD_ARG;
  uint64_t hlen = hash_digest_size(hash_id);
  if (hlen == 0 || k < 2 * hlen) return CRYPTO_ERR_BAD_ARG;
  /* The salt length follows the encoded message, which is one byte shorter
   * than k when bits - 1 is a multiple of 8: measured against k it would
   * leave no room for the 0x01 separator (e.g. 1025 bits with SHA-512). */
  uint64_t em_bits = key->bits - 1;
  uint64_t em_len = bytes_of(em_bits);
  if (em_len < hlen + 2) return CRYPTO_ERR_BAD_ARG;
  uint64_t slen = em_len >= 2 * hlen + 2 ? hlen : em_len - hlen - 2;
  uint8_t *em = out + (k - em_len);
  uint64_t db_len = em_len - hlen - 1;
  uint8_t *h = em + db_len;
  uint8_t *salt = h - slen;
  salt[-1] = 0x01;
  crypto_status_t st = CRYPTO_OK;
  if (slen > 0) st = rng(rng_ctx, salt, 8 * slen);
  if (st == CRYPTO_OK) st = pss_hash(hash_id, mhash, mhash_len, salt, slen, h);
  if (st == CRYPTO_OK) st = rsa_mgf1_xor(em, db_len, h, hlen, hash_id);
  if (st != CRYPTO_OK) {
    secure_zero(out, k);
    return st;
  }
  em[0] &= (uint8_t)(0xFF >> (8 * em_len - em_bits));
  em[em_len - 1] = 0xBC;
  return key->private_op(out, out, key->ctx);
}

crypto_status_t rsa_pss_verify(const rsa_public_key_t *pub, hash_id_t hash_id, hash_id_t mhash_id,
                               const uint8_t *mhash, uint64_t mhash_len, const uint8_t *sig) {
  if (mhash == nullptr || pub == nullptr || sig == nullptr) return CRYPTO_ERR_BAD_ARG;
  uint64_t k = bytes_of(pub->bits);
  if (k < 16 || k > MAX_K) return CRYPTO_ERR_BAD_ARG;
  uint8_t block[MAX_K];
  crypto_status_t st = rsa_public_op(block, sig, pub);
  if (st != CRYPTO_OK) return st;
  if (block[k - 1] != 0xBC) return CRYPTO_ERR_PADDING;
  if (mhash_id != HASH_ID_NONE && mhash_len != hash_digest_size(mhash_id))
    return CRYPTO_ERR_BAD_ARG;
  uint64_t hlen = hash_digest_size(hash_id);
  if (hlen == 0) return CRYPTO_ERR_BAD_ARG;
  uint64_t em_bits = (uint64_t)pub->bits - 1;
  uint64_t em_len = bytes_of(em_bits);
  uint8_t *em = block + (k - em_len);
  uint8_t top_mask = (uint8_t)(0xFF >> (8 * em_len - em_bits));
  if (em_len < k && block[0] != 0) return CRYPTO_ERR_VERIFY;
  if ((em[0] & (uint8_t)~top_mask) != 0 || em_len < hlen + 2) return CRYPTO_ERR_VERIFY;
  uint64_t db_len = em_len - hlen - 1;
  const uint8_t *h = em + db_len;
  st = rsa_mgf1_xor(em, db_len, h, hlen, hash_id);
  if (st != CRYPTO_OK) return st;
  em[0] &= top_mask;
  uint64_t i = 0;
  while (i < db_len && em[i] == 0) i++;
  if (i == db_len || em[i] != 0x01) return CRYPTO_ERR_PADDING;
  const uint8_t *salt = em + i + 1;
  uint64_t slen = db_len - i - 1;
  uint8_t h2[HASH_MAX_DIGEST_SIZE];
  st = pss_hash(hash_id, mhash, mhash_len, salt, slen, h2);
  if (st == CRYPTO_OK && ct_memdiff(h, h2, hlen) != 0) st = CRYPTO_ERR_VERIFY;
  return st;
}

/* ---- PKCS#1 v1.5 encryption ---- */

crypto_status_t rsa_pkcs1v15_encrypt(const rsa_public_key_t *pub, rng_fn_t rng, void *rng_ctx,
                                     const uint8_t *msg, uint64_t msg_len, uint8_t *out) {
  if (rng == nullptr || pub == nullptr || out == nullptr || (msg == nullptr && msg_len > 0) ||
      pub->bits > RSA_MAX_BITS)
    return CRYPTO_ERR_BAD_ARG;
  uint64_t k = bytes_of(pub->bits);
  if (msg_len > MAX_K || msg_len + 11 > k) return CRYPTO_ERR_LENGTH;
  uint64_t ps_len = k - msg_len - 3;
  out[0] = 0x00;
  out[1] = 0x02;
  for (uint64_t i = 0; i < ps_len; i++) {
    uint8_t b = 0;
    for (int draw = 0; draw < 100 && b == 0; draw++) {
      crypto_status_t st = rng(rng_ctx, &b, 8);
      if (st != CRYPTO_OK) {
        secure_zero(out, k);
        return st;
      }
    }
    if (b == 0) {
      secure_zero(out, k);
      return CRYPTO_ERR_RANDOM;
    }
    out[2 + i] = b;
  }
  out[2 + ps_len] = 0x00;
  if (msg_len > 0) memcpy(out + 3 + ps_len, msg, msg_len);
  return rsa_public_op(out, out, pub);
}

crypto_status_t rsa_pkcs1v15_decrypt(const rsa_key_object_t *key, const uint8_t *in, uint8_t *out,
                                     uint64_t *out_len) {
  if (in == nullptr || key == nullptr || out_len == nullptr) return CRYPTO_ERR_BAD_ARG;
  if (!key_object_ok(key, 121)) return CRYPTO_ERR_BAD_ARG;
  if (out == nullptr && *out_len != 0) return CRYPTO_ERR_BAD_ARG;
  uint64_t k = bytes_of(key->bits);
  uint32_t cap = *out_len < k - 11 ? (uint32_t)*out_len : (uint32_t)(k - 11);
  uint8_t em[MAX_K];
  crypto_status_t st = key->private_op(em, in, key->ctx);
  if (st != CRYPTO_OK) {
    secure_zero(em, sizeof(em));
    return st;
  }
  /* Branch-free from here to the verdict: the time must not show whether
   * or where the block is malformed. */
  uint8_t bad = (uint8_t)(ct_nonzero_mask(em[0]) | ct_nonzero_mask((uint32_t)em[1] ^ 2u));
  uint8_t found = 0;
  uint32_t pad = 0;
  for (uint64_t i = 2; i < k; i++) {
    uint8_t is_zero = ct_zero_mask(em[i]);
    pad += (uint32_t)(1 & ~found & ~is_zero);
    found |= is_zero;
  }
  bad |= (uint8_t)(~found | ct_lt_mask(pad, 8));
  uint32_t mlen = (uint32_t)k - pad - 3;
  uint8_t too_long = (uint8_t)(~bad & ct_lt_mask(cap, mlen));
  uint8_t fail = (uint8_t)(bad | too_long);
  for (uint64_t i = 11; i < k; i++) em[i] &= (uint8_t)~fail;
  uint32_t reported = ct_select_u32(fail, cap, mlen);
  /* Move the message from the end of the window to its front, one byte per
   * pass, with the same work for every length. */
  uint8_t *win = em + k - cap;
  for (uint32_t pass = 0; pass < cap; pass++) {
    uint8_t shift = (uint8_t)~ct_lt_mask(pass, reported);
    for (uint32_t j = 0; j + 1 < cap; j++)
      win[j] = (uint8_t)((win[j + 1] & shift) | (win[j] & ~shift));
    win[cap - 1] &= (uint8_t)~shift;
  }
  if (*out_len != 0) memcpy(out, win, cap);
  *out_len = reported;
  st = bad != 0 ? CRYPTO_ERR_PADDING : too_long != 0 ? CRYPTO_ERR_LENGTH : CRYPTO_OK;
  secure_zero(em, sizeof(em));
  return st;
}

/* ---- PKCS#1 v1.5 signatures ---- */

crypto_status_t rsa_digestinfo_prefix(hash_id_t hash_id, const uint8_t **prefix,
                                      uint64_t *prefix_len) {
  if (hash_id < HASH_ID_SHA1 || hash_id > HASH_ID_SHA3_512) return CRYPTO_ERR_ALGORITHM;
  if (prefix == nullptr || prefix_len == nullptr) return CRYPTO_ERR_BAD_ARG;
  const digestinfo_row &row = rsa_digestinfo_table[hash_id - HASH_ID_SHA1];
  *prefix = row.prefix;
  *prefix_len = row.len;
  return CRYPTO_OK;
}

crypto_status_t rsa_emsa_pkcs1v15_encode(hash_id_t hash_id, const uint8_t *hash, uint64_t hash_len,
                                         uint8_t *em, uint64_t em_len) {
  if (em == nullptr || (hash == nullptr && hash_len > 0)) return CRYPTO_ERR_BAD_ARG;
  const uint8_t *prefix = nullptr;
  uint64_t prefix_len = 0;
  if (hash_id != HASH_ID_NONE) {
    if (rsa_digestinfo_prefix(hash_id, &prefix, &prefix_len) != CRYPTO_OK)
      return CRYPTO_ERR_BAD_ARG;
    if (hash_len != hash_digest_size(hash_id)) return CRYPTO_ERR_BAD_ARG;
  }
  if (hash_len > em_len || prefix_len > em_len - hash_len) return CRYPTO_ERR_BAD_ARG;
  uint64_t t_len = prefix_len + hash_len;
  if (em_len - t_len < 11) return CRYPTO_ERR_BAD_ARG;
  uint64_t ps_len = em_len - t_len - 3;
  em[0] = 0x00;
  em[1] = 0x01;
  memset(em + 2, 0xFF, ps_len);
  em[2 + ps_len] = 0x00;
  if (prefix_len > 0) memcpy(em + 3 + ps_len, prefix, prefix_len);
  if (hash_len > 0) memcpy(em + 3 + ps_len + prefix_len, hash, hash_len);
  return CRYPTO_OK;
}

crypto_status_t rsa_pkcs1v15_sign(const rsa_key_object_t *key, hash_id_t hash_id,
                                  const uint8_t *hash, uint64_t hash_len, uint8_t *out) {
  if (hash == nullptr || hash_len == 0 || out == nullptr || !key_object_ok(key, 16))
    return CRYPTO_ERR_BAD_ARG;
  crypto_status_t st = rsa_emsa_pkcs1v15_encode(hash_id, hash, hash_len, out, bytes_of(key->bits));
  if (st != CRYPTO_OK) return st;
  return key->private_op(out, out, key->ctx);
}

crypto_status_t rsa_pkcs1v15_verify(const rsa_public_key_t *pub, hash_id_t hash_id,
                                    const uint8_t *hash, uint64_t hash_len, const uint8_t *sig) {
  if (pub == nullptr || sig == nullptr || pub->bits > RSA_MAX_BITS) return CRYPTO_ERR_BAD_ARG;
  uint64_t k = bytes_of(pub->bits);
  uint8_t expect[MAX_K], got[MAX_K];
  crypto_status_t st = rsa_emsa_pkcs1v15_encode(hash_id, hash, hash_len, expect, k);
  if (st == CRYPTO_OK) st = rsa_public_op(got, sig, pub);
  if (st == CRYPTO_OK && ct_memdiff(expect, got, k) != 0) st = CRYPTO_ERR_VERIFY;
  secure_zero(expect, sizeof(expect));
  secure_zero(got, sizeof(got));
  return st;
}

/* ---- self-tests ---- */

namespace {

crypto_status_t soft_import(void *key, const uint8_t *n, uint64_t n_len, const uint8_t *u1,
                            uint64_t u1_len, const uint8_t *u2, uint64_t u2_len, const uint8_t *d,
                            uint64_t d_len, const uint8_t *e, uint64_t e_len) {
  return rsa_private_import(static_cast<rsa_private_key_t *>(key), n, n_len, u1, u1_len, u2, u2_len,
                            d, d_len, e, e_len);
}

/* A software key on the caller's stack stands in when no key object is
 * given. */
struct soft_key {
  rsa_private_key_t record;
  rsa_key_object_t object;
};

void pick_key(rsa_key_object_t **key, rsa_key_import_fn_t *import, soft_key *soft) {
  if (*key == nullptr || *import == nullptr) {
    soft->object.ctx = &soft->record;
    soft->object.private_op = rsa_private_op;
    soft->object.bits = 0;
    *key = &soft->object;
    *import = soft_import;
  }
}

/* A public key from the test key's bytes, with the checks a stored key
 * would get. */
crypto_status_t test_public_key(rsa_public_key_t *pub, const uint8_t *n, uint64_t n_len,
                                const uint8_t *e, uint64_t e_len) {
  memset(pub, 0, sizeof(*pub));
  bn_from_bytes_be(pub->n, n, n_len);
  pub->bits = (uint32_t)bn_bit_length(pub->n, RSA_FULL_LIMBS);
  if (pub->bits < RSA_MIN_BITS) return CRYPTO_ERR_KEY_SIZE;
  bn_from_bytes_be(pub->e, e, e_len);
  pub->e_bits = (uint32_t)bn_bit_length(pub->e, RSA_FULL_LIMBS);
  bn_limb_t two[RSA_FULL_LIMBS] = {2};
  if (bn_cmp(pub->e, two, RSA_FULL_LIMBS) < 0 || bn_cmp(pub->e, pub->n, RSA_FULL_LIMBS) >= 0)
    return CRYPTO_ERR_KEY_FORMAT;
  return CRYPTO_OK;
}

crypto_status_t fixed_source(const uint8_t *value, uint8_t *out, uint64_t n_bits) {
  if (out == nullptr || n_bits > 160) return CRYPTO_ERR_BAD_ARG;
  memcpy(out, value, (size_t)bytes_of(n_bits));
  return CRYPTO_OK;
}

inline crypto_status_t as_self_test(crypto_status_t verify_status) {
  if (verify_status == CRYPTO_ERR_VERIFY || verify_status == CRYPTO_ERR_PADDING)
    return CRYPTO_ERR_SELF_TEST;
  return verify_status;
}

}  // namespace

crypto_status_t rsa_test_salt_source(void *ctx, uint8_t *out, uint64_t n_bits) {
  (void)ctx;
  return fixed_source(rsa_selftest_pss_salt, out, n_bits);
}

crypto_status_t rsa_test_seed_source(void *ctx, uint8_t *out, uint64_t n_bits) {
  (void)ctx;
  return fixed_source(rsa_selftest_oaep_seed, out, n_bits);
}

crypto_status_t rsa_self_test_pkcs1v15_sign(rsa_key_object_t *key, rsa_key_import_fn_t import) {
  soft_key soft;
  pick_key(&key, &import, &soft);
  key->bits = 2048;
  uint8_t digest[28], block[256];
  crypto_status_t st = hash_digest(HASH_ID_SHA224, rsa_selftest_v15_msg,
                                   sizeof(rsa_selftest_v15_msg), digest);
  if (st == CRYPTO_OK)
    st = import(key->ctx, rsa_selftest_v15_n, sizeof(rsa_selftest_v15_n), nullptr, 0, nullptr, 0,
                rsa_selftest_v15_d, sizeof(rsa_selftest_v15_d), rsa_selftest_v15_e,
                sizeof(rsa_selftest_v15_e));
  if (st == CRYPTO_OK) {
    const uint8_t *prefix;
    uint64_t prefix_len;
    rsa_digestinfo_prefix(HASH_ID_SHA224, &prefix, &prefix_len);
    uint64_t k = bytes_of(key->bits);
    if (k > sizeof(block) || k < prefix_len + sizeof(digest) + 11) st = CRYPTO_ERR_BAD_ARG;
    if (st == CRYPTO_OK) {
      uint64_t ps_len = k - prefix_len - sizeof(digest) - 3;
      block[0] = 0;
      block[1] = 1;
      memset(block + 2, 0xFF, ps_len);
      block[2 + ps_len] = 0;
      memcpy(block + 3 + ps_len, prefix, prefix_len);
      memcpy(block + 3 + ps_len + prefix_len, digest, sizeof(digest));
      st = key->private_op(block, block, key->ctx);
    }
  }
  if (st == CRYPTO_OK && ct_memdiff(block, rsa_selftest_v15_sig, sizeof(block)) != 0)
    st = CRYPTO_ERR_SELF_TEST;
  if (st == CRYPTO_OK) {
    rsa_public_key_t pub;
    st = test_public_key(&pub, rsa_selftest_v15_n, sizeof(rsa_selftest_v15_n), rsa_selftest_v15_e,
                         sizeof(rsa_selftest_v15_e));
    if (st == CRYPTO_OK)
      st = as_self_test(rsa_pkcs1v15_verify(&pub, HASH_ID_SHA224, digest, sizeof(digest), block));
  }
  secure_zero(&soft, sizeof(soft));
  return st;
}

crypto_status_t rsa_self_test_pss(rsa_key_object_t *key, rsa_key_import_fn_t import) {
  soft_key soft;
  pick_key(&key, &import, &soft);
  key->bits = 1024;
  uint8_t digest[20], sig[128];
  crypto_status_t st = hash_digest(HASH_ID_SHA1, rsa_selftest_pss_msg,
                                   sizeof(rsa_selftest_pss_msg), digest);
  if (st == CRYPTO_OK)
    st = import(key->ctx, rsa_selftest_pss_n, sizeof(rsa_selftest_pss_n), nullptr, 0, nullptr, 0,
                rsa_selftest_pss_d, sizeof(rsa_selftest_pss_d), rsa_selftest_pss_e,
                sizeof(rsa_selftest_pss_e));
  if (st == CRYPTO_OK)
    st = rsa_pss_sign(key, rsa_test_salt_source, nullptr, HASH_ID_SHA1, HASH_ID_SHA1, digest,
                      sizeof(digest), sig);
  if (st == CRYPTO_OK && ct_memdiff(sig, rsa_selftest_pss_sig, sizeof(sig)) != 0)
    st = CRYPTO_ERR_SELF_TEST;
  if (st == CRYPTO_OK) {
    rsa_public_key_t pub;
    st = test_public_key(&pub, rsa_selftest_pss_n, sizeof(rsa_selftest_pss_n), rsa_selftest_pss_e,
                         sizeof(rsa_selftest_pss_e));
    if (st == CRYPTO_OK)
      st = as_self_test(
          rsa_pss_verify(&pub, HASH_ID_SHA1, HASH_ID_SHA1, digest, sizeof(digest), sig));
  }
  secure_zero(&soft, sizeof(soft));
  return st;
}

crypto_status_t rsa_self_test_oaep(rsa_key_object_t *key, rsa_key_import_fn_t import) {
  soft_key soft;
  pick_key(&key, &import, &soft);
  key->bits = 1024;
  rsa_public_key_t pub;
  uint8_t ct[128], pt[128];
  crypto_status_t st = test_public_key(&pub, rsa_selftest_oaep_n, sizeof(rsa_selftest_oaep_n),
                                       rsa_selftest_oaep_e, sizeof(rsa_selftest_oaep_e));
  if (st == CRYPTO_OK)
    st = rsa_oaep_encrypt(&pub, rsa_test_seed_source, nullptr, HASH_ID_SHA1, nullptr, 0,
                          rsa_selftest_oaep_msg, sizeof(rsa_selftest_oaep_msg), ct);
  if (st == CRYPTO_OK && ct_memdiff(ct, rsa_selftest_oaep_ct, sizeof(ct)) != 0)
    st = CRYPTO_ERR_SELF_TEST;
  if (st == CRYPTO_OK)
    st = import(key->ctx, rsa_selftest_oaep_n, sizeof(rsa_selftest_oaep_n), nullptr, 0, nullptr, 0,
                rsa_selftest_oaep_d, sizeof(rsa_selftest_oaep_d), rsa_selftest_oaep_e,
                sizeof(rsa_selftest_oaep_e));
  uint64_t pt_len = sizeof(pt);
  if (st == CRYPTO_OK) st = rsa_oaep_decrypt(key, HASH_ID_SHA1, nullptr, 0, ct, pt, &pt_len);
  if (st == CRYPTO_ERR_PADDING) st = CRYPTO_ERR_SELF_TEST;
  if (st == CRYPTO_OK &&
      (pt_len != sizeof(rsa_selftest_oaep_msg) ||
       ct_memdiff(pt, rsa_selftest_oaep_msg, sizeof(rsa_selftest_oaep_msg)) != 0))
    st = CRYPTO_ERR_SELF_TEST;
  secure_zero(&soft, sizeof(soft));
  secure_zero(pt, sizeof(pt));
  return st;
}

crypto_status_t rsa_self_tests(rsa_key_object_t *key, rsa_key_import_fn_t import) {
  crypto_status_t st = rsa_self_test_pkcs1v15_sign(key, import);
  if (st == CRYPTO_OK) st = rsa_self_test_pss(key, import);
  if (st == CRYPTO_OK) st = rsa_self_test_oaep(key, import);
  return st;
}
