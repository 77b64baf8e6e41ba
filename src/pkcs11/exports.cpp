// The three exports, the function lists, the interface table, C_GetInfo and
// the entries whose result is fixed.
#include <string.h>

#include "pkcs11/entries.h"
#include "pkcs11/library.h"

namespace {
#define TOLVEX_P11_LIST_ENTRY(name, args) name,

const CK_FUNCTION_LIST p11_function_list_v2_40 = {
    {2, 40},
    TOLVEX_P11_FUNCTIONS_V2_40(TOLVEX_P11_LIST_ENTRY)};

const CK_FUNCTION_LIST_3_0 p11_function_list_v3_0 = {
    {3, 0},
    TOLVEX_P11_FUNCTIONS_V2_40(TOLVEX_P11_LIST_ENTRY)
        TOLVEX_P11_FUNCTIONS_V3_0_ADDED(TOLVEX_P11_LIST_ENTRY)};

const CK_FUNCTION_LIST_3_2 p11_function_list_v3_2 = {
    {3, 2},
    TOLVEX_P11_FUNCTIONS_V2_40(TOLVEX_P11_LIST_ENTRY)
        TOLVEX_P11_FUNCTIONS_V3_0_ADDED(TOLVEX_P11_LIST_ENTRY)
            TOLVEX_P11_FUNCTIONS_V3_2_ADDED(TOLVEX_P11_LIST_ENTRY)};
#undef TOLVEX_P11_LIST_ENTRY

constexpr CK_UTF8CHAR p11_interface_name[] = "PKCS 11";

// Order matters: with no name and no version a host gets the first row.
// Read-only, like the function lists: C_GetInterfaceList and the matching
// read this table, so a host's write changes neither.
constexpr CK_INTERFACE p11_interface_table[3] = {
    {(CK_UTF8CHAR_PTR)p11_interface_name, (CK_VOID_PTR)&p11_function_list_v3_0, 0},
    {(CK_UTF8CHAR_PTR)p11_interface_name, (CK_VOID_PTR)&p11_function_list_v3_2, 0},
    {(CK_UTF8CHAR_PTR)p11_interface_name, (CK_VOID_PTR)&p11_function_list_v2_40, 0},
};
// The records C_GetInterface hands out, one per row. Some hosts (call
// loggers that stand between an application and a module) write their own
// function list into the record they were given, which would fault on the
// table. Filled in by the loader, never written here; a later caller
// that gets the same row gets the record as the earlier one left it.
constinit CK_INTERFACE p11_interface_records[3] = {p11_interface_table[0], p11_interface_table[1],
                                                   p11_interface_table[2]};
constexpr CK_ULONG P11_INTERFACE_COUNT = 3;

const char P11_MANUFACTURER[] = "VARNELTOKSIMARA LLC";
const char P11_LIBRARY_DESCRIPTION[] = "TORVALE & NEVRA PKCS#11 library";

void blank_pad(CK_UTF8CHAR *dst, size_t width, const char *text) {
  size_t n = strlen(text);
  if (n > width) n = width;
  memset(dst, ' ', width);
  memcpy(dst, text, n);
}

bool interface_matches(const CK_INTERFACE &row, CK_UTF8CHAR_PTR name, CK_VERSION_PTR version,
                       CK_FLAGS flags) {
  if (name != nullptr && strcmp((const char *)name, (const char *)row.pInterfaceName) != 0) {
    return false;
  }
  const CK_VERSION *row_version = (const CK_VERSION *)row.pFunctionList;
  if (version != nullptr &&
      (version->major != row_version->major || version->minor != row_version->minor)) {
    return false;
  }
  return (flags & ~row.flags) == 0;
}
}  // namespace

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
  if (ppFunctionList == nullptr) return CKR_ARGUMENTS_BAD;
  *ppFunctionList = (CK_FUNCTION_LIST_PTR)&p11_function_list_v2_40;
  return CKR_OK;
}

CK_RV C_GetInterfaceList(CK_INTERFACE_PTR pInterfacesList, CK_ULONG_PTR pulCount) {
  if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
  if (pInterfacesList == nullptr) {
    *pulCount = P11_INTERFACE_COUNT;
    return CKR_OK;
  }
  if (*pulCount < P11_INTERFACE_COUNT) {
    *pulCount = P11_INTERFACE_COUNT;
    return CKR_BUFFER_TOO_SMALL;
  }
  memcpy(pInterfacesList, p11_interface_table, sizeof p11_interface_table);
  *pulCount = P11_INTERFACE_COUNT;
  return CKR_OK;
}

CK_RV C_GetInterface(CK_UTF8CHAR_PTR pInterfaceName, CK_VERSION_PTR pVersion,
                     CK_INTERFACE_PTR_PTR ppInterface, CK_FLAGS flags) {
  if (ppInterface == nullptr) return CKR_ARGUMENTS_BAD;
  *ppInterface = nullptr;
  for (CK_ULONG i = 0; i < P11_INTERFACE_COUNT; i++) {
    if (interface_matches(p11_interface_table[i], pInterfaceName, pVersion, flags)) {
      *ppInterface = &p11_interface_records[i];
      return CKR_OK;
    }
  }
  return CKR_FUNCTION_FAILED;
}

CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
  if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
  memset(pInfo, 0, sizeof *pInfo);
  pInfo->cryptokiVersion.major = 2;
  pInfo->cryptokiVersion.minor = 40;
  blank_pad(pInfo->manufacturerID, sizeof pInfo->manufacturerID, P11_MANUFACTURER);
  pInfo->flags = 0;
  blank_pad(pInfo->libraryDescription, sizeof pInfo->libraryDescription,
            P11_LIBRARY_DESCRIPTION);
  pInfo->libraryVersion.major = 1;
  pInfo->libraryVersion.minor = 12;
  return CKR_OK;
}

/* ---- fixed-result entries: the arguments are never looked at ---- */

CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) { return CKR_FUNCTION_NOT_PARALLEL; }
CK_RV C_CancelFunction(CK_SESSION_HANDLE) { return CKR_FUNCTION_NOT_PARALLEL; }

CK_RV C_SeedRandom(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) {
  if (!p11_is_initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return CKR_RANDOM_SEED_NOT_SUPPORTED;
}

CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                            CK_ULONG_PTR) {
  if (!p11_is_initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                            CK_ULONG_PTR) {
  if (!p11_is_initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                            CK_ULONG_PTR) {
  if (!p11_is_initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_SignRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_LoginUser(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR,
                  CK_ULONG) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

/* The version 3.2 additions are offered in the list but not implemented. */
CK_RV C_EncapsulateKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR,
                       CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR, CK_OBJECT_HANDLE_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_DecapsulateKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR,
                       CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_VerifySignatureInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR,
                            CK_ULONG) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_VerifySignature(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_VerifySignatureUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_VerifySignatureFinal(CK_SESSION_HANDLE) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV C_GetSessionValidationFlags(CK_SESSION_HANDLE, CK_SESSION_VALIDATION_FLAGS_TYPE,
                                  CK_FLAGS_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_AsyncComplete(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ASYNC_DATA_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_AsyncGetID(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_AsyncJoin(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_WrapKeyAuthenticated(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE,
                             CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_UnwrapKeyAuthenticated(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE,
                               CK_BYTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_BYTE_PTR,
                               CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
