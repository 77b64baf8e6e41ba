// The per-call slot lock in each locking mode, observed through counting
// host callbacks and the device mutex.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "pkcs11/entries.h"
#include "pkcs11/internal/fixture.h"
#include "pkcs11/registry.h"

namespace {

struct app_mutex {
  std::recursive_mutex m;
};

struct counters {
  std::atomic<int> create{0}, destroy{0}, lock{0}, unlock{0};
  std::atomic<bool> fail_create{false};
  std::mutex made_guard;
  std::vector<app_mutex *> made;
} g_count;

CK_RV CK_CALL_SPEC count_create(CK_VOID_PTR_PTR out) {
  g_count.create++;
  if (g_count.fail_create) return CKR_HOST_MEMORY;
  // Widen the race window for two first calls on one slot.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  app_mutex *m = new app_mutex;
  {
    std::lock_guard<std::mutex> g(g_count.made_guard);
    g_count.made.push_back(m);
  }
  *out = m;
  return CKR_OK;
}
CK_RV CK_CALL_SPEC count_destroy(CK_VOID_PTR p) {
  g_count.destroy++;
  delete (app_mutex *)p;
  return CKR_OK;
}
CK_RV CK_CALL_SPEC count_lock(CK_VOID_PTR p) {
  g_count.lock++;
  ((app_mutex *)p)->m.lock();
  return CKR_OK;
}
CK_RV CK_CALL_SPEC count_unlock(CK_VOID_PTR p) {
  g_count.unlock++;
  ((app_mutex *)p)->m.unlock();
  return CKR_OK;
}

class AppLocking : public ::testing::Test {
 protected:
  void SetUp() override {
    g_count.create = g_count.destroy = g_count.lock = g_count.unlock = 0;
    g_count.fail_create = false;
    g_count.made.clear();
    CK_C_INITIALIZE_ARGS args = {count_create, count_destroy, count_lock, count_unlock,
                                 CKF_OS_LOCKING_OK, nullptr};
    ASSERT_EQ(CKR_OK, C_Initialize(&args));
    ASSERT_EQ(LOCK_APP, g_lib.lock_mode) << "callbacks win over CKF_OS_LOCKING_OK";
  }
  void TearDown() override { C_Finalize(nullptr); }
};

TEST_F(AppLocking, OneMutexPerSlotBalancedAndDestroyedAtFinalise) {
  put_device(3);
  put_device(7);
  put_session(1, 3, 0);
  CK_SLOT_INFO info;
  EXPECT_EQ(CKR_OK, C_GetSlotInfo(3, &info));
  EXPECT_EQ(1, g_count.create.load());
  EXPECT_EQ(1, g_count.lock.load());
  EXPECT_EQ(1, g_count.unlock.load());
  CK_SESSION_INFO si;
  EXPECT_EQ(CKR_OK, C_GetSessionInfo(1, &si));  // same slot, same mutex
  EXPECT_EQ(CKR_OK, C_GetSlotInfo(7, &info));
  EXPECT_EQ(2, g_count.create.load());
  EXPECT_EQ(3, g_count.lock.load());
  EXPECT_EQ(3, g_count.unlock.load());
  // Failed lookups take no lock at all.
  EXPECT_EQ(CKR_SLOT_ID_INVALID, C_GetSlotInfo(9, &info));
  EXPECT_EQ(3, g_count.lock.load());
  ASSERT_EQ(CKR_OK, C_Finalize(nullptr));
  EXPECT_EQ(2, g_count.destroy.load());
  ASSERT_EQ(CKR_OK, C_Initialize(nullptr));  // for TearDown
}

TEST_F(AppLocking, RacingFirstCallsMakeOneMutex) {
  put_device(5);
  std::vector<std::thread> threads;
  std::atomic<int> go{0};
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&] {
      go++;
      while (go.load() < 8) {
      }
      CK_SLOT_INFO info;
      for (int k = 0; k < 50; k++) C_GetSlotInfo(5, &info);
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(1, g_count.create.load());
  EXPECT_EQ(400, g_count.lock.load());
  EXPECT_EQ(400, g_count.unlock.load());
}

// A logout or a destroyed key in another thread must not free the key
// schedule under a running update, so these calls lock like the rest.
TEST_F(AppLocking, UpdateAndFinalOfEncryptionTakeTheSlotLock) {
  put_device(1);
  put_session(1, 1, 0);
  CK_BYTE buf[16];
  CK_ULONG len = sizeof buf;
  EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, C_EncryptUpdate(1, buf, 16, buf, &len));
  EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, C_EncryptFinal(1, buf, &len));
  EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, C_DecryptUpdate(1, buf, 16, buf, &len));
  EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, C_DecryptFinal(1, buf, &len));
  EXPECT_EQ(4, g_count.lock.load());
  EXPECT_EQ(4, g_count.unlock.load());
  EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, C_Encrypt(1, buf, 16, buf, &len));
  EXPECT_EQ(5, g_count.lock.load());
}

TEST_F(AppLocking, CloseAllSessionsHoldsTheSlotLock) {
  put_device(2);
  put_session(1, 2, 0);
  put_session(2, 2, 0);
  EXPECT_EQ(CKR_OK, C_CloseAllSessions(2));
  EXPECT_EQ(1, g_count.lock.load());
  EXPECT_EQ(1, g_count.unlock.load());
}

TEST_F(AppLocking, FailingCreateLeavesTheCallUnlocked) {
  put_device(4);
  g_count.fail_create = true;
  CK_SLOT_INFO info;
  EXPECT_EQ(CKR_OK, C_GetSlotInfo(4, &info));
  EXPECT_EQ(0, g_count.lock.load());
  EXPECT_EQ(0, g_count.unlock.load());
}

// LOCK_OS: the slot lock is the device's own mutex, held for the whole body.
TEST(OsLocking, SlotLockIsTheDeviceMutex) {
  CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
  ASSERT_EQ(CKR_OK, C_Initialize(&args));
  ASSERT_EQ(LOCK_OS, g_lib.lock_mode);
  device_t *d = put_device(1);
  std::atomic<bool> returned{false};
  dev_lock(d);  // another party holds the device
  std::thread t([&] {
    CK_SLOT_INFO info;
    C_GetSlotInfo(1, &info);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load()) << "the call must wait for the device mutex";
  dev_unlock(d);
  t.join();
  EXPECT_TRUE(returned.load());
  C_Finalize(nullptr);
}

TEST(NoLocking, ModeWithoutArguments) {
  ASSERT_EQ(CKR_OK, C_Initialize(nullptr));
  EXPECT_EQ(LOCK_NONE, g_lib.lock_mode);
  C_Finalize(nullptr);
  CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, 0, nullptr};
  ASSERT_EQ(CKR_OK, C_Initialize(&args));
  EXPECT_EQ(LOCK_NONE, g_lib.lock_mode);
  C_Finalize(nullptr);
}

}  // namespace
