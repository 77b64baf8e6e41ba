// Message-based entries. Each entry is a thin shim: wrapper, then body.
#include "pkcs11/entries.h"
#include "pkcs11/pending.h"

CK_RV C_MessageEncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_EncryptMessage(CK_SESSION_HANDLE hSession, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_EncryptMessageBegin(CK_SESSION_HANDLE hSession, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_EncryptMessageNext(CK_SESSION_HANDLE hSession, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR, CK_FLAGS) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_MessageEncryptFinal(CK_SESSION_HANDLE hSession) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_MessageDecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_DecryptMessage(CK_SESSION_HANDLE hSession, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_DecryptMessageBegin(CK_SESSION_HANDLE hSession, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_DecryptMessageNext(CK_SESSION_HANDLE hSession, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR, CK_FLAGS) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_MessageDecryptFinal(CK_SESSION_HANDLE hSession) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_MessageSignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_SignMessage(CK_SESSION_HANDLE hSession, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_SignMessageBegin(CK_SESSION_HANDLE hSession, CK_VOID_PTR, CK_ULONG) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_SignMessageNext(CK_SESSION_HANDLE hSession, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_MessageSignFinal(CK_SESSION_HANDLE hSession) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_MessageVerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_VerifyMessage(CK_SESSION_HANDLE hSession, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_VerifyMessageBegin(CK_SESSION_HANDLE hSession, CK_VOID_PTR, CK_ULONG) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_VerifyMessageNext(CK_SESSION_HANDLE hSession, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_MessageVerifyFinal(CK_SESSION_HANDLE hSession) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}
