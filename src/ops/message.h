/* Bodies of the message-based entries. Each repeats the initialised test
 * and the session lookup, like the bodies of ops/op_entry.h.
 *
 * Message encryption serves the GCM mechanisms only, one tag per message
 * travelling in CK_GCM_MESSAGE_PARAMS.pTag, with optional IV generation
 * from the device's random generator. Message signing and verification run
 * each message as a whole ordinary signature or verification through the
 * bodies of ops/op_entry.h; the operation stays ready for the next message
 * until the Final.
 */
#ifndef TOLVEX_OPS_MESSAGE_H
#define TOLVEX_OPS_MESSAGE_H

#include <stdint.h>

#include "tolvex/pkcs11.h"

#if defined(_WIN32)
static_assert(sizeof(CK_GCM_MESSAGE_PARAMS) == 32, "the packed message GCM parameter");
#else
static_assert(sizeof(CK_GCM_MESSAGE_PARAMS) == 48, "the message GCM parameter");
#endif

/* encrypt: 1 encryption, 0 decryption. */
CK_RV p11_message_crypt_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key,
                             uint32_t encrypt);
CK_RV p11_crypt_message(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len, CK_BYTE_PTR aad,
                        CK_ULONG aad_len, CK_BYTE_PTR in, CK_ULONG in_len, CK_BYTE_PTR out,
                        CK_ULONG_PTR out_len, uint32_t encrypt);
CK_RV p11_crypt_message_begin(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                              CK_BYTE_PTR aad, CK_ULONG aad_len, uint32_t encrypt);
CK_RV p11_crypt_message_next(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                             CK_BYTE_PTR in, CK_ULONG in_len, CK_BYTE_PTR out, CK_ULONG_PTR out_len,
                             CK_FLAGS flags, uint32_t encrypt);
CK_RV p11_message_crypt_final(CK_SESSION_HANDLE h, uint32_t encrypt);

/* verify: 0 signing, 1 verification. For signing sig_len is the
 * CK_ULONG_PTR of the PKCS#11 function; for verification the length is
 * *sig_len (the entry passes the address of its value). */
CK_RV p11_message_sig_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key,
                           uint32_t verify);
CK_RV p11_sig_message(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len, CK_BYTE_PTR data,
                      CK_ULONG data_len, CK_BYTE_PTR sig, CK_ULONG_PTR sig_len, uint32_t verify);
CK_RV p11_sig_message_begin(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                            uint32_t verify);
/* Signing: a non-null sig_len marks the last part. A length query (null
 * sig) or a short buffer answers the length without taking the part, so
 * the message stays open and the host can repeat the call. */
CK_RV p11_sig_message_next(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                           CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR sig,
                           CK_ULONG_PTR sig_len, uint32_t verify);
CK_RV p11_message_sig_final(CK_SESSION_HANDLE h, uint32_t verify);

/* The per-function entries: the shared bodies with their direction. */
inline CK_RV p11_message_encrypt_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech,
                                      CK_OBJECT_HANDLE key) {
  return p11_message_crypt_init(h, mech, key, 1);
}
inline CK_RV p11_encrypt_message(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                                 CK_BYTE_PTR aad, CK_ULONG aad_len, CK_BYTE_PTR in, CK_ULONG in_len,
                                 CK_BYTE_PTR out, CK_ULONG_PTR out_len) {
  return p11_crypt_message(h, param, param_len, aad, aad_len, in, in_len, out, out_len, 1);
}
inline CK_RV p11_encrypt_message_begin(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                                       CK_BYTE_PTR aad, CK_ULONG aad_len) {
  return p11_crypt_message_begin(h, param, param_len, aad, aad_len, 1);
}
inline CK_RV p11_encrypt_message_next(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                                      CK_BYTE_PTR in, CK_ULONG in_len, CK_BYTE_PTR out,
                                      CK_ULONG_PTR out_len, CK_FLAGS flags) {
  return p11_crypt_message_next(h, param, param_len, in, in_len, out, out_len, flags, 1);
}
inline CK_RV p11_message_encrypt_final(CK_SESSION_HANDLE h) {
  return p11_message_crypt_final(h, 1);
}
inline CK_RV p11_message_decrypt_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech,
                                      CK_OBJECT_HANDLE key) {
  return p11_message_crypt_init(h, mech, key, 0);
}
inline CK_RV p11_decrypt_message(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                                 CK_BYTE_PTR aad, CK_ULONG aad_len, CK_BYTE_PTR in, CK_ULONG in_len,
                                 CK_BYTE_PTR out, CK_ULONG_PTR out_len) {
  return p11_crypt_message(h, param, param_len, aad, aad_len, in, in_len, out, out_len, 0);
}
inline CK_RV p11_decrypt_message_begin(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                                       CK_BYTE_PTR aad, CK_ULONG aad_len) {
  return p11_crypt_message_begin(h, param, param_len, aad, aad_len, 0);
}
inline CK_RV p11_decrypt_message_next(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                                      CK_BYTE_PTR in, CK_ULONG in_len, CK_BYTE_PTR out,
                                      CK_ULONG_PTR out_len, CK_FLAGS flags) {
  return p11_crypt_message_next(h, param, param_len, in, in_len, out, out_len, flags, 0);
}
inline CK_RV p11_message_decrypt_final(CK_SESSION_HANDLE h) {
  return p11_message_crypt_final(h, 0);
}
inline CK_RV p11_message_sign_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech,
                                   CK_OBJECT_HANDLE key) {
  return p11_message_sig_init(h, mech, key, 0);
}
inline CK_RV p11_sign_message(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                              CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR sig,
                              CK_ULONG_PTR sig_len) {
  return p11_sig_message(h, param, param_len, data, data_len, sig, sig_len, 0);
}
inline CK_RV p11_sign_message_begin(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len) {
  return p11_sig_message_begin(h, param, param_len, 0);
}
inline CK_RV p11_sign_message_next(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                                   CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR sig,
                                   CK_ULONG_PTR sig_len) {
  return p11_sig_message_next(h, param, param_len, data, data_len, sig, sig_len, 0);
}
inline CK_RV p11_message_sign_final(CK_SESSION_HANDLE h) {
  return p11_message_sig_final(h, 0);
}
inline CK_RV p11_message_verify_init(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech,
                                     CK_OBJECT_HANDLE key) {
  return p11_message_sig_init(h, mech, key, 1);
}
inline CK_RV p11_verify_message(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                                CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR sig,
                                CK_ULONG sig_len) {
  return p11_sig_message(h, param, param_len, data, data_len, sig, &sig_len, 1);
}
inline CK_RV p11_verify_message_begin(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len) {
  return p11_sig_message_begin(h, param, param_len, 1);
}
inline CK_RV p11_verify_message_next(CK_SESSION_HANDLE h, CK_VOID_PTR param, CK_ULONG param_len,
                                     CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR sig,
                                     CK_ULONG sig_len) {
  return p11_sig_message_next(h, param, param_len, data, data_len, sig, &sig_len, 1);
}
inline CK_RV p11_message_verify_final(CK_SESSION_HANDLE h) {
  return p11_message_sig_final(h, 1);
}

#endif
