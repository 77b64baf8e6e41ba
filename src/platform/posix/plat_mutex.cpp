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
pthread_once_t g_table_mutex_once = PTHREAD_ONCE_INIT;
mutex_t *g_slot_table_mutex;
mutex_t *g_session_table_mutex;

void global_mutexes_init(void) {
  g_slot_table_mutex = mutex_create();
  g_session_table_mutex = mutex_create();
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
