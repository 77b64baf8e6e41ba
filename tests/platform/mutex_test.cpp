#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/plat_mutex.h"
#include "wait_until.h"

namespace {

bool other_thread_can_lock(mutex_t *m) {
  std::atomic<bool> got{false};
  std::thread t([&] {
    mutex_lock(m);
    got = true;
    mutex_unlock(m);
  });
  wait_until([&] { return got.load(); }, kEventBound, std::chrono::milliseconds(2));
  bool result = got.load();
  if (!result) return (t.detach(), false);
  t.join();
  return result;
}

TEST(Mutex, RecursiveLockNeedsAsManyUnlocks) {
  mutex_t *m = mutex_create();
  ASSERT_NE(nullptr, m);
  mutex_lock(m);
  mutex_lock(m);
  mutex_unlock(m);
  // Still held once: another thread must wait until the last unlock.
  std::atomic<bool> got{false};
  std::thread t([&] {
    mutex_lock(m);
    got = true;
    mutex_unlock(m);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(got.load());
  mutex_unlock(m);
  t.join();
  EXPECT_TRUE(got.load());
  EXPECT_TRUE(other_thread_can_lock(m));
  mutex_free(m);
}

TEST(Mutex, NullIsNoMutex) {
  mutex_lock(nullptr);
  mutex_unlock(nullptr);
  mutex_free(nullptr);
  SUCCEED();
}

TEST(Mutex, TableMutexesAreMadeOnceForAllThreads) {
  mutex_t *seen_slot[8] = {};
  mutex_t *seen_session[8] = {};
  std::thread threads[8];
  for (int i = 0; i < 8; i++) {
    threads[i] = std::thread([&, i] {
      seen_slot[i] = slot_table_mutex_get();
      seen_session[i] = session_table_mutex_get();
    });
  }
  for (auto &t : threads) t.join();
  ASSERT_NE(nullptr, seen_slot[0]);
  ASSERT_NE(nullptr, seen_session[0]);
  EXPECT_NE(seen_slot[0], seen_session[0]);
  for (int i = 1; i < 8; i++) {
    EXPECT_EQ(seen_slot[0], seen_slot[i]);
    EXPECT_EQ(seen_session[0], seen_session[i]);
  }
}

}  // namespace
