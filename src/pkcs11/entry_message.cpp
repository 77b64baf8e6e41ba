// Message-based entries. Each entry is a thin shim: wrapper, then body.
#include "ops/message.h"
#include "pkcs11/entries.h"
#include "pkcs11/registry.h"

CK_RV C_MessageEncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return p11_with_session(hSession, [&] { return p11_message_encrypt_init(hSession, pMechanism, hKey); });
}

CK_RV C_EncryptMessage(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                       CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen, CK_BYTE_PTR pPlaintext,
                       CK_ULONG ulPlaintextLen, CK_BYTE_PTR pCiphertext, CK_ULONG_PTR pulCiphertextLen) {
  return p11_with_session(hSession, [&] {
    return p11_encrypt_message(hSession, pParameter, ulParameterLen, pAssociatedData, ulAssociatedDataLen,
                               pPlaintext, ulPlaintextLen, pCiphertext, pulCiphertextLen);
  });
}

CK_RV C_EncryptMessageBegin(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                            CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen) {
  return p11_with_session(hSession, [&] {
    return p11_encrypt_message_begin(hSession, pParameter, ulParameterLen, pAssociatedData, ulAssociatedDataLen);
  });
}

CK_RV C_EncryptMessageNext(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                           CK_BYTE_PTR pPlaintextPart, CK_ULONG ulPlaintextPartLen, CK_BYTE_PTR pCiphertextPart,
                           CK_ULONG_PTR pulCiphertextPartLen, CK_FLAGS flags) {
  return p11_with_session(hSession, [&] {
    return p11_encrypt_message_next(hSession, pParameter, ulParameterLen, pPlaintextPart, ulPlaintextPartLen,
                                    pCiphertextPart, pulCiphertextPartLen, flags);
  });
}

CK_RV C_MessageEncryptFinal(CK_SESSION_HANDLE hSession) {
  return p11_with_session(hSession, [&] { return p11_message_encrypt_final(hSession); });
}

CK_RV C_MessageDecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return p11_with_session(hSession, [&] { return p11_message_decrypt_init(hSession, pMechanism, hKey); });
}

CK_RV C_DecryptMessage(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                       CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen, CK_BYTE_PTR pCiphertext,
                       CK_ULONG ulCiphertextLen, CK_BYTE_PTR pPlaintext, CK_ULONG_PTR pulPlaintextLen) {
  return p11_with_session(hSession, [&] {
    return p11_decrypt_message(hSession, pParameter, ulParameterLen, pAssociatedData, ulAssociatedDataLen,
                               pCiphertext, ulCiphertextLen, pPlaintext, pulPlaintextLen);
  });
}

CK_RV C_DecryptMessageBegin(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                            CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen) {
  return p11_with_session(hSession, [&] {
    return p11_decrypt_message_begin(hSession, pParameter, ulParameterLen, pAssociatedData, ulAssociatedDataLen);
  });
}

CK_RV C_DecryptMessageNext(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                           CK_BYTE_PTR pCiphertextPart, CK_ULONG ulCiphertextPartLen, CK_BYTE_PTR pPlaintextPart,
                           CK_ULONG_PTR pulPlaintextPartLen, CK_FLAGS flags) {
  return p11_with_session(hSession, [&] {
    return p11_decrypt_message_next(hSession, pParameter, ulParameterLen, pCiphertextPart, ulCiphertextPartLen,
                                    pPlaintextPart, pulPlaintextPartLen, flags);
  });
}

CK_RV C_MessageDecryptFinal(CK_SESSION_HANDLE hSession) {
  return p11_with_session(hSession, [&] { return p11_message_decrypt_final(hSession); });
}

CK_RV C_MessageSignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return p11_with_session(hSession, [&] { return p11_message_sign_init(hSession, pMechanism, hKey); });
}

CK_RV C_SignMessage(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, CK_BYTE_PTR pData,
                    CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  return p11_with_session(hSession, [&] {
    return p11_sign_message(hSession, pParameter, ulParameterLen, pData, ulDataLen, pSignature, pulSignatureLen);
  });
}

CK_RV C_SignMessageBegin(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen) {
  return p11_with_session(hSession, [&] { return p11_sign_message_begin(hSession, pParameter, ulParameterLen); });
}

CK_RV C_SignMessageNext(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, CK_BYTE_PTR pData,
                        CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  return p11_with_session(hSession, [&] {
    return p11_sign_message_next(hSession, pParameter, ulParameterLen, pData, ulDataLen, pSignature, pulSignatureLen);
  });
}

CK_RV C_MessageSignFinal(CK_SESSION_HANDLE hSession) {
  return p11_with_session(hSession, [&] { return p11_message_sign_final(hSession); });
}

CK_RV C_MessageVerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return p11_with_session(hSession, [&] { return p11_message_verify_init(hSession, pMechanism, hKey); });
}

CK_RV C_VerifyMessage(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, CK_BYTE_PTR pData,
                      CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  return p11_with_session(hSession, [&] {
    return p11_verify_message(hSession, pParameter, ulParameterLen, pData, ulDataLen, pSignature, ulSignatureLen);
  });
}

CK_RV C_VerifyMessageBegin(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen) {
  return p11_with_session(hSession, [&] { return p11_verify_message_begin(hSession, pParameter, ulParameterLen); });
}

CK_RV C_VerifyMessageNext(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, CK_BYTE_PTR pData,
                          CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  return p11_with_session(hSession, [&] {
    return p11_verify_message_next(hSession, pParameter, ulParameterLen, pData, ulDataLen, pSignature, ulSignatureLen);
  });
}

CK_RV C_MessageVerifyFinal(CK_SESSION_HANDLE hSession) {
  return p11_with_session(hSession, [&] { return p11_message_verify_final(hSession); });
}
