// The Windows DLL reaching cards through WinSCard: the test winscard.dll
// bridges to Linux-side emulators that connect to it as vpcd cards, and to
// a network partition beside them (tests/windows/wine_launcher.py starts
// them all). Each suite needs its own launcher set-up; see CMake.
#include "windows/win_test_util.h"  // winsock2.h before windows.h

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/fake_winscard/fake_winscard.h"
#include "device/pcsc_context.h"
#include "pkcs11/library.h"
#include "wait_until.h"

namespace {
using namespace wintest;

constexpr LONG kServiceStopped = (LONG)0x8010001E;
constexpr uint8_t kEcho = 0xEE;  // the emulator's diagnostic: answers its data

fake_winscard_state *fake() { return fake_winscard(); }

// The module, with the test winscard.dll forcing nothing yet.
class ModuleFixture : public LaunchedModule {
 protected:
  void SetUp() override {
    // This program imports the DLL too (through the module's archive): the
    // module finds the same instance.
    ASSERT_NE(nullptr, fake()) << "the test winscard.dll must be loaded";
    memset(fake()->force, 0, sizeof fake()->force);
    LaunchedModule::SetUp();
  }
  void TearDown() override {
    if (fake() != nullptr) memset(fake()->force, 0, sizeof fake()->force);
    LaunchedModule::TearDown();
  }
  CK_SESSION_HANDLE logged_in(CK_SLOT_ID slot) {
    CK_SESSION_HANDLE h = 0;
    EXPECT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                        nullptr, &h));
    EXPECT_CKR(CKR_OK, user_login(f, h));
    return h;
  }
  void expect_user_session(CK_SESSION_HANDLE h) {
    CK_SESSION_INFO info;
    ASSERT_CKR(CKR_OK, f->C_GetSessionInfo(h, &info));
    EXPECT_EQ(CKS_RW_USER_FUNCTIONS, info.state);
  }
  bool is_token(CK_SLOT_ID slot) {
    CK_SLOT_INFO si;
    EXPECT_CKR(CKR_OK, f->C_GetSlotInfo(slot, &si));
    return std::string((const char *)si.slotDescription, 13) == "TORVALE token";
  }
  // The bridge listens from the first PC/SC context on; the cards connect
  // within their 50 ms retry.
  std::vector<CK_SLOT_ID> slots_when(size_t n) {
    std::vector<CK_SLOT_ID> ids;
    wait_until([&] { return (ids = slot_list(f)).size() == n; }, kEventBound, std::chrono::milliseconds(100));
    return ids;
  }
  void drain_events() {
    CK_SLOT_ID ev = 0;
    for (int i = 0; i < 32 && f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &ev, nullptr) == CKR_OK; i++) {
    }
  }
};

// Launcher: --no-tcp --card token --card hsm.
using WinscardBridge = ModuleFixture;

TEST_F(WinscardBridge, TokenAndHsmSlotsWithFirmwareEightLogins) {
  auto slots = slots_when(5);
  ASSERT_EQ(5u, slots.size()) << "one token slot and the HSM's four partitions";
  for (CK_SLOT_ID slot : {slots[0], slots[1], slots[4]}) {
    SCOPED_TRACE(slot);
    CK_SESSION_HANDLE h = logged_in(slot);
    expect_user_session(h);
    EXPECT_CKR(CKR_OK, f->C_Logout(h));
    EXPECT_CKR(CKR_OK, f->C_CloseSession(h));
  }
}

TEST_F(WinscardBridge, PulledCardIsOneRemovalEventAndComesBack) {
  auto slots = slots_when(5);
  ASSERT_EQ(5u, slots.size());
  drain_events();
  ASSERT_EQ("ok", control("stop card0"));  // the token
  auto left = slot_list(f);
  EXPECT_EQ(4u, left.size());
  CK_SLOT_ID ev = 0;
  ASSERT_CKR(CKR_OK, f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &ev, nullptr));
  EXPECT_EQ(slots[0], ev) << "the token's slot";
  EXPECT_CKR(CKR_NO_EVENT, f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &ev, nullptr));
  ASSERT_EQ("ok", control("start card0"));
  EXPECT_EQ(5u, slots_when(5).size());
}

