/* Helpers shared by the command builders (cmd_*.cpp); not for other
 * layers. */
#ifndef TOLVEX_DEVICE_CMD_INTERNAL_H
#define TOLVEX_DEVICE_CMD_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "device/commands.h"

inline void cmd_put_le16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

inline void cmd_put_le32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

inline uint32_t cmd_get_le32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline bool cmd_device_usable(const device_t *dev) {
  return dev != nullptr && dev->transport != nullptr;
}

/* A command without an answer. */
inline dev_status_t cmd_send(device_t *dev, dev_cmd_t cmd, const uint8_t *in, size_t in_len) {
  return dev->transport(dev, cmd, in_len ? in : nullptr, in_len, nullptr, nullptr);
}

/* A command with an answer of at most cap bytes into out; *got is the
 * answer length, set on success only. The transports trust the device to
 * honour the capacity; an answer that claims more is refused here so that
 * no builder works from a length beyond its buffer. */
inline dev_status_t cmd_query(device_t *dev, dev_cmd_t cmd, const uint8_t *in, size_t in_len,
                              uint8_t *out, size_t cap, size_t *got) {
  size_t n = cap;
  dev_status_t st = dev->transport(dev, cmd, in_len ? in : nullptr, in_len, out, &n);
  if (st != DEV_OK) return st;
  if (n > cap) return DEV_ERR_BAD_RESPONSE;
  *got = n;
  return DEV_OK;
}

/* The caller's "out, len" pair handed on to the device unchanged, with the
 * same refusal of an answer longer than the capacity. */
inline dev_status_t cmd_query_caller(device_t *dev, dev_cmd_t cmd, const uint8_t *in,
                                     size_t in_len, uint8_t *out, size_t *len) {
  if (len == nullptr) return cmd_send(dev, cmd, in, in_len);
  size_t got = 0;
  dev_status_t st = cmd_query(dev, cmd, in, in_len, out, *len, &got);
  if (st == DEV_OK) *len = got;
  return st;
}

/* Copies n answer bytes to the caller's buffer when they fit its
 * capacity *len; the length is reported either way. */
inline dev_status_t cmd_deliver(const uint8_t *src, size_t n, uint8_t *out, size_t *len) {
  size_t cap = *len;
  *len = n;
  if (n > cap) return DEV_ERR_BUFFER_SMALL;
  if (n > 0) {
    if (out == nullptr) return DEV_ERR_ARGUMENT;
    memcpy(out, src, n);
  }
  return DEV_OK;
}

#endif
