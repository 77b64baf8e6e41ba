/* Declarations of every PKCS#11 entry of the module. Only the three
 * exports are visible outside the library; the rest are reached through the
 * function lists.
 */
#ifndef TOLVEX_PKCS11_ENTRIES_H
#define TOLVEX_PKCS11_ENTRIES_H

#include "tolvex/pkcs11.h"

#if defined(_WIN32)
#define TOLVEX_EXPORT
#else
#define TOLVEX_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
#define TOLVEX_P11_DECLARE_ENTRY(name, args) CK_RV CK_CALL_SPEC name args;
TOLVEX_P11_FUNCTIONS_V2_40(TOLVEX_P11_DECLARE_ENTRY)
TOLVEX_P11_FUNCTIONS_V3_0_ADDED(TOLVEX_P11_DECLARE_ENTRY)
TOLVEX_P11_FUNCTIONS_V3_2_ADDED(TOLVEX_P11_DECLARE_ENTRY)
#undef TOLVEX_P11_DECLARE_ENTRY

TOLVEX_EXPORT CK_RV CK_CALL_SPEC C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList);
TOLVEX_EXPORT CK_RV CK_CALL_SPEC C_GetInterfaceList(CK_INTERFACE_PTR pInterfacesList,
                                                    CK_ULONG_PTR pulCount);
TOLVEX_EXPORT CK_RV CK_CALL_SPEC C_GetInterface(CK_UTF8CHAR_PTR pInterfaceName,
                                                CK_VERSION_PTR pVersion,
                                                CK_INTERFACE_PTR_PTR ppInterface, CK_FLAGS flags);
}

#endif
