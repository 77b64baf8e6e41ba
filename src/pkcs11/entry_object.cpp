// Object management and search entries. Each entry is a thin shim: wrapper, then body.
#include "pkcs11/entries.h"
#include "pkcs11/pending.h"

CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ULONG_PTR) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR, CK_ULONG) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
  return p11_with_session(hSession, [&] { return p11_pending_session_body(hSession); });
}
