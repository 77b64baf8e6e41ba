/* Bodies of C_GetMechanismList and C_GetMechanismInfo. Each repeats the
 * initialised test and the slot lookup, so it may also be called without
 * the entry wrapper. */
#ifndef TOLVEX_OPS_MECH_ENTRY_H
#define TOLVEX_OPS_MECH_ENTRY_H

#include "tolvex/pkcs11.h"

/* The device's mechanisms: the fixed list, the RSA list for models 2000
 * and up, four key agreements from firmware 8.5 on (two before), then the
 * symmetric descriptor mechanisms; 109, 111, 132 or 134 entries.
 * list null: *count = the number, CKR_OK. *count too small: *count = the
 * number, CKR_BUFFER_TOO_SMALL, list untouched. count null:
 * CKR_ARGUMENTS_BAD. */
CK_RV p11_get_mechanism_list(CK_SLOT_ID slot_id, CK_MECHANISM_TYPE *list, CK_ULONG *count);

/* The same answer for every slot (also for mechanisms that the slot's
 * list leaves out). info null: CKR_ARGUMENTS_BAD; unknown mechanism:
 * CKR_MECHANISM_INVALID with *info untouched. */
CK_RV p11_get_mechanism_info(CK_SLOT_ID slot_id, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO *info);

#endif
