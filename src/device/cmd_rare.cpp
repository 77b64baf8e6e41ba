/* Commands that the library itself does not send. They are kept with
 * their payload shapes and checks so that the command set stays complete
 * and ready for the operations that will need them. */
#include <string.h>

#include "device/cmd_internal.h"

dev_status_t dev_read_object_full(device_t *dev, uint8_t index,
                                  uint8_t header[DEV_OBJECT_HEADER_SIZE], uint8_t *data,
                                  size_t *len) {
  if (!cmd_device_usable(dev) || header == nullptr || len == nullptr) return DEV_ERR_ARGUMENT;
  size_t cap = *len;
  if (cap > 0 && data == nullptr) return DEV_ERR_ARGUMENT;
  size_t ask = cap > DEV_BLOCK_MAX - DEV_OBJECT_HEADER_SIZE ? DEV_BLOCK_MAX
                                                            : cap + DEV_OBJECT_HEADER_SIZE;
  dev_sync_clock(dev);
  uint8_t buf[DEV_BLOCK_MAX];
  size_t got = 0;
  uint8_t in[1] = {index};
  dev_status_t st = cmd_query(dev, DEV_CMD_READ_OBJECT_FULL, in, sizeof in, buf, ask, &got);
  if (st != DEV_OK) return st;
  if (got < DEV_OBJECT_HEADER_SIZE) return DEV_ERR_BAD_RESPONSE;
  memcpy(header, buf, DEV_OBJECT_HEADER_SIZE);
  size_t n = got - DEV_OBJECT_HEADER_SIZE;
  if (n > 0) memcpy(data, buf + DEV_OBJECT_HEADER_SIZE, n);
  *len = n;
  return DEV_OK;
}

dev_status_t dev_read_block(device_t *dev, uint8_t index, uint8_t *out, size_t *len) {
  if (!cmd_device_usable(dev) || len == nullptr) return DEV_ERR_ARGUMENT;
  if (*len > 0 && out == nullptr) return DEV_ERR_ARGUMENT;
  size_t ask = *len > DEV_BLOCK_MAX ? DEV_BLOCK_MAX : *len;
  dev_sync_clock(dev);
  size_t got = 0;
  uint8_t in[1] = {index};
  dev_status_t st = cmd_query(dev, DEV_CMD_READ_BLOCK, in, sizeof in, out, ask, &got);
  if (st != DEV_OK) return st;
  *len = got;
  return DEV_OK;
}

dev_status_t dev_write_block(device_t *dev, uint8_t index, const uint8_t *data, size_t len) {
  if (!cmd_device_usable(dev)) return DEV_ERR_ARGUMENT;
  if (len > DEV_BLOCK_MAX) return DEV_ERR_ARGUMENT;
  if (len > 0 && data == nullptr) return DEV_ERR_ARGUMENT;
  dev_sync_clock(dev);
  uint8_t in[1 + DEV_BLOCK_MAX];
  in[0] = index;
  if (len > 0) memcpy(in + 1, data, len);
  return cmd_send(dev, DEV_CMD_WRITE_BLOCK, in, 1 + len);
}

dev_status_t dev_send_items_56(device_t *dev, uint8_t index, const uint8_t *data, uint32_t count,
                               uint8_t item_size, uint8_t *out, size_t *len) {
  if (!cmd_device_usable(dev)) return DEV_ERR_ARGUMENT;
  uint64_t total = (uint64_t)count * item_size;
  if (total > DEV_BLOCK_MAX) return DEV_ERR_SIZE;
  if (total > 0 && data == nullptr) return DEV_ERR_ARGUMENT;
  uint8_t in[4 + DEV_BLOCK_MAX];
  in[0] = index;
  cmd_put_le16(in + 1, (uint16_t)(count & 0x3FF));
  in[3] = item_size;
  if (total > 0) memcpy(in + 4, data, (size_t)total);
  return cmd_query_caller(dev, DEV_CMD_ITEMS_56, in, 4 + (size_t)total, out, len);
}

