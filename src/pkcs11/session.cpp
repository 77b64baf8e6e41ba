#include "pkcs11/session.h"

#include <stdlib.h>

#include "crypto/sym/ct.h"
#include "device/commands.h"
#include "device/device.h"
#include "device/slot_manager.h"
#include "objects/object.h"
#include "pkcs11/login.h"
#include "pkcs11/registry.h"
#include "platform/plat_mutex.h"

void session_destroy(session_t *s) {
  if (s == nullptr) return;
  obj_session_objects_free_all(s);
  secure_zero(s, sizeof *s);
  free(s);
}

bool session_writes_token(const session_t *s, const device_t *dev) {
  return s != nullptr && session_rw(s) && dev_get_login_state(dev) != DEV_LOGIN_USER_RO;
}

CK_RV session_open_body(CK_SLOT_ID slot_id, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify,
                        CK_SESSION_HANDLE_PTR out) {
  device_t *dev = nullptr;
  CK_RV rv = p11_slot_check(slot_id, &dev);
  if (rv != CKR_OK) return rv;
  if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
  if (out == nullptr) return CKR_ARGUMENTS_BAD;
  mutex_t *m = session_table_mutex_get();
  mutex_lock(m);
  CK_ULONG index = 0;
  while (index < P11_MAX_SESSIONS && g_lib.sessions[index] != nullptr) index++;
  if (index == P11_MAX_SESSIONS) {
    rv = CKR_SESSION_COUNT;
  } else if (!(flags & CKF_RW_SESSION) && dev->login_state == DEV_LOGIN_SO) {
    rv = CKR_SESSION_READ_WRITE_SO_EXISTS;
  } else {
    // Its result is not the session's: a token whose files cannot be read
    // still opens.
    if (dev_loads_public_objects(dev) && slot_session_count(slot_id) == 0) {
      obj_token_public_load(dev);
    }
    session_t *s = (session_t *)calloc(1, sizeof(session_t));
    if (s == nullptr) {
      rv = CKR_HOST_MEMORY;
    } else {
      s->flags = flags;
      s->pApplication = app;
      s->Notify = notify;
      s->slot_id = slot_id;
      s->serial = ++g_lib.session_serial;
      registry_set_session(index, s);
      *out = index + 1;
    }
  }
  mutex_unlock(m);
  return rv;
}

CK_RV session_close_body(CK_SESSION_HANDLE h) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(h, &dev, &s);
  if (rv != CKR_OK) return rv;
  CK_SLOT_ID slot_id = s->slot_id;
  mutex_t *m = session_table_mutex_get();
  mutex_lock(m);
  // Only a host that breaks the locking rules (two threads closing one
  // session with no locking asked for) finds the entry changed here.
  bool taken = registry_take_session(h - 1, s);
  if (taken) session_destroy(s);
  bool last = taken && slot_session_count(slot_id) == 0;
  mutex_unlock(m);
  if (!taken) return CKR_SESSION_HANDLE_INVALID;
  if (!last) return CKR_OK;
  login_end_of_last_session(dev);
  // A removed slot whose removal the host has already been told about goes
  // as soon as no call is inside a body on it; while its event is pending
  // it stays for C_WaitForSlotEvent to report.
  if (slot_removal_reported(dev)) registry_request_reap(slot_id - 1);
  return CKR_OK;
}

CK_RV session_info_body(CK_SESSION_HANDLE h, CK_SESSION_INFO_PTR info) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(h, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (info == nullptr) return CKR_ARGUMENTS_BAD;
  bool rw = session_rw(s);
  CK_STATE state;
  switch (dev->login_state) {
    case DEV_LOGIN_NONE:
      state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
      break;
    case DEV_LOGIN_USER:
      state = rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
      break;
    case DEV_LOGIN_USER_RO:
      state = CKS_RO_USER_FUNCTIONS;
      break;
    default:
      state = CKS_RW_SO_FUNCTIONS;
      break;
  }
  info->slotID = s->slot_id;
  info->state = state;
  info->flags = s->flags | CKF_SERIAL_SESSION;
  info->ulDeviceError = s->last_device_error;
  return CKR_OK;
}
