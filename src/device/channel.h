/* The secure channel: how a device's channel key and counter change.
 *
 * A fresh record MACs under the default key. Opening a device session on
 * firmware 8 or later runs a P-256 key agreement in which the device proves
 * itself with a certificate signed by the built-in root key; the agreed key
 * MACs frames from then on. A login derives the channel key and counter from
 * the PIN and the device's answer and switches encryption on. Every PIN
 * command carries a verifier computed the same way on every device.
 */
#ifndef TOLVEX_DEVICE_CHANNEL_H
#define TOLVEX_DEVICE_CHANNEL_H

#include <stddef.h>
#include <stdint.h>

#include "device/device.h"

constexpr uint32_t DEV_PIN_HASH_ROUNDS = 10000;
constexpr size_t DEV_PIN_VERIFIER_LEN = 32;
constexpr size_t DEV_KEY_AGREEMENT_REQ_LEN = 80;
constexpr size_t DEV_KEY_AGREEMENT_ANS_LEN = 268;
constexpr size_t DEV_LOGIN_ANSWER_LEN = 32;

/* D = SHA-512 applied DEV_PIN_HASH_ROUNDS times, first over the PIN, then
 * over the 64-byte digest. */
void dev_pin_digest(const uint8_t *pin, size_t len, uint8_t out[64]);
/* D[0..16) || D[32..48). */
void dev_pin_verifier(const uint8_t *pin, size_t len, uint8_t out[DEV_PIN_VERIFIER_LEN]);

/* Device session (PC/SC kinds; with allow_reset a full device is reset
 * once) and, on firmware 8 or later, the key agreement. A PC/SC device that
 * already holds a session returns at once. */
dev_status_t dev_open_session(device_t *dev, int allow_reset);
/* Version 1, serial and kind of the record, and the root key's signature:
 * 0 or DEV_ERR_CERT. Without a root key in the build every check fails. */
dev_status_t dev_verify_certificate(const device_t *dev, const uint8_t cert[DEV_CERT_LEN]);

/* Drops the device session on the host side at once: no session, nobody
 * logged in, the default key, the counter wiped; a network partition's
 * connection is closed as well (the next refresh finds the partition
 * again). Used when host and device may be out of step, so that nothing is
 * ever sent again under keys the device no longer shares. Safe with the
 * device mutex held: the private objects that the login made visible are
 * freed by the PKCS#11 call in progress before it releases the slot lock,
 * or by the next call on the slot when no call was in progress (a slot
 * refresh), out of any device exchange. */
void dev_drop_session(device_t *dev);

/* type 0 security officer, 1 user, 2 user of a read-only HSM session. */
dev_status_t dev_login(device_t *dev, int type, const uint8_t *pin, size_t len);
dev_status_t dev_logout(device_t *dev);
/* label: null, or a NUL-terminated text sent on firmware 8.5 (first 32
 * characters, blank-padded). */
dev_status_t dev_set_user_pin(device_t *dev, const uint8_t *pin, size_t len, const char *label);
dev_status_t dev_change_pin(device_t *dev, const uint8_t *pin, size_t len);
/* The verifier of the PIN (clock first on tokens of firmware 7 or later)
 * under DEV_CMD_SEND_PIN_VERIFIER and DEV_CMD_CHANGE_PIN_ALT; nothing in
 * the library sends either. */
dev_status_t dev_send_pin_verifier(device_t *dev, const uint8_t *pin, size_t len);
dev_status_t dev_change_pin_alt(device_t *dev, const uint8_t *pin, size_t len);

#endif
