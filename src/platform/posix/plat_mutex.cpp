#include "platform/plat_mutex.h"

#include <string.h>
#include <unistd.h>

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
int plat_mutex_trylock(plat_mutex_t *m) { return pthread_mutex_trylock(m) == 0 ? 0 : -1; }

namespace {
// The global mutexes live in static storage rather than on the heap: they
// are never destroyed, and a host that unloads the module must not be left
// with allocations nobody can free.
pthread_once_t g_global_mutex_once = PTHREAD_ONCE_INIT;
// One cache line each: threads that lock different pins must not share one.
struct alignas(64) padded_mutex_t {
  mutex_t m;
};
padded_mutex_t g_global_storage[GLOBAL_MUTEX_COUNT];
mutex_t *g_global_mutex[GLOBAL_MUTEX_COUNT];
pid_t g_global_maker = 0;  // the process whose threads the mutexes know

void global_mutexes_init(void) {
  g_global_maker = getpid();
  for (int i = 0; i < GLOBAL_MUTEX_COUNT; i++) {
    if (plat_mutex_init_recursive(&g_global_storage[i].m.m) == 0) {
      g_global_mutex[i] = &g_global_storage[i].m;
    }
  }
}
}  // namespace

mutex_t *global_mutex_get(int id) {
  pthread_once(&g_global_mutex_once, global_mutexes_init);
  return id >= 0 && id < GLOBAL_MUTEX_COUNT ? g_global_mutex[id] : nullptr;
}

void global_mutexes_renew_after_fork(void) {
  pthread_once(&g_global_mutex_once, global_mutexes_init);
  pid_t self = getpid();
  if (g_global_maker == self) return;
  // The inherited state may be "held by a thread that does not exist here";
  // it is overwritten, never unlocked or destroyed.
  for (int i = 0; i < GLOBAL_MUTEX_COUNT; i++) {
    memset(&g_global_storage[i].m.m, 0, sizeof g_global_storage[i].m.m);
    g_global_mutex[i] = plat_mutex_init_recursive(&g_global_storage[i].m.m) == 0
                            ? &g_global_storage[i].m
                            : nullptr;
  }
  g_global_maker = self;
}
