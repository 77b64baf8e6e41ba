// The module's life beside its host's: a child forked while a parent thread
// is inside the module, an HSM that restarts again and again under a host
// that never asks for slot events, a link that drops while threads are
// calling into its slot, and session handles that are reused at once (the
// lowest free entry) while calls on them are inside their bodies. Run under
// AddressSanitizer and ThreadSanitizer.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_wait.h"
#include "emulator/emu_test_util.h"
#include "host/locking_modes.h"
#include "host/p11_host.h"
#include "tcp_server.h"
#include "wait_until.h"

namespace {
using namespace tolvex::emu;
using std::chrono::seconds;
using std::chrono::steady_clock;

DeviceConfig hsm_config() {
  DeviceConfig cfg;
  cfg.kind = DeviceKind::HsmNet;
  return cfg;
}

// The module loaded by path with no PC/SC service to find, initialised in
// the given locking mode; null (and a test failure) when that fails.
CK_FUNCTION_LIST *start_module(P11Module &mod, CK_C_INITIALIZE_ARGS args) {
  setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
  EXPECT_TRUE(mod.loaded()) << mod.error();
  if (!mod.loaded()) return nullptr;
  CK_RV rv = mod.v2->C_Initialize(&args);
  EXPECT_CKR(CKR_OK, rv);
  return rv == CKR_OK ? mod.v2 : nullptr;
}

std::vector<CK_SLOT_ID> live_slots(CK_FUNCTION_LIST *f) {
  CK_ULONG n = 0;
  if (f->C_GetSlotList(CK_TRUE, nullptr, &n) != CKR_OK) return {};
  std::vector<CK_SLOT_ID> slots(n);
  if (n != 0 && f->C_GetSlotList(CK_TRUE, slots.data(), &n) != CKR_OK) return {};
  slots.resize(n);
  return slots;
}

int open_descriptors() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (readdir(d) != nullptr) n++;
  closedir(d);
  return n;
}

// A parent thread's slot refresh holds the slot table while it waits on a
// device that never answers; the main thread forks meanwhile. The child
// names only a healthy partition and must list it: nothing the parent's
// threads held at the fork may block it.
TEST(ForkedChild, StartsAfreshWhileAParentThreadHoldsTheSlotTable) {
  DeviceConfig silent_cfg = hsm_config();
  silent_cfg.frame_log = true;
  silent_cfg.faults.push_back({FaultKind::Silence, cmd::GET_INFO, -1});
  std::string silent_addr = test::test_loopback(), healthy_addr = silent_addr;
  healthy_addr.back() = healthy_addr.back() == '9' ? '8' : healthy_addr.back() + 1;
  TcpDevice silent(silent_cfg, silent_addr), healthy(hsm_config(), healthy_addr);
  std::string healthy_list = test::write_hsm_list("fork-child", healthy_addr, {0});
  std::string parent_list = test::write_hsm_list("fork-parent", silent_addr, {0});
  P11Module mod(TOLVEX_DEVROOT_MODULE_PATH);
  const CK_C_INITIALIZE_ARGS args = kLockingModes[0].args;
  CK_FUNCTION_LIST *f = start_module(mod, args);
  ASSERT_NE(nullptr, f);

  std::thread refresher([&] { live_slots(f); });
  // The refresh is inside the wait once the device has seen the question.
  const auto end = steady_clock::now() + seconds(30);
  bool asked = false;
  while (!asked && steady_clock::now() < end) {
    for (auto &r : silent.device().frame_log().snapshot()) {
      asked = asked || (r.direction == Direction::Request && r.code == cmd::GET_INFO);
    }
    if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(asked) << "the refresh never reached the silent device";

  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TOLVEX_NEVRA_HSM_CONFIG", healthy_list.c_str(), 1);
    CK_C_INITIALIZE_ARGS child_args = args;
    if (f->C_Initialize(&child_args) != CKR_OK) _exit(1);
    std::vector<CK_SLOT_ID> slots = live_slots(f);
    if (slots.size() != 1) _exit(2);
    CK_SLOT_INFO info;
    if (f->C_GetSlotInfo(slots[0], &info) != CKR_OK) _exit(3);
    if (f->C_Finalize(nullptr) != CKR_OK) _exit(4);
    _exit(0);
  }
  // The child needs well under a second; the bound is for a loaded machine.
  EXPECT_EQ(0, wait_child(pid, seconds(30))) << "-1: the child hung";
  refresher.join();
  EXPECT_CKR(CKR_OK, f->C_Finalize(nullptr));
  remove(healthy_list.c_str());
  remove(parent_list.c_str());
}

