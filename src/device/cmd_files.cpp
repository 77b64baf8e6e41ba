/* Device files, object headers and object creation. */
#include <string.h>

#include "device/cmd_internal.h"

dev_status_t dev_read_file(device_t *dev, uint8_t index, uint32_t *word, uint8_t *data) {
  if (!cmd_device_usable(dev) || word == nullptr || data == nullptr) return DEV_ERR_ARGUMENT;
  uint8_t buf[4 + DEV_FILE_SIZE];
  size_t got = 0;
  uint8_t in[1] = {index};
  dev_status_t st = cmd_query(dev, DEV_CMD_READ_FILE, in, sizeof in, buf, sizeof buf, &got);
  if (st != DEV_OK) return st;
  if (got < 4) return DEV_ERR_BAD_RESPONSE;
  uint32_t w = cmd_get_le32(buf);
  size_t n = dir_length(w);
  if (got < 4 + n) return DEV_ERR_BAD_RESPONSE;
  *word = w;
  memcpy(data, buf + 4, n);
  return DEV_OK;
}

/* Bits 0x30 of the type byte belong to device key containers, and chain id
 * 255 is the made-up value of short-frame words: the library never writes
 * either. */
static bool word_writable(uint32_t word) {
  uint8_t type = dir_type(word);
  uint8_t kind = type & 0x0F;
  if (kind != DIR_TYPE_PRIVATE && kind != DIR_TYPE_PUBLIC) return false;
  if ((type & DIR_TYPE_KEY) != 0) return false;
  if (dir_chain_id(word) == 0xFF) return false;
  return dir_length(word) <= DEV_FILE_SIZE;
}

dev_status_t dev_write_file(device_t *dev, uint8_t index, uint32_t word, const uint8_t *data) {
  if (!cmd_device_usable(dev)) return DEV_ERR_ARGUMENT;
  if (!word_writable(word)) return DEV_ERR_ARGUMENT;
  size_t n = dir_length(word);
  if (n > 0 && data == nullptr) return DEV_ERR_ARGUMENT;
  uint8_t in[1 + 4 + DEV_FILE_SIZE];
  in[0] = index;
  cmd_put_le32(in + 1, word);
  if (n > 0) memcpy(in + 5, data, n);
  return cmd_send(dev, DEV_CMD_WRITE_FILE, in, 5 + n);
}

dev_status_t dev_delete_file(device_t *dev, uint8_t index) {
  if (!cmd_device_usable(dev)) return DEV_ERR_ARGUMENT;
  dev_sync_clock(dev);
  uint8_t in[1] = {index};
  return cmd_send(dev, DEV_CMD_DELETE_FILE, in, sizeof in);
}

dev_status_t dev_read_header(device_t *dev, uint8_t index,
                             uint8_t header[DEV_OBJECT_HEADER_SIZE]) {
  if (!cmd_device_usable(dev) || header == nullptr) return DEV_ERR_ARGUMENT;
  memset(header, 0, DEV_OBJECT_HEADER_SIZE);
  uint8_t buf[DEV_OBJECT_HEADER_SIZE];
  size_t got = 0;
  uint8_t in[1] = {index};
  dev_status_t st = cmd_query(dev, DEV_CMD_READ_HEADER, in, sizeof in, buf, sizeof buf, &got);
  if (st != DEV_OK) return st;
  // Label, id and key type live at fixed offsets: a partial header would
  // be read as a different object.
  if (got != DEV_OBJECT_HEADER_SIZE) return DEV_ERR_BAD_RESPONSE;
  memcpy(header, buf, DEV_OBJECT_HEADER_SIZE);
  return DEV_OK;
}

dev_status_t dev_write_header(device_t *dev, uint8_t index,
                              const uint8_t header[DEV_OBJECT_HEADER_SIZE]) {
  if (!cmd_device_usable(dev) || header == nullptr) return DEV_ERR_ARGUMENT;
  if (!dev_fw_8_5(dev)) return DEV_ERR_UNSUPPORTED;
  dev_sync_clock(dev);
  uint8_t in[1 + DEV_OBJECT_HEADER_SIZE];
  in[0] = index;
  memcpy(in + 1, header, DEV_OBJECT_HEADER_SIZE);
  return cmd_send(dev, DEV_CMD_WRITE_HEADER, in, sizeof in);
}

dev_status_t dev_create_object(device_t *dev, uint8_t index,
                               const uint8_t header[DEV_OBJECT_HEADER_SIZE],
                               const uint8_t *value, size_t value_len, uint8_t *out, size_t *len) {
  if (!cmd_device_usable(dev) || header == nullptr) return DEV_ERR_ARGUMENT;
  if (value_len > DEV_CREATE_VALUE_MAX) return DEV_ERR_SIZE;
  if (value_len > 0 && value == nullptr) return DEV_ERR_ARGUMENT;
  uint8_t in[1 + DEV_OBJECT_HEADER_SIZE + DEV_CREATE_VALUE_MAX];
  in[0] = index;
  memcpy(in + 1, header, DEV_OBJECT_HEADER_SIZE);
  if (value_len > 0) memcpy(in + 1 + DEV_OBJECT_HEADER_SIZE, value, value_len);
  return cmd_query_caller(dev, DEV_CMD_CREATE_OBJECT, in, 1 + DEV_OBJECT_HEADER_SIZE + value_len,
                          out, len);
}
