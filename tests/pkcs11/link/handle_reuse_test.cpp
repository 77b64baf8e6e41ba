// Session handles are reused at once (the lowest free entry): a call that
// is inside its body on a session that another thread closes meanwhile
// must not reach the session that takes the handle next, on another slot
// or on its own. A busy host driven from several threads, under the
// sanitizers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator/emu_test_util.h"
#include "host/p11_host.h"
#include "tcp_server.h"

namespace {
using namespace tolvex::emu;

CK_RV CK_CALL_SPEC make_mutex(CK_VOID_PTR_PTR m) {
  *m = new std::mutex;
  return CKR_OK;
}
CK_RV CK_CALL_SPEC free_mutex(CK_VOID_PTR m) {
  delete static_cast<std::mutex *>(m);
  return CKR_OK;
}
CK_RV CK_CALL_SPEC lock_mutex(CK_VOID_PTR m) {
  static_cast<std::mutex *>(m)->lock();
  return CKR_OK;
}
CK_RV CK_CALL_SPEC unlock_mutex(CK_VOID_PTR m) {
  static_cast<std::mutex *>(m)->unlock();
  return CKR_OK;
}

struct LockingMode {
  const char *name;
  CK_C_INITIALIZE_ARGS args;
};

const LockingMode kModes[] = {
    {"OsLocking", {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr}},
    {"AppMutexes", {make_mutex, free_mutex, lock_mutex, unlock_mutex, 0, nullptr}},
};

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
  DeviceConfig cfg;
  cfg.kind = DeviceKind::HsmNet;
  TcpDevice hsm(cfg, test::test_loopback());
  std::string list = test::write_hsm_list("reuse", hsm.server().address(), {0, 1});
  setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
  P11Module mod(TOLVEX_DEVROOT_MODULE_PATH);
  ASSERT_TRUE(mod.loaded()) << mod.error();
  CK_FUNCTION_LIST *f = mod.v2;
  CK_C_INITIALIZE_ARGS args = GetParam().args;
  ASSERT_CKR(CKR_OK, f->C_Initialize(&args));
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
        // Nothing touches slot 2's sessions but their own thread: every
        // call on them must succeed, and the session must still be slot
        // 2's at the end.
        CK_OBJECT_HANDLE obj = 0;
        if (make_session_object(f, h, &obj) != CKR_OK) slot2_failures++;
        CK_BYTE value[48];
        CK_ATTRIBUTE get = {CKA_VALUE, value, sizeof value};
        if (f->C_GetAttributeValue(h, obj, &get, 1) != CKR_OK || value[2] != 3) slot2_failures++;
        CK_SESSION_INFO info;
        if (f->C_GetSessionInfo(h, &info) != CKR_OK || info.slotID != slots[1]) slot2_failures++;
        if (f->C_DestroyObject(h, obj) != CKR_OK) slot2_failures++;
        if (f->C_CloseSession(h) != CKR_OK) slot2_failures++;
        slot2_rounds++;
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_GT(slot2_rounds.load(), 0);
  EXPECT_EQ(0, slot2_failures.load()) << "of " << slot2_rounds.load() << " rounds on slot 2";
  EXPECT_CKR(CKR_OK, f->C_Finalize(nullptr));
  remove(list.c_str());
}

INSTANTIATE_TEST_SUITE_P(LockingModes, HandleReuse, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<LockingMode> &i) {
                           return std::string(i.param.name);
                         });
}  // namespace
