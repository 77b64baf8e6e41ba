#include "device/transport.h"

#include <string.h>

#include "crypto/sym/ct.h"
#include "device/channel.h"
#include "device/commands.h"
#include "device/pcsc.h"
#include "device/slot_manager.h"
#include "platform/plat_net.h"
#include "tolvex/device_protocol.h"

namespace {

void channel_crypt(device_t *dev, uint8_t *buf, size_t len) {
  if (len != 0) aes_ctr_crypt(nullptr, &dev->channel_key, &dev->channel_ctr, buf, len, buf);
}

bool mac_matches(device_t *dev, const uint8_t *data, size_t len, const uint8_t *mac) {
  uint8_t want[DEV_MAC_LEN];
  aes_cbc_mac6(&dev->channel_key, data, len, want);
  return ct_memdiff(want, mac, DEV_MAC_LEN) == 0;
}

// Hands the answer data to the caller under the common rules.
dev_status_t deliver(const uint8_t *data, size_t n, uint8_t *out, size_t *out_len) {
  if (out_len == nullptr) return DEV_OK;
  if (n > *out_len) return DEV_ERR_BAD_RESPONSE;
  if (out != nullptr && n != 0) memcpy(out, data, n);
  *out_len = n;
  return DEV_OK;
}

// On an encrypted channel a lost, cut, bare or unreadable answer has moved
// the two keystreams apart: drop the session rather than send under keys
// the device no longer shares.
void out_of_step_check(device_t *dev, bool encrypted, dev_status_t st) {
  if (encrypted && dev_answer_lost(st)) dev_drop_session(dev);
}

// Removal is final for a record: once marked removed, the device (or the
// card as it comes back, under a slot and device session of its own) gets
// no further frame from it, whatever a session of the old slot asks. Only
// the close of the record's own device session, when the record is freed,
// still goes out.
bool frame_refused(const device_t *dev, uint8_t cmd) {
  return cmd != DEV_CMD_CLOSE_SESSION && slot_is_removed(dev);
}

struct device_guard {
  device_t *dev;
  explicit device_guard(device_t *d) : dev(d) { dev_lock(dev); }
  ~device_guard() { dev_unlock(dev); }
};

// The answer of a PC/SC frame: MAC(6), data, SW1, SW2. The MAC covers the
// plaintext data and both status bytes; SW2 is the device status. A card
// that refuses a frame outright answers its two status bytes alone: that
// is the card's own answer, which a cut or lost one is not.
dev_status_t pcsc_answer(device_t *dev, uint8_t *rx, size_t rx_len, bool encrypted, uint8_t *out,
                         size_t *out_len) {
  if (rx_len == 2) return DEV_ERR_STATUS_WORD;
  if (rx_len < DEV_MAC_LEN + 2) return DEV_ERR_EXCHANGE;
  size_t data_len = rx_len - DEV_MAC_LEN - 2;
  if (encrypted) channel_crypt(dev, rx + DEV_MAC_LEN, data_len);
  if (!mac_matches(dev, rx + DEV_MAC_LEN, rx_len - DEV_MAC_LEN, rx)) return DEV_ERR_MAC;
  dev_status_t st = deliver(rx + DEV_MAC_LEN, data_len, out, out_len);
  return st != DEV_OK ? st : rx[rx_len - 1];
}

dev_status_t pcsc_exchange(device_t *dev, const uint8_t *frame, size_t frame_len, uint8_t *rx,
                           size_t *rx_len) {
  pcsc_card_t *card = (pcsc_card_t *)(uintptr_t)dev->link;
  if (card == nullptr) return DEV_ERR_EXCHANGE;
  return pcsc_transmit(card, frame, frame_len, rx, rx_len) == PCSC_OK ? DEV_OK : DEV_ERR_EXCHANGE;
}

}  // namespace

void dev_set_default_key(device_t *dev) {
  uint8_t key[TOLVEX_DEFAULT_CHANNEL_KEY_LEN];
  tolvex_default_channel_key(key);
  aes_set_key(&dev->channel_key, key, 128);
  secure_zero(key, sizeof key);
}

