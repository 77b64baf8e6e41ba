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

namespace {
// GET_INFO with the given payload, repeated while the device is busy.
dev_status_t query_info(device_t *dev, const uint8_t *in, size_t in_len,
                        uint8_t buf[DEV_INFO_SIZE]) {
  size_t got = 0;
  dev_status_t st;
  for (;;) {
    st = cmd_query(dev, DEV_CMD_GET_INFO, in, in_len, buf, DEV_INFO_SIZE, &got);
    if (st != DEV_ST_BUSY) break;
    sleep_ms(DEV_BUSY_RETRY_MS);
  }
  // A partial record would mix fresh and stale counters and capacities.
  if (st == DEV_OK && got != DEV_INFO_SIZE) st = DEV_ERR_BAD_RESPONSE;
  return st;
}
}  // namespace

namespace {
// Only a channel that no user login has tied to this record's partition
// reports another partition's PIN counter to the plain request: partition
// 0 is the channel's own from the start.
bool info_needs_partition(const device_t *dev) {
  return dev_is_hsm(dev) && dev->partition != 0 && !dev->info_plain_only &&
         dev->login_state != DEV_LOGIN_USER && dev->login_state != DEV_LOGIN_USER_RO;
}
}  // namespace

dev_status_t dev_read_info(device_t *dev) {
  if (!cmd_device_usable(dev)) return DEV_ERR_ARGUMENT;
  uint8_t buf[DEV_INFO_SIZE];
  const bool named = info_needs_partition(dev);
  dev_status_t st = DEV_ERR_ARGUMENT;
  if (named) {
    uint8_t in[4];
    cmd_put_le32(in, dev->partition);
    st = query_info(dev, in, sizeof in, buf);
  }
  // A device that knows only the plain form may refuse the named one in
  // any way: with a status of its own, or with a bare ISO status word.
  // Only an answer of the wrong size is a real answer, and asking again
  // would not mend it. A failed exchange is asked again plainly too, but
  // it says nothing about the named form. (A network partition whose
  // exchange failed has lost its connection, so the plain request then
  // fails at once without a frame.)
  if (!named || (st != DEV_OK && st != DEV_ERR_BAD_RESPONSE)) {
    const bool refused = named && st != DEV_ERR_EXCHANGE && st != DEV_ERR_MAC;
    st = query_info(dev, nullptr, 0, buf);
    // The refusal counts only when the plain form got through on the same
    // link: while the framing is being probed, a wrong framing fails both.
    if (refused && st == DEV_OK) dev->info_plain_only = 1;
  }
  if (st != DEV_OK) return st;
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
  // Without its argument the command unblocks the channel's partition,
  // which is not necessarily this slot's.
  dev_status_t st = dev_is_hsm(dev) ? dev_unblock_pin_arg(dev, dev->partition)
                                    : cmd_send(dev, DEV_CMD_UNBLOCK_PIN, nullptr, 0);
  if (st != DEV_OK) return st;
  st = dev_read_info_and_label(dev);
  if (st != DEV_OK) return st;
  // An unblock that left this PIN locked did not happen, whatever the
  // device answered.
  if (dev->info.pin_retry_limit != 255 && dev->info.pin_failures >= dev->info.pin_retry_limit) {
    return DEV_ST_PIN_LOCKED;
  }
  return DEV_OK;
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
  if (!dev_model_confirms(dev->info.model)) return DEV_ERR_UNSUPPORTED;
  memset(out, 0, DEV_CONFIRM_STATE_SIZE);
  uint8_t buf[DEV_CONFIRM_STATE_SIZE];
  size_t got = 0;
  dev_status_t st = cmd_query(dev, DEV_CMD_CONFIRM_STATE, nullptr, 0, buf, sizeof buf, &got);
  if (st != DEV_OK) return st;
  if (got != DEV_CONFIRM_STATE_SIZE) return DEV_ERR_BAD_RESPONSE;
  memcpy(out, buf, DEV_CONFIRM_STATE_SIZE);
  return DEV_OK;
}
