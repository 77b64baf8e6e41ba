// The module's fork handlers go into glibc's list once per load. When a
// host thread forks while another thread is inside the module's first
// PC/SC call, after the handlers went into the list but before that call's
// one-time set-up has finished, glibc runs the set-up again in the child:
// the handlers must not go in a second time there, or the child's own fork
// would lock the guard twice and unlock it once more than it was locked.
//
// The registrations are seen through glibc's registration entry, which this
// program provides in front of glibc's own; it can also hold a registration
// until another thread has forked, which is how the window is made.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "child_wait.h"
#include "host/p11_host.h"
#include "wait_until.h"

namespace {
using register_fn = int (*)(void (*)(void), void (*)(void), void (*)(void), void *);

std::atomic<int> g_registrations{0};
// Set by the test: the next registration waits, once it is in glibc's list,
// until g_forked.
std::atomic<bool> g_hold_next{false};
std::atomic<bool> g_held{false};
std::atomic<bool> g_forked{false};
}  // namespace

extern "C" int __register_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void),
                                 void *dso) {
  static const register_fn next = (register_fn)dlsym(RTLD_NEXT, "__register_atfork");
  const int rc = next(prepare, parent, child, dso);
  g_registrations++;
  if (g_hold_next.exchange(false)) {
    g_held = true;
    wait_until([] { return g_forked.load(); });
  }
  return rc;
}

namespace {

TEST(ForkHandlers, RegisteredOnceInAChildForkedDuringTheFirstPcscCall) {
  P11Module mod;
  ASSERT_TRUE(mod.loaded()) << mod.error();
  CK_FUNCTION_LIST *f = mod.v2;
  ASSERT_NE(nullptr, f);
  // The module's first PC/SC call is in C_Initialize (a PC/SC service need
  // not answer: the call is made either way).
  g_hold_next = true;
  std::thread init([&] {
    CK_C_INITIALIZE_ARGS args = {};
    args.flags = CKF_OS_LOCKING_OK;
    f->C_Initialize(&args);
  });
  ASSERT_TRUE(wait_until([] { return g_held.load(); }))
      << "the module registered no fork handlers at its first PC/SC call";
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The child starts the module afresh, which reaches the PC/SC set-up
    // that the parent thread was inside at the fork.
    const int before = g_registrations;
    CK_C_INITIALIZE_ARGS args = {};
    args.flags = CKF_OS_LOCKING_OK;
    if (f->C_Initialize(&args) != CKR_OK) _exit(100);
    const int added = g_registrations - before;
    f->C_Finalize(nullptr);
    // A fork of the child runs its handlers: it must come back.
    pid_t grandchild = fork();
    if (grandchild == 0) _exit(0);
    if (grandchild < 0 || wait_child(grandchild) != 0) _exit(101);
    _exit(added);
  }
  g_forked = true;
  init.join();
  ASSERT_GE(pid, 0);
  EXPECT_EQ(0, wait_child(pid)) << "registrations the child added (-1: it hung; 100, 101: a "
                                   "step that failed)";
  EXPECT_CKR(CKR_OK, f->C_Finalize(nullptr));
}

}  // namespace
