/* Key containers: generation, public data, copies, private operations,
 * key agreement and attestation. */
#include <string.h>

#include "device/cmd_internal.h"
#include "device/transport.h"
#include "platform/plat_net.h"

static const uint8_t KEY_TYPE_EC = 1;
static const uint8_t KEY_TYPE_RSA = 7;
static const uint8_t KEY_TYPE_RSA_CRT = 8;

static bool key_type_rsa(uint8_t type) { return type == KEY_TYPE_RSA || type == KEY_TYPE_RSA_CRT; }

/* A short frame's request carries the private operation's index, length
 * byte and data; the public data of a larger key would not come back in
 * one answer either. */
static const uint32_t RSA_BITS_MAX_SHORT = (uint32_t)(DEV_DATA_MAX_SHORT - 2) * 8;

/* The modulus size in bits: header bytes 2 and 3, little-endian. */
static uint32_t header_size(const uint8_t header[DEV_OBJECT_HEADER_SIZE]) {
  return (uint32_t)header[2] | (uint32_t)header[3] << 8;
}

/* Model 1000 on firmware 1 pads its public data answer. */
static size_t key_data_length(const device_t *dev, size_t n) {
  if (dev->info.model == 1000 && dev->info.fw_major == 1 &&
      n == DEV_KEY_DATA_MODEL1000_FW1_REPORTED) {
    return DEV_KEY_DATA_MODEL1000_FW1_VALID;
  }
  return n;
}

static dev_status_t read_key_data(device_t *dev, uint8_t index, uint8_t *buf, size_t *got) {
  uint8_t in[1] = {index};
  return cmd_query(dev, DEV_CMD_READ_KEY_DATA, in, sizeof in, buf, DEV_KEY_DATA_MAX, got);
}

dev_status_t dev_generate_key(device_t *dev, uint8_t index,
                              const uint8_t header[DEV_OBJECT_HEADER_SIZE], uint8_t *out,
                              size_t *len) {
  if (!cmd_device_usable(dev) || header == nullptr) return DEV_ERR_ARGUMENT;
  uint8_t type = header[0];
  if (dev->info.model == 1000) {
    if (dev->info.fw_major >= 7 ? key_type_rsa(type) : type != KEY_TYPE_EC) {
      return DEV_ERR_UNSUPPORTED;
    }
  }
  // Generated but never usable, and its public data unreadable: the key
  // would occupy the file with nothing to show for it.
  if (dev->frame_variant != DEV_FRAME_EXTENDED && key_type_rsa(type) &&
      header_size(header) > RSA_BITS_MAX_SHORT) {
    return DEV_ERR_SIZE;
  }
  dev_sync_clock(dev);

  bool answer_wanted = out != nullptr && len != nullptr;
  // *len is left alone until an answer is delivered: a pending answer
  // still needs the caller's capacity for the polled data.
  size_t cap = len != nullptr ? *len : 0;
  uint8_t in[1 + DEV_OBJECT_HEADER_SIZE];
  in[0] = index;
  memcpy(in + 1, header, DEV_OBJECT_HEADER_SIZE);
  size_t got = 0;
  dev_status_t st;
  if (answer_wanted) {
    st = cmd_query(dev, DEV_CMD_GENERATE_KEY, in, sizeof in, out, cap, &got);
    if (st == DEV_OK) {
      *len = key_data_length(dev, got);
      return DEV_OK;
    }
  } else {
    st = cmd_query_caller(dev, DEV_CMD_GENERATE_KEY, in, sizeof in, out, len);
  }
  if (st != DEV_ST_PENDING || !key_type_rsa(type)) return st;

  // RSA generation outlasts one exchange: the device answers busy to the
  // key data read until the key exists. EC keys are done at once, so a
  // pending EC answer is the device's to explain and goes back as is.
  uint8_t scratch[DEV_KEY_DATA_MAX];
  do {
    sleep_ms(DEV_KEYGEN_POLL_MS);
    st = read_key_data(dev, index, scratch, &got);
  } while (st == DEV_ST_BUSY);
  if (!answer_wanted || st != DEV_OK) return st;
  *len = cap;
  return cmd_deliver(scratch, key_data_length(dev, got), out, len);
}

dev_status_t dev_read_key_public(device_t *dev, uint8_t index,
                                 uint8_t header[DEV_OBJECT_HEADER_SIZE], uint8_t *data,
                                 size_t *len) {
  if (!cmd_device_usable(dev) || header == nullptr || len == nullptr) return DEV_ERR_ARGUMENT;
  if (*len > 0 && data == nullptr) return DEV_ERR_ARGUMENT;
  if (dev_fw_8_5(dev)) {
    uint8_t buf[DEV_KEY_READ_MAX];
    size_t got = 0;
    uint8_t in[1] = {index};
    dev_status_t st = cmd_query(dev, DEV_CMD_READ_KEY, in, sizeof in, buf, sizeof buf, &got);
    if (st != DEV_OK) return st;
    if (got < DEV_OBJECT_HEADER_SIZE) return DEV_ERR_BAD_RESPONSE;
    memcpy(header, buf, DEV_OBJECT_HEADER_SIZE);
    return cmd_deliver(buf + DEV_OBJECT_HEADER_SIZE, got - DEV_OBJECT_HEADER_SIZE, data, len);
  }
  dev_status_t st = dev_read_header(dev, index, header);
  if (st != DEV_OK) return st;
  // Types 0 and above 8 (secret keys, data objects) have no public part.
  if (header[0] == 0 || header[0] > KEY_TYPE_RSA_CRT) {
    *len = 0;
    return DEV_OK;
  }
  uint8_t buf[DEV_KEY_DATA_MAX];
  size_t got = 0;
  st = read_key_data(dev, index, buf, &got);
  if (st != DEV_OK) return st;
  return cmd_deliver(buf, key_data_length(dev, got), data, len);
}

