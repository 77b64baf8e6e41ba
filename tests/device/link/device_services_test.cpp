// Device and slot services that the library offers but does not call
// itself: the accessors of the device record, the device-session close,
// PC/SC transactions, a device's internal session record and the search
// for a token by serial, against emulated devices.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "device/channel.h"
#include "device/commands.h"
#include "device/device.h"
#include "device/link/pcsc_token_fixture.h"
#include "device/link/tcp_partition_fixture.h"
#include "device/pcsc_context.h"
#include "device/slot_manager.h"
#include "objects/object.h"
#include "pkcs11/entries.h"
#include "pkcs11/library.h"
#include "pkcs11/session.h"
#include "tcp_server.h"
#include "wait_until.h"

namespace {
using namespace tolvex::emu;

DeviceConfig partition_config() {
  DeviceConfig cfg;
  cfg.kind = DeviceKind::HsmNet;
  cfg.serial = 0x51A7;
  cfg.fw_major = 9;  // the label exists from firmware "8.5" on
  cfg.label = "SERVICES PARTITION";
  cfg.frame_log = true;
  return cfg;
}

class NetServices : public TcpPartitionFixture {};

TEST_F(NetServices, AccessorsShowTheRecord) {
  start_partition(partition_config());
  const device_info_t *info = dev_get_info(dev);
  ASSERT_EQ(&dev->info, info);
  EXPECT_EQ(0x51A7u, info->serial);
  EXPECT_EQ("SERVICES PARTITION", std::string(dev_get_label(dev), 18));
  EXPECT_EQ(' ', dev_get_label(dev)[31]);
  EXPECT_EQ(DEV_LOGIN_NONE, dev_get_login_state(dev));
  EXPECT_EQ(12u, dev_get_file_count(dev));
  ASSERT_EQ(DEV_OK, dev_login(dev, DEV_LOGIN_USER, (const uint8_t *)"123456", 6));
  EXPECT_EQ(DEV_LOGIN_USER, dev_get_login_state(dev));
  EXPECT_EQ(nullptr, dev_get_info(nullptr));
  EXPECT_EQ(nullptr, dev_get_label(nullptr));
  EXPECT_EQ(DEV_LOGIN_NONE, dev_get_login_state(nullptr));
  EXPECT_EQ(0u, dev_get_file_count(nullptr));
}

// A network partition has no device sessions: the device refuses the
// close, and the refusal changes nothing on the host.
TEST_F(NetServices, SessionCloseRefusedAndNoTransaction) {
  start_partition(partition_config());
  ASSERT_EQ(DEV_OK, dev_login(dev, DEV_LOGIN_USER, (const uint8_t *)"123456", 6));
  EXPECT_EQ(st::UNSUPPORTED, dev_close_session(dev));
  EXPECT_EQ(1u, requests(cmd::CLOSE_SESSION).size());
  EXPECT_EQ(DEV_LOGIN_USER, dev->login_state);
  EXPECT_EQ(DEV_OK, dev_read_info(dev)) << "still on the login keys";
  EXPECT_EQ(DEV_ERR_ARGUMENT, dev_close_session(nullptr));
#if !defined(_WIN32)
  hsm->device().frame_log().clear();
  EXPECT_EQ(DEV_OK, dev_begin_transaction(dev));
  dev_end_transaction(dev);
  EXPECT_EQ(DEV_OK, dev_begin_transaction(nullptr));
  dev_end_transaction(nullptr);
  EXPECT_TRUE(log().empty()) << "nothing to send for a network partition";
#endif
}

const char kFriendlyName[] = "VARNELTOKSIMARA TORVALE token S";

class PcscServices : public PcscTokenFixture {
 protected:
  void start(DeviceConfig cfg = {}) { PcscTokenFixture::start(cfg, kFriendlyName); }
};

// The close ends the device session on both sides and puts the default
// key back: the next frames without a session are understood again.
TEST_F(PcscServices, SessionCloseEndsTheDeviceSession) {
  start();
  open();
  ASSERT_EQ(DEV_OK, dev_open_session(dev, 1));
  ASSERT_NE(0, dev->session_id);
  EXPECT_EQ(1u, card->device().open_sessions());
  ASSERT_EQ(DEV_OK, dev_login(dev, DEV_LOGIN_USER, (const uint8_t *)"123456", 6));
  ASSERT_EQ(DEV_OK, dev_close_session(dev));
  EXPECT_EQ(0, dev->session_id);
  EXPECT_EQ(DEV_LOGIN_NONE, dev->login_state);
  EXPECT_EQ(0u, card->device().open_sessions());
  EXPECT_EQ(DEV_OK, dev_read_info(dev)) << "session 0 under the default key";
  EXPECT_EQ(1u, requests(cmd::CLOSE_SESSION).size());
}

TEST_F(PcscServices, TransactionsOnTheCard) {
  start();
  open();
  ASSERT_EQ(DEV_OK, dev_begin_transaction(dev));
  EXPECT_EQ(DEV_OK, dev_read_info(dev)) << "commands run inside the transaction";
  dev_end_transaction(dev);
  // A card that is gone cannot be taken.
  card->card().remove();
  wait_until([&] {
    pcsc_card_refresh_status((pcsc_card_t *)(uintptr_t)dev->link);
    return !pcsc_card_present((pcsc_card_t *)(uintptr_t)dev->link);
  });
  EXPECT_EQ(DEV_ST_BUSY, dev_begin_transaction(dev));
  dev_end_transaction(dev);
}

// The library initialised in this process, a token in a private pcscd and
// a network partition from the list: the slot-table services.
class SlotServices : public PcscTokenFixture {
 protected:
  CK_FUNCTION_LIST *f = nullptr;
  std::unique_ptr<TcpDevice> hsm;
  std::string list_path;

