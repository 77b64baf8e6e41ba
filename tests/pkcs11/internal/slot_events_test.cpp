// Slot events, removal and reaping with network partitions whose links are
// socket pairs the test controls.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "device/slot_manager.h"
#include "pkcs11/entries.h"
#include "pkcs11/internal/fixture.h"
#include "platform/plat_mutex.h"

namespace {

class SlotEvents : public ::testing::Test {
 protected:
  std::vector<int> peers;
  void SetUp() override {
    unsetenv("TOLVEX_NEVRA_HSM_CONFIG");
    ASSERT_EQ(CKR_OK, C_Initialize(nullptr));
  }
  void TearDown() override {
    C_Finalize(nullptr);
    for (int fd : peers) close(fd);
  }
  int live(CK_SLOT_ID id) {
    int fd = put_live_net_device(id);
    peers.push_back(fd);
    return fd;
  }
  std::vector<CK_SLOT_ID> listed() {
    CK_ULONG n = 0;
    EXPECT_EQ(CKR_OK, C_GetSlotList(CK_FALSE, nullptr, &n));
    std::vector<CK_SLOT_ID> ids(n);
    EXPECT_EQ(CKR_OK, C_GetSlotList(CK_FALSE, ids.data(), &n));
    ids.resize(n);
    return ids;
  }
};

TEST_F(SlotEvents, DontBlockReportsEachEventOnce) {
  live(2);
  live(5);
  g_lib.slots[4]->event = 1;
  CK_SLOT_ID slot = 0;
  EXPECT_EQ(CKR_OK, C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr));
  EXPECT_EQ(5u, slot);
  EXPECT_EQ(CKR_NO_EVENT, C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr));
  EXPECT_EQ(CKR_ARGUMENTS_BAD, C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr));
}

TEST_F(SlotEvents, ClosedLinkIsRemovedReportedThenReaped) {
  int peer = live(1);
  live(2);
  EXPECT_EQ((std::vector<CK_SLOT_ID>{1, 2}), listed());
  close(peer);  // the HSM closes its side in order
  peers.erase(peers.begin());
  EXPECT_EQ((std::vector<CK_SLOT_ID>{2}), listed());
  ASSERT_NE(nullptr, g_lib.slots[0]) << "kept until its event is seen";
  CK_SLOT_INFO info;
  EXPECT_EQ(CKR_SLOT_ID_INVALID, C_GetSlotInfo(1, &info));
  CK_SLOT_ID slot = 0;
  EXPECT_EQ(CKR_OK, C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr));
  EXPECT_EQ(1u, slot);
  EXPECT_EQ((std::vector<CK_SLOT_ID>{2}), listed());
  EXPECT_EQ(nullptr, g_lib.slots[0]) << "reaped once reported and unused";
}

TEST_F(SlotEvents, RemovedSlotWithASessionWaitsForIt) {
  int peer = live(3);
  put_session(7, 3, 0);
  close(peer);
  peers.clear();
  listed();
  CK_SLOT_ID slot = 0;
  EXPECT_EQ(CKR_OK, C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr));
  listed();
  ASSERT_NE(nullptr, g_lib.slots[2]) << "a session still refers to it";
  EXPECT_EQ(CKR_OK, C_CloseSession(7));
  listed();
  EXPECT_EQ(nullptr, g_lib.slots[2]);
}

TEST_F(SlotEvents, BlockingWaiterSeesALaterEvent) {
  live(9);
  std::atomic<CK_RV> rv{~0ul};
  CK_SLOT_ID slot = 0;
  std::thread waiter([&] { rv = C_WaitForSlotEvent(0, &slot, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(~0ul, rv.load()) << "nothing to report yet";
  mutex_lock(slot_table_mutex_get());
  g_lib.slots[8]->event = 1;
  mutex_unlock(slot_table_mutex_get());
  waiter.join();
  EXPECT_EQ(CKR_OK, rv.load());
  EXPECT_EQ(9u, slot);
}

TEST_F(SlotEvents, FinaliseEndsABlockedWaiter) {
  live(1);
  std::atomic<CK_RV> rv{~0ul};
  std::thread waiter([&] {
    CK_SLOT_ID slot = 0;
    rv = C_WaitForSlotEvent(0, &slot, nullptr);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(CKR_OK, C_Finalize(nullptr));
  waiter.join();
  EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, rv.load());
  ASSERT_EQ(CKR_OK, C_Initialize(nullptr));  // for TearDown
}

TEST_F(SlotEvents, SlotListRaceWithRefreshes) {
  for (CK_SLOT_ID id = 1; id <= 20; id++) live(id);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int k = 0; k < 200; k++) {
        CK_SLOT_ID ids[4];
        CK_ULONG n = 4;
        CK_RV r = C_GetSlotList(CK_FALSE, (k % 2) ? ids : nullptr, &n);
        EXPECT_TRUE(r == CKR_OK || r == CKR_BUFFER_TOO_SMALL);
      }
    });
  }
  for (auto &t : threads) t.join();
  CK_SLOT_ID few[3] = {0, 0, 0};
  CK_ULONG n = 2;
  EXPECT_EQ(CKR_BUFFER_TOO_SMALL, C_GetSlotList(CK_FALSE, few, &n));
  EXPECT_EQ(20u, n);
  EXPECT_EQ(0u, few[0]) << "nothing written when the list is too short";
}

}  // namespace
#endif
