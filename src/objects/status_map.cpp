#include "objects/status_map.h"

#include "device/device.h"
#include "device/slot_manager.h"
#include "pkcs11/session.h"

namespace {
// Nothing in the module produces 3; it is read as a lost link like 2, so a
// device that sends it is not kept as if it were still reachable.
constexpr dev_status_t DEV_ERR_EXCHANGE_ALT = 3;
}  // namespace

CK_RV dev_status_to_ckr(device_t *dev, session_t *session, dev_status_t status) {
  switch (status) {
    case DEV_OK:
      return CKR_OK;
    case DEV_ST_PIN_INCORRECT:
      if (dev != nullptr && dev->info.pin_failures == dev->info.pin_retry_limit) {
        return CKR_PIN_LOCKED;
      }
      return CKR_PIN_INCORRECT;
    case DEV_ST_PIN_LOCKED:
      return CKR_PIN_LOCKED;
    case DEV_ST_CANCELLED:
      return CKR_FUNCTION_CANCELED;
    case DEV_ERR_EXCHANGE:
    case DEV_ERR_EXCHANGE_ALT:
    // A card that answers a command with its status bytes alone no longer
    // speaks the protocol on this link, as after a lost exchange.
    case DEV_ERR_STATUS_WORD:
    case DEV_ERR_REMOVED:
      if (dev != nullptr) slot_mark_removed(dev);
      return CKR_DEVICE_REMOVED;
    default:
      if (session != nullptr) session->last_device_error = status;
      return CKR_DEVICE_ERROR;
  }
}
