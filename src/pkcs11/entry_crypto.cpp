// Encryption, decryption, digest, signing and verification entries. Each entry is a thin shim: wrapper, then body.
// Update and final of encryption and decryption run without the slot lock.
#include "pkcs11/entries.h"
#include "pkcs11/pending.h"

CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return p11_with_session_unlocked(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR) {
  return p11_with_session_unlocked(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return p11_with_session_unlocked(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR) {
  return p11_with_session_unlocked(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}