dev_status_t dev_copy_key(device_t *dev, uint8_t src, uint8_t dst, const char *label,
                          const uint8_t *id, size_t id_len) {
  if (!cmd_device_usable(dev)) return DEV_ERR_ARGUMENT;
  size_t label_len = 0;
  if (label != nullptr) {
    while (label_len <= DEV_COPY_FIELD && label[label_len] != '\0') label_len++;
  }
  if (label_len > DEV_COPY_FIELD || id_len > DEV_COPY_FIELD) return DEV_ERR_ARGUMENT;
  if (id_len > 0 && id == nullptr) return DEV_ERR_ARGUMENT;
  uint8_t in[3 + DEV_COPY_FIELD + 1 + DEV_COPY_FIELD];
  memset(in, 0, sizeof in);
  in[0] = src;
  in[1] = dst;
  in[2] = (uint8_t)label_len;
  if (label_len > 0) memcpy(in + 3, label, label_len);
  size_t n = 3 + DEV_COPY_FIELD;
  // The id field exists from firmware 8.5 on; older firmware expects the
  // 35-byte request and the copy keeps the source's id.
  if (id_len > 0 && dev_fw_8_5(dev)) {
    in[n] = (uint8_t)id_len;
    memcpy(in + n + 1, id, id_len);
    n += 1 + DEV_COPY_FIELD;
  }
  return cmd_send(dev, DEV_CMD_COPY_KEY, in, n);
}

static void private_op_request(uint8_t *in, uint8_t index, const uint8_t *data,
                                       size_t data_len) {
  in[0] = index;
  // Only the low 8 bits fit: for 256 bytes and more (RSA 2048 and up)
  // the device goes by the key's own size.
  in[1] = (uint8_t)(data_len & 0xFF);
  if (data_len > 0) memcpy(in + 2, data, data_len);
}

dev_status_t dev_private_op(device_t *dev, uint8_t index, const uint8_t *data, size_t data_len,
                            uint8_t *out, size_t *len) {
  if (!cmd_device_usable(dev)) return DEV_ERR_ARGUMENT;
  if (data_len > DEV_PRIVATE_OP_MAX) return DEV_ERR_SIZE;
  if (data_len > 0 && data == nullptr) return DEV_ERR_ARGUMENT;
  uint8_t in[2 + DEV_PRIVATE_OP_MAX];
  private_op_request(in, index, data, data_len);
  return cmd_query_caller(dev, DEV_CMD_PRIVATE_OP, in, 2 + data_len, out, len);
}

dev_status_t dev_private_op_checked(device_t *dev, uint8_t index, const uint8_t *data,
                                    uint8_t *out, size_t len) {
  if (!cmd_device_usable(dev) || data == nullptr || out == nullptr || len == 0) {
    return DEV_ERR_ARGUMENT;
  }
  if (len > DEV_PRIVATE_OP_MAX) return DEV_ERR_SIZE;
  uint8_t in[2 + DEV_PRIVATE_OP_MAX];
  private_op_request(in, index, data, len);
  size_t got = 0;
  dev_status_t st = cmd_query(dev, DEV_CMD_PRIVATE_OP, in, 2 + len, out, len, &got);
  if (st != DEV_OK) return st;
  // Signatures and decryptions have one fixed length: anything shorter
  // would hand back the tail of whatever the buffer held before.
  if (got != len) return DEV_ERR_BAD_RESPONSE;
  return DEV_OK;
}

dev_status_t dev_ecdh(device_t *dev, uint8_t index, int cofactor, const uint8_t *peer,
                      size_t peer_len, uint8_t *out, size_t *len) {
  if (!cmd_device_usable(dev)) return DEV_ERR_ARGUMENT;
  if (peer_len > DEV_ECDH_PEER_MAX) return DEV_ERR_ARGUMENT;
  if (peer_len > 0 && peer == nullptr) return DEV_ERR_ARGUMENT;
  uint8_t in[2 + DEV_ECDH_PEER_MAX];
  in[0] = index;
  in[1] = (uint8_t)peer_len;
  if (peer_len > 0) memcpy(in + 2, peer, peer_len);
  dev_cmd_t cmd = cofactor ? DEV_CMD_ECDH_COFACTOR : DEV_CMD_ECDH;
  return cmd_query_caller(dev, cmd, in, 2 + peer_len, out, len);
}

dev_status_t dev_read_key_attestation(device_t *dev, uint8_t index,
                                      uint8_t out[DEV_ATTESTATION_SIZE]) {
  if (!cmd_device_usable(dev) || out == nullptr) return DEV_ERR_ARGUMENT;
  uint8_t buf[DEV_ATTESTATION_SIZE];
  size_t got = 0;
  uint8_t in[1] = {index};
  dev_status_t st = cmd_query(dev, DEV_CMD_KEY_ATTESTATION, in, sizeof in, buf, sizeof buf, &got);
  if (st != DEV_OK) return st;
  if (got != DEV_ATTESTATION_SIZE) return DEV_ERR_BAD_RESPONSE;
  memcpy(out, buf, DEV_ATTESTATION_SIZE);
  return DEV_OK;
}
