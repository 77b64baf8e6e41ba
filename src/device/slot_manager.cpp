#include "device/slot_manager.h"

#include "pkcs11/registry.h"
#include "platform/plat_mutex.h"

void slot_table_refresh(void) {
  mutex_t *m = slot_table_mutex_get();
  mutex_lock(m);
  // Devices are not discovered yet; the refresh still reaps what it may.
  registry_reap_locked();
  mutex_unlock(m);
}
