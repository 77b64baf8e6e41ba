/* The device record: one per slot, owned by the device layer. It is created
 * by the slot refresh and freed only by dev_close, which the registries call
 * once no session and no PKCS#11 call refers to the slot any longer.
 */
#ifndef TOLVEX_DEVICE_DEVICE_H
#define TOLVEX_DEVICE_DEVICE_H

#include <stdint.h>

#include "platform/plat_mutex.h"

enum dev_kind_t : uint32_t {
  DEV_KIND_TOKEN = 1,
  DEV_KIND_HSM_PCSC = 2,
  DEV_KIND_HSM_NET = 3,
};

struct device_t {
  mutex_t *mutex;     /* recursive; taken by every exchange with the device */
  dev_kind_t kind;
  uint32_t partition;
  uint8_t removed;    /* the device failed or went away; kept until reaped */
  uint8_t event;      /* a slot event not yet consumed by the host */
  /* Registry bookkeeping (guarded by the slot-table mutex): calls is the
   * number of PKCS#11 calls currently inside a body on this slot, and
   * reap_pending asks the last of them, or the next refresh, to free it. */
  uint32_t calls;
  uint8_t reap_pending;
};

/* Locks and unlocks the device mutex; a null device is ignored. */
void dev_lock(device_t *dev);
void dev_unlock(device_t *dev);

/* Releases the transport and everything the record owns, wipes and frees
 * it. The caller guarantees that no thread holds or waits for its mutex.
 * Null is ignored. */
void dev_close(device_t *dev);

#endif
