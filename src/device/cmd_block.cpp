/* Block commands: one cipher block or MAC step with a secret key that
 * stays on the device. */
#include <string.h>

#include "device/cmd_internal.h"

/* Payload: index, the byte 0x01, the block. */
static dev_status_t block_command(device_t *dev, dev_cmd_t cmd, uint8_t index, const uint8_t *in,
                                  size_t block_len, uint8_t *out, size_t answer_len) {
  uint8_t req[2 + 64];
  req[0] = index;
  req[1] = 0x01;
  memcpy(req + 2, in, block_len);
  uint8_t buf[64];
  size_t got = answer_len;
  dev_status_t st = dev->transport(dev, cmd, req, 2 + block_len, buf, &got);
  // A block mode cannot go on from a short or long block: both are size
  // errors, whatever the device meant. The transports refuse an answer
  // beyond the capacity before its status is looked at, under their own
  // code; here it is a block of the wrong size like any other.
  if (st == DEV_ERR_BAD_RESPONSE) return DEV_ERR_SIZE;
  if (st != DEV_OK) return st;
  if (got != answer_len) return DEV_ERR_SIZE;
  if (out != nullptr) memcpy(out, buf, answer_len);
  return DEV_OK;
}

static dev_status_t block_checked(device_t *dev, dev_cmd_t cmd, uint8_t index, const uint8_t *in,
                                  size_t block_len, uint8_t *out) {
  if (!cmd_device_usable(dev) || in == nullptr || out == nullptr) return DEV_ERR_ARGUMENT;
  return block_command(dev, cmd, index, in, block_len, out, block_len);
}

dev_status_t dev_aes_encrypt_block(device_t *dev, uint8_t index, const uint8_t in[16],
                                   uint8_t out[16]) {
  return block_checked(dev, DEV_CMD_AES_ENCRYPT, index, in, 16, out);
}

dev_status_t dev_aes_decrypt_block(device_t *dev, uint8_t index, const uint8_t in[16],
                                   uint8_t out[16]) {
  return block_checked(dev, DEV_CMD_AES_DECRYPT, index, in, 16, out);
}

static dev_status_t kalyna_block(device_t *dev, uint8_t index, size_t block_len,
                                 const uint8_t *in, uint8_t *out, bool encrypt) {
  dev_cmd_t cmd;
  switch (block_len) {
    case 16: cmd = encrypt ? DEV_CMD_KALYNA_ENCRYPT_128 : DEV_CMD_KALYNA_DECRYPT_128; break;
    case 32: cmd = encrypt ? DEV_CMD_KALYNA_ENCRYPT_256 : DEV_CMD_KALYNA_DECRYPT_256; break;
    case 64: cmd = encrypt ? DEV_CMD_KALYNA_ENCRYPT_512 : DEV_CMD_KALYNA_DECRYPT_512; break;
    default: return DEV_ERR_ARGUMENT;
  }
  return block_checked(dev, cmd, index, in, block_len, out);
}

dev_status_t dev_kalyna_encrypt_block(device_t *dev, uint8_t index, size_t block_len,
                                      const uint8_t *in, uint8_t *out) {
  return kalyna_block(dev, index, block_len, in, out, true);
}

dev_status_t dev_kalyna_decrypt_block(device_t *dev, uint8_t index, size_t block_len,
                                      const uint8_t *in, uint8_t *out) {
  return kalyna_block(dev, index, block_len, in, out, false);
}

dev_status_t dev_gost_encrypt_block(device_t *dev, uint8_t index, const uint8_t in[8],
                                    uint8_t out[8]) {
  return block_checked(dev, DEV_CMD_GOST_ENCRYPT, index, in, 8, out);
}

dev_status_t dev_gost_decrypt_block(device_t *dev, uint8_t index, const uint8_t in[8],
                                    uint8_t out[8]) {
  return block_checked(dev, DEV_CMD_GOST_DECRYPT, index, in, 8, out);
}

dev_status_t dev_gost_mac_step(device_t *dev, uint8_t index, const uint8_t in[8], uint32_t *mac) {
  if (!cmd_device_usable(dev) || in == nullptr) return DEV_ERR_ARGUMENT;
  uint8_t value[4];
  dev_status_t st = block_command(dev, DEV_CMD_GOST_MAC_STEP, index, in, 8, value, sizeof value);
  if (st != DEV_OK) return st;
  if (mac != nullptr) *mac = cmd_get_le32(value);
  return DEV_OK;
}

dev_status_t dev_gost_mac_init(device_t *dev) {
  if (!cmd_device_usable(dev)) return DEV_ERR_ARGUMENT;
  return cmd_send(dev, DEV_CMD_GOST_MAC_INIT, nullptr, 0);
}
