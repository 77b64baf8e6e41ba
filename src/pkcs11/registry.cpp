#include "pkcs11/registry.h"

#include "device/device.h"
#include "objects/object.h"
#include "pkcs11/login.h"
#include "pkcs11/session.h"
#include "platform/plat_mutex.h"

namespace {
// Pins (see platform/plat_mutex.h): each slot index has its own, so calls
// on different slots never wait for each other here; session entries are
// striped. Both are held for a few loads and stores only.
struct slot_pin {
  mutex_t *m;
  explicit slot_pin(CK_ULONG index) : m(slot_pin_mutex_get((uint32_t)index)) { mutex_lock(m); }
  ~slot_pin() { mutex_unlock(m); }
};
struct session_pin {
  mutex_t *m;
  explicit session_pin(CK_ULONG index) : m(session_pin_mutex_get((uint32_t)index)) { mutex_lock(m); }
  ~session_pin() { mutex_unlock(m); }
};

// The counts are kept on the device as sessions enter and leave the table
// (registry_set_session), so asking costs nothing per session.
CK_ULONG count_sessions(CK_SLOT_ID slot_id, bool rw_only) {
  if (slot_id < 1 || slot_id > P11_MAX_SLOTS) return 0;
  slot_pin pin(slot_id - 1);
  const device_t *d = g_lib.slots[slot_id - 1];
  return d == nullptr ? 0 : (CK_ULONG)(rw_only ? d->rw_session_count : d->session_count);
}

// Adds delta to the session counts of the device that holds s's slot.
void count_session(const session_t *s, int delta) {
  if (s == nullptr || s->slot_id < 1 || s->slot_id > P11_MAX_SLOTS) return;
  slot_pin pin(s->slot_id - 1);
  device_t *d = g_lib.slots[s->slot_id - 1];
  if (d == nullptr) return;
  d->session_count += (uint64_t)(int64_t)delta;
  if (s->flags & CKF_RW_SESSION) d->rw_session_count += (uint64_t)(int64_t)delta;
}

// The calls this thread is inside, innermost first (see session_call_t).
// Read on every call: as static TLS (initial-exec) it costs no
// __tls_get_addr and makes no dynamic TLS block, which AddressSanitizer's
// leak scan at exit would otherwise meet freed once the module is unloaded.
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((tls_model("initial-exec")))
#endif
thread_local const session_call_t *t_calls = nullptr;

const session_call_t *call_on(CK_SESSION_HANDLE h) {
  for (const session_call_t *c = t_calls; c != nullptr; c = c->outer) {
    if (c->handle == h) return c;
  }
  return nullptr;
}

void reap_now(void) {
  mutex_t *m = slot_table_mutex_get();
  mutex_lock(m);
  registry_reap_locked();
  mutex_unlock(m);
}
}  // namespace

CK_RV slot_lookup(CK_SLOT_ID slot_id, device_t **dev) {
  if (slot_id < 1 || slot_id > P11_MAX_SLOTS) return CKR_SLOT_ID_INVALID;
  slot_pin pin(slot_id - 1);
  device_t *d = g_lib.slots[slot_id - 1];
  if (d == nullptr || d->removed) return CKR_SLOT_ID_INVALID;
  if (dev != nullptr) *dev = d;
  return CKR_OK;
}

CK_RV session_lookup(CK_SESSION_HANDLE h, device_t **dev, session_t **sess) {
  if (h < 1 || h > P11_MAX_SESSIONS) return CKR_SESSION_HANDLE_INVALID;
  // The record stays valid after the pin is released only because the call
  // holds its slot's lock, which every close of a session of that slot
  // takes: hence the check that this is the session the wrapper locked for.
  const session_call_t *call = call_on(h);
  session_pin spin(h - 1);
  session_t *s = g_lib.sessions[h - 1];
  if (s == nullptr || s->slot_id < 1 || s->slot_id > P11_MAX_SLOTS) {
    return CKR_SESSION_HANDLE_INVALID;
  }
  if (call != nullptr && (call->slot_id != s->slot_id || call->serial != s->serial)) {
    return CKR_SESSION_HANDLE_INVALID;
  }
  slot_pin pin(s->slot_id - 1);
  device_t *d = g_lib.slots[s->slot_id - 1];
  if (d == nullptr) return CKR_SESSION_HANDLE_INVALID;
  if (dev != nullptr) *dev = d;
  if (sess != nullptr) *sess = s;
  return CKR_OK;
}

