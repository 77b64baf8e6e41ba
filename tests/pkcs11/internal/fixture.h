// Helpers for tests that look inside the module: put fake devices and
// sessions into the registries the way the slot refresh and C_OpenSession
// will.
#ifndef TOLVEX_TESTS_PKCS11_INTERNAL_FIXTURE_H
#define TOLVEX_TESTS_PKCS11_INTERNAL_FIXTURE_H

#include <stdlib.h>

#if !defined(_WIN32)
#include <sys/socket.h>
#endif

#include "device/device.h"
#include "pkcs11/library.h"
#include "pkcs11/registry.h"
#include "pkcs11/session.h"

// A token record with no link: the slot refresh would find it gone, so use
// it only where no refresh runs.
inline device_t *put_device(CK_SLOT_ID slot_id) {
  device_t *d = (device_t *)calloc(1, sizeof(device_t));
  d->mutex = mutex_create();
  d->kind = DEV_KIND_TOKEN;
  d->login_state = DEV_LOGIN_NONE;
  registry_set_slot(slot_id - 1, d);
  return d;
}

#if !defined(_WIN32)
// A network partition whose link is one end of a socket pair: alive while
// the test keeps the other end (returned) open, gone once it closes it.
inline int put_live_net_device(CK_SLOT_ID slot_id, uint32_t partition = 0) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
  device_t *d = put_device(slot_id);
  d->kind = DEV_KIND_HSM_NET;
  d->partition = partition;
  d->link = (uint64_t)fds[0];
  return fds[1];
}
#endif

inline session_t *put_session(CK_SESSION_HANDLE h, CK_SLOT_ID slot_id, CK_FLAGS flags) {
  session_t *s = (session_t *)calloc(1, sizeof(session_t));
  s->slot_id = slot_id;
  s->flags = flags | CKF_SERIAL_SESSION;
  registry_set_session(h - 1, s);
  return s;
}

#endif
