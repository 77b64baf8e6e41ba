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

int plat_mutex_trylock(plat_mutex_t *m) { return TryEnterCriticalSection(m) ? 0 : -1; }

int plat_mutex_destroy(plat_mutex_t *m) {
  DeleteCriticalSection(m);
  return 0;
}

namespace {
// Static storage, as in the POSIX build: never destroyed, nothing to free
// when the host unloads the module.
INIT_ONCE g_global_mutex_once = INIT_ONCE_STATIC_INIT;
// One cache line each: threads that lock different pins must not share one.
struct alignas(64) padded_mutex_t {
  mutex_t m;
};
padded_mutex_t g_global_storage[GLOBAL_MUTEX_COUNT];
mutex_t *g_global_mutex[GLOBAL_MUTEX_COUNT];

BOOL CALLBACK global_mutexes_init(PINIT_ONCE, PVOID, PVOID *) {
  for (int i = 0; i < GLOBAL_MUTEX_COUNT; i++) {
    if (plat_mutex_init_recursive(&g_global_storage[i].m.m) == 0) {
      g_global_mutex[i] = &g_global_storage[i].m;
    }
  }
  return TRUE;
}
}  // namespace

mutex_t *global_mutex_get(int id) {
  InitOnceExecuteOnce(&g_global_mutex_once, global_mutexes_init, nullptr, nullptr);
  return id >= 0 && id < GLOBAL_MUTEX_COUNT ? g_global_mutex[id] : nullptr;
}

void global_mutexes_renew_after_fork(void) {}
