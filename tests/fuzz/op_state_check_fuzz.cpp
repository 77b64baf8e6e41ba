/* libFuzzer target: the check of a saved operation state record from the
 * host. The input becomes a record of exactly the record's size (the
 * instance tag written in, so that the other checks are reached); a record
 * the check takes is then driven the way a restored operation would be:
 * its hash context hashes more data and finishes, its OAEP label is read,
 * and its cipher part runs the engine's update and the Kalyna CFB final
 * under a key of the record's block size, so that AddressSanitizer and
 * UBSan see any index or length the check let through. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "crypto/sym/aes.h"
#include "crypto/sym/gost89.h"
#include "crypto/sym/hash.h"
#include "crypto/sym/kalyna.h"
#include "crypto/sym/kalyna_modes.h"
#include "ops/asym.h"
#include "ops/cipher.h"
#include "ops/op_state.h"
#include "pkcs11/session.h"

// The module's sources expect the build's root key; this target talks to no
// device and carries none.
extern "C" const uint8_t tolvex_root_public_key[64] = {0};
extern "C" const uint8_t tolvex_root_public_key_present = 0;

#if defined(_WIN32)
constexpr size_t KIND_AT = 16, MECH_AT = 24, MECH_SIZE = 4, HASH_AT = 72, RSA_AT = 496, IV_AT = 758, BUFFERED_AT = 888;
#else
constexpr size_t KIND_AT = 16, MECH_AT = 24, MECH_SIZE = 8, HASH_AT = 80, RSA_AT = 504, IV_AT = 766, BUFFERED_AT = 896;
#endif

uint64_t get_le(const uint8_t *p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) v |= (uint64_t)p[i] << (8 * i);
  return v;
}

// A key schedule of the family at the record's block size, as the engine
// would bind it; null when the record names no such key.
void *make_key(const mech_desc_t *desc, uint64_t block) {
  static const uint8_t value[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  void *k = calloc(1, sizeof(kalyna_ctx_t) > sizeof(aes_ctx_t) ? sizeof(kalyna_ctx_t) : sizeof(aes_ctx_t));
  if (k == nullptr) return nullptr;
  crypto_status_t st = CRYPTO_ERR_BAD_ARG;
  if (desc->family == MECH_FAMILY_AES) st = aes_set_key((aes_ctx_t *)k, value, 128);
  if (desc->family == MECH_FAMILY_GOST) st = gost89_set_key((gost89_ctx_t *)k, value, nullptr);
  if (desc->family == MECH_FAMILY_KALYNA) st = kalyna_set_key((kalyna_ctx_t *)k, block, value, block, nullptr, nullptr, nullptr, nullptr);
  if (st != CRYPTO_OK || ((cipher_key_ctx_t *)k)->block_size != block) {
    free(k);
    return nullptr;
  }
  return k;
}

// What the next C_EncryptUpdate/C_DecryptUpdate and a Kalyna CFB final
// would do with the restored cipher part.
void drive_cipher(const uint8_t *r, const mech_desc_t *desc, uint32_t encrypt) {
  cipher_ctx_t c;
  memset(&c, 0, sizeof c);
  memcpy(c.iv, r + IV_AT, sizeof c.iv);
  memcpy(c.buf, r + IV_AT + sizeof c.iv, sizeof c.buf);
  c.buffered = get_le(r + BUFFERED_AT, 4);
  c.block_size = get_le(r + BUFFERED_AT + 4, 4);
  c.unit = get_le(r + BUFFERED_AT + 8, 4);
  c.ready = (uint32_t)get_le(r + BUFFERED_AT + 12, 4);
  memcpy(&c.mode, r + BUFFERED_AT + 16, CIPHER_STATE_MODE_SIZE);
  void *key = make_key(desc, c.block_size);
  if (key == nullptr) return;
  cipher_binding_t b;
  memset(&b, 0, sizeof b);
  b.ctx = key;
  uint8_t in[100], out[100 + 64];
  memset(in, 0x5A, sizeof in);
  const uint64_t len = c.unit >= 2 ? sizeof in - sizeof in % c.unit : sizeof in;
  if (c.unit >= 2) {
    cipher_block_update(desc, &c, &b, encrypt, in, len, out);
  } else {
    cipher_mode_update(desc, &c, &b, encrypt, in, len, out);
  }
  if (desc->family == MECH_FAMILY_KALYNA && desc->mode == MECH_MODE_CFB && c.buffered != 0) {
    kalyna_cfb_encrypt_final(nullptr, key, &c.mode.stream, c.buf, c.buffered, out);
  }
  free(key);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint8_t *r = static_cast<uint8_t *>(malloc(OP_STATE_SIZE));
  if (r == nullptr) return 0;
  memset(r, 0, OP_STATE_SIZE);
  memcpy(r, data, size < OP_STATE_SIZE ? size : OP_STATE_SIZE);
  const uint64_t tag = op_state_instance_tag();
  for (int i = 0; i < 8; i++) r[8 + i] = (uint8_t)(tag >> (8 * i));
  if (op_state_record_check(r) == CKR_OK) {
    hash_ctx_t h;
    memcpy(&h, r + HASH_AT, sizeof h);
    if (h.id != HASH_ID_NONE) {
      uint8_t more[300], out[HASH_MAX_DIGEST_SIZE];
      memset(more, 0x61, sizeof more);
      hash_update(&h, more, sizeof more);
      hash_final(&h, out);
    }
    const uint8_t *b = r + RSA_AT;
    const size_t label = rsa_param_u16(b + RSA_PARAM_LABEL_LEN);
    uint8_t *copy = static_cast<uint8_t *>(malloc(label + 1));
    if (copy != nullptr) {
      memcpy(copy, b + RSA_PARAM_LABEL, label);
      free(copy);
    }
    const uint64_t kind = get_le(r + KIND_AT, 4);
    const mech_desc_t *desc = mech_desc_find((CK_MECHANISM_TYPE)get_le(r + MECH_AT, MECH_SIZE));
    if (desc != nullptr && (kind == OP_ENCRYPT || kind == OP_DECRYPT)) drive_cipher(r, desc, kind == OP_ENCRYPT);
  }
  free(r);
  return 0;
}
