// PC/SC Lite holds a process-wide mutex while a call looks up its context,
// and keeps holding it while that context is busy with another thread's
// exchange. A fork at such a moment leaves the child a mutex that no thread
// of it will ever unlock, and the child's first SCardEstablishContext waits
// for ever. So every call of the module takes a shared/exclusive lock shared,
// and the fork handlers take it exclusive: a fork waits for the calls in
// progress, which wait for no event and no other process, only for their
// exchange to end.
#include <pthread.h>
#include <string.h>

#include "device/pcsc_api.h"

namespace {
pthread_once_t g_guard_once = PTHREAD_ONCE_INIT;
pthread_rwlock_t g_calls;
// False when the lock could not be made: calls then run unguarded, as
// before this lock existed.
bool g_calls_made = false;
// The fork handlers are in glibc's list. A fork in another thread while
// make_guard runs makes glibc run make_guard again in the child; when the
// handlers were registered before that fork, they ran in the child (which
// set this) and must not be registered a second time there: twice in the
// list, a later fork would lock twice and unlock a lock nobody holds.
bool g_handlers_registered = false;

int make_calls_lock(void) {
  pthread_rwlockattr_t attr;
  if (pthread_rwlockattr_init(&attr) != 0) return -1;
  // A fork that waits goes before new calls, so that a busy host cannot put
  // it off for ever. Shared holders never nest, which this kind requires.
  int rc = pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  if (rc == 0) rc = pthread_rwlock_init(&g_calls, &attr);
  pthread_rwlockattr_destroy(&attr);
  return rc == 0 ? 0 : -1;
}

void before_fork(void) {
  if (g_calls_made) pthread_rwlock_wrlock(&g_calls);
}

void after_fork_in_parent(void) {
  if (g_calls_made) pthread_rwlock_unlock(&g_calls);
}

// glibc tells an exclusive holder by its thread ID, which the child's one
// thread does not share with the parent's forking thread: an unlock here
// would be taken for a shared one. Nobody else holds the lock in the
// child, so it is made anew.
void after_fork_in_child(void) {
  g_handlers_registered = true;
  if (!g_calls_made) return;
  memset(&g_calls, 0, sizeof g_calls);
  g_calls_made = make_calls_lock() == 0;
}

void make_guard(void) {
  if (make_calls_lock() != 0) return;
  // Set before the handlers exist: a fork in another thread that runs
  // them has taken glibc's handler lock after this store.
  g_calls_made = true;
  // Once per load: glibc drops the handlers of a library it unloads, and a
  // new load starts with a fresh once-control and a clear flag.
  if (g_handlers_registered) return;
  if (pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0) {
    g_handlers_registered = true;
  }
}
}  // namespace

void pcsc_call_enter(void) {
  pthread_once(&g_guard_once, make_guard);
  if (g_calls_made) pthread_rwlock_rdlock(&g_calls);
}

void pcsc_call_leave(void) {
  if (g_calls_made) pthread_rwlock_unlock(&g_calls);
}
