// Slot and token entries. Each entry is a thin shim: wrapper, then body.
#include "device/device.h"
#include "device/slot_manager.h"
#include "ops/mech_entry.h"
#include "pkcs11/entries.h"
#include "pkcs11/login.h"
#include "pkcs11/registry.h"
#include "pkcs11/slot_info.h"
#include "platform/plat_mutex.h"

CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
  return p11_with_slot(slotID, [&] { return p11_get_mechanism_list(slotID, pMechanismList, pulCount); });
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
  return p11_with_slot(slotID, [&] { return p11_get_mechanism_info(slotID, type, pInfo); });
}

CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel) {
  return p11_with_slot(slotID, [&] { return init_token_body(slotID, pPin, ulPinLen, pLabel); });
}
CK_RV C_GetSlotList(CK_BBOOL, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
  if (!p11_is_initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
  // The sizing call looks for devices, and so does the first call after
  // C_Initialize whatever its list: hosts that start with a buffer must
  // see the devices too. Any other call with a list reports the table as
  // the last refresh left it, so the two calls of a pair agree.
  mutex_t *m = registry_pin_mutex_get();
  mutex_lock(m);
  bool refreshed = g_lib.slots_refreshed != 0;
  mutex_unlock(m);
  if (pSlotList == nullptr || !refreshed) slot_table_refresh();
  // The entries are read under their pins, not the slot-table mutex, so a
  // refresh busy with a silent device does not hold the answer up. One
  // snapshot serves both the count and the copy.
  CK_SLOT_ID live[P11_MAX_SLOTS];
  CK_ULONG count = 0;
  for (CK_ULONG i = 0; i < P11_MAX_SLOTS; i++) {
    mutex_t *pin = slot_pin_mutex_get((uint32_t)i);
    mutex_lock(pin);
    const device_t *d = g_lib.slots[i];
    if (d != nullptr && !d->removed) live[count++] = i + 1;
    mutex_unlock(pin);
  }
  CK_RV rv = CKR_OK;
  if (pSlotList != nullptr && *pulCount < count) {
    rv = CKR_BUFFER_TOO_SMALL;
  } else if (pSlotList != nullptr) {
    for (CK_ULONG n = 0; n < count; n++) pSlotList[n] = live[n];
  }
  *pulCount = count;
  return rv;
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
  return p11_with_slot(slotID, [&] { return slot_info_body(slotID, pInfo); });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
  return p11_with_slot(slotID, [&] { return token_info_body(slotID, pInfo); });
}

CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR) {
  if (!p11_is_initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pSlot == nullptr) return CKR_ARGUMENTS_BAD;
  return slot_wait_for_event(flags, pSlot, &g_lib.initialized);
}