void registry_call_push(session_call_t *call) {
  call->outer = t_calls;
  t_calls = call;
}

void registry_call_pop(const session_call_t *call) {
  if (t_calls == call) t_calls = call->outer;
}

bool registry_session_of_slot(CK_ULONG index, CK_SLOT_ID slot_id, uint64_t *serial) {
  if (index >= P11_MAX_SESSIONS) return false;
  session_pin pin(index);
  const session_t *s = g_lib.sessions[index];
  if (s == nullptr || s->slot_id != slot_id) return false;
  *serial = s->serial;
  return true;
}

bool registry_take_session(CK_ULONG index, const session_t *s) {
  if (index >= P11_MAX_SESSIONS) return false;
  {
    session_pin pin(index);
    if (g_lib.sessions[index] != s) return false;
  }
  registry_set_session(index, nullptr);
  return true;
}

CK_ULONG slot_session_count(CK_SLOT_ID slot_id) { return count_sessions(slot_id, false); }

CK_ULONG slot_rw_session_count(CK_SLOT_ID slot_id) { return count_sessions(slot_id, true); }

int slot_has_ro_session(CK_SLOT_ID slot_id) {
  return slot_session_count(slot_id) != slot_rw_session_count(slot_id) ? 1 : 0;
}

int slot_is_live(CK_SLOT_ID slot_id) { return slot_lookup(slot_id, nullptr) == CKR_OK ? 1 : 0; }

int session_handle_is_valid(CK_SESSION_HANDLE h) {
  if (h < 1 || h > P11_MAX_SESSIONS) return 0;
  session_pin pin(h - 1);
  return g_lib.sessions[h - 1] != nullptr ? 1 : 0;
}

void registry_set_slot(CK_ULONG index, device_t *dev) {
  if (index >= P11_MAX_SLOTS) return;
  slot_pin pin(index);
  g_lib.slots[index] = dev;
  if (dev != nullptr) dev->slot_index = (uint32_t)index;
}

CK_ULONG registry_session_index(const session_t *s) {
  for (CK_ULONG i = 0; i < P11_MAX_SESSIONS; i++) {
    session_pin pin(i);
    if (s != nullptr && g_lib.sessions[i] == s) return i;
  }
  return P11_MAX_SESSIONS;
}

bool registry_with_session(CK_ULONG index, bool (*f)(const session_t *, void *), void *arg) {
  if (index >= P11_MAX_SESSIONS) return false;
  session_pin pin(index);
  const session_t *s = g_lib.sessions[index];
  return s != nullptr && f(s, arg);
}

void registry_set_session(CK_ULONG index, session_t *s) {
  if (index >= P11_MAX_SESSIONS) return;
  session_pin pin(index);
  count_session(g_lib.sessions[index], -1);
  g_lib.sessions[index] = s;
  count_session(s, 1);
}

bool slot_remove(CK_ULONG index) {
  if (index >= P11_MAX_SLOTS) return false;
  device_t *d = nullptr;
  {
    // Only while no call is inside a body on the slot. Once the entry is
    // empty no lookup can reach the device, nor pin it through a session.
    slot_pin pin(index);
    d = g_lib.slots[index];
    if (d == nullptr || d->calls != 0) return false;
    g_lib.slots[index] = nullptr;
  }
  mutex_t *sm = session_table_mutex_get();
  mutex_lock(sm);
  for (CK_ULONG i = 0; i < P11_MAX_SESSIONS; i++) {
    session_t *s = nullptr;
    {
      session_pin pin(i);
      s = g_lib.sessions[i];
      if (s == nullptr || s->slot_id != index + 1) continue;
      g_lib.sessions[i] = nullptr;  // the device and its counts go too
    }
    session_destroy(s);
  }
  mutex_unlock(sm);
  dev_close(d);
  return true;
}