// Every restart of the HSM removes its four partitions and brings four new
// devices; a host that never calls C_WaitForSlotEvent never consumes the
// removals. 40 restarts need 160 slots of the 128: the removed ones must
// make room, and none may keep its connection open.
TEST(HsmRestarts, PartitionsComeBackAfterEachRestartForAHostWithoutEvents) {
  std::string addr = test::test_loopback();
  auto hsm = std::make_unique<TcpDevice>(hsm_config(), addr);
  std::string list = test::write_hsm_list("restarts", addr, {0, 1, 2, 3});
  P11Module mod(TOLVEX_DEVROOT_MODULE_PATH);
  CK_FUNCTION_LIST *f = start_module(mod, CK_C_INITIALIZE_ARGS{});
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(4u, live_slots(f).size());
  int baseline = -1;
  for (int restart = 1; restart <= 40; restart++) {
    hsm.reset();
    hsm = std::make_unique<TcpDevice>(hsm_config(), addr);
    std::vector<CK_SLOT_ID> slots = live_slots(f);
    ASSERT_EQ(4u, slots.size()) << "after restart " << restart;
    CK_SESSION_HANDLE h = 0;
    ASSERT_CKR(CKR_OK, f->C_OpenSession(slots.back(), CKF_SERIAL_SESSION, nullptr, nullptr, &h));
    EXPECT_CKR(CKR_OK, f->C_CloseSession(h));
    if (baseline < 0) {
      baseline = open_descriptors();
      continue;
    }
    // The emulator's side of a closed connection goes a moment later.
    const auto end = steady_clock::now() + seconds(30);
    int now = open_descriptors();
    while (now > baseline && steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      now = open_descriptors();
    }
    ASSERT_LE(now, baseline) << "descriptors after restart " << restart;
  }
  EXPECT_CKR(CKR_OK, f->C_Finalize(nullptr));
  remove(list.c_str());
}


class RemovalThreads : public ::testing::TestWithParam<LockingMode> {};

// Three threads call into the partition's slot (slot and token queries,
// sessions opened and closed, events polled) while the main thread drops
// its link ten times: the removal and event flags are written and read
// from every side at once. ThreadSanitizer is the judge.
TEST_P(RemovalThreads, LinkDroppedWhileOtherThreadsCallIntoItsSlot) {
  std::string addr = test::test_loopback();
  auto hsm = std::make_unique<TcpDevice>(hsm_config(), addr);
  std::string list = test::write_hsm_list("removal", addr, {0});
  P11Module mod(TOLVEX_DEVROOT_MODULE_PATH);
  CK_FUNCTION_LIST *f = start_module(mod, GetParam().args);
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(1u, live_slots(f).size());

  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!stop) {
      for (CK_SLOT_ID s : live_slots(f)) {
        CK_SLOT_INFO si;
        CK_TOKEN_INFO ti;
        f->C_GetSlotInfo(s, &si);
        f->C_GetTokenInfo(s, &ti);
        calls++;
      }
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      for (CK_SLOT_ID s : live_slots(f)) {
        CK_SESSION_HANDLE h = 0;
        if (f->C_OpenSession(s, CKF_SERIAL_SESSION, nullptr, nullptr, &h) != CKR_OK) continue;
        CK_SESSION_INFO info;
        f->C_GetSessionInfo(h, &info);
        f->C_CloseSession(h);
        calls++;
      }
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      CK_SLOT_ID s = 0;
      f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &s, nullptr);
      for (CK_SLOT_ID i = 1; i <= 8; i++) f->C_CloseAllSessions(i);
      calls++;
    }
  });
  for (int drop = 1; drop <= 10; drop++) {
    hsm.reset();
    live_slots(f);  // finds the link dead
    hsm = std::make_unique<TcpDevice>(hsm_config(), addr);
    const auto end = steady_clock::now() + seconds(30);
    while (live_slots(f).size() != 1 && steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(1u, live_slots(f).size()) << "after drop " << drop;
  }
  // The drops need not leave the other threads a turn.
  EXPECT_TRUE(wait_until([&] { return calls.load() > 0; }));
  stop = true;
  for (auto &t : threads) t.join();
  EXPECT_CKR(CKR_OK, f->C_Finalize(nullptr));
  remove(list.c_str());
}

INSTANTIATE_TEST_SUITE_P(LockingModes, RemovalThreads, ::testing::ValuesIn(kLockingModes),
                         locking_mode_name);

