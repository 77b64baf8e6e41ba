// Concurrent first calls on a freshly loaded module: the catalogue is
// constant data, so eight threads on two slots read it without a race (run
// under ThreadSanitizer in CI).
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ops/link/mech_host_fixture.h"
#include "ops/mech_expected.h"

namespace {

using namespace tolvex::emu;
using namespace mech_expected;

class MechThreads : public MechHostFixture {};

TEST_F(MechThreads, EightThreadsTwoSlotsFromFirstUse) {
  DeviceConfig cfg;
  cfg.model = 9000;
  cfg.fw_major = 9;
  cfg.fw_minor = 0;
  start_partitions(cfg, 2);
  CK_C_INITIALIZE_ARGS args;
  memset(&args, 0, sizeof args);
  args.flags = CKF_OS_LOCKING_OK;
  load(2, &args);
  if (HasFatalFailure()) return;
  const std::vector<CK_SLOT_ID> ids = slots();
  ASSERT_EQ(2u, ids.size());

  std::atomic<int> go{0};
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      while (go.load() == 0) std::this_thread::yield();
      const CK_SLOT_ID slot = ids[t % 2];
      for (int round = 0; round < 20; round++) {
        // Alternate which function comes first, so both meet first use.
        if ((t + round) % 2 == 0) {
          CK_MECHANISM_INFO info;
          if (f->C_GetMechanismInfo(slot, CKM_AES_GCM, &info) != CKR_OK || info.flags != 0x307) faults++;
        }
        CK_MECHANISM_TYPE list[N_ALL + 1];
        CK_ULONG n = N_ALL + 1;
        if (f->C_GetMechanismList(slot, list, &n) != CKR_OK || n != N_ALL) {
          faults++;
          continue;
        }
        for (size_t i = 0; i < N_ALL; i++) {
          if (list[i] != catalogue[i].mech) faults++;
          CK_MECHANISM_INFO info;
          if (f->C_GetMechanismInfo(slot, list[i], &info) != CKR_OK || info.flags != catalogue[i].flags) {
            faults++;
          }
        }
      }
    });
  }
  go = 1;
  for (auto &th : threads) th.join();
  EXPECT_EQ(0, faults.load());
}

}  // namespace
