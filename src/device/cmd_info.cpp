/* Clock, device information and label, random numbers, PIN unblock and
 * the confirmation state. */
#include <string.h>
#include <time.h>

#include "device/cmd_internal.h"
#include "platform/plat_net.h"

void dev_sync_clock(device_t *dev) {
  if (!cmd_device_usable(dev)) return;
  if (dev->kind != DEV_KIND_TOKEN || dev->info.fw_major < 7) return;
  // 32-bit arithmetic on purpose: the device field is a u32 and wraps
  // the same way.
  uint32_t seconds = (uint32_t)time(nullptr) - DEV_CLOCK_EPOCH;
  uint8_t in[4];
  cmd_put_le32(in, seconds);
  (void)cmd_send(dev, DEV_CMD_SET_CLOCK, in, sizeof in);
}

dev_status_t dev_read_info(device_t *dev) {
  if (!cmd_device_usable(dev)) return DEV_ERR_ARGUMENT;
  uint8_t buf[DEV_INFO_SIZE];
  size_t got = 0;
  dev_status_t st;
  for (;;) {
    st = cmd_query(dev, DEV_CMD_GET_INFO, nullptr, 0, buf, sizeof buf, &got);
    if (st != DEV_ST_BUSY) break;
    sleep_ms(DEV_BUSY_RETRY_MS);
  }
  if (st != DEV_OK) return st;
  // A partial record would mix fresh and stale counters and capacities.
  if (got != DEV_INFO_SIZE) return DEV_ERR_BAD_RESPONSE;
  memcpy(&dev->info, buf, sizeof dev->info);
  return DEV_OK;
}

void dev_read_label(device_t *dev) {
  if (dev == nullptr) return;
  memset(dev->label, ' ', sizeof dev->label);
  if (dev->transport == nullptr || !dev_fw_8_5(dev)) return;
  uint8_t buf[DEV_LABEL_SIZE];
  size_t got = 0;
  if (cmd_query(dev, DEV_CMD_GET_LABEL, nullptr, 0, buf, sizeof buf, &got) == DEV_OK) {
    memcpy(dev->label, buf, got);
  }
}

dev_status_t dev_read_info_and_label(device_t *dev) {
  dev_status_t st = dev_read_info(dev);
  if (st != DEV_OK) return st;
  dev_read_label(dev);
  return DEV_OK;
}

dev_status_t dev_unblock_pin(device_t *dev) {
  if (!cmd_device_usable(dev)) return DEV_ERR_ARGUMENT;
  dev_sync_clock(dev);
  dev_status_t st = cmd_send(dev, DEV_CMD_UNBLOCK_PIN, nullptr, 0);
  if (st != DEV_OK) return st;
  return dev_read_info_and_label(dev);
}

dev_status_t dev_get_random(device_t *dev, uint8_t *out, size_t *len) {
  if (!cmd_device_usable(dev) || len == nullptr) return DEV_ERR_ARGUMENT;
  size_t want = *len;
  if (want > DEV_RANDOM_MAX) return DEV_ERR_SIZE;
  // The length byte 0 means 256 to the device: asking for nothing must
  // not go out as a request for 256 bytes.
  if (want == 0) return DEV_OK;
  if (out == nullptr) return DEV_ERR_ARGUMENT;
  uint8_t in[1] = {(uint8_t)(want & 0xFF)};
  size_t got = 0;
  dev_status_t st = cmd_query(dev, DEV_CMD_GET_RANDOM, in, sizeof in, out, want, &got);
  if (st != DEV_OK) return st;
  // Callers that loop until they have their bytes would spin forever on
  // an empty success; a short one would pass stale bytes as random.
  if (got != want) return DEV_ERR_BAD_RESPONSE;
  return DEV_OK;
}

dev_status_t dev_get_confirm_state(device_t *dev, uint8_t out[DEV_CONFIRM_STATE_SIZE]) {
  if (!cmd_device_usable(dev) || out == nullptr) return DEV_ERR_ARGUMENT;
  if (dev->info.model != 3000 && dev->info.model != 4000) return DEV_ERR_UNSUPPORTED;
  memset(out, 0, DEV_CONFIRM_STATE_SIZE);
  uint8_t buf[DEV_CONFIRM_STATE_SIZE];
  size_t got = 0;
  dev_status_t st = cmd_query(dev, DEV_CMD_CONFIRM_STATE, nullptr, 0, buf, sizeof buf, &got);
  if (st != DEV_OK) return st;
  if (got != DEV_CONFIRM_STATE_SIZE) return DEV_ERR_BAD_RESPONSE;
  memcpy(out, buf, DEV_CONFIRM_STATE_SIZE);
  return DEV_OK;
}