void registry_request_reap(CK_ULONG index) {
  if (index >= P11_MAX_SLOTS) return;
  // While a call is inside a body on the slot (the caller's own, when it
  // came through a wrapper) the last call to leave carries the removal out.
  bool idle = false;
  {
    slot_pin pin(index);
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
    if (registry_reap_pending(i) && registry_slot_idle(i)) slot_remove(i);
  }
}

int registry_slot_idle(CK_ULONG index) {
  if (index >= P11_MAX_SLOTS) return 0;
  slot_pin pin(index);
  device_t *d = g_lib.slots[index];
  return d != nullptr && d->calls == 0 ? 1 : 0;
}

int registry_reap_pending(CK_ULONG index) {
  if (index >= P11_MAX_SLOTS) return 0;
  slot_pin pin(index);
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
// mutex across connects and probes, the pins only for loads and stores.
CK_RV enter_slot(CK_SLOT_ID slot_id, bool accept_removed) {
  if (slot_id < 1 || slot_id > P11_MAX_SLOTS) return CKR_SLOT_ID_INVALID;
  slot_pin pin(slot_id - 1);
  device_t *d = g_lib.slots[slot_id - 1];
  if (d == nullptr || (!accept_removed && d->removed)) return CKR_SLOT_ID_INVALID;
  d->calls++;
  return CKR_OK;
}
}  // namespace

CK_RV registry_enter_slot(CK_SLOT_ID slot_id) { return enter_slot(slot_id, false); }

CK_RV registry_enter_present_slot(CK_SLOT_ID slot_id) { return enter_slot(slot_id, true); }

CK_RV registry_enter_session(CK_SESSION_HANDLE h, session_call_t *call) {
  if (h < 1 || h > P11_MAX_SESSIONS) return CKR_SESSION_HANDLE_INVALID;
  // The stripe keeps the session record from being freed while its slot is
  // read; the slot's pin is taken under it (the one allowed order).
  session_pin spin(h - 1);
  const session_t *s = g_lib.sessions[h - 1];
  if (s == nullptr || s->slot_id < 1 || s->slot_id > P11_MAX_SLOTS) {
    return CKR_SESSION_HANDLE_INVALID;
  }
  CK_SLOT_ID id = s->slot_id;
  slot_pin pin(id - 1);
  device_t *d = g_lib.slots[id - 1];
  if (d == nullptr) return CKR_SESSION_HANDLE_INVALID;
  d->calls++;
  call->handle = h;
  call->slot_id = id;
  call->serial = s->serial;
  return CKR_OK;
}

void registry_leave(CK_SLOT_ID slot_id) {
  if (slot_id < 1 || slot_id > P11_MAX_SLOTS) return;
  mutex_t *pm = slot_pin_mutex_get((uint32_t)(slot_id - 1));
  mutex_lock(pm);
  device_t *d = g_lib.slots[slot_id - 1];
  if (d == nullptr || d->calls == 0) {
    mutex_unlock(pm);
    return;
  }
  d->calls--;
  bool reap = d->calls == 0 && d->reap_pending;
  mutex_unlock(pm);
  if (reap) reap_now();
}

void registry_forget_dropped(CK_SLOT_ID slot_id) {
  if (slot_id < 1 || slot_id > P11_MAX_SLOTS) return;
  device_t *d = nullptr;
  {
    // The caller's pin keeps the entry on this device.
    slot_pin pin(slot_id - 1);
    d = g_lib.slots[slot_id - 1];
    if (d == nullptr || !d->forget_pending) return;
    d->forget_pending = 0;
  }
  login_forget(d);
}
