// Session, login and PIN entries. Each entry is a thin shim: wrapper, then body.
#include "ops/op_state.h"
#include "pkcs11/entries.h"
#include "pkcs11/login.h"
#include "pkcs11/registry.h"
#include "pkcs11/session.h"

CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  return p11_with_session(hSession, [&] { return init_pin_body(hSession, pPin, ulPinLen); });
}

CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
               CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen) {
  return p11_with_session(hSession, [&] { return set_pin_body(hSession, pOldPin, ulOldLen, pNewPin, ulNewLen); });
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
  return p11_with_session(hSession, [&] { return session_info_body(hSession, pInfo); });
}

CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
              CK_ULONG ulPinLen) {
  return p11_with_session(hSession, [&] { return login_body(hSession, userType, pPin, ulPinLen); });
}

CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
  return p11_with_session(hSession, [&] { return logout_body(hSession); });
}

CK_RV C_GetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                          CK_ULONG_PTR pulOperationStateLen) {
  return p11_with_session(hSession, [&] {
    return p11_get_operation_state(hSession, pOperationState, pulOperationStateLen);
  });
}

CK_RV C_SetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                          CK_ULONG ulOperationStateLen, CK_OBJECT_HANDLE hEncryptionKey,
                          CK_OBJECT_HANDLE hAuthenticationKey) {
  return p11_with_session(hSession, [&] {
    return p11_set_operation_state(hSession, pOperationState, ulOperationStateLen, hEncryptionKey,
                                   hAuthenticationKey);
  });
}

CK_RV C_SessionCancel(CK_SESSION_HANDLE hSession, CK_FLAGS flags) {
  return p11_with_session(hSession, [&] { return p11_session_cancel(hSession, flags); });
}

CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                    CK_SESSION_HANDLE_PTR phSession) {
  return p11_with_slot(slotID, [&] {
    return session_open_body(slotID, flags, pApplication, Notify, phSession);
  });
}

CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
  return p11_with_session(hSession, [&] { return session_close_body(hSession); });
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
  if (!p11_is_initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // A removed slot that is still present is accepted: its sessions must be
  // closable.
  CK_RV rv = registry_enter_present_slot(slotID);
  if (rv != CKR_OK) return rv;
  // The slot lock keeps a call that is using one of these sessions inside
  // its body from having the session freed under it.
  // Each close runs as a call on the session found, so that a handle
  // closed and given to another slot's session meanwhile is left alone.
  return p11_run_pinned(slotID, true, [&] {
    for (CK_SESSION_HANDLE h = 1; h <= P11_MAX_SESSIONS; h++) {
      session_call_t call = {h, slotID, 0, nullptr};
      if (!registry_session_of_slot(h - 1, slotID, &call.serial)) continue;
      p11_run_as_call(&call, [&] { return session_close_body(h); });
    }
    return CKR_OK;
  });
}
