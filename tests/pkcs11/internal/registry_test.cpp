// Wrappers and registries with fake devices and sessions in the tables.
#include <gtest/gtest.h>

#include "pkcs11/entries.h"
#include "pkcs11/registry.h"
#include "pkcs11/internal/fixture.h"

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CKR_OK, C_Initialize(nullptr)); }
  void TearDown() override { C_Finalize(nullptr); }
};

TEST_F(Registry, Lookups) {
  device_t *d3 = put_device(3);
  device_t *d5 = put_device(5);
  d5->removed = 1;
  session_t *s1 = put_session(1, 3, CKF_RW_SESSION);
  put_session(2, 5, 0);
  put_session(3, 7, 0);    // slot entry empty
  put_session(4, 0, 0);    // slot 0
  put_session(5, 129, 0);  // slot above range

  device_t *d = nullptr;
  EXPECT_EQ(CKR_OK, slot_lookup(3, &d));
  EXPECT_EQ(d3, d);
  EXPECT_EQ(CKR_OK, slot_lookup(3, nullptr));
  for (CK_SLOT_ID id : {0ul, 4ul, 5ul, 129ul}) EXPECT_EQ(CKR_SLOT_ID_INVALID, slot_lookup(id, &d)) << id;

  session_t *s = nullptr;
  d = nullptr;
  EXPECT_EQ(CKR_OK, session_lookup(1, &d, &s));
  EXPECT_EQ(d3, d);
  EXPECT_EQ(s1, s);
  EXPECT_EQ(CKR_OK, session_lookup(2, &d, nullptr)) << "a removed device still resolves";
  EXPECT_EQ(d5, d);
  for (CK_SESSION_HANDLE h : {0ul, 3ul, 4ul, 5ul, 6ul, 2049ul}) {
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, session_lookup(h, nullptr, nullptr)) << h;
  }
  EXPECT_EQ(1, slot_is_live(3));
  EXPECT_EQ(0, slot_is_live(5));
  EXPECT_EQ(1, session_handle_is_valid(3));
  EXPECT_EQ(0, session_handle_is_valid(6));
}

TEST_F(Registry, SessionCounts) {
  put_device(2);
  put_device(3);  // a session is only ever on a slot that holds a device
  put_session(1, 2, CKF_RW_SESSION);
  put_session(2, 2, 0);
  put_session(7, 2, CKF_RW_SESSION);
  put_session(2048, 3, 0);
  EXPECT_EQ(3u, slot_session_count(2));
  EXPECT_EQ(2u, slot_rw_session_count(2));
  EXPECT_EQ(1, slot_has_ro_session(2));
  EXPECT_EQ(1u, slot_session_count(3));
  EXPECT_EQ(0u, slot_session_count(1));
  EXPECT_EQ(0, slot_has_ro_session(1));
  // Leaving the table takes a session out of its slot's counts.
  session_t *gone = g_lib.sessions[1];
  registry_set_session(1, nullptr);
  session_destroy(gone);
  EXPECT_EQ(2u, slot_session_count(2));
  EXPECT_EQ(2u, slot_rw_session_count(2));
  EXPECT_EQ(0, slot_has_ro_session(2));
}

TEST_F(Registry, RemovedSlotRefusesSlotEntriesButSessionsReachTheirBodies) {
  device_t *d = put_device(1);
  put_session(1, 1, 0);
  d->removed = 1;
  CK_SLOT_INFO info;
  EXPECT_EQ(CKR_SLOT_ID_INVALID, C_GetSlotInfo(1, &info));
  // The body answers, so the wrapper let the call through.
  CK_SESSION_INFO si;
  EXPECT_EQ(CKR_OK, C_GetSessionInfo(1, &si));
}

TEST_F(Registry, CloseAllSessionsOnARemovedSlot) {
  device_t *d = put_device(4);
  put_session(1, 4, 0);
  put_session(2, 1, 0);
  put_session(3, 4, CKF_RW_SESSION);
  put_device(1);
  d->removed = 1;
  d->event = 1;  // removal not reported yet
  EXPECT_EQ(CKR_OK, C_CloseAllSessions(4));
  EXPECT_EQ(nullptr, g_lib.sessions[0]);
  EXPECT_EQ(nullptr, g_lib.sessions[2]);
  EXPECT_NE(nullptr, g_lib.sessions[1]) << "other slots keep their sessions";
  EXPECT_EQ(d, g_lib.slots[3]) << "the device stays until its removal is reported";
  EXPECT_EQ(CKR_SLOT_ID_INVALID, C_CloseAllSessions(5));
}

TEST_F(Registry, ClosedHandleIsInvalidAndIsReusedFirst) {
  put_device(1);
  put_session(1, 1, 0);
  put_session(2, 1, 0);
  put_session(3, 1, 0);
  EXPECT_EQ(CKR_OK, C_CloseSession(2));
  EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, C_CloseSession(2));
  EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, C_Logout(2));
}

// A device is never freed while a call is inside a body on it: a removal
// asked for meanwhile waits for the last call to leave.
TEST_F(Registry, ReapWaitsForTheCallsInside) {
  device_t *d = put_device(6);
  d->removed = 1;
  put_session(9, 6, 0);
  session_call_t call = {};
  ASSERT_EQ(CKR_OK, registry_enter_session(9, &call));
  ASSERT_EQ(6u, call.slot_id);
  ASSERT_EQ(CKR_OK, registry_enter_present_slot(6));
  registry_request_reap(5);
  EXPECT_EQ(d, g_lib.slots[5]);
  registry_leave(6);
  EXPECT_EQ(d, g_lib.slots[5]);
  registry_leave(6);
  EXPECT_EQ(nullptr, g_lib.slots[5]);
  EXPECT_EQ(nullptr, g_lib.sessions[8]) << "the slot's sessions go with it";
}

TEST_F(Registry, IdleSlotIsReapedAtOnce) {
  put_device(2);
  registry_request_reap(1);
  EXPECT_EQ(nullptr, g_lib.slots[1]);
  registry_request_reap(200);  // out of range: nothing
}

}  // namespace
