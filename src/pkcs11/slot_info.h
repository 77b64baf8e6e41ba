#ifndef TOLVEX_PKCS11_SLOT_INFO_H
#define TOLVEX_PKCS11_SLOT_INFO_H

#include "tolvex/pkcs11.h"

constexpr CK_ULONG P11_PIN_LEN_MIN = 4;
constexpr CK_ULONG P11_PIN_LEN_MAX = 64;

/* Bodies of C_GetSlotInfo and C_GetTokenInfo. */
CK_RV slot_info_body(CK_SLOT_ID slot_id, CK_SLOT_INFO_PTR info);
CK_RV token_info_body(CK_SLOT_ID slot_id, CK_TOKEN_INFO_PTR info);

#endif
