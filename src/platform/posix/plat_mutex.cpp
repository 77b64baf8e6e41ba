#include "platform/plat_mutex.h"

int plat_mutex_init_recursive(plat_mutex_t *m) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return -1;
  int rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc == 0 ? 0 : -1;
}

int plat_mutex_lock(plat_mutex_t *m) { return pthread_mutex_lock(m) == 0 ? 0 : -1; }
int plat_mutex_unlock(plat_mutex_t *m) { return pthread_mutex_unlock(m) == 0 ? 0 : -1; }
int plat_mutex_destroy(plat_mutex_t *m) { return pthread_mutex_destroy(m) == 0 ? 0 : -1; }

namespace {
// The table mutexes live in static storage rather than on the heap: they are
// never destroyed, and a host that unloads the module must not be left with
// allocations nobody can free.
pthread_once_t g_table_mutex_once = PTHREAD_ONCE_INIT;
mutex_t g_slot_table_storage;
mutex_t g_session_table_storage;
mutex_t *g_slot_table_mutex;
mutex_t *g_session_table_mutex;

void global_mutexes_init(void) {
  if (plat_mutex_init_recursive(&g_slot_table_storage.m) == 0) {
    g_slot_table_mutex = &g_slot_table_storage;
  }
  if (plat_mutex_init_recursive(&g_session_table_storage.m) == 0) {
    g_session_table_mutex = &g_session_table_storage;
  }
}
}  // namespace

mutex_t *slot_table_mutex_get(void) {
  pthread_once(&g_table_mutex_once, global_mutexes_init);
  return g_slot_table_mutex;
}

mutex_t *session_table_mutex_get(void) {
  pthread_once(&g_table_mutex_once, global_mutexes_init);
  return g_session_table_mutex;
}
