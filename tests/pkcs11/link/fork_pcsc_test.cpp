// Forks of a host whose other threads are inside the module's PC/SC calls:
// the PC/SC client library keeps process-wide locks of its own, which a
// fork copies in whatever state a parent thread left them, so a child that
// starts the module afresh must never meet one of them held. And forks after
// the module is unloaded: nothing of it may be left to run at a fork.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "child_wait.h"
#include "host/locking_modes.h"
#include "ops/link/mech_host_fixture.h"

namespace {

class ForkPcsc : public MechHostFixture {
 protected:
  std::unique_ptr<tolvex::emu::VpcdDevice> second;
  void TearDown() override {
    if (f != nullptr) f->C_Finalize(nullptr);
    f = nullptr;
    second.reset();
    MechHostFixture::TearDown();
  }
};

// Parent threads list slots, read slot and token information and open and
// close sessions on two tokens behind pcscd, while the main thread forks
// again and again. Two tokens let the exchanges of different threads
// overlap in the PC/SC library, as they do in a host with several tokens;
// then it holds its locks for the length of a whole exchange. Each child
// starts the module afresh, finds both tokens and finalises; one that is
// still running after the bound hung.
TEST_F(ForkPcsc, ChildrenStartAfreshWhileParentThreadsTalkToTokens) {
  tolvex::emu::DeviceConfig cfg;
  start_token(cfg);
  if (token == nullptr) return;
  cfg.kind = tolvex::emu::DeviceKind::Token;
  cfg.serial = 0x00A1B2C4;
  second = std::make_unique<tolvex::emu::VpcdDevice>(cfg, *pcscd, 41201);
  CK_C_INITIALIZE_ARGS args = kLockingModes[0].args;
  load(2, &args);
  if (HasFatalFailure()) return;
  const std::vector<CK_SLOT_ID> ids = slots();

  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  // Random data come from the token, one exchange per call.
  CK_SESSION_HANDLE held[2] = {0, 0};
  for (int i = 0; i < 2; i++) {
    ASSERT_CKR(CKR_OK, f->C_OpenSession(ids[i], CKF_SERIAL_SESSION, nullptr, nullptr, &held[i]));
  }
  auto random = [&](int i) {
    CK_BYTE buf[256];
    f->C_GenerateRandom(held[i], buf, sizeof buf);
  };
  const std::function<void()> work[] = {
      [&] {
        CK_ULONG n = 0;
        f->C_GetSlotList(CK_TRUE, nullptr, &n);
      },
      [&] {
        for (CK_SLOT_ID slot : ids) {
          CK_TOKEN_INFO ti;
          CK_SESSION_HANDLE h = 0;
          f->C_GetTokenInfo(slot, &ti);
          if (f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h) == CKR_OK) {
            f->C_CloseSession(h);
          }
        }
      },
      [&] { random(0); },
      [&] { random(1); },
  };
  std::vector<std::thread> threads;
  for (const auto &w : work) {
    threads.emplace_back([&] {
      while (!stop) {
        w();
        calls++;
      }
    });
  }

  int forks = 0, result = 0;
  for (; forks < 200 && result == 0; forks++) {
    // Let the threads get going again after each fork.
    const long before = calls;
    wait_until([&] { return calls >= before + 4; }, kEventBound, std::chrono::milliseconds(1));
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
      result = -2;
      break;
    }
    if (pid == 0) {
      CK_C_INITIALIZE_ARGS child_args = args;
      if (f->C_Initialize(&child_args) != CKR_OK) _exit(1);
      CK_SLOT_ID found[2] = {0, 0};
      CK_ULONG n = 2;
      if (f->C_GetSlotList(CK_TRUE, found, &n) != CKR_OK || n != 2) _exit(2);
      CK_TOKEN_INFO ti;
      if (f->C_GetTokenInfo(found[0], &ti) != CKR_OK) _exit(3);
      if (f->C_Finalize(nullptr) != CKR_OK) _exit(4);
      _exit(0);
    }
    result = wait_child(pid);
  }
  stop = true;
  for (auto &t : threads) t.join();
  EXPECT_EQ(0, result) << "child of fork " << forks << " (-1: it hung; 1-4: the step that failed)";
  EXPECT_GT(calls, 4 * forks) << "the parent threads hardly ran";
}

// A host that unloaded the module forks later: the module's fork handlers
// must have left with it.
TEST_F(ForkPcsc, ForkAfterTheModuleIsUnloaded) {
  start_token(tolvex::emu::DeviceConfig{});
  if (token == nullptr) return;
  load(1);
  if (HasFatalFailure()) return;
  ASSERT_CKR(CKR_OK, f->C_Finalize(nullptr));
  f = nullptr;
  mod.reset();
  ASSERT_EQ(nullptr, dlopen(module_path.c_str(), RTLD_NOW | RTLD_NOLOAD))
      << "the module stayed mapped: the fork below would prove nothing";
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(0);
  EXPECT_EQ(0, wait_child(pid));
}

}  // namespace
