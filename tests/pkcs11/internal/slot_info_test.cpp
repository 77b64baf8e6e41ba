// Slot and token information of devices placed in the slot table.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "device/directory.h"
#include "pkcs11/entries.h"
#include "pkcs11/internal/fixture.h"
#include "platform/plat_net.h"

namespace {

std::string field(const CK_UTF8CHAR *p, size_t n) { return std::string((const char *)p, n); }

class SlotInfo : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CKR_OK, C_Initialize(nullptr)); }
  void TearDown() override { C_Finalize(nullptr); }
};

TEST_F(SlotInfo, TextsByKind) {
  struct {
    dev_kind_t kind;
    const char *desc, *manuf, *model, *serial;
  } rows[] = {
      {DEV_KIND_TOKEN, "TORVALE token", "VARNELTOKSIMARA LLC", "TORVALE 3000", "123456"},
      {DEV_KIND_HSM_PCSC, "NEVRA mini HSM", "QOB LLC", "NEVRA mini HSM", "123456:2"},
      {DEV_KIND_HSM_NET, "NEVRA HSM", "QOB LLC", "NEVRA HSM", "123456:2"},
      {(dev_kind_t)7, "NEVRA HSM", "QOB LLC", "NEVRA HSM", "123456:2"},
  };
  for (auto &r : rows) {
    device_t *d = put_device(2);
    d->kind = r.kind;
    if (r.kind == DEV_KIND_HSM_NET) d->link = PLAT_SOCKET_NONE;
    d->partition = r.kind == DEV_KIND_TOKEN ? 0 : 2;
    d->info.serial = 123456;
    d->info.model = 3000;
    CK_SLOT_INFO si;
    memset(&si, 0xEE, sizeof si);
    ASSERT_EQ(CKR_OK, C_GetSlotInfo(2, &si));
    auto padded = [](const char *s, size_t n) { return std::string(s) + std::string(n - strlen(s), ' '); };
    EXPECT_EQ(padded(r.desc, 64), field(si.slotDescription, 64));
    EXPECT_EQ(padded(r.manuf, 32), field(si.manufacturerID, 32));
    EXPECT_EQ(0x7u, si.flags);
    EXPECT_EQ(1, si.hardwareVersion.major);
    EXPECT_EQ(0, si.firmwareVersion.minor);
    CK_TOKEN_INFO ti;
    ASSERT_EQ(CKR_OK, C_GetTokenInfo(2, &ti));
    EXPECT_EQ(padded(r.desc, 32), field(ti.label, 32));
    EXPECT_EQ(padded(r.manuf, 32), field(ti.manufacturerID, 32));
    EXPECT_EQ(padded(r.model, 16), field(ti.model, 16));
    EXPECT_EQ(padded(r.serial, 16), field(ti.serialNumber, 16));
    g_lib.slots[1] = nullptr;
    dev_close(d);
  }
}

TEST_F(SlotInfo, PinCounterFlags) {
  struct {
    uint8_t limit, failures;
    CK_FLAGS flags;
  } rows[] = {
      {10, 0, 0x40D},  {10, 1, 0x1040D}, {10, 9, 0x3040D}, {10, 10, 0x4040D},
      {1, 0, 0x2040D}, {255, 7, 0x40D},  {255, 255, 0x40D},
  };
  device_t *d = put_device(1);
  for (auto &r : rows) {
    d->info.pin_retry_limit = r.limit;
    d->info.pin_failures = r.failures;
    CK_TOKEN_INFO ti;
    ASSERT_EQ(CKR_OK, C_GetTokenInfo(1, &ti));
    EXPECT_EQ(r.flags, ti.flags) << int(r.limit) << "/" << int(r.failures);
  }
}

