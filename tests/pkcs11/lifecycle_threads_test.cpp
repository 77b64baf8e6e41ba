// Hosts that call C_Initialize and C_Finalize from several threads at once:
// exactly one of the racing calls does the work, the others are told it is
// done, and nothing is made twice.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "host/p11_host.h"

namespace {

// Releases all threads at once, so that their calls overlap.
class Barrier {
 public:
  explicit Barrier(int n) : left_(n) {}
  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(m_);
    if (--left_ == 0) {
      cv_.notify_all();
    } else {
      cv_.wait(lock, [&] { return left_ == 0; });
    }
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int left_;
};

// Runs fn on n threads released together; returns how many got each result.
template <class Fn>
std::vector<CK_RV> race(int n, Fn fn) {
  Barrier start(n);
  std::vector<CK_RV> results(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; i++) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = fn();
    });
  }
  for (auto &t : threads) t.join();
  return results;
}

int count(const std::vector<CK_RV> &v, CK_RV rv) {
  int n = 0;
  for (CK_RV r : v) n += r == rv;
  return n;
}

TEST(LifecycleThreads, OneOfManyConcurrentCallsInitialisesAndOneFinalises) {
  P11Module mod;
  ASSERT_TRUE(mod.loaded()) << mod.error();
  CK_FUNCTION_LIST *f = mod.v2;
  constexpr int kThreads = 8;
  for (int round = 0; round < 50; round++) {
    CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    auto init = race(kThreads, [&] { return f->C_Initialize(&args); });
    ASSERT_EQ(1, count(init, CKR_OK)) << "round " << round;
    ASSERT_EQ(kThreads - 1, count(init, CKR_CRYPTOKI_ALREADY_INITIALIZED)) << "round " << round;
    CK_ULONG n = 0;
    EXPECT_CKR(CKR_OK, f->C_GetSlotList(CK_FALSE, nullptr, &n));
    auto fin = race(kThreads, [&] { return f->C_Finalize(nullptr); });
    ASSERT_EQ(1, count(fin, CKR_OK)) << "round " << round;
    ASSERT_EQ(kThreads - 1, count(fin, CKR_CRYPTOKI_NOT_INITIALIZED)) << "round " << round;
  }
}

}  // namespace