// Internal: the module's device record over the bridge, with extended
// frames of the largest size in both directions (2048 data bytes).
TEST(WinscardBridgeFrames, FullSizeExtendedFrames) {
  ASSERT_NE(nullptr, fake()) << "the test winscard.dll must be loaded";
  device_t *dev = nullptr;
  // Until the card has connected.
  wait_until([&] { return (dev = dev_open_token_reader("VARNELTOKSIMARA TORVALE token 0")) != nullptr; },
             kEventBound, std::chrono::milliseconds(100));
  ASSERT_NE(nullptr, dev);
  EXPECT_EQ(DEV_FRAME_EXTENDED, dev->frame_variant);
  std::vector<uint8_t> data(2048), back(2048);
  for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 7 + 1);
  size_t len = back.size();
  ASSERT_EQ(DEV_OK, dev->transport(dev, kEcho, data.data(), data.size(), back.data(), &len));
  ASSERT_EQ(data.size(), len);
  EXPECT_EQ(data, back);
  dev_close(dev);
  pcsc_context_release();
}

// Launcher: a network partition and --card token. A smart-card service
// that stops takes the PC/SC slots with it and nothing else.
using WinscardServiceStop = ModuleFixture;

TEST_F(WinscardServiceStop, RemovesPcscSlotsWhileANetworkSessionKeepsWorking) {
  auto slots = slots_when(2);
  ASSERT_EQ(2u, slots.size()) << "the token and the network partition";
  // Either may come first: the card connects while the slots are listed.
  CK_SLOT_ID net = is_token(slots[0]) ? slots[1] : slots[0];
  CK_SLOT_ID token = net == slots[0] ? slots[1] : slots[0];
  ASSERT_TRUE(is_token(token));
  CK_SESSION_HANDLE h = logged_in(net);
  drain_events();
  int releases = fake()->calls[FAKE_WS_RELEASE];
  fake()->force[FAKE_WS_LIST] = kServiceStopped;
  auto left = slot_list(f);
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ(net, left[0]);
  EXPECT_EQ(releases + 1, fake()->calls[FAKE_WS_RELEASE]) << "the PC/SC context goes";
  CK_SLOT_ID ev = 0;
  ASSERT_CKR(CKR_OK, f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &ev, nullptr));
  EXPECT_EQ(token, ev);
  // The network partition's connection was left alone: the session is still
  // logged in and the device still answers over it.
  expect_user_session(h);
  EXPECT_CKR(CKR_OK, f->C_Logout(h));
  EXPECT_CKR(CKR_OK, user_login(f, h));
  fake()->force[FAKE_WS_LIST] = 0;
  EXPECT_EQ(2u, slot_list(f).size()) << "the service is back";
}

// Launcher: a network partition and no cards; the scripted DLL, which
// starts no Winsock of its own, so the module's is the only one: had the
// context check stopped it, the network socket would be dead.
using WinscardServiceStopScripted = ModuleFixture;

TEST_F(WinscardServiceStopScripted, LeavesTheModulesWinsockRunning) {
  const char readers[] = "Some other reader\0";
  memcpy(fake()->readers, readers, sizeof readers);
  fake()->readers_len = sizeof readers;
  auto slots = slot_list(f);
  ASSERT_EQ(1u, slots.size());
  CK_SESSION_HANDLE h = logged_in(slots[0]);
  fake()->force[FAKE_WS_LIST] = kServiceStopped;
  EXPECT_EQ(1u, slot_list(f).size());
  EXPECT_EQ(1u, slot_list(f).size());
  expect_user_session(h);
  EXPECT_CKR(CKR_OK, f->C_Logout(h));
  EXPECT_CKR(CKR_OK, user_login(f, h));
  // Still started for this process, which never started it itself.
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(INVALID_SOCKET, s) << WSAGetLastError();
  if (s != INVALID_SOCKET) closesocket(s);
}

}  // namespace
