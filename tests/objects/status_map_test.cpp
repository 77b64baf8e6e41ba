#include "objects/status_map.h"

#include <gtest/gtest.h>

#include "device/device.h"
#include "pkcs11/session.h"

namespace {

TEST(StatusMap, EveryStatusClass) {
  struct {
    dev_status_t status;
    uint8_t failures, limit;
    CK_RV rv;
    bool removes;
    CK_ULONG stored;  // last device error afterwards (starts at 7)
  } rows[] = {
      {DEV_OK, 0, 10, CKR_OK, false, 7},
      {DEV_ST_PIN_INCORRECT, 3, 10, CKR_PIN_INCORRECT, false, 7},
      {DEV_ST_PIN_INCORRECT, 10, 10, CKR_PIN_LOCKED, false, 7},
      {DEV_ST_PIN_LOCKED, 0, 10, CKR_PIN_LOCKED, false, 7},
      {DEV_ST_CANCELLED, 0, 10, CKR_FUNCTION_CANCELED, false, 7},
      {DEV_ERR_EXCHANGE, 0, 10, CKR_DEVICE_REMOVED, true, 7},
      {3, 0, 10, CKR_DEVICE_REMOVED, true, 7},
      {DEV_ERR_STATUS_WORD, 0, 10, CKR_DEVICE_REMOVED, true, 7},
      {DEV_ERR_UNSUPPORTED, 0, 10, CKR_DEVICE_ERROR, false, 99},
      {DEV_ERR_MAC, 0, 10, CKR_DEVICE_ERROR, false, 42},
      {DEV_ST_BUSY, 0, 10, CKR_DEVICE_ERROR, false, 64},
      {200, 0, 10, CKR_DEVICE_ERROR, false, 200},
  };
  for (auto &r : rows) {
    device_t dev = {};
    session_t sess = {};
    sess.last_device_error = 7;
    dev.info.pin_failures = r.failures;
    dev.info.pin_retry_limit = r.limit;
    EXPECT_EQ(r.rv, dev_status_to_ckr(&dev, &sess, r.status)) << r.status;
    EXPECT_EQ(r.removes, dev.removed == 1) << r.status;
    EXPECT_EQ(r.removes, dev.event == 1) << r.status;
    EXPECT_EQ(r.stored, sess.last_device_error) << r.status;
  }
}

TEST(StatusMap, WithoutDeviceOrSession) {
  EXPECT_EQ(CKR_PIN_INCORRECT, dev_status_to_ckr(nullptr, nullptr, DEV_ST_PIN_INCORRECT));
  EXPECT_EQ(CKR_DEVICE_REMOVED, dev_status_to_ckr(nullptr, nullptr, DEV_ERR_EXCHANGE));
  EXPECT_EQ(CKR_DEVICE_ERROR, dev_status_to_ckr(nullptr, nullptr, DEV_ERR_UNSUPPORTED));
}

}  // namespace
