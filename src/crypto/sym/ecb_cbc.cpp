#include <string.h>

#include "crypto/sym/aes_ni.h"
#include "crypto/sym/block.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/mode_common.h"

using mode_common::key_block_size;
using mode_common::xor_bytes;

namespace {

// Shared argument checks of ECB and CBC, in the interface's order; *b
// receives the block size on success.
crypto_status_t check_args(block_fn_t block_fn, void *key_ctx, const uint8_t *in, uint64_t len,
                           const uint8_t *out, uint64_t *b) {
  if (block_fn == nullptr || key_ctx == nullptr) return CRYPTO_ERR_BAD_ARG;
  *b = key_block_size(key_ctx);
  if (*b == 0) return CRYPTO_ERR_CONTEXT;
  if (len % *b != 0) return CRYPTO_ERR_BAD_ARG;
  if (len != 0 && (in == nullptr || out == nullptr)) return CRYPTO_ERR_BAD_ARG;
  return CRYPTO_OK;
}

}  // namespace

crypto_status_t ecb_crypt(block_fn_t block_fn, void *key_ctx, const uint8_t *in, uint64_t len,
                          uint8_t *out) {
  uint64_t b = 0;
  crypto_status_t rc = check_args(block_fn, key_ctx, in, len, out, &b);
  if (rc != CRYPTO_OK) return rc;
  if (b == AES_BLOCK_SIZE && aes_ni_bulk(block_fn)) {
    aes_ni_ecb_encrypt((const aes_ctx_t *)key_ctx, in, len / b, out);
    return CRYPTO_OK;
  }
  if (b == AES_BLOCK_SIZE && aes_ni_bulk_dec(block_fn)) {
    aes_ni_ecb_decrypt((const aes_ctx_t *)key_ctx, in, len / b, out);
    return CRYPTO_OK;
  }
  for (uint64_t off = 0; off < len; off += b) {
    rc = block_fn(key_ctx, in + off, out + off);
    if (rc != CRYPTO_OK) return rc;
  }
  return CRYPTO_OK;
}

crypto_status_t cbc_encrypt(block_fn_t block_fn, void *key_ctx, uint8_t *iv, const uint8_t *in,
                            uint64_t len, uint8_t *out) {
  if (block_fn == nullptr || key_ctx == nullptr || iv == nullptr) return CRYPTO_ERR_BAD_ARG;
  uint64_t b = 0;
  crypto_status_t rc = check_args(block_fn, key_ctx, in, len, out, &b);
  if (rc != CRYPTO_OK) return rc;
  if (b == AES_BLOCK_SIZE && aes_ni_bulk(block_fn)) {
    aes_ni_cbc_encrypt((const aes_ctx_t *)key_ctx, iv, in, len / b, out);
    return CRYPTO_OK;
  }
  uint8_t t[CIPHER_MAX_BLOCK];
  // Chain from the previous ciphertext block where it lies in out, and
  // store the IV once at the end: with in == out the next plaintext block
  // is still unread when its predecessor is overwritten.
  const uint8_t *prev = iv;
  for (uint64_t off = 0; off < len; off += b) {
    xor_bytes(t, prev, in + off, b);
    rc = block_fn(key_ctx, t, out + off);
    if (rc != CRYPTO_OK) break;
    prev = out + off;
  }
  if (prev != iv) memcpy(iv, prev, b);
  // t held plaintext-derived bytes (and on failure possibly still does).
  secure_zero(t, sizeof t);
  return rc;
}

crypto_status_t cbc_decrypt(block_fn_t block_fn, void *key_ctx, uint8_t *iv, const uint8_t *in,
                            uint64_t len, uint8_t *out) {
  if (block_fn == nullptr || key_ctx == nullptr || iv == nullptr) return CRYPTO_ERR_BAD_ARG;
  uint64_t b = 0;
  crypto_status_t rc = check_args(block_fn, key_ctx, in, len, out, &b);
  if (rc != CRYPTO_OK) return rc;
  if (b == AES_BLOCK_SIZE && aes_ni_bulk_dec(block_fn)) {
    aes_ni_cbc_decrypt((const aes_ctx_t *)key_ctx, iv, in, len / b, out);
    return CRYPTO_OK;
  }
  if (in != out) {
    // Separate buffers: the previous ciphertext block stays readable in in.
    const uint8_t *prev = iv;
    for (uint64_t off = 0; off < len; off += b) {
      rc = block_fn(key_ctx, in + off, out + off);
      if (rc != CRYPTO_OK) break;
      xor_bytes(out + off, out + off, prev, b);
      prev = in + off;
    }
    if (prev != iv) memcpy(iv, prev, b);
    return rc;
  }
  uint8_t t[CIPHER_MAX_BLOCK];
  for (uint64_t off = 0; off < len; off += b) {
    // In place: copy the ciphertext first, it becomes the next IV.
    memcpy(t, in + off, b);
    rc = block_fn(key_ctx, t, out + off);
    if (rc != CRYPTO_OK) return rc;
    xor_bytes(out + off, out + off, iv, b);
    memcpy(iv, t, b);
  }
  return CRYPTO_OK;
}
