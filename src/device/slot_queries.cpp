// Two slot-table services that the library offers but does not use itself:
// a device's internal session record and the search for a token by serial.
#include <stdlib.h>

#include "device/slot_manager.h"
#include "pkcs11/library.h"
#include "pkcs11/session.h"
#include "platform/plat_mutex.h"

session_t *slot_internal_session_get(device_t *dev) {
  if (dev == nullptr) return nullptr;
  if (dev->internal_session != nullptr) return dev->internal_session;
  session_t *s = (session_t *)calloc(1, sizeof(session_t));
  if (s == nullptr) return nullptr;
  s->flags = CKF_SERIAL_SESSION | CKF_RW_SESSION;
  mutex_t *m = slot_table_mutex_get();
  mutex_lock(m);
  for (CK_ULONG i = 0; i < P11_MAX_SLOTS; i++) {
    if (g_lib.slots[i] == dev) {
      s->slot_id = i + 1;
      break;
    }
  }
  mutex_unlock(m);
  dev->internal_session = s;
  return s;
}

CK_RV slot_find_token_by_serial(uint32_t serial, device_t **out) {
  slot_table_refresh();
  mutex_t *m = slot_table_mutex_get();
  mutex_lock(m);
  CK_RV rv = CKR_SLOT_ID_INVALID;
  for (CK_ULONG i = 0; i < P11_MAX_SLOTS; i++) {
    device_t *d = g_lib.slots[i];
    if (d != nullptr && !slot_is_removed(d) && d->kind == DEV_KIND_TOKEN && d->info.serial == serial) {
      if (out != nullptr) *out = d;
      rv = CKR_OK;
      break;
    }
  }
  mutex_unlock(m);
  return rv;
}
