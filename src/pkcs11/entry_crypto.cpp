// Encryption, decryption, digest, signing and verification entries. Each entry is a thin shim: wrapper, then body.
// Update and final of encryption and decryption hold the slot lock like the
// rest: without it a logout or a destroyed key in another thread would free
// the key schedule under a running call.
#include "ops/op_entry.h"
#include "pkcs11/entries.h"
#include "pkcs11/registry.h"

CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return p11_with_session(hSession, [&] { return p11_encrypt_init(hSession, pMechanism, hKey); });
}

CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                CK_ULONG_PTR pulEncryptedDataLen) {
  return p11_with_session(hSession, [&] {
    return p11_encrypt(hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen);
  });
}

CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                      CK_ULONG_PTR pulEncryptedPartLen) {
  return p11_with_session(hSession, [&] {
    return p11_crypt_update(hSession, 1, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
  });
}

CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart, CK_ULONG_PTR pulLastEncryptedPartLen) {
  return p11_with_session(hSession,
                          [&] { return p11_crypt_final(hSession, 1, pLastEncryptedPart, pulLastEncryptedPartLen); });
}

CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return p11_with_session(hSession, [&] { return p11_decrypt_init(hSession, pMechanism, hKey); });
}

CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  return p11_with_session(hSession, [&] {
    return p11_decrypt(hSession, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
  });
}

CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                      CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
  return p11_with_session(hSession, [&] {
    return p11_crypt_update(hSession, 0, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
  });
}

CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen) {
  return p11_with_session(hSession, [&] { return p11_crypt_final(hSession, 0, pLastPart, pulLastPartLen); });
}

CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
  return p11_with_session(hSession, [&] { return p11_digest_init(hSession, pMechanism); });
}

CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
               CK_ULONG_PTR pulDigestLen) {
  return p11_with_session(hSession, [&] { return p11_digest(hSession, pData, ulDataLen, pDigest, pulDigestLen); });
}

CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return p11_with_session(hSession, [&] { return p11_digest_update(hSession, pPart, ulPartLen); });
}

CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) {
  return p11_with_session(hSession, [&] { return p11_digest_key(hSession, hKey); });
}

CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
  return p11_with_session(hSession, [&] { return p11_digest_final(hSession, pDigest, pulDigestLen); });
}

CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return p11_with_session(hSession, [&] { return p11_sign_init(hSession, pMechanism, hKey); });
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
             CK_ULONG_PTR pulSignatureLen) {
  return p11_with_session(hSession, [&] { return p11_sign(hSession, pData, ulDataLen, pSignature, pulSignatureLen); });
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return p11_with_session(hSession, [&] { return p11_sign_update(hSession, pPart, ulPartLen); });
}

CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  return p11_with_session(hSession, [&] { return p11_sign_final(hSession, pSignature, pulSignatureLen); });
}

CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return p11_with_session(hSession, [&] { return p11_verify_init(hSession, pMechanism, hKey); });
}

CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
               CK_ULONG ulSignatureLen) {
  return p11_with_session(hSession, [&] { return p11_verify(hSession, pData, ulDataLen, pSignature, ulSignatureLen); });
}

CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return p11_with_session(hSession, [&] { return p11_verify_update(hSession, pPart, ulPartLen); });
}

CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  return p11_with_session(hSession, [&] { return p11_verify_final(hSession, pSignature, ulSignatureLen); });
}
