// C_Initialize / C_Finalize as a host drives them.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "host/p11_host.h"

namespace {

CK_RV CK_CALL_SPEC create_mutex(CK_VOID_PTR_PTR m) {
  *m = (CK_VOID_PTR)0x1;
  return CKR_OK;
}
CK_RV CK_CALL_SPEC mutex_op(CK_VOID_PTR) { return CKR_OK; }

class Lifecycle : public ::testing::Test {
 protected:
  P11Module mod;
  CK_FUNCTION_LIST *f = nullptr;
  void SetUp() override {
    ASSERT_TRUE(mod.loaded()) << mod.error();
    f = mod.v2;
  }
  void TearDown() override { f->C_Finalize(nullptr); }
};

TEST_F(Lifecycle, InitialiseTwiceAndFinaliseTwice) {
  CK_C_INITIALIZE_ARGS os = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
  ASSERT_CKR(CKR_OK, f->C_Initialize(&os));
  EXPECT_CKR(CKR_CRYPTOKI_ALREADY_INITIALIZED, f->C_Initialize(nullptr));
  // The refused second call must not have disturbed the first: still usable.
  CK_ULONG count = 5;
  EXPECT_CKR(CKR_OK, f->C_GetSlotList(CK_FALSE, nullptr, &count));
  EXPECT_CKR(CKR_OK, f->C_Finalize(nullptr));
  EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, f->C_Finalize(nullptr));
  // And the cycle repeats.
  EXPECT_CKR(CKR_OK, f->C_Initialize(nullptr));
  EXPECT_CKR(CKR_OK, f->C_Finalize(nullptr));
}

TEST_F(Lifecycle, FinaliseChecksItsArgumentFirst) {
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_Finalize((CK_VOID_PTR)0x10));
  ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_Finalize((CK_VOID_PTR)0x10));
  EXPECT_CKR(CKR_OK, f->C_Finalize(nullptr));
}

TEST_F(Lifecycle, InitialiseArguments) {
  CK_CREATEMUTEX c = create_mutex;
  CK_DESTROYMUTEX d = mutex_op;
  CK_LOCKMUTEX l = mutex_op;
  CK_UNLOCKMUTEX u = mutex_op;
  struct {
    const char *what;
    CK_C_INITIALIZE_ARGS args;
    CK_RV rv;
  } cases[] = {
      {"no callbacks, no flags", {nullptr, nullptr, nullptr, nullptr, 0, nullptr}, CKR_OK},
      {"OS locking", {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr}, CKR_OK},
      {"all four callbacks", {c, d, l, u, 0, nullptr}, CKR_OK},
      {"four callbacks and OS locking", {c, d, l, u, CKF_OS_LOCKING_OK, nullptr}, CKR_OK},
      {"one callback", {c, nullptr, nullptr, nullptr, 0, nullptr}, CKR_ARGUMENTS_BAD},
      {"create and lock only", {c, nullptr, l, nullptr, 0, nullptr}, CKR_ARGUMENTS_BAD},
      {"three callbacks", {c, d, l, nullptr, CKF_OS_LOCKING_OK, nullptr}, CKR_ARGUMENTS_BAD},
      {"reserved set", {nullptr, nullptr, nullptr, nullptr, 0, (CK_VOID_PTR)0x10}, CKR_ARGUMENTS_BAD},
      {"reserved set with callbacks", {c, d, l, u, 0, (CK_VOID_PTR)0x10}, CKR_ARGUMENTS_BAD},
      {"reserved set, partial callbacks", {c, nullptr, nullptr, nullptr, 0, (CK_VOID_PTR)0x10},
       CKR_ARGUMENTS_BAD},
  };
  for (auto &cs : cases) {
    EXPECT_CKR(cs.rv, f->C_Initialize(&cs.args)) << cs.what;
    // A refused initialisation leaves the library not initialised.
    EXPECT_CKR(cs.rv == CKR_OK ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED, f->C_Finalize(nullptr))
        << cs.what;
  }
}

#if !defined(_WIN32)
// The child reports by exit code: 0 all good, otherwise the step that failed.
TEST_F(Lifecycle, ForkedChildStartsAfresh) {
  ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Calls before the child's own C_Initialize work on the inherited state.
    CK_ULONG count = 9;
    if (f->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK) _exit(1);
    if (f->C_Initialize(nullptr) != CKR_OK) _exit(2);
    if (f->C_Initialize(nullptr) != CKR_CRYPTOKI_ALREADY_INITIALIZED) _exit(3);
    count = 9;
    if (f->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK || count != 0) _exit(4);
    if (f->C_Finalize(nullptr) != CKR_OK) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  // The parent is untouched by its child.
  EXPECT_CKR(CKR_CRYPTOKI_ALREADY_INITIALIZED, f->C_Initialize(nullptr));
  CK_ULONG count = 9;
  EXPECT_CKR(CKR_OK, f->C_GetSlotList(CK_FALSE, nullptr, &count));
}
#endif

}  // namespace

namespace {
// A host that loads and unloads the module repeatedly must not leak or
// crash: nothing of the module may outlive its unloading.
TEST(LoadCycles, HundredLoadInitialiseFinaliseUnloadCycles) {
  for (int i = 0; i < 100; i++) {
    P11Module m;
    ASSERT_TRUE(m.loaded()) << m.error();
    CK_C_INITIALIZE_ARGS os = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    ASSERT_CKR(CKR_OK, m.v2->C_Initialize(&os));
    CK_ULONG count = 0;
    ASSERT_CKR(CKR_OK, m.v2->C_GetSlotList(CK_FALSE, nullptr, &count));
    ASSERT_CKR(CKR_OK, m.v2->C_Finalize(nullptr));
  }
}
}  // namespace