dev_status_t dev_transport_pcsc_ext(device_t *dev, uint8_t cmd, const uint8_t *in, size_t in_len,
                                    uint8_t *out, size_t *out_len) {
  if (in_len > DEV_DATA_MAX_EXT) return DEV_ERR_LENGTH;
  if (in_len != 0 && in == nullptr) return DEV_ERR_ARGUMENT;
  if (frame_refused(dev, cmd)) return DEV_ERR_REMOVED;
  bool with_answer = out != nullptr && out_len != nullptr;
  size_t capacity = with_answer ? *out_len : 0;
  if (with_answer && capacity > DEV_ANSWER_MAX_EXT) return DEV_ERR_LENGTH;
  size_t le = with_answer ? capacity + DEV_MAC_LEN : DEV_MAC_LEN;
  bool extended = in_len + DEV_MAC_LEN >= 256 || le > 256;

  device_guard guard(dev);
  bool encrypt = dev->login_state != DEV_LOGIN_NONE;
  uint8_t frame[DEV_RX_BUF_EXT];
  size_t hdr = extended ? 7 : 5;
  frame[0] = 0xFF;
  frame[1] = cmd;
  memcpy(frame + 2, &dev->session_id, 2);
  size_t lc = in_len + DEV_MAC_LEN;
  if (extended) {
    frame[4] = 0x00;
    frame[5] = (uint8_t)(lc >> 8);
    frame[6] = (uint8_t)lc;
  } else {
    frame[4] = (uint8_t)lc;
  }
  if (in_len != 0) memcpy(frame + hdr, in, in_len);
  aes_cbc_mac6(&dev->channel_key, frame, hdr + in_len, frame + hdr + in_len);
  if (encrypt) channel_crypt(dev, frame + hdr, in_len);
  size_t n = hdr + in_len + DEV_MAC_LEN;
  if (extended) {
    frame[n++] = (uint8_t)(le >> 8);
    frame[n++] = (uint8_t)le;
  } else {
    frame[n++] = (uint8_t)le;  // 256 goes out as 0x00
  }
  size_t rx_len = DEV_RX_BUF_EXT;
  dev_status_t st = pcsc_exchange(dev, frame, n, frame, &rx_len);
  if (st == DEV_OK) st = pcsc_answer(dev, frame, rx_len, encrypt, out, out_len);
  secure_zero(frame, sizeof frame);
  out_of_step_check(dev, encrypt, st);
  return st;
}

dev_status_t dev_transport_pcsc_short(device_t *dev, uint8_t cmd, const uint8_t *in,
                                      size_t in_len, uint8_t *out, size_t *out_len) {
  if (in_len > DEV_DATA_MAX_SHORT) return DEV_ERR_LENGTH;
  if (in_len != 0 && in == nullptr) return DEV_ERR_ARGUMENT;
  if (frame_refused(dev, cmd)) return DEV_ERR_REMOVED;
  device_guard guard(dev);
  bool encrypt = dev->login_state > 0;
  uint8_t frame[DEV_RX_BUF_SHORT];
  memset(frame, 0, sizeof frame);
  frame[0] = 0xFF;
  frame[1] = cmd;
  memcpy(frame + 2, &dev->session_id, 2);
  frame[4] = (uint8_t)(in_len + DEV_MAC_LEN);
  if (in_len != 0) memcpy(frame + 5, in, in_len);
  aes_cbc_mac6(&dev->channel_key, frame, 5 + in_len, frame + 5 + in_len);
  if (encrypt) channel_crypt(dev, frame + 5, in_len);
  size_t n = in_len + 11;
  if (dev->frame_variant == DEV_FRAME_SHORT_LE) {
    frame[n++] = out_len != nullptr ? (uint8_t)*out_len : 0;
  }
  size_t rx_len = DEV_RX_BUF_SHORT;
  dev_status_t st = pcsc_exchange(dev, frame, n, frame, &rx_len);
  if (st == DEV_OK) st = pcsc_answer(dev, frame, rx_len, encrypt, out, out_len);
  secure_zero(frame, sizeof frame);
  out_of_step_check(dev, encrypt, st);
  return st;
}

dev_status_t dev_transport_tcp(device_t *dev, uint8_t cmd, const uint8_t *in, size_t in_len,
                               uint8_t *out, size_t *out_len) {
  if (in_len > DEV_DATA_MAX_EXT) return DEV_ERR_LENGTH;
  if (in_len != 0 && in == nullptr) return DEV_ERR_ARGUMENT;
  if (frame_refused(dev, cmd)) return DEV_ERR_REMOVED;
  device_guard guard(dev);
  bool encrypt = dev->login_state != DEV_LOGIN_NONE;
  uint8_t frame[DEV_RX_BUF_TCP];
  frame[0] = cmd;
  if (in_len != 0) memcpy(frame + 1, in, in_len);
  aes_cbc_mac6(&dev->channel_key, frame, 1 + in_len, frame + 1 + in_len);
  if (encrypt) channel_crypt(dev, frame, 1 + in_len);
  dev_status_t st = DEV_OK;
  long n = plat_socket_send(dev->link, frame, in_len + 1 + DEV_MAC_LEN);
  if (n != (long)(in_len + 1 + DEV_MAC_LEN)) st = DEV_ERR_EXCHANGE;
  if (st == DEV_OK) {
    n = plat_socket_recv(dev->link, frame, sizeof frame);
    if (n < (long)(1 + DEV_MAC_LEN)) st = DEV_ERR_EXCHANGE;
  }
  if (st == DEV_OK) {
    size_t data_len = (size_t)n - 1 - DEV_MAC_LEN;
    if (encrypt) channel_crypt(dev, frame + 1, data_len);
    if (!mac_matches(dev, frame, 1 + data_len, frame + 1 + data_len)) {
      st = DEV_ERR_MAC;
    } else {
      st = deliver(frame + 1, data_len, out, out_len);
      if (st == DEV_OK) st = frame[0];
    }
  }
  if (st == DEV_ERR_EXCHANGE || st == DEV_ERR_MAC) {
    // Answers carry no length: after a lost, cut or unreadable answer the
    // rest of it may still arrive, and must never be taken for the next
    // command's answer. A closed connection cannot deliver it.
    plat_socket_close(dev->link);
    dev->link = PLAT_SOCKET_NONE;
    out_of_step_check(dev, encrypt, st);
  }
  secure_zero(frame, sizeof frame);
  return st;
}