TEST_F(SlotInfo, CountsMemoryAndVersions) {
  device_t *d = put_device(3);
  d->info.file_capacity = 12;
  d->info.fw_major = 8;
  d->file_count = 4;
  d->directory[0] = 0x0000000F;
  d->directory[1] = 0x07D80183;  // an object file
  d->directory[2] = 0x000000FF;
  d->directory[3] = 0x0000003C;
  d->directory[4] = 0x000000FF;  // past file_count: not counted
  put_session(1, 3, CKF_RW_SESSION);
  put_session(2, 3, 0);
  CK_TOKEN_INFO ti;
  ASSERT_EQ(CKR_OK, C_GetTokenInfo(3, &ti));
  EXPECT_EQ(2048u, ti.ulMaxSessionCount);
  EXPECT_EQ(2048u, ti.ulMaxRwSessionCount);
  EXPECT_EQ(2u, ti.ulSessionCount);
  EXPECT_EQ(1u, ti.ulRwSessionCount);
  EXPECT_EQ(64u, ti.ulMaxPinLen);
  EXPECT_EQ(4u, ti.ulMinPinLen);
  EXPECT_EQ(12u * 2040, ti.ulTotalPublicMemory);
  EXPECT_EQ(12u * 2040, ti.ulTotalPrivateMemory);
  EXPECT_EQ(3976u, ti.ulFreePublicMemory) << "two free files less one header";
  EXPECT_EQ(3976u, ti.ulFreePrivateMemory);
  EXPECT_EQ(8, ti.firmwareVersion.major);
  EXPECT_EQ(0, ti.firmwareVersion.minor);
  // The minor version rides in a 20-byte ATR, as a digit at byte 11.
  memcpy(d->atr, "\x3B\x8F\x80\x01TORVALE3xxxxxxxx", 20);
  d->atr[11] = '3';
  d->atr_len = 20;
  ASSERT_EQ(CKR_OK, C_GetTokenInfo(3, &ti));
  EXPECT_EQ(3, ti.firmwareVersion.minor);
  d->atr_len = 19;
  ASSERT_EQ(CKR_OK, C_GetTokenInfo(3, &ti));
  EXPECT_EQ(0, ti.firmwareVersion.minor);
  // No free file at all.
  for (int i = 0; i < 4; i++) d->directory[i] = 0x0183;
  ASSERT_EQ(CKR_OK, C_GetTokenInfo(3, &ti));
  EXPECT_EQ(0u, ti.ulFreePublicMemory);
}

TEST_F(SlotInfo, ClockOnlyFromModel9000) {
  device_t *d = put_device(1);
  CK_TOKEN_INFO ti;
  d->info.model = 8999;
  ASSERT_EQ(CKR_OK, C_GetTokenInfo(1, &ti));
  EXPECT_EQ(std::string(16, ' '), std::string((const char *)ti.utcTime, 16));
  d->info.model = 9000;
  ASSERT_EQ(CKR_OK, C_GetTokenInfo(1, &ti));
  std::string t((const char *)ti.utcTime, 16);
  EXPECT_EQ("00", t.substr(14));
  for (int i = 0; i < 14; i++) EXPECT_TRUE(t[i] >= '0' && t[i] <= '9') << t;
  EXPECT_EQ(0u, ti.flags & CKF_CLOCK_ON_TOKEN);
}

TEST_F(SlotInfo, LongNumbersStayInsideTheirFields) {
  device_t *d = put_device(1);
  d->kind = DEV_KIND_HSM_NET;
  d->link = PLAT_SOCKET_NONE;
  d->info.serial = 4294967295u;
  d->partition = 4294967295u;
  CK_TOKEN_INFO ti;
  memset(&ti, 0, sizeof ti);
  ASSERT_EQ(CKR_OK, C_GetTokenInfo(1, &ti));
  EXPECT_EQ("4294967295:42949", field(ti.serialNumber, 16));
  EXPECT_EQ(0u, ti.flags & ~0x7FFFFu) << "the field after the serial is intact";
  d->kind = DEV_KIND_TOKEN;
  d->link = 0;  // no card
  d->info.model = 4294967295u;
  ASSERT_EQ(CKR_OK, C_GetTokenInfo(1, &ti));
  EXPECT_EQ("TORVALE 42949672", field(ti.model, 16));
}

TEST_F(SlotInfo, NullInfoAndBadSlots) {
  put_device(1);
  EXPECT_EQ(CKR_ARGUMENTS_BAD, C_GetSlotInfo(1, nullptr));
  EXPECT_EQ(CKR_ARGUMENTS_BAD, C_GetTokenInfo(1, nullptr));
  CK_SLOT_INFO si;
  EXPECT_EQ(CKR_SLOT_ID_INVALID, C_GetSlotInfo(2, &si));
  g_lib.slots[0]->removed = 1;
  EXPECT_EQ(CKR_SLOT_ID_INVALID, C_GetSlotInfo(1, &si));
}

}  // namespace
