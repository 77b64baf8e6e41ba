// Slot and token descriptions: fixed texts chosen by the device kind, filled
// in with what the device reported when it was opened. No device command.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "device/device.h"
#include "device/directory.h"
#include "pkcs11/registry.h"
#include "pkcs11/slot_info.h"

namespace {
struct kind_texts {
  const char *slot_description;
  const char *manufacturer;
  const char *model;
};

const kind_texts &texts_for(dev_kind_t kind) {
  static const kind_texts token = {"TORVALE token", "VARNELTOKSIMARA LLC", nullptr};
  static const kind_texts hsm_pcsc = {"NEVRA mini HSM", "QOB LLC", "NEVRA mini HSM"};
  static const kind_texts hsm_net = {"NEVRA HSM", "QOB LLC", "NEVRA HSM"};
  if (kind == DEV_KIND_TOKEN) return token;
  if (kind == DEV_KIND_HSM_PCSC) return hsm_pcsc;
  return hsm_net;
}

void pad(CK_UTF8CHAR *dst, size_t width, const char *text) {
  size_t n = strlen(text);
  if (n > width) n = width;
  memset(dst, ' ', width);
  memcpy(dst, text, n);
}

CK_FLAGS pin_flags(const device_info_t &info) {
  CK_FLAGS f = 0;
  uint8_t limit = info.pin_retry_limit, failures = info.pin_failures;
  if (limit == 255) return 0;  // the device keeps no count
  if (failures == limit) return CKF_USER_PIN_LOCKED;
  if (failures != 0) f |= CKF_USER_PIN_COUNT_LOW;
  if (failures + 1 == limit) f |= CKF_USER_PIN_FINAL_TRY;
  return f;
}
}  // namespace

CK_RV slot_info_body(CK_SLOT_ID slot_id, CK_SLOT_INFO_PTR info) {
  device_t *dev = nullptr;
  CK_RV rv = p11_slot_check(slot_id, &dev);
  if (rv != CKR_OK) return rv;
  if (info == nullptr) return CKR_ARGUMENTS_BAD;
  const kind_texts &t = texts_for(dev->kind);
  memset(info, 0, sizeof *info);
  pad(info->slotDescription, sizeof info->slotDescription, t.slot_description);
  pad(info->manufacturerID, sizeof info->manufacturerID, t.manufacturer);
  info->flags = CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
  info->hardwareVersion = {1, 0};
  info->firmwareVersion = {1, 0};
  return CKR_OK;
}

CK_RV token_info_body(CK_SLOT_ID slot_id, CK_TOKEN_INFO_PTR info) {
  device_t *dev = nullptr;
  CK_RV rv = p11_slot_check(slot_id, &dev);
  if (rv != CKR_OK) return rv;
  if (info == nullptr) return CKR_ARGUMENTS_BAD;
  const kind_texts &t = texts_for(dev->kind);
  memset(info, 0, sizeof *info);
  pad(info->label, sizeof info->label, t.slot_description);
  pad(info->manufacturerID, sizeof info->manufacturerID, t.manufacturer);

  // Both numbers are formatted bounded to the field: a model or serial too
  // long for 16 characters is cut, never written past the field.
  char text[64];
  if (dev->kind == DEV_KIND_TOKEN) {
    snprintf(text, sizeof text, "TORVALE %u", (unsigned)dev->info.model);
    pad(info->model, sizeof info->model, text);
    snprintf(text, sizeof text, "%u", (unsigned)dev->info.serial);
  } else {
    pad(info->model, sizeof info->model, t.model);
    snprintf(text, sizeof text, "%u:%u", (unsigned)dev->info.serial, (unsigned)dev->partition);
  }
  pad(info->serialNumber, sizeof info->serialNumber, text);

  info->flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED |
                pin_flags(dev->info);
  info->ulMaxSessionCount = P11_MAX_SESSIONS;
  info->ulMaxRwSessionCount = P11_MAX_SESSIONS;
  info->ulSessionCount = slot_session_count(slot_id);
  info->ulRwSessionCount = slot_rw_session_count(slot_id);
  info->ulMaxPinLen = P11_PIN_LEN_MAX;
  info->ulMinPinLen = P11_PIN_LEN_MIN;
  info->ulTotalPublicMemory = (CK_ULONG)dev->info.file_capacity * DEV_FILE_SIZE;
  info->ulTotalPrivateMemory = info->ulTotalPublicMemory;
  info->ulFreePublicMemory = dev_free_memory(dev);
  info->ulFreePrivateMemory = info->ulFreePublicMemory;
  info->hardwareVersion = {1, 0};
  info->firmwareVersion.major = dev->info.fw_major;
  // A 20-byte ATR carries the firmware minor version as an ASCII digit.
  info->firmwareVersion.minor = dev->atr_len == 20 ? (CK_BYTE)(dev->atr[11] - '0') : 0;

  memset(info->utcTime, ' ', sizeof info->utcTime);
  if (dev->info.model >= 9000) {
    time_t now = time(nullptr);
    struct tm tm_utc;
#if defined(_WIN32)
    gmtime_s(&tm_utc, &now);
#else
    gmtime_r(&now, &tm_utc);
#endif
    char stamp[32];
    if (strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm_utc) == 14) {
      memcpy(info->utcTime, stamp, 14);
      info->utcTime[14] = '0';
      info->utcTime[15] = '0';
    }
  }
  return CKR_OK;
}