dev_status_t dev_cmd_bytes_66(device_t *dev, uint8_t a, uint8_t b) {
  if (!cmd_device_usable(dev)) return DEV_ERR_ARGUMENT;
  dev_sync_clock(dev);
  uint8_t in[2] = {a, b};
  return cmd_send(dev, DEV_CMD_BYTES_66, in, dev_fw_8_5(dev) ? 2 : 1);
}

dev_status_t dev_unblock_pin_arg(device_t *dev, uint32_t arg) {
  if (!cmd_device_usable(dev)) return DEV_ERR_ARGUMENT;
  uint8_t in[4];
  cmd_put_le32(in, arg);
  return cmd_send(dev, DEV_CMD_UNBLOCK_PIN, in, sizeof in);
}

dev_status_t dev_query_86(device_t *dev, uint32_t arg, uint8_t out32[32], uint8_t *extra,
                          uint32_t *extra_len) {
  if (!cmd_device_usable(dev) || out32 == nullptr) return DEV_ERR_ARGUMENT;
  if (extra_len != nullptr && *extra_len > 0 && extra == nullptr) return DEV_ERR_ARGUMENT;
  uint8_t in[4];
  cmd_put_le32(in, arg);
  uint8_t buf[DEV_QUERY_86_MAX];
  size_t got = 0;
  dev_status_t st = cmd_query(dev, DEV_CMD_QUERY_86, in, sizeof in, buf, sizeof buf, &got);
  if (st != DEV_OK) return st;
  if (got < 32) return DEV_ERR_BAD_RESPONSE;
  memcpy(out32, buf, 32);
  if (extra_len != nullptr) {
    size_t rest = got - 32;
    if (rest < *extra_len) *extra_len = (uint32_t)rest;
    if (*extra_len > 0) memcpy(extra, buf + 32, *extra_len);
  }
  return DEV_OK;
}

/* Copies s into a zero-filled field; false when it is longer than max. */
static bool put_string_field(uint8_t field[32], const char *s, size_t max) {
  memset(field, 0, 32);
  if (s == nullptr) return true;
  size_t n = 0;
  while (n <= max && s[n] != '\0') n++;
  if (n > max) return false;
  memcpy(field, s, n);
  return true;
}

dev_status_t dev_send_strings_88(device_t *dev, uint32_t arg, const char *second,
                                 const char *first) {
  if (!cmd_device_usable(dev)) return DEV_ERR_ARGUMENT;
  uint8_t in[4 + 32 + 32];
  cmd_put_le32(in, arg);
  // The first field keeps a terminator; the second may fill all 32 bytes.
  if (!put_string_field(in + 4, first, 31) || !put_string_field(in + 36, second, 32)) {
    return DEV_ERR_ARGUMENT;
  }
  return cmd_send(dev, DEV_CMD_STRINGS_88, in, sizeof in);
}

dev_status_t dev_send_arg_8a(device_t *dev, uint32_t arg) {
  if (!cmd_device_usable(dev)) return DEV_ERR_ARGUMENT;
  uint8_t in[4];
  cmd_put_le32(in, arg);
  return cmd_send(dev, DEV_CMD_ARG_8A, in, sizeof in);
}

dev_status_t dev_query_a2(device_t *dev, uint32_t arg, uint8_t out[DEV_QUERY_A2_SIZE]) {
  if (!cmd_device_usable(dev) || out == nullptr) return DEV_ERR_ARGUMENT;
  uint8_t in[4];
  cmd_put_le32(in, arg);
  uint8_t buf[DEV_QUERY_A2_SIZE];
  size_t got = 0;
  dev_status_t st = cmd_query(dev, DEV_CMD_QUERY_A2, in, sizeof in, buf, sizeof buf, &got);
  if (st != DEV_OK) return st;
  if (got != DEV_QUERY_A2_SIZE) return DEV_ERR_BAD_RESPONSE;
  memcpy(out, buf, DEV_QUERY_A2_SIZE);
  return DEV_OK;
}
