// Helpers for tests that look inside the module: put fake devices and
// sessions into the registries the way the slot refresh and C_OpenSession
// will.
#ifndef TOLVEX_TESTS_PKCS11_INTERNAL_FIXTURE_H
#define TOLVEX_TESTS_PKCS11_INTERNAL_FIXTURE_H

#include <stdlib.h>

#include "device/device.h"
#include "pkcs11/library.h"
#include "pkcs11/session.h"

inline device_t *put_device(CK_SLOT_ID slot_id) {
  device_t *d = (device_t *)calloc(1, sizeof(device_t));
  d->mutex = mutex_create();
  d->kind = DEV_KIND_TOKEN;
  g_lib.slots[slot_id - 1] = d;
  return d;
}

inline session_t *put_session(CK_SESSION_HANDLE h, CK_SLOT_ID slot_id, CK_FLAGS flags) {
  session_t *s = (session_t *)calloc(1, sizeof(session_t));
  s->slot_id = slot_id;
  s->flags = flags | CKF_SERIAL_SESSION;
  g_lib.sessions[h - 1] = s;
  return s;
}

#endif
