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
INIT_ONCE g_table_mutex_once = INIT_ONCE_STATIC_INIT;
mutex_t *g_slot_table_mutex;
mutex_t *g_session_table_mutex;

BOOL CALLBACK global_mutexes_init(PINIT_ONCE, PVOID, PVOID *) {
  g_slot_table_mutex = mutex_create();
  g_session_table_mutex = mutex_create();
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
