#include "platform/plat_mutex.h"

int plat_mutex_init_recursive(plat_mutex_t *m) {
  // Critical sections are re-entrant for their owning thread already.
  return InitializeCriticalSectionAndSpinCount(m, 0) ? 0 : -1;
}

int plat_mutex_lock(plat_mutex_t *m) {
  EnterCriticalSection(m);
  return 0;
}

int plat_mutex_unlock(plat_mutex_t *m) {
  LeaveCriticalSection(m);
  return 0;
}

int plat_mutex_destroy(plat_mutex_t *m) {
  DeleteCriticalSection(m);
  return 0;
}

namespace {
// Static storage, as in the POSIX build: never destroyed, nothing to free
// when the host unloads the module.
INIT_ONCE g_table_mutex_once = INIT_ONCE_STATIC_INIT;
mutex_t g_slot_table_storage;
mutex_t g_session_table_storage;
mutex_t *g_slot_table_mutex;
mutex_t *g_session_table_mutex;

BOOL CALLBACK global_mutexes_init(PINIT_ONCE, PVOID, PVOID *) {
  if (plat_mutex_init_recursive(&g_slot_table_storage.m) == 0) {
    g_slot_table_mutex = &g_slot_table_storage;
  }
  if (plat_mutex_init_recursive(&g_session_table_storage.m) == 0) {
    g_session_table_mutex = &g_session_table_storage;
  }
  return TRUE;
}
}  // namespace

mutex_t *slot_table_mutex_get(void) {
  InitOnceExecuteOnce(&g_table_mutex_once, global_mutexes_init, nullptr, nullptr);
  return g_slot_table_mutex;
}

mutex_t *session_table_mutex_get(void) {
  InitOnceExecuteOnce(&g_table_mutex_once, global_mutexes_init, nullptr, nullptr);
  return g_session_table_mutex;
}
