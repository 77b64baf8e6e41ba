// The Windows DLL under wine against a Linux-side emulated network
// partition, started by the launcher (tests/windows/wine_launcher.py).
// Wine's own WinSCard is a stub without readers: only network slots exist.
#include <time.h>


#include "host/login_threads.h"
#include "windows/win_test_util.h"

namespace {
using namespace wintest;

class WinLink : public LaunchedModule {
 protected:
  CK_SLOT_ID only_slot() {
    auto ids = slot_list(f);
    EXPECT_EQ(1u, ids.size());
    return ids.empty() ? 0 : ids[0];
  }
  void login_and_out(CK_SLOT_ID slot) {
    CK_SESSION_HANDLE h = 0;
    ASSERT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                        nullptr, &h));
    ASSERT_CKR(CKR_OK, user_login(f, h));
    CK_SESSION_INFO info;
    ASSERT_CKR(CKR_OK, f->C_GetSessionInfo(h, &info));
    EXPECT_EQ(CKS_RW_USER_FUNCTIONS, info.state);
    EXPECT_CKR(CKR_OK, f->C_Logout(h));
    EXPECT_CKR(CKR_OK, f->C_CloseSession(h));
  }
};

// Wine's WinSCard has no service: every slot, present or not, is the
// network partition.
TEST_F(WinLink, StubWinscardLeavesNetworkSlotsOnly) {
  EXPECT_EQ(1u, slot_list(f, CK_TRUE).size());
  EXPECT_EQ(1u, slot_list(f, CK_FALSE).size());
}

// Run with --model 9000: the token's clock field is UTC now.
TEST_F(WinLink, TokenInfoCarriesUtcTime) {
  CK_SLOT_ID slot = only_slot();
  CK_TOKEN_INFO ti;
  ASSERT_CKR(CKR_OK, f->C_GetTokenInfo(slot, &ti));
  std::string stamp((const char *)ti.utcTime, 16);
  ASSERT_EQ("00", stamp.substr(14)) << stamp;
  struct tm tm = {};
  ASSERT_EQ(6, sscanf(stamp.c_str(), "%4d%2d%2d%2d%2d%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                      &tm.tm_hour, &tm.tm_min, &tm.tm_sec))
      << stamp;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  __time64_t token = _mkgmtime64(&tm);
  __time64_t now = _time64(nullptr);
  EXPECT_LE(llabs((long long)(now - token)), 5) << stamp;
}

TEST_F(WinLink, FirmwareEightLoginWithKeyAgreement) { login_and_out(only_slot()); }

// Finalisation stops the module's Winsock; the next initialisation starts it
// again and the partition is found and usable.
TEST_F(WinLink, FinalizeThenInitializeFindsThePartitionAgain) {
  login_and_out(only_slot());
  ASSERT_CKR(CKR_OK, f->C_Finalize(nullptr));
  ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
  login_and_out(only_slot());
}

// The module's one Winsock start is undone at C_Finalize and only there: a
// program without its own start has no sockets afterwards, and one with its
// own keeps them.
TEST_F(WinLink, WinsockIsTheModulesOwnUntilFinalize) {
  only_slot();
  ASSERT_CKR(CKR_OK, f->C_Finalize(nullptr));
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(INVALID_SOCKET, s);
  EXPECT_EQ(WSANOTINITIALISED, WSAGetLastError());
  if (s != INVALID_SOCKET) closesocket(s);

  HostWinsock host;
  ASSERT_TRUE(host.started);
  ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
  only_slot();
  ASSERT_CKR(CKR_OK, f->C_Finalize(nullptr));
  s = tcp_connect(test_address(), 5656);
  EXPECT_NE(INVALID_SOCKET, s) << "the host's Winsock survives: " << WSAGetLastError();
  if (s != INVALID_SOCKET) closesocket(s);
  ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
}

TEST_F(WinLink, StoppedEmulatorIsOneRemovalAndRestartedOneANewSlot) {
  CK_SLOT_ID first = only_slot();
  CK_SLOT_ID ev = 0;
  ASSERT_CKR(CKR_OK, f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &ev, nullptr));
  EXPECT_EQ(first, ev);
  CK_SESSION_HANDLE h = 0;
  ASSERT_CKR(CKR_OK, f->C_OpenSession(first, CKF_SERIAL_SESSION, nullptr, nullptr, &h));

  ASSERT_EQ("ok", control("stop"));
  EXPECT_TRUE(slot_list(f).empty());
  ASSERT_CKR(CKR_OK, f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &ev, nullptr));
  EXPECT_EQ(first, ev) << "the removal is an event of the old slot";
  EXPECT_CKR(CKR_NO_EVENT, f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &ev, nullptr));
  EXPECT_CKR(CKR_OK, f->C_CloseSession(h));

  ASSERT_EQ("ok", control("start"));
  CK_SLOT_ID again = only_slot();
  ASSERT_NE(0u, again);
  ASSERT_CKR(CKR_OK, f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &ev, nullptr));
  EXPECT_EQ(again, ev) << "the new device is an event of its own";
  login_and_out(again);
}

// Run with --silence 0x10 (GET_INFO never answered): the module gives up
// after its 10 s receive time-out, counted in milliseconds by Winsock, and
// lists nothing.
TEST_F(WinLink, SilentDeviceEndsAtTheTimeOut) {
  ULONGLONG start = GetTickCount64();
  EXPECT_TRUE(slot_list(f).empty());
  ULONGLONG took = GetTickCount64() - start;
  EXPECT_GE(took, 9000u);
  EXPECT_LT(took, 60000u);
}

// Run with --partitions 2: two threads log in and out on two partitions
// while a third opens and closes sessions, under the module's own locks.
TEST_F(WinLink, LoginsOnTwoPartitionsWhileSessionsComeAndGo) {
  ASSERT_CKR(CKR_OK, f->C_Finalize(nullptr));
  CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
  ASSERT_CKR(CKR_OK, f->C_Initialize(&args));
  auto slots = slot_list(f);
  ASSERT_EQ(2u, slots.size());
  EXPECT_EQ(0, run_login_threads(f, slots[0], slots[1]));
}

// A host that loads and unloads the module around each use: nothing may
// pile up (Winsock starts, sockets, critical sections) or break on reload.
TEST(WinCycles, HundredLoadLoginUnloadCycles) {
  ASSERT_FALSE(test_address().empty()) << "run through the launcher";
  for (int i = 0; i < 100; i++) {
    SCOPED_TRACE(i);
    P11Module mod;
    ASSERT_TRUE(mod.loaded()) << mod.error();
    CK_FUNCTION_LIST *f = mod.v2;
    ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
    auto ids = slot_list(f);
    ASSERT_EQ(1u, ids.size());
    CK_SESSION_HANDLE h = 0;
    ASSERT_CKR(CKR_OK, f->C_OpenSession(ids[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                        nullptr, &h));
    ASSERT_CKR(CKR_OK, user_login(f, h));
    ASSERT_CKR(CKR_OK, f->C_Finalize(nullptr));
  }
  // Every start was undone: this program never started Winsock itself.
  EXPECT_EQ(INVALID_SOCKET, socket(AF_INET, SOCK_STREAM, 0));
  EXPECT_EQ(WSANOTINITIALISED, WSAGetLastError());
}

}  // namespace
