/* The three transports that carry every device command, and the pieces of
 * the frame protection they share.
 *
 * Every frame carries a 6-byte AES CBC-MAC over its plaintext under the
 * channel key. Once someone is logged in, the data are also encrypted with
 * AES in counter mode under the channel counter, one keystream running on
 * across frames and both directions. Each transport takes the device mutex
 * for its exchange, so one frame exchange is atomic for other threads.
 *
 * Common rules: an answer longer than the caller's capacity is refused with
 * DEV_ERR_BAD_RESPONSE and nothing is copied (before key agreement the MAC
 * key is public, so such an answer could be forged by anyone on the path);
 * *out_len is left unchanged on every failure. A failed transmit or an
 * answer too short for its MAC is DEV_ERR_EXCHANGE, except a PC/SC answer
 * of exactly two bytes, the card's status word alone: DEV_ERR_STATUS_WORD.
 * A record marked removed sends nothing but the close of its device
 * session: every other command gives DEV_ERR_REMOVED.
 */
#ifndef TOLVEX_DEVICE_TRANSPORT_H
#define TOLVEX_DEVICE_TRANSPORT_H

#include "device/device.h"

constexpr size_t DEV_MAC_LEN = 6;
constexpr size_t DEV_RX_BUF_EXT = 2064;
constexpr size_t DEV_RX_BUF_SHORT = 272;
constexpr size_t DEV_RX_BUF_TCP = 2056;
constexpr size_t DEV_DATA_MAX_EXT = 2049;   /* request data of extended and TCP frames */
constexpr size_t DEV_ANSWER_MAX_EXT = 2048; /* answer capacity of extended frames */
constexpr size_t DEV_DATA_MAX_SHORT = 248;
constexpr uint32_t DEV_IO_TIMEOUT_MS = 10000;

/* PC/SC, short or extended frames (variant 2). */
dev_status_t dev_transport_pcsc_ext(device_t *dev, uint8_t cmd, const uint8_t *in, size_t in_len,
                                    uint8_t *out, size_t *out_len);
/* PC/SC, short frames only (variants 0 and 1); encrypts after user logins
 * only, so security-officer frames travel in plaintext with their MAC. */
dev_status_t dev_transport_pcsc_short(device_t *dev, uint8_t cmd, const uint8_t *in,
                                      size_t in_len, uint8_t *out, size_t *out_len);
/* TCP: one send per request, one receive per answer. A failed exchange or
 * an answer whose MAC does not match (e.g. one cut in two segments) closes
 * the connection, so the rest of an answer is never taken for the next
 * command's; later commands then fail with DEV_ERR_EXCHANGE. */
dev_status_t dev_transport_tcp(device_t *dev, uint8_t cmd, const uint8_t *in, size_t in_len,
                               uint8_t *out, size_t *out_len);

/* The exchange failed between the two ends (a lost, cut, bare or
 * unreadable answer) rather than being refused by the device under a valid
 * MAC: the device may have run the command, and what it changed is not
 * known here. */
inline bool dev_answer_lost(dev_status_t st) {
  return st == DEV_ERR_MAC || st == DEV_ERR_EXCHANGE || st == DEV_ERR_STATUS_WORD;
}

/* Loads the default channel key into dev->channel_key; the key is built on
 * the stack and wiped after. */
void dev_set_default_key(device_t *dev);

#endif
