// A placed device record without a link, for benchmarks of entry paths
// that read the slot table and the device's information but never talk to
// the device. C_Finalize frees it with the rest of the table.
#ifndef TOLVEX_BENCH_FAKE_DEVICE_H
#define TOLVEX_BENCH_FAKE_DEVICE_H

#include <stdlib.h>

#include "device/device.h"
#include "pkcs11/library.h"
#include "pkcs11/registry.h"
#include "platform/plat_mutex.h"

inline device_t *bench_place_fake_device(CK_SLOT_ID id, uint32_t model = 0, uint8_t fw_major = 0) {
  device_t *d = (device_t *)calloc(1, sizeof(device_t));
  d->mutex = mutex_create();
  d->kind = DEV_KIND_TOKEN;
  d->login_state = DEV_LOGIN_NONE;
  d->info.model = model;
  d->info.fw_major = fw_major;
  registry_set_slot(id - 1, d);
  return d;
}

#endif
