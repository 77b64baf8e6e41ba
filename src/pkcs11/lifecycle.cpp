// C_Initialize / C_Finalize, the locking modes and the per-call slot lock.
#include <string.h>

#include "device/device.h"
#include "device/pcsc_context.h"
#include "pkcs11/entries.h"
#include "pkcs11/library.h"
#include "pkcs11/registry.h"
#include "platform/plat_mutex.h"
#include "platform/plat_net.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

library_state_t g_lib;

namespace {
void clear_locking_state(void) {
  memset(g_lib.app_mutex, 0, sizeof g_lib.app_mutex);
  g_lib.lock_mode = LOCK_NONE;
  g_lib.CreateMutex = nullptr;
  g_lib.DestroyMutex = nullptr;
  g_lib.LockMutex = nullptr;
  g_lib.UnlockMutex = nullptr;
}

CK_VOID_PTR app_mutex_cell(CK_SLOT_ID slot_id) {
  mutex_t *pin = slot_pin_mutex_get((uint32_t)(slot_id - 1));
  mutex_lock(pin);
  CK_VOID_PTR handle = g_lib.app_mutex[slot_id - 1];
  mutex_unlock(pin);
  return handle;
}

// The host's mutex for a slot, made on first use. Two threads making their
// first call on one slot at the same time must end up with one handle, so
// the making runs under a mutex of its own; it is not the slot-table mutex,
// which a slot refresh holds across device I/O. No lock is held yet here,
// so the lock order is kept.
CK_VOID_PTR app_mutex_for(CK_SLOT_ID slot_id) {
  CK_VOID_PTR handle = app_mutex_cell(slot_id);
  if (handle != nullptr || g_lib.CreateMutex == nullptr) return handle;
  mutex_t *making = app_mutex_making_mutex_get();
  mutex_lock(making);
  handle = app_mutex_cell(slot_id);
  if (handle == nullptr) {
    CK_VOID_PTR made = nullptr;
    if (g_lib.CreateMutex(&made) == CKR_OK) {
      mutex_t *pin = slot_pin_mutex_get((uint32_t)(slot_id - 1));
      mutex_lock(pin);
      g_lib.app_mutex[slot_id - 1] = made;
      mutex_unlock(pin);
      handle = made;
    }
  }
  mutex_unlock(making);
  return handle;
}
}  // namespace

void p11_locking_shutdown(void) {
  if (g_lib.lock_mode == LOCK_APP && g_lib.DestroyMutex != nullptr) {
    for (CK_ULONG i = 0; i < P11_MAX_SLOTS; i++) {
      if (g_lib.app_mutex[i] != nullptr) g_lib.DestroyMutex(g_lib.app_mutex[i]);
    }
  }
  clear_locking_state();
}

void p11_locking_forget(void) { clear_locking_state(); }

CK_RV p11_parse_init_args(const CK_C_INITIALIZE_ARGS *args) {
  p11_locking_shutdown();
  if (args == nullptr) return CKR_OK;
  if (args->pReserved != nullptr) return CKR_ARGUMENTS_BAD;
  int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
              (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
  if (given == 4) {
    g_lib.CreateMutex = args->CreateMutex;
    g_lib.DestroyMutex = args->DestroyMutex;
    g_lib.LockMutex = args->LockMutex;
    g_lib.UnlockMutex = args->UnlockMutex;
    g_lib.lock_mode = LOCK_APP;
  } else if (given != 0) {
    return CKR_ARGUMENTS_BAD;
  } else {
    g_lib.lock_mode = (args->flags & CKF_OS_LOCKING_OK) ? LOCK_OS : LOCK_NONE;
  }
  return CKR_OK;
}

void p11_slot_lock(CK_SLOT_ID slot_id) {
  if (slot_id < 1 || slot_id > P11_MAX_SLOTS) return;
  if (g_lib.lock_mode == LOCK_APP) {
    CK_VOID_PTR h = app_mutex_for(slot_id);
    if (h != nullptr) g_lib.LockMutex(h);
  } else if (g_lib.lock_mode == LOCK_OS) {
    dev_lock(g_lib.slots[slot_id - 1]);
  }
}

void p11_slot_unlock(CK_SLOT_ID slot_id) {
  if (slot_id < 1 || slot_id > P11_MAX_SLOTS) return;
  if (g_lib.lock_mode == LOCK_APP) {
    CK_VOID_PTR h = app_mutex_for(slot_id);
    if (h != nullptr) g_lib.UnlockMutex(h);
  } else if (g_lib.lock_mode == LOCK_OS) {
    dev_unlock(g_lib.slots[slot_id - 1]);
  }
}

namespace {
CK_RV initialize_locked(CK_VOID_PTR pInitArgs) {
#if defined(_WIN32)
  if (g_lib.initialized == 1) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
  const int32_t pid = 0;
#else
  const int32_t pid = (int32_t)getpid();
  if (g_lib.initialized == 1) {
    if (g_lib.init_pid == pid) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // A child made by fork after the parent initialised: the parent's
    // sessions, devices, sockets and mutexes are abandoned, never closed,
    // so the parent's devices stay logged in and connected.
    p11_locking_forget();
    pcsc_context_forget();
    g_lib.initialized = 0;
  }
#endif
  CK_RV rv = p11_parse_init_args((const CK_C_INITIALIZE_ARGS *)pInitArgs);
  if (rv != CKR_OK) return rv;
  memset(g_lib.slots, 0, sizeof g_lib.slots);
  memset(g_lib.sessions, 0, sizeof g_lib.sessions);
  g_lib.slots_refreshed = 0;
  pcsc_context_ensure();
  g_lib.init_pid = pid;
  g_lib.initialized = 1;
  return CKR_OK;
}

CK_RV finalize_locked(CK_VOID_PTR pReserved) {
  if (pReserved != nullptr) return CKR_ARGUMENTS_BAD;
  if (g_lib.initialized != 1) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // Cleared under the slot-table mutex: a C_WaitForSlotEvent blocked in
  // another thread reads it under that mutex and ends at its next step.
  mutex_t *m = slot_table_mutex_get();
  mutex_lock(m);
  g_lib.initialized = 0;
  mutex_unlock(m);
  registry_free_all();
  pcsc_context_release();
  // Every socket is closed by now; sockets start again at C_Initialize.
  plat_net_stop();
  p11_locking_shutdown();
  return CKR_OK;
}
}  // namespace

// Hosts are told not to call these from several threads at once, but some
// do: one lifecycle mutex makes exactly one of racing calls do the work.
CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
  // A forked child starts afresh, also with mutexes that a parent thread
  // held at the fork and would block it for ever.
  global_mutexes_renew_after_fork();
  mutex_t *m = lifecycle_mutex_get();
  mutex_lock(m);
  CK_RV rv = initialize_locked(pInitArgs);
  mutex_unlock(m);
  return rv;
}

CK_RV C_Finalize(CK_VOID_PTR pReserved) {
  mutex_t *m = lifecycle_mutex_get();
  mutex_lock(m);
  CK_RV rv = finalize_locked(pReserved);
  mutex_unlock(m);
  return rv;
}
