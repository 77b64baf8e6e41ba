// Shared set-up of the entry-layer benchmarks.
#ifndef TOLVEX_BENCH_BENCH_UTIL_H
#define TOLVEX_BENCH_BENCH_UTIL_H

#include <stdlib.h>

#include "device/device.h"
#include "pkcs11/library.h"
#include "pkcs11/registry.h"

// A placed device record without a link: enough for session bookkeeping,
// as long as no slot refresh runs.
inline device_t *bench_place_fake_device(CK_SLOT_ID id) {
  device_t *d = (device_t *)calloc(1, sizeof(device_t));
  d->mutex = mutex_create();
  d->kind = DEV_KIND_TOKEN;
  d->login_state = DEV_LOGIN_NONE;
  registry_set_slot(id - 1, d);
  return d;
}

#endif
