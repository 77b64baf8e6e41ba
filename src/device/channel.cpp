#include "device/channel.h"

#include <string.h>

#include "crypto/sym/aes.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/sha512.h"
#include "device/cmd_internal.h"
#include "device/commands.h"
#include "device/transport.h"
#include "platform/plat_net.h"

namespace {

struct pin_keys {
  uint8_t a[16];  // D[0..16): key of the login answer
  uint8_t b[16];  // D[32..48): key that hides the PIN key
};

void pin_keys_of(const uint8_t *pin, size_t len, pin_keys *k) {
  uint8_t d[64];
  dev_pin_digest(pin, len, d);
  memcpy(k->a, d, 16);
  memcpy(k->b, d + 32, 16);
  secure_zero(d, sizeof d);
}

void clock_first_on_tokens(device_t *dev) {
  if (dev->kind == DEV_KIND_TOKEN && dev->info.fw_major >= 7) dev_sync_clock(dev);
}

// After a refused or first-after-failures login the counters on the device
// changed: read them again so the caller can tell wrong from locked.
dev_status_t refresh_info(device_t *dev) { return dev_read_info_and_label(dev); }

dev_status_t send_verifier(device_t *dev, dev_cmd_t cmd, const uint8_t *pin, size_t len,
                           const char *label) {
  if (!cmd_device_usable(dev) || (len != 0 && pin == nullptr)) return DEV_ERR_ARGUMENT;
  uint8_t payload[DEV_PIN_VERIFIER_LEN + 32];
  dev_pin_verifier(pin, len, payload);
  size_t n = DEV_PIN_VERIFIER_LEN;
  if (label != nullptr && dev_fw_8_5(dev)) {
    memset(payload + n, ' ', 32);
    size_t l = strnlen(label, 32);
    memcpy(payload + n, label, l);
    n += 32;
  }
  clock_first_on_tokens(dev);
  dev_status_t st = cmd_send(dev, cmd, payload, n);
  secure_zero(payload, sizeof payload);
  return st;
}

}  // namespace

void dev_pin_digest(const uint8_t *pin, size_t len, uint8_t out[64]) {
  sha512_digest(pin, len, out);
  for (uint32_t i = 1; i < DEV_PIN_HASH_ROUNDS; i++) sha512_digest(out, 64, out);
}

void dev_pin_verifier(const uint8_t *pin, size_t len, uint8_t out[DEV_PIN_VERIFIER_LEN]) {
  uint8_t d[64];
  dev_pin_digest(pin, len, d);
  memcpy(out, d, 16);
  memcpy(out + 16, d + 32, 16);
  secure_zero(d, sizeof d);
}

dev_status_t dev_login(device_t *dev, int type, const uint8_t *pin, size_t len) {
  if (!cmd_device_usable(dev) || (len != 0 && pin == nullptr)) return DEV_ERR_ARGUMENT;
  dev_cmd_t cmd;
  if (type == DEV_LOGIN_SO) {
    cmd = DEV_CMD_LOGIN_SO;
  } else if (type == DEV_LOGIN_USER) {
    cmd = DEV_CMD_LOGIN_USER;
  } else if (type == DEV_LOGIN_USER_RO && dev->kind != DEV_KIND_TOKEN) {
    cmd = DEV_CMD_LOGIN_USER_RO;
  } else {
    return DEV_ERR_ARGUMENT;
  }
  bool failures_before = dev->info.pin_failures != 0;

  pin_keys k;
  pin_keys_of(pin, len, &k);
  aes_ctx_t aes;
  uint8_t payload[20];
  aes_set_key(&aes, k.b, 128);
  aes_encrypt_block(&aes, k.a, payload);  // P: the PIN key hidden under B
  secure_zero(&aes, sizeof aes);
  size_t n = 16;
  if (type != DEV_LOGIN_SO && dev_is_hsm(dev)) {
    cmd_put_le32(payload + 16, dev->partition);
    n = 20;
  }
  clock_first_on_tokens(dev);
  uint8_t r[DEV_LOGIN_ANSWER_LEN];
  size_t got = 0;
  dev_status_t st = cmd_query(dev, cmd, payload, n, r, sizeof r, &got);
  secure_zero(payload, sizeof payload);
  if (st == DEV_OK && got != DEV_LOGIN_ANSWER_LEN) st = DEV_ERR_BAD_RESPONSE;
  if (st != DEV_OK) {
    secure_zero(&k, sizeof k);
    secure_zero(r, sizeof r);
    if (st == DEV_ST_PIN_INCORRECT) refresh_info(dev);
    // The device may have logged in and moved to keys derived from an
    // answer we do not have (an answer of the wrong length counts: the
    // device said yes). Every later frame would then fail its MAC there,
    // so the session is dropped and the next login starts afresh; only a
    // refusal under a valid MAC leaves both ends as they were.
    if (dev_answer_lost(st) || st == DEV_ERR_BAD_RESPONSE) dev_drop_session(dev);
    return st;
  }
  // K and C: the new channel key and first counter block, both the
  // device's answer encrypted under A.
  uint8_t kc[32];
  aes_set_key(&aes, k.a, 128);
  aes_encrypt_block(&aes, r, kc);
  aes_encrypt_block(&aes, r + 16, kc + 16);
  secure_zero(&aes, sizeof aes);
  dev_lock(dev);
  aes_set_key(&dev->channel_key, kc, 128);
  aes_ctr_init(&dev->channel_ctr, &dev->channel_key, kc + 16);
  dev->login_state = (dev_login_state_t)type;
  dev_unlock(dev);
  secure_zero(kc, sizeof kc);
  secure_zero(&k, sizeof k);
  secure_zero(r, sizeof r);
  return failures_before ? refresh_info(dev) : DEV_OK;
}

