// Opening, describing and closing sessions on devices placed in the table.
#include <gtest/gtest.h>

#include "pkcs11/entries.h"
#include "pkcs11/internal/fixture.h"
#include "pkcs11/registry.h"

namespace {

class Sessions : public ::testing::Test {
 protected:
  device_t *dev = nullptr;
  void SetUp() override {
    ASSERT_EQ(CKR_OK, C_Initialize(nullptr));
    dev = put_device(1);
  }
  void TearDown() override { C_Finalize(nullptr); }
};

TEST_F(Sessions, OpenChecksFlagsAndArguments) {
  CK_SESSION_HANDLE h = 0;
  EXPECT_EQ(CKR_SESSION_PARALLEL_NOT_SUPPORTED, C_OpenSession(1, CKF_RW_SESSION, nullptr, nullptr, &h));
  EXPECT_EQ(CKR_ARGUMENTS_BAD, C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr));
  EXPECT_EQ(CKR_SLOT_ID_INVALID, C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &h));
  dev->login_state = DEV_LOGIN_SO;
  EXPECT_EQ(CKR_SESSION_READ_WRITE_SO_EXISTS, C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h));
  EXPECT_EQ(CKR_OK, C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h));
  EXPECT_EQ(1u, h);
}

TEST_F(Sessions, HandlesAreTheLowestFreeAndTheTableIsBounded) {
  CK_SESSION_HANDLE h[3];
  for (auto &x : h) ASSERT_EQ(CKR_OK, C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &x));
  EXPECT_EQ(1u, h[0]);
  EXPECT_EQ(3u, h[2]);
  ASSERT_EQ(CKR_OK, C_CloseSession(2));
  CK_SESSION_HANDLE again = 0;
  ASSERT_EQ(CKR_OK, C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &again));
  EXPECT_EQ(2u, again);
  for (CK_ULONG i = 3; i < 2048; i++) {
    CK_SESSION_HANDLE x = 0;
    ASSERT_EQ(CKR_OK, C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &x));
  }
  CK_SESSION_HANDLE over = 0;
  EXPECT_EQ(CKR_SESSION_COUNT, C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &over));
  EXPECT_EQ(CKR_OK, C_CloseAllSessions(1));
  EXPECT_EQ(0u, slot_session_count(1));
}

TEST_F(Sessions, InfoStateFollowsTheDeviceLogin) {
  CK_SESSION_HANDLE rw = 0, ro = 0;
  ASSERT_EQ(CKR_OK, C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &rw));
  ASSERT_EQ(CKR_OK, C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &ro));
  struct {
    dev_login_state_t login;
    CK_STATE rw, ro;
  } rows[] = {
      {DEV_LOGIN_NONE, CKS_RW_PUBLIC_SESSION, CKS_RO_PUBLIC_SESSION},
      {DEV_LOGIN_USER, CKS_RW_USER_FUNCTIONS, CKS_RO_USER_FUNCTIONS},
      {DEV_LOGIN_USER_RO, CKS_RO_USER_FUNCTIONS, CKS_RO_USER_FUNCTIONS},
      {DEV_LOGIN_SO, CKS_RW_SO_FUNCTIONS, CKS_RW_SO_FUNCTIONS},
      {(dev_login_state_t)7, CKS_RW_SO_FUNCTIONS, CKS_RW_SO_FUNCTIONS},
  };
  for (auto &r : rows) {
    dev->login_state = r.login;
    CK_SESSION_INFO info;
    ASSERT_EQ(CKR_OK, C_GetSessionInfo(rw, &info));
    EXPECT_EQ(r.rw, info.state) << r.login;
    EXPECT_EQ(CKF_SERIAL_SESSION | CKF_RW_SESSION, info.flags);
    EXPECT_EQ(1u, info.slotID);
    ASSERT_EQ(CKR_OK, C_GetSessionInfo(ro, &info));
    EXPECT_EQ(r.ro, info.state) << r.login;
    EXPECT_EQ(CKF_SERIAL_SESSION, info.flags);
  }
  g_lib.sessions[rw - 1]->last_device_error = 48;
  CK_SESSION_INFO info;
  ASSERT_EQ(CKR_OK, C_GetSessionInfo(rw, &info));
  EXPECT_EQ(48u, info.ulDeviceError);
  EXPECT_EQ(CKR_ARGUMENTS_BAD, C_GetSessionInfo(rw, nullptr));
}

// The last session of a removed slot whose removal was reported takes the
// slot with it, once the closing call has left the slot.
TEST_F(Sessions, LastCloseOnAReportedRemovalDeletesTheSlot) {
  CK_SESSION_HANDLE a = 0, b = 0;
  ASSERT_EQ(CKR_OK, C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &a));
  ASSERT_EQ(CKR_OK, C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &b));
  dev->removed = 1;
  dev->event = 1;
  ASSERT_EQ(CKR_OK, C_CloseSession(a));
  EXPECT_EQ(dev, g_lib.slots[0]);
  ASSERT_EQ(CKR_OK, C_CloseSession(b));
  EXPECT_EQ(dev, g_lib.slots[0]) << "event still pending: kept";

  device_t *d2 = put_device(2);
  CK_SESSION_HANDLE c = 0;
  ASSERT_EQ(CKR_OK, C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &c));
  d2->removed = 1;  // event already reported
  ASSERT_EQ(CKR_OK, C_CloseSession(c));
  EXPECT_EQ(nullptr, g_lib.slots[1]);
}

}  // namespace
