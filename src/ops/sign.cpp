// Sign and verify bodies: the digest of hashing mechanisms in the
// session's hash context, the signature on the device, the verification
// in the library; MACs in the software engine.
#include <string.h>

#include "crypto/sym/ct.h"
#include "crypto/sym/hash.h"
#include "ops/asym.h"
#include "ops/cipher.h"
#include "ops/mech.h"
#include "ops/op_entry.h"
#include "ops/op_reset.h"
#include "pkcs11/registry.h"
#include "pkcs11/session.h"

namespace {

CK_RV init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key, op_kind_t kind) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = op_init_session(h, mech, &dev, &s);
  if (rv != CKR_OK) return rv;
  session_op_reset(s);
  if (mech_is_mac(mech->mechanism)) {
    rv = mac_op_init(dev, s, mech, key, kind == OP_VERIFY);
  } else {
    rv = kind == OP_SIGN ? obj_sign_init(dev, s, mech, key) : obj_verify_init(dev, s, mech, key);
  }
  if (rv != CKR_OK) session_op_reset(s);
  return rv;
}

// Raw input rules shared by C_Sign and C_Verify: EC and DSTU 4145 take a
// hash of one of the usual sizes, CKM_RSA_X_509 at most k bytes (checked
// against the key later), the other raw RSA forms at most 128 bytes.
CK_RV raw_input_check(CK_MECHANISM_TYPE m, CK_ULONG n) {
  if (m == CKM_RSA_X_509) return n <= RSA_MAX_BYTES ? CKR_OK : CKR_DATA_LEN_RANGE;
  if (n > ASYM_RAW_INPUT_MAX) return CKR_DATA_LEN_RANGE;
  if (m == CKM_ECDSA || m == CKM_VENDOR_DSTU4145) {
    if (n != 20 && n != 28 && n != 32 && n != 48 && n != 64) return CKR_DATA_LEN_RANGE;
  }
  return CKR_OK;
}

// Finishes the session's hash and signs (verifies) the digest; the
// digest is wiped after use.
CK_RV sign_digest(device_t *dev, session_t *s, CK_BYTE_PTR sig, CK_ULONG_PTR len) {
  uint8_t digest[HASH_MAX_DIGEST_SIZE];
  const uint64_t size = hash_digest_size(s->hash.id);
  CK_RV rv = CKR_FUNCTION_FAILED;
  if (size != 0 && hash_final(&s->hash, digest) == CRYPTO_OK) {
    rv = obj_sign_with_device_key(dev, s, s->hash.id, digest, size, sig, len);
  }
  secure_zero(digest, sizeof digest);
  return rv;
}

CK_RV verify_digest(device_t *dev, session_t *s, CK_BYTE_PTR sig, CK_ULONG len) {
  uint8_t digest[HASH_MAX_DIGEST_SIZE];
  const uint64_t size = hash_digest_size(s->hash.id);
  CK_RV rv = CKR_FUNCTION_FAILED;
  if (size != 0 && hash_final(&s->hash, digest) == CRYPTO_OK) {
    rv = obj_verify(dev, s, digest, size, sig, len);
  }
  secure_zero(digest, sizeof digest);
  return rv;
}

// One-shot signature with a token key: raw mechanisms sign the data as given,
// the others hash it first.
CK_RV sign_data(device_t *dev, session_t *s, CK_BYTE_PTR data, CK_ULONG n, CK_BYTE_PTR sig,
                CK_ULONG_PTR len) {
  if (mech_is_raw_signature(s->mechanism)) {
    CK_RV rv = raw_input_check(s->mechanism, n);
    return rv != CKR_OK ? rv : obj_sign_with_device_key(dev, s, HASH_ID_NONE, data, n, sig, len);
  }
  if (hash_update(&s->hash, data, n) != CRYPTO_OK) return CKR_FUNCTION_FAILED;
  return sign_digest(dev, s, sig, len);
}

// The length answers of C_SignFinal and C_Sign: 1 when the call ends
// there (*rv set), with the operation kept.
bool sign_length_answer(device_t *dev, session_t *s, CK_BYTE_PTR sig, CK_ULONG_PTR len, CK_RV *rv) {
  CK_ULONG need = 0;
  *rv = obj_sign_length(dev, s, &need);
  if (*rv != CKR_OK || (sig != nullptr && *len >= need)) return false;
  *rv = sig != nullptr ? CKR_BUFFER_TOO_SMALL : CKR_OK;
  *len = need;
  return true;
}

bool mac_length_answer(const session_t *s, CK_BYTE_PTR sig, CK_ULONG_PTR len, CK_RV *rv) {
  CK_ULONG need = 0;
  *rv = mac_length(s, &need);
  if (*rv != CKR_OK || (sig != nullptr && *len >= need)) return false;
  *rv = sig != nullptr ? CKR_BUFFER_TOO_SMALL : CKR_OK;
  *len = need;
  return true;
}