namespace {
void drop_channel(device_t *dev) {
  dev_lock(dev);
  dev->session_id = 0;
  dev->login_state = DEV_LOGIN_NONE;
  dev_set_default_key(dev);
  secure_zero(&dev->channel_ctr, sizeof dev->channel_ctr);
  if (dev->kind == DEV_KIND_HSM_NET) {
    plat_socket_close(dev->link);
    dev->link = PLAT_SOCKET_NONE;
  }
  dev_unlock(dev);
}
}  // namespace

void dev_drop_session(device_t *dev) {
  if (dev == nullptr) return;
  drop_channel(dev);
  dev_mark_forget_pending(dev);
}

dev_status_t dev_logout(device_t *dev) {
  if (!cmd_device_usable(dev)) return DEV_ERR_ARGUMENT;
  if (dev->login_state == DEV_LOGIN_NONE) return DEV_OK;
  dev_status_t st = cmd_send(dev, DEV_CMD_LOGOUT, nullptr, 0);
  if (st != DEV_OK) {
    // A refusal keeps the login on both ends. A lost answer may hide a
    // logout done on the device (unencrypted frames, such as an SO's on a
    // short-frame token, are not dropped by the transport): drop the
    // session rather than go on as logged in.
    if (dev_answer_lost(st) && dev->login_state != DEV_LOGIN_NONE) dev_drop_session(dev);
    return st;
  }
  dev_lock(dev);
  dev->login_state = DEV_LOGIN_NONE;
  // Older tokens go back to the default key; the others keep MACing under
  // the login key, unencrypted.
  if (dev->kind == DEV_KIND_TOKEN && dev->fw_minor == 0) dev_set_default_key(dev);
  dev_unlock(dev);
  return DEV_OK;
}

dev_status_t dev_set_user_pin(device_t *dev, const uint8_t *pin, size_t len, const char *label) {
  dev_status_t st = send_verifier(dev, DEV_CMD_SET_USER_PIN, pin, len, label);
  if (st == DEV_OK) dev->info.pin_failures = 0;
  return st;
}

dev_status_t dev_change_pin(device_t *dev, const uint8_t *pin, size_t len) {
  return send_verifier(dev, DEV_CMD_CHANGE_PIN, pin, len, nullptr);
}

dev_status_t dev_send_pin_verifier(device_t *dev, const uint8_t *pin, size_t len) {
  return send_verifier(dev, DEV_CMD_SEND_PIN_VERIFIER, pin, len, nullptr);
}

dev_status_t dev_change_pin_alt(device_t *dev, const uint8_t *pin, size_t len) {
  return send_verifier(dev, DEV_CMD_CHANGE_PIN_ALT, pin, len, nullptr);
}
