#include "pkcs11/registry.h"

#include "device/device.h"
#include "pkcs11/session.h"
#include "platform/plat_mutex.h"

CK_RV slot_lookup(CK_SLOT_ID slot_id, device_t **dev) {
  if (slot_id < 1 || slot_id > P11_MAX_SLOTS) return CKR_SLOT_ID_INVALID;
  device_t *d = g_lib.slots[slot_id - 1];
  if (d == nullptr || d->removed) return CKR_SLOT_ID_INVALID;
  if (dev != nullptr) *dev = d;
  return CKR_OK;
}

CK_RV session_lookup(CK_SESSION_HANDLE h, device_t **dev, session_t **sess) {
  if (h < 1 || h > P11_MAX_SESSIONS) return CKR_SESSION_HANDLE_INVALID;
  session_t *s = g_lib.sessions[h - 1];
  if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
  if (s->slot_id < 1 || s->slot_id > P11_MAX_SLOTS) return CKR_SESSION_HANDLE_INVALID;
  device_t *d = g_lib.slots[s->slot_id - 1];
  if (d == nullptr) return CKR_SESSION_HANDLE_INVALID;
  if (dev != nullptr) *dev = d;
  if (sess != nullptr) *sess = s;
  return CKR_OK;
}

namespace {
CK_ULONG count_sessions(CK_SLOT_ID slot_id, CK_FLAGS need_flags) {
  CK_ULONG n = 0;
  for (CK_ULONG i = 0; i < P11_MAX_SESSIONS; i++) {
    const session_t *s = g_lib.sessions[i];
    if (s != nullptr && s->slot_id == slot_id && (s->flags & need_flags) == need_flags) n++;
  }
  return n;
}
}  // namespace

CK_ULONG slot_session_count(CK_SLOT_ID slot_id) { return count_sessions(slot_id, 0); }

CK_ULONG slot_rw_session_count(CK_SLOT_ID slot_id) {
  return count_sessions(slot_id, CKF_RW_SESSION);
}

int slot_has_ro_session(CK_SLOT_ID slot_id) {
  return slot_session_count(slot_id) != slot_rw_session_count(slot_id) ? 1 : 0;
}

int slot_is_live(CK_SLOT_ID slot_id) { return slot_lookup(slot_id, nullptr) == CKR_OK ? 1 : 0; }

int session_handle_is_valid(CK_SESSION_HANDLE h) {
  return h >= 1 && h <= P11_MAX_SESSIONS && g_lib.sessions[h - 1] != nullptr ? 1 : 0;
}

void slot_remove(CK_ULONG index) {
  if (index >= P11_MAX_SLOTS || g_lib.slots[index] == nullptr) return;
  mutex_t *sm = session_table_mutex_get();
  mutex_lock(sm);
  for (CK_ULONG i = 0; i < P11_MAX_SESSIONS; i++) {
    session_t *s = g_lib.sessions[i];
    if (s != nullptr && s->slot_id == index + 1) {
      g_lib.sessions[i] = nullptr;
      session_destroy(s);
    }
  }
  mutex_unlock(sm);
  device_t *d = g_lib.slots[index];
  g_lib.slots[index] = nullptr;
  dev_close(d);
}

void registry_request_reap(CK_ULONG index) {
  if (index >= P11_MAX_SLOTS) return;
  mutex_t *m = slot_table_mutex_get();
  mutex_lock(m);
  device_t *d = g_lib.slots[index];
  if (d != nullptr) {
    d->reap_pending = 1;
    if (d->calls == 0) slot_remove(index);
  }
  mutex_unlock(m);
}

void registry_reap_locked(void) {
  for (CK_ULONG i = 0; i < P11_MAX_SLOTS; i++) {
    device_t *d = g_lib.slots[i];
    if (d != nullptr && d->reap_pending && d->calls == 0) slot_remove(i);
  }
}

void registry_free_all(void) {
  mutex_t *slot_m = slot_table_mutex_get();
  mutex_t *sess_m = session_table_mutex_get();
  mutex_lock(slot_m);
  mutex_lock(sess_m);
  for (CK_ULONG i = 0; i < P11_MAX_SESSIONS; i++) {
    session_t *s = g_lib.sessions[i];
    g_lib.sessions[i] = nullptr;
    session_destroy(s);
  }
  for (CK_ULONG i = 0; i < P11_MAX_SLOTS; i++) {
    device_t *d = g_lib.slots[i];
    g_lib.slots[i] = nullptr;
    dev_close(d);
  }
  mutex_unlock(sess_m);
  mutex_unlock(slot_m);
}

namespace {
CK_RV enter_slot(CK_SLOT_ID slot_id, bool accept_removed) {
  mutex_t *m = slot_table_mutex_get();
  mutex_lock(m);
  CK_RV rv = CKR_SLOT_ID_INVALID;
  if (slot_id >= 1 && slot_id <= P11_MAX_SLOTS) {
    device_t *d = g_lib.slots[slot_id - 1];
    if (d != nullptr && (accept_removed || !d->removed)) {
      d->calls++;
      rv = CKR_OK;
    }
  }
  mutex_unlock(m);
  return rv;
}
}  // namespace

CK_RV registry_enter_slot(CK_SLOT_ID slot_id) { return enter_slot(slot_id, false); }

CK_RV registry_enter_present_slot(CK_SLOT_ID slot_id) { return enter_slot(slot_id, true); }

CK_RV registry_enter_session(CK_SESSION_HANDLE h, CK_SLOT_ID *slot_id) {
  mutex_t *slot_m = slot_table_mutex_get();
  mutex_t *sess_m = session_table_mutex_get();
  mutex_lock(slot_m);
  mutex_lock(sess_m);
  device_t *d = nullptr;
  session_t *s = nullptr;
  CK_RV rv = session_lookup(h, &d, &s);
  if (rv == CKR_OK) {
    d->calls++;
    *slot_id = s->slot_id;
  }
  mutex_unlock(sess_m);
  mutex_unlock(slot_m);
  return rv;
}

void registry_leave(CK_SLOT_ID slot_id) {
  if (slot_id < 1 || slot_id > P11_MAX_SLOTS) return;
  mutex_t *m = slot_table_mutex_get();
  mutex_lock(m);
  device_t *d = g_lib.slots[slot_id - 1];
  if (d != nullptr && d->calls > 0) {
    d->calls--;
    if (d->calls == 0 && d->reap_pending) slot_remove(slot_id - 1);
  }
  mutex_unlock(m);
}
