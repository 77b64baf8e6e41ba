#include "pkcs11/registry.h"

#include "device/device.h"
#include "objects/object.h"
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

namespace {
// The pin mutex guards what the entry wrappers read without the table
// mutexes: the slot and session entries, and each device's call count and
// pending requests. It is held for a few loads and stores only.
struct pin_guard {
  mutex_t *m;
  pin_guard() : m(registry_pin_mutex_get()) { mutex_lock(m); }
  ~pin_guard() { mutex_unlock(m); }
};

void reap_now(void) {
  mutex_t *m = slot_table_mutex_get();
  mutex_lock(m);
  registry_reap_locked();
  mutex_unlock(m);
}
}  // namespace

void registry_set_slot(CK_ULONG index, device_t *dev) {
  if (index >= P11_MAX_SLOTS) return;
  pin_guard pin;
  g_lib.slots[index] = dev;
}

void registry_set_session(CK_ULONG index, session_t *s) {
  if (index >= P11_MAX_SESSIONS) return;
  pin_guard pin;
  g_lib.sessions[index] = s;
}

bool slot_remove(CK_ULONG index) {
  if (index >= P11_MAX_SLOTS) return false;
  mutex_t *sm = session_table_mutex_get();
  mutex_lock(sm);
  device_t *d = nullptr;
  session_t *gone[P11_MAX_SESSIONS];
  CK_ULONG n = 0;
  {
    // Taken out of both tables at once, and only while no call is inside a
    // body on the slot: afterwards no lookup can reach the records.
    pin_guard pin;
    d = g_lib.slots[index];
    if (d != nullptr && d->calls == 0) {
      g_lib.slots[index] = nullptr;
      for (CK_ULONG i = 0; i < P11_MAX_SESSIONS; i++) {
        session_t *s = g_lib.sessions[i];
        if (s != nullptr && s->slot_id == index + 1) {
          g_lib.sessions[i] = nullptr;
          gone[n++] = s;
        }
      }
    } else {
      d = nullptr;
    }
  }
  for (CK_ULONG i = 0; i < n; i++) session_destroy(gone[i]);
  mutex_unlock(sm);
  if (d == nullptr) return false;
  dev_close(d);
  return true;
}

void registry_request_reap(CK_ULONG index) {
  if (index >= P11_MAX_SLOTS) return;
  // While a call is inside a body on the slot (the caller's own, when it
  // came through a wrapper) the last call to leave carries the removal out.
  bool idle = false;
  {
    pin_guard pin;
    device_t *d = g_lib.slots[index];
    if (d != nullptr) {
      d->reap_pending = 1;
      idle = d->calls == 0;
    }
  }
  if (idle) reap_now();
}

void registry_reap_locked(void) {
  for (CK_ULONG i = 0; i < P11_MAX_SLOTS; i++) {
    bool pending;
    {
      pin_guard pin;
      device_t *d = g_lib.slots[i];
      pending = d != nullptr && d->reap_pending && d->calls == 0;
    }
    if (pending) slot_remove(i);
  }
}

int registry_slot_idle(CK_ULONG index) {
  if (index >= P11_MAX_SLOTS) return 0;
  pin_guard pin;
  device_t *d = g_lib.slots[index];
  return d != nullptr && d->calls == 0 ? 1 : 0;
}

int registry_reap_pending(CK_ULONG index) {
  if (index >= P11_MAX_SLOTS) return 0;
  pin_guard pin;
  device_t *d = g_lib.slots[index];
  return d != nullptr && d->reap_pending ? 1 : 0;
}

void registry_free_all(void) {
  mutex_t *slot_m = slot_table_mutex_get();
  mutex_t *sess_m = session_table_mutex_get();
  mutex_lock(slot_m);
  mutex_lock(sess_m);
  for (CK_ULONG i = 0; i < P11_MAX_SESSIONS; i++) {
    session_t *s = g_lib.sessions[i];
    registry_set_session(i, nullptr);
    session_destroy(s);
  }
  for (CK_ULONG i = 0; i < P11_MAX_SLOTS; i++) {
    device_t *d = g_lib.slots[i];
    registry_set_slot(i, nullptr);
    dev_close(d);
  }
  mutex_unlock(sess_m);
  mutex_unlock(slot_m);
}

namespace {
// Pinning never waits for a slot refresh: the refresh holds the slot-table
// mutex across connects and probes, while the pin mutex is only ever held
// for a few loads and stores.
CK_RV enter_slot(CK_SLOT_ID slot_id, bool accept_removed) {
  if (slot_id < 1 || slot_id > P11_MAX_SLOTS) return CKR_SLOT_ID_INVALID;
  pin_guard pin;
  device_t *d = g_lib.slots[slot_id - 1];
  if (d == nullptr || (!accept_removed && d->removed)) return CKR_SLOT_ID_INVALID;
  d->calls++;
  return CKR_OK;
}
}  // namespace

CK_RV registry_enter_slot(CK_SLOT_ID slot_id) { return enter_slot(slot_id, false); }

CK_RV registry_enter_present_slot(CK_SLOT_ID slot_id) { return enter_slot(slot_id, true); }

CK_RV registry_enter_session(CK_SESSION_HANDLE h, CK_SLOT_ID *slot_id) {
  pin_guard pin;
  device_t *d = nullptr;
  session_t *s = nullptr;
  CK_RV rv = session_lookup(h, &d, &s);
  if (rv == CKR_OK) {
    d->calls++;
    *slot_id = s->slot_id;
  }
  return rv;
}

void registry_leave(CK_SLOT_ID slot_id) {
  if (slot_id < 1 || slot_id > P11_MAX_SLOTS) return;
  mutex_t *pm = registry_pin_mutex_get();
  mutex_lock(pm);
  device_t *d = g_lib.slots[slot_id - 1];
  if (d == nullptr || d->calls == 0) {
    mutex_unlock(pm);
    return;
  }
  if (d->forget_pending) {
    // The call dropped the device session; what the login made visible goes
    // now, with no device mutex held and the device still pinned.
    d->forget_pending = 0;
    mutex_unlock(pm);
    obj_token_private_free(d);
    obj_session_private_free(d);
    mutex_lock(pm);
  }
  d->calls--;
  bool reap = d->calls == 0 && d->reap_pending;
  mutex_unlock(pm);
  if (reap) reap_now();
}
