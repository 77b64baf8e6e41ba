#include "ops/mech_entry.h"

#include <string.h>

#include "device/device.h"
#include "ops/mech.h"
#include "pkcs11/registry.h"

CK_RV p11_get_mechanism_list(CK_SLOT_ID slot_id, CK_MECHANISM_TYPE *list, CK_ULONG *count) {
  device_t *dev = nullptr;
  CK_RV rv = p11_slot_check(slot_id, &dev);
  if (rv != CKR_OK) return rv;
  if (count == nullptr) return CKR_ARGUMENTS_BAD;
  const bool rsa = dev->info.model >= MECH_RSA_MIN_MODEL;
  const size_t ecdh = firmware_at_least_8_5(dev) ? MECH_ECDH_COUNT : 2;
  const CK_ULONG needed =
      (CK_ULONG)(MECH_FIXED_COUNT + (rsa ? MECH_RSA_COUNT : 0) + ecdh + MECH_DESC_COUNT);
  const CK_ULONG room = *count;
  *count = needed;
  if (list == nullptr) return CKR_OK;
  if (room < needed) return CKR_BUFFER_TOO_SMALL;
  CK_MECHANISM_TYPE *p = list;
  memcpy(p, mech_fixed_list, sizeof mech_fixed_list);
  p += MECH_FIXED_COUNT;
  if (rsa) {
    memcpy(p, mech_rsa_list, sizeof mech_rsa_list);
    p += MECH_RSA_COUNT;
  }
  memcpy(p, mech_ecdh_list, ecdh * sizeof *p);
  p += ecdh;
  memcpy(p, mech_list_symmetric(), MECH_DESC_COUNT * sizeof *p);
  return CKR_OK;
}

CK_RV p11_get_mechanism_info(CK_SLOT_ID slot_id, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO *info) {
  CK_RV rv = p11_slot_check(slot_id, nullptr);
  if (rv != CKR_OK) return rv;
  if (info == nullptr) return CKR_ARGUMENTS_BAD;
  return mech_info_get(type, info);
}