// Session handles are reused at once (the lowest free entry): a call that
// is inside its body on a session that another thread closes meanwhile
// must not reach the session that takes the handle next.
class HandleReuse : public ::testing::TestWithParam<LockingMode> {};

// A session object gives the close something to free: a close that reached
// another session's record frees objects that their own thread still uses.
CK_RV make_session_object(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE *obj) {
  CK_OBJECT_CLASS cls = CKO_DATA;
  CK_BBOOL no = CK_FALSE;
  char label[] = "scratch";
  CK_BYTE value[48] = {1, 2, 3};
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                      {CKA_TOKEN, &no, sizeof no},
                      {CKA_LABEL, label, sizeof label - 1},
                      {CKA_VALUE, value, sizeof value}};
  return f->C_CreateObject(h, t, 4, obj);
}

// One thread opens and closes sessions on slot 1 while another closes all
// of slot 1's sessions in a loop, so that handles are freed under calls
// that are inside their bodies; two threads open, use and close sessions
// on slot 2, which take the freed handles.
TEST_P(HandleReuse, CallsOnOneSlotNeverReachAnothersSessions) {
  TcpDevice hsm(hsm_config(), test::test_loopback());
  std::string list = test::write_hsm_list("reuse", hsm.server().address(), {0, 1});
  P11Module mod(TOLVEX_DEVROOT_MODULE_PATH);
  CK_FUNCTION_LIST *f = start_module(mod, GetParam().args);
  ASSERT_NE(nullptr, f);
  CK_SLOT_ID slots[2];
  CK_ULONG n = 2;
  ASSERT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, slots, &n));
  ASSERT_EQ(2u, n);

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto running = [&] { return std::chrono::steady_clock::now() < end; };
  const CK_FLAGS rw = CKF_SERIAL_SESSION | CKF_RW_SESSION;
  std::atomic<long> slot2_failures{0}, slot2_rounds{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (running()) {
      CK_SESSION_HANDLE h = 0;
      if (f->C_OpenSession(slots[0], rw, nullptr, nullptr, &h) != CKR_OK) continue;
      CK_OBJECT_HANDLE obj = 0;
      make_session_object(f, h, &obj);
      CK_SESSION_INFO info;
      f->C_GetSessionInfo(h, &info);
      f->C_CloseSession(h);
    }
  });
  threads.emplace_back([&] {
    while (running()) f->C_CloseAllSessions(slots[0]);
  });
  for (int t = 0; t < 2; t++) {
    threads.emplace_back([&] {
      while (running()) {
        CK_SESSION_HANDLE h = 0;
        if (f->C_OpenSession(slots[1], rw, nullptr, nullptr, &h) != CKR_OK) {
          slot2_failures++;
          continue;
        }
        // The slot 1 thread's closes may name a handle that is one of these
        // sessions by now, and this thread's handle may then be given to a
        // session of slot 1 (the host's own handle reuse, which the module
        // cannot see): a session or its object may be gone or another's.
        // The faults looked for are the sanitizers' and answers that no
        // session could give.
        auto gone = [](CK_RV rv) {
          return rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_OBJECT_HANDLE_INVALID;
        };
        auto check = [&](CK_RV rv) {
          if (rv != CKR_OK && !gone(rv)) slot2_failures++;
          return rv == CKR_OK;
        };
        CK_OBJECT_HANDLE obj = 0;
        if (check(make_session_object(f, h, &obj))) {
          CK_BYTE value[48] = {};
          CK_ATTRIBUTE get = {CKA_VALUE, value, sizeof value};
          if (check(f->C_GetAttributeValue(h, obj, &get, 1)) && value[2] != 3) slot2_failures++;
          check(f->C_DestroyObject(h, obj));
        }
        CK_SESSION_INFO info;
        if (check(f->C_GetSessionInfo(h, &info)) && info.slotID != slots[0] &&
            info.slotID != slots[1]) {
          slot2_failures++;
        }
        check(f->C_CloseSession(h));
        slot2_rounds++;
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_GT(slot2_rounds.load(), 0);
  EXPECT_EQ(0, slot2_failures.load()) << "wrong answers in " << slot2_rounds.load()
                                       << " rounds on slot 2";
  EXPECT_CKR(CKR_OK, f->C_Finalize(nullptr));
  remove(list.c_str());
}

INSTANTIATE_TEST_SUITE_P(LockingModes, HandleReuse, ::testing::ValuesIn(kLockingModes),
                         locking_mode_name);
}  // namespace
