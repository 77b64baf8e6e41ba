/* libFuzzer target: the check of a saved operation state record from the
 * host. The input becomes a record of exactly the record's size (the
 * instance tag written in, so that the other checks are reached); a record
 * the check takes is then driven the way a restored operation would be:
 * its hash context hashes more data and finishes, and its OAEP label is
 * read, so that AddressSanitizer sees any index the check let through. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "crypto/sym/hash.h"
#include "ops/asym.h"
#include "ops/op_state.h"
#include "pkcs11/session.h"

// The module's sources expect the build's root key; this target talks to no
// device and carries none.
extern "C" const uint8_t tolvex_root_public_key[64] = {0};
extern "C" const uint8_t tolvex_root_public_key_present = 0;

#if defined(_WIN32)
constexpr size_t HASH_AT = 72, RSA_AT = 496;
#else
constexpr size_t HASH_AT = 80, RSA_AT = 504;
#endif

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
  }
  free(r);
  return 0;
}