// Update of a sign or verify operation with a token or public key.
CK_RV update(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG len, op_kind_t kind) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = op_continue_session(h, kind, &dev, &s, nullptr);
  if (rv != CKR_OK) return rv;
  if (mech_is_mac(s->mechanism)) {
    rv = mac_op_update(dev, s, part, len);
    if (rv != CKR_OK) {
      session_op_reset(s);
      return rv;
    }
    s->data_passed = 1;
    return CKR_OK;
  }
  // Raw mechanisms sign the value as given, in one piece: there is no hash
  // to feed, and a hash context left from an earlier digest must not be
  // mistaken for one.
  if (mech_is_raw_signature(s->mechanism)) {
    rv = CKR_FUNCTION_FAILED;
  } else if (len > 0 && part == nullptr) {
    rv = CKR_DATA_INVALID;
  } else if (hash_update(&s->hash, part, len) != CRYPTO_OK) {
    rv = CKR_FUNCTION_FAILED;
  }
  if (rv != CKR_OK) {
    session_op_reset(s);
    return rv;
  }
  s->data_passed = 1;
  return CKR_OK;
}

}  // namespace

CK_RV p11_sign_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key) {
  return init(h, mech, key, OP_SIGN);
}

CK_RV p11_verify_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key) {
  return init(h, mech, key, OP_VERIFY);
}

CK_RV p11_sign_update(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG len) {
  return update(h, part, len, OP_SIGN);
}

CK_RV p11_verify_update(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG len) {
  return update(h, part, len, OP_VERIFY);
}

CK_RV p11_sign_final(CK_SESSION_HANDLE h, CK_BYTE_PTR sig, CK_ULONG_PTR len) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = op_continue_session(h, OP_SIGN, &dev, &s, nullptr);
  if (rv != CKR_OK) return rv;
  if (mech_is_mac(s->mechanism)) {
    rv = mac_sign_final(dev, s, sig, len);
    if (rv == CKR_BUFFER_TOO_SMALL || (rv == CKR_OK && sig == nullptr)) return rv;
  } else if (len == nullptr) {
    rv = CKR_ARGUMENTS_BAD;
  } else if (sign_length_answer(dev, s, sig, len, &rv)) {
    return rv;
  } else if (rv == CKR_OK) {
    rv = sign_digest(dev, s, sig, len);
  }
  session_op_reset(s);
  return rv;
}

CK_RV p11_sign(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG n, CK_BYTE_PTR sig,
               CK_ULONG_PTR len) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = op_continue_session(h, OP_SIGN, &dev, &s, nullptr);
  if (rv != CKR_OK) return rv;
  if (len == nullptr || (data == nullptr && n > 0)) {
    rv = CKR_ARGUMENTS_BAD;
  } else if (s->data_passed) {
    // Updates have fed the hash: a one-shot call now would sign their data
    // together with this one.
    rv = CKR_OPERATION_NOT_INITIALIZED;
  } else if (mech_is_mac(s->mechanism)) {
    if (mac_length_answer(s, sig, len, &rv)) return rv;
    if (rv == CKR_OK) rv = mac_op_update(dev, s, data, n);
    if (rv == CKR_OK) rv = mac_sign_final(dev, s, sig, len);
  } else if (sign_length_answer(dev, s, sig, len, &rv)) {
    return rv;
  } else if (rv == CKR_OK) {
    rv = sign_data(dev, s, data, n, sig, len);
  }
  session_op_reset(s);
  return rv;
}

CK_RV p11_verify_final(CK_SESSION_HANDLE h, CK_BYTE_PTR sig, CK_ULONG len) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = op_continue_session(h, OP_VERIFY, &dev, &s, nullptr);
  if (rv != CKR_OK) return rv;
  rv = mech_is_mac(s->mechanism) ? mac_verify_final(dev, s, sig, len) : verify_digest(dev, s, sig, len);
  session_op_reset(s);
  return rv;
}

CK_RV p11_verify(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG n, CK_BYTE_PTR sig,
                 CK_ULONG len) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = op_continue_session(h, OP_VERIFY, &dev, &s, nullptr);
  if (rv != CKR_OK) return rv;
  if (data == nullptr && n > 0) {
    rv = CKR_ARGUMENTS_BAD;
  } else if (s->data_passed) {
    rv = CKR_OPERATION_NOT_INITIALIZED;
  } else if (mech_is_mac(s->mechanism)) {
    rv = mac_op_update(dev, s, data, n);
    if (rv == CKR_OK) rv = mac_verify_final(dev, s, sig, len);
  } else if (mech_is_raw_signature(s->mechanism)) {
    rv = raw_input_check(s->mechanism, n);
    if (rv == CKR_OK) rv = obj_verify(dev, s, data, n, sig, len);
  } else if (hash_update(&s->hash, data, n) != CRYPTO_OK) {
    rv = CKR_FUNCTION_FAILED;
  } else {
    rv = verify_digest(dev, s, sig, len);
  }
  session_op_reset(s);
  return rv;
}