  void start_all() {
    DeviceConfig token;
    token.serial = 0x70C3;
    PcscTokenFixture::start(token, kFriendlyName);
    if (IsSkipped()) return;
    pcsc_context_release();  // C_Initialize makes the library's own
    std::string addr = test::test_loopback();
    DeviceConfig part = partition_config();
    hsm = std::make_unique<TcpDevice>(part, addr);
    list_path = test::write_hsm_list("services", addr, {2});
    ASSERT_CKR_OK(C_GetFunctionList(&f));
    ASSERT_CKR_OK(f->C_Initialize(nullptr));
  }
  void TearDown() override {
    if (f != nullptr) f->C_Finalize(nullptr);
    unsetenv("TOLVEX_NEVRA_HSM_CONFIG");
    remove(list_path.c_str());
    hsm.reset();
    PcscTokenFixture::TearDown();
  }
  static void ASSERT_CKR_OK(CK_RV rv) { ASSERT_EQ(CKR_OK, rv); }
  device_t *slot_device(CK_SLOT_ID id) { return g_lib.slots[id - 1]; }
};

TEST_F(SlotServices, FindTokenBySerialRefreshesAndSkipsPartitions) {
  start_all();
  if (IsSkipped()) return;
  device_t *found = nullptr;
  // No C_GetSlotList yet: the search runs its own refresh.
  ASSERT_EQ(CKR_OK, slot_find_token_by_serial(0x70C3, &found));
  ASSERT_NE(nullptr, found);
  EXPECT_EQ(DEV_KIND_TOKEN, found->kind);
  EXPECT_EQ(0x70C3u, found->info.serial);
  EXPECT_EQ(CKR_OK, slot_find_token_by_serial(0x70C3, nullptr));
  device_t *other = nullptr;
  EXPECT_EQ(CKR_SLOT_ID_INVALID, slot_find_token_by_serial(0x51A7, &other))
      << "a network partition is no token";
  EXPECT_EQ(CKR_SLOT_ID_INVALID, slot_find_token_by_serial(0x1234, &other));
  EXPECT_EQ(nullptr, other);
  // A token marked removed is not found; the refresh places the card
  // that is still there under a new record, and that one is.
  slot_mark_removed(found);
  ASSERT_EQ(CKR_OK, slot_find_token_by_serial(0x70C3, &other));
  EXPECT_NE(found, other);
  EXPECT_FALSE(other->removed);
}

TEST_F(SlotServices, InternalSessionIsMadeOnceAndFreedWithTheDevice) {
  start_all();
  if (IsSkipped()) return;
  CK_ULONG n = 0;
  ASSERT_EQ(CKR_OK, f->C_GetSlotList(CK_TRUE, nullptr, &n));
  ASSERT_EQ(2u, n);
  CK_SLOT_ID ids[2];
  ASSERT_EQ(CKR_OK, f->C_GetSlotList(CK_TRUE, ids, &n));
  for (CK_SLOT_ID id : ids) {
    device_t *d = slot_device(id);
    ASSERT_NE(nullptr, d);
    session_t *s = slot_internal_session_get(d);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(id, s->slot_id);
    EXPECT_EQ((CK_FLAGS)(CKF_SERIAL_SESSION | CKF_RW_SESSION), s->flags);
    EXPECT_EQ(s, slot_internal_session_get(d)) << "made once";
    EXPECT_EQ(s, d->internal_session);
    // A session object in it goes with the device (LeakSanitizer checks
    // the C_Finalize below).
    object_t *obj = nullptr;
    ASSERT_EQ(CKR_OK, obj_session_alloc(s, nullptr, &obj));
    obj->value = (uint8_t *)malloc(16);
    obj->value_len = 16;
    memset(obj->value, 0x5C, 16);
  }
  EXPECT_EQ(nullptr, slot_internal_session_get(nullptr));
  // A device that no slot holds gets slot ID 0.
  device_t *loose = dev_open_tcp(hsm->server().address().c_str(), 3);
  ASSERT_NE(nullptr, loose);
  session_t *s = slot_internal_session_get(loose);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(0u, s->slot_id);
  dev_close(loose);
}

}  // namespace
