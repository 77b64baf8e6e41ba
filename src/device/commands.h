/* The device command set: one builder per command. A builder checks its
 * arguments, packs the payload, sends it through dev->transport and checks
 * the answer's shape; framing, MAC and encryption are the transport's.
 *
 * Shared rules of every builder here:
 * - The device comes first and the result is a dev_status_t: 0, the
 *   device's own status byte (passed through unchanged, also the ones this
 *   layer does not interpret) or a local DEV_ERR_* code.
 * - Local refusals (DEV_ERR_ARGUMENT, DEV_ERR_SIZE, DEV_ERR_UNSUPPORTED) are
 *   decided before anything is sent: no frame goes out, not even the clock.
 *   A null device, a device without transport or a null buffer that the
 *   command needs is DEV_ERR_ARGUMENT.
 * - "Clock first": the builder sends DEV_CMD_SET_CLOCK (dev_sync_clock)
 *   before its own command; only tokens with firmware 7 or later get it and
 *   its result is never looked at.
 * - A builder returns the first non-zero status of its commands.
 * - "out, len": answer buffer with its capacity in *len, answer length out.
 *   An answer longer than the capacity asked for is DEV_ERR_BAD_RESPONSE
 *   (the block commands call every wrong length DEV_ERR_SIZE).
 * - DEV_ERR_BUFFER_SMALL always stores the needed length in *len.
 * - Busy and pending repetition has no limit and blocks the caller.
 * - Builders hold no lock: each frame takes the device mutex in the
 *   transport, and the caller's slot lock keeps a builder's frames together.
 *
 * Multi-byte integers in payloads are little-endian. "index" is a device
 * file index (0..63); "header" is the 104-byte object header that the
 * device stores in front of an object.
 */
#ifndef TOLVEX_DEVICE_COMMANDS_H
#define TOLVEX_DEVICE_COMMANDS_H

#include <stddef.h>
#include <stdint.h>

#include "device/dev_status.h"
#include "device/device.h"
#include "device/directory.h"

typedef uint8_t dev_cmd_t;

enum : dev_cmd_t {
  DEV_CMD_SET_USER_PIN = 0x02,
  DEV_CMD_GET_LABEL = 0x08,
  DEV_CMD_GET_INFO = 0x10,
  DEV_CMD_GET_DIRECTORY = 0x12,
  DEV_CMD_OPEN_SESSION = 0x20,
  DEV_CMD_CLOSE_SESSION = 0x24,
  DEV_CMD_LOGIN_USER = 0x26,
  DEV_CMD_LOGIN_USER_RO = 0x27,
  DEV_CMD_LOGIN_SO = 0x28,
  DEV_CMD_LOGOUT = 0x2A,
  DEV_CMD_GET_RANDOM = 0x30,
  DEV_CMD_READ_FILE = 0x32,
  DEV_CMD_CHANGE_PIN = 0x40,
  DEV_CMD_CHANGE_PIN_ALT = 0x41,
  DEV_CMD_GENERATE_KEY = 0x42,
  DEV_CMD_CREATE_OBJECT = 0x44,
  DEV_CMD_READ_OBJECT_FULL = 0x46,
  DEV_CMD_DELETE_FILE = 0x48,
  DEV_CMD_WRITE_FILE = 0x4A,
  DEV_CMD_COPY_KEY = 0x4C,
  DEV_CMD_READ_BLOCK = 0x4E,
  DEV_CMD_WRITE_BLOCK = 0x4F,
  DEV_CMD_READ_HEADER = 0x50,
  DEV_CMD_WRITE_HEADER = 0x51,
  DEV_CMD_READ_KEY_DATA = 0x52,
  DEV_CMD_READ_KEY = 0x53,
  DEV_CMD_PRIVATE_OP = 0x54,
  DEV_CMD_ITEMS_56 = 0x56,
  DEV_CMD_ECDH_COFACTOR = 0x60,
  DEV_CMD_ECDH = 0x61,
  DEV_CMD_SEND_PIN_VERIFIER = 0x64,
  DEV_CMD_BYTES_66 = 0x66,
  DEV_CMD_UNBLOCK_PIN = 0x68,
  DEV_CMD_AES_ENCRYPT = 0x70,
  DEV_CMD_AES_DECRYPT = 0x71,
  DEV_CMD_KALYNA_ENCRYPT_128 = 0x72,
  DEV_CMD_KALYNA_DECRYPT_128 = 0x73,
  DEV_CMD_KALYNA_ENCRYPT_256 = 0x74,
  DEV_CMD_KALYNA_DECRYPT_256 = 0x75,
  DEV_CMD_KALYNA_ENCRYPT_512 = 0x76,
  DEV_CMD_KALYNA_DECRYPT_512 = 0x77,
  DEV_CMD_GOST_ENCRYPT = 0x78,
  DEV_CMD_GOST_DECRYPT = 0x79,
  DEV_CMD_GOST_MAC_STEP = 0x7A,
  DEV_CMD_GOST_MAC_INIT = 0x7B,
  DEV_CMD_QUERY_86 = 0x86,
  DEV_CMD_STRINGS_88 = 0x88,
  DEV_CMD_ARG_8A = 0x8A,
  DEV_CMD_SET_CLOCK = 0xA0,
  DEV_CMD_QUERY_A2 = 0xA2,
  DEV_CMD_RESET_SESSIONS = 0xA6,
  DEV_CMD_KEY_AGREEMENT = 0xF0,
  DEV_CMD_KEY_ATTESTATION = 0xF1,
  DEV_CMD_CONFIRM_STATE = 0xF8,
};

/* 2020-01-01 00:00:00 UTC in Unix time: the device clock counts from it. */
constexpr uint32_t DEV_CLOCK_EPOCH = 1577836800u;
constexpr uint32_t DEV_BUSY_RETRY_MS = 100;
constexpr uint32_t DEV_KEYGEN_POLL_MS = 200;
constexpr uint32_t DEV_MAX_FILES_EXT = 64;
constexpr uint32_t DEV_MAX_FILES_SHORT = 8;

constexpr size_t DEV_INFO_SIZE = 32;
constexpr size_t DEV_LABEL_SIZE = 32;
constexpr size_t DEV_RANDOM_MAX = 256;
constexpr size_t DEV_KEY_DATA_MAX = 1056;  /* READ_KEY_DATA answer */
constexpr size_t DEV_KEY_READ_MAX = 1280;  /* READ_KEY answer: header + public data */
constexpr size_t DEV_PRIVATE_OP_MAX = 512;
constexpr size_t DEV_ECDH_PEER_MAX = 144;
constexpr size_t DEV_COPY_FIELD = 32;      /* label and id fields of COPY_KEY */
constexpr size_t DEV_ATTESTATION_SIZE = 64;
constexpr size_t DEV_CONFIRM_STATE_SIZE = 7;
constexpr size_t DEV_BLOCK_MAX = 2048;     /* READ/WRITE_BLOCK, ITEMS_56, READ_OBJECT_FULL */
/* CREATE_OBJECT carries index + header + value in one 2048-byte request. */
constexpr size_t DEV_CREATE_VALUE_MAX = 1943;
constexpr size_t DEV_QUERY_86_MAX = 128;
constexpr size_t DEV_QUERY_A2_SIZE = 16;

/* Model 1000 on firmware major 1 reports 136 bytes of public key data of
 * which only the first 132 are valid. */
constexpr size_t DEV_KEY_DATA_MODEL1000_FW1_REPORTED = 136;
constexpr size_t DEV_KEY_DATA_MODEL1000_FW1_VALID = 132;

/* The models whose holder confirms signatures and decryptions on the
 * device (CONFIRM_STATE, the confirmation flags of keys). */
inline bool dev_model_confirms(uint32_t model) { return model == 3000 || model == 4000; }

/* Tokens from firmware 7 on load their public objects at the first
 * session; HSM partitions and older tokens never do. */
inline bool dev_loads_public_objects(const device_t *dev) {
  return dev->kind == DEV_KIND_TOKEN && dev->info.fw_major >= 7;
}

/* Firmware "8.5": major above 8, or 8 with minor 5 or more. The label,
 * the header rewrite, the key read with header and the copy with id exist
 * from there on. */
inline bool dev_fw_8_5(const device_t *dev) {
  return dev->info.fw_major > 8 || (dev->info.fw_major == 8 && dev->fw_minor >= 5);
}

/* ---- clock, information, random, PIN unblock, confirmation ---- */

/* DEV_CMD_SET_CLOCK with (u32)time(NULL) - DEV_CLOCK_EPOCH, tokens with
 * firmware major 7 or later only; anything else sends nothing. No result:
 * a device that refuses the clock still works. */
void dev_sync_clock(device_t *dev);

/* DEV_CMD_GET_INFO (capacity 32), repeated every DEV_BUSY_RETRY_MS while
 * the device answers DEV_ST_BUSY. Tokens and HSM partition 0 send no data,
 * and so does a partition once a user login (which names the partition)
 * holds the channel. HSM partitions 1 to 3 otherwise send their partition
 * as a u32, so that the PIN counter is the partition's and not partition
 * 0's; a named request that fails in any way but an answer of the wrong
 * size is sent once more without data. When the device itself refused the
 * named form (its own status, or a bare status word; not DEV_ERR_EXCHANGE
 * nor DEV_ERR_MAC) and that plain request succeeds, the record never
 * sends the named form again.
 * Only a complete 32-byte answer replaces dev->info (else
 * DEV_ERR_BAD_RESPONSE); on any failure dev->info is unchanged. Also the
 * framing probe of the constructors. */
dev_status_t dev_read_info(device_t *dev);

/* Sets dev->label to 32 spaces, then on firmware 8.5 sends
 * DEV_CMD_GET_LABEL (capacity 32) and lays the answer over the spaces.
 * The label is cosmetic: the command's result is ignored. */
void dev_read_label(device_t *dev);

/* dev_read_info, then on success dev_read_label (firmware judged from the
 * fresh info). The constructors and dev_unblock_pin share it. Returns the
 * GET_INFO result. */
dev_status_t dev_read_info_and_label(device_t *dev);

/* Clock first; DEV_CMD_UNBLOCK_PIN, on HSM partitions with the
 * partition as a u32 (the plain form unblocks the channel's partition),
 * on tokens without data; then dev_read_info_and_label so that the PIN
 * counters and label are current. Returns the first failure of
 * UNBLOCK_PIN and GET_INFO, and DEV_ST_PIN_LOCKED when the fresh counter
 * still shows the PIN locked: an unblock is never reported for a PIN that
 * stays locked. */
dev_status_t dev_unblock_pin(device_t *dev);

/* DEV_CMD_GET_RANDOM: *len random bytes into out (capacity *len).
 * *len above 256 -> DEV_ERR_SIZE. The payload is one byte with the low 8
 * bits of *len (256 goes out as 0). *len == 0 sends nothing and succeeds.
 * The answer must carry exactly *len bytes, else DEV_ERR_BAD_RESPONSE (a
 * short or empty answer never counts as random data). */
dev_status_t dev_get_random(device_t *dev, uint8_t *out, size_t *len);

/* DEV_CMD_CONFIRM_STATE (no data) into out[7]. Models 3000 and 4000 only
 * (else DEV_ERR_UNSUPPORTED). out is zeroed first; an answer of another
 * length than 7 is DEV_ERR_BAD_RESPONSE. */
dev_status_t dev_get_confirm_state(device_t *dev, uint8_t out[DEV_CONFIRM_STATE_SIZE]);

/* ---- directory, files, headers, objects ---- */

/* Refreshes dev->file_count and dev->directory.
 * Extended frames: file_count = min(info.file_capacity, 64), then
 * DEV_CMD_GET_DIRECTORY with capacity 4 x file_count; on failure the
 * status is returned with file_count already set and the words unchanged;
 * fewer words than asked lower file_count to their number.
 * Short frames (no directory command): file_count = min(file_capacity, 8).
 * Without a user login every word reads free (all ones). With a user
 * login each file is probed with DEV_CMD_READ_HEADER (answer discarded):
 * a file that answers 0 with a whole header gets type 0x33 with chain id
 * 0xFF, one the device refuses stays free, a busy one is probed again
 * every DEV_KEYGEN_POLL_MS. Any other outcome (a lost or garbled answer,
 * one of the wrong length, the user no longer logged in) ends the read
 * with its status and sends no further probe. */
dev_status_t dev_read_directory(device_t *dev);

/* DEV_CMD_READ_FILE (index; capacity 4 + 2040). *word receives the
 * file's directory word and data (capacity DEV_FILE_SIZE) its length of
 * data bytes. An answer shorter than 4 bytes or than 4 plus the word's
 * length is DEV_ERR_BAD_RESPONSE. */
dev_status_t dev_read_file(device_t *dev, uint8_t index, uint32_t *word, uint8_t *data);

/* DEV_CMD_WRITE_FILE: index, the 4-byte word, then dir_length(word) bytes
 * of data. The word must be one the library may write: type low nibble 3
 * or 12, type bits 0x30 clear (those mark device key containers), chain id
 * below 255, length at most 2040; else DEV_ERR_ARGUMENT. No clock. */
dev_status_t dev_write_file(device_t *dev, uint8_t index, uint32_t word, const uint8_t *data);

/* Clock first; DEV_CMD_DELETE_FILE with the index. */
dev_status_t dev_delete_file(device_t *dev, uint8_t index);

/* DEV_CMD_READ_HEADER (index) into header[104]; the answer must be exactly
 * 104 bytes, else DEV_ERR_BAD_RESPONSE. header is zeroed first. */
dev_status_t dev_read_header(device_t *dev, uint8_t index,
                             uint8_t header[DEV_OBJECT_HEADER_SIZE]);

/* Firmware 8.5 only (else DEV_ERR_UNSUPPORTED); clock first; then
 * DEV_CMD_WRITE_HEADER with index + header (105 bytes). */
dev_status_t dev_write_header(device_t *dev, uint8_t index,
                              const uint8_t header[DEV_OBJECT_HEADER_SIZE]);

/* DEV_CMD_CREATE_OBJECT: index + header + value. value_len above
 * DEV_CREATE_VALUE_MAX is DEV_ERR_SIZE (the request would exceed 2048
 * bytes). The answer goes to out/len as the device gives it; both may be
 * null. No clock. */
dev_status_t dev_create_object(device_t *dev, uint8_t index,
                               const uint8_t header[DEV_OBJECT_HEADER_SIZE],
                               const uint8_t *value, size_t value_len, uint8_t *out, size_t *len);

/* ---- keys ---- */

/* Key generation into file index from header (its first byte is the key
 * type: 1 EC, 7 and 8 RSA).
 * Model 1000 refuses RSA (7, 8) on firmware 7 or later and everything but
 * EC (1) below 7: DEV_ERR_UNSUPPORTED. Short frames refuse RSA moduli
 * (header bytes 2-3) above 1968 bits, the largest private operation one
 * short request carries: DEV_ERR_SIZE. Then clock first and
 * DEV_CMD_GENERATE_KEY with index + header (105 bytes) and the caller's
 * answer buffer (out and len may both be null).
 * DEV_ST_PENDING: non-RSA types return it; RSA types are polled every
 * DEV_KEYGEN_POLL_MS with DEV_CMD_READ_KEY_DATA (index, capacity 1056)
 * for as long as the device answers DEV_ST_BUSY. Without an answer buffer
 * the final status is returned; with one, a failure is returned and on
 * success the public data are delivered as below.
 * Delivery: model 1000 firmware 1 reports 136 bytes where 132 are valid
 * (136 becomes 132); the length goes to *len and the data to out when
 * they fit its capacity, else DEV_ERR_BUFFER_SMALL. */
dev_status_t dev_generate_key(device_t *dev, uint8_t index,
                              const uint8_t header[DEV_OBJECT_HEADER_SIZE], uint8_t *out,
                              size_t *len);

/* A key's header and public data.
 * Before firmware 8.5: dev_read_header into header; key types 0 and above
 * 8 have no public data (*len = 0, result 0); otherwise
 * DEV_CMD_READ_KEY_DATA (capacity 1056) with the model 1000 firmware 1
 * adjustment of dev_generate_key.
 * Firmware 8.5: one DEV_CMD_READ_KEY (capacity 1280): an answer below 104
 * bytes is DEV_ERR_BAD_RESPONSE; the first 104 bytes are the header, the
 * rest the public data.
 * Public data go to data (capacity *len) when they fit, else
 * DEV_ERR_BUFFER_SMALL with the length in *len; data may be null with
 * *len == 0 to learn the length. No clock. */
dev_status_t dev_read_key_public(device_t *dev, uint8_t index,
                                 uint8_t header[DEV_OBJECT_HEADER_SIZE], uint8_t *data,
                                 size_t *len);

/* DEV_CMD_COPY_KEY from file src to file dst under a new label (a
 * NUL-terminated string, null = empty) and id. A label of 33 characters or
 * more, or an id of 33 bytes or more, is DEV_ERR_ARGUMENT. Payload: src,
 * dst, label length, label in 32 zero-padded bytes (35 bytes); a non-empty
 * id on firmware 8.5 adds id length and id in 32 zero-padded bytes (68
 * bytes); older firmware does not get the id. No clock. */
dev_status_t dev_copy_key(device_t *dev, uint8_t src, uint8_t dst, const char *label,
                          const uint8_t *id, size_t id_len);

/* DEV_CMD_PRIVATE_OP: index, the low 8 bits of data_len, the data (at
 * most 512 bytes, else DEV_ERR_SIZE). The result goes to out/len. */
dev_status_t dev_private_op(device_t *dev, uint8_t index, const uint8_t *data, size_t data_len,
                            uint8_t *out, size_t *len);

/* As dev_private_op for callers that know the answer length: out has
 * capacity len and must receive exactly len bytes, else
 * DEV_ERR_BAD_RESPONSE (a short answer never leaves stale bytes behind a
 * success). A null device, data or out or len == 0 is DEV_ERR_ARGUMENT,
 * checked before the 512-byte limit (DEV_ERR_SIZE). */
dev_status_t dev_private_op_checked(device_t *dev, uint8_t index, const uint8_t *data,
                                    uint8_t *out, size_t len);

/* Key agreement with the key in file index: DEV_CMD_ECDH_COFACTOR when
 * cofactor is non-zero, else DEV_CMD_ECDH; payload index, peer_len, peer
 * data (at most 144 bytes, else DEV_ERR_ARGUMENT). The shared secret goes
 * to out/len. */
dev_status_t dev_ecdh(device_t *dev, uint8_t index, int cofactor, const uint8_t *peer,
                      size_t peer_len, uint8_t *out, size_t *len);

/* DEV_CMD_KEY_ATTESTATION (index) into out[64]; an answer of another
 * length is DEV_ERR_BAD_RESPONSE. */
dev_status_t dev_read_key_attestation(device_t *dev, uint8_t index,
                                      uint8_t out[DEV_ATTESTATION_SIZE]);

/* ---- block commands with a secret key held on the device ----
 * Payload: index, 0x01, one block. A null device, in or out is
 * DEV_ERR_ARGUMENT; the answer must have exactly the block length, else
 * DEV_ERR_SIZE, also when the transport refused an answer longer than the
 * block. in and out may be the same buffer. */

dev_status_t dev_aes_encrypt_block(device_t *dev, uint8_t index, const uint8_t in[16],
                                   uint8_t out[16]);
dev_status_t dev_aes_decrypt_block(device_t *dev, uint8_t index, const uint8_t in[16],
                                   uint8_t out[16]);
/* block_len 16, 32 or 64 (else DEV_ERR_ARGUMENT) picks the command. */
dev_status_t dev_kalyna_encrypt_block(device_t *dev, uint8_t index, size_t block_len,
                                      const uint8_t *in, uint8_t *out);
dev_status_t dev_kalyna_decrypt_block(device_t *dev, uint8_t index, size_t block_len,
                                      const uint8_t *in, uint8_t *out);
dev_status_t dev_gost_encrypt_block(device_t *dev, uint8_t index, const uint8_t in[8],
                                    uint8_t out[8]);
dev_status_t dev_gost_decrypt_block(device_t *dev, uint8_t index, const uint8_t in[8],
                                    uint8_t out[8]);
/* One 8-byte step of the GOST MAC; the answer must be exactly 4 bytes,
 * stored little-endian into *mac when mac is not null. */
dev_status_t dev_gost_mac_step(device_t *dev, uint8_t index, const uint8_t in[8], uint32_t *mac);
/* Starts a GOST MAC on the device: no index, no data. */
dev_status_t dev_gost_mac_init(device_t *dev);

/* ---- commands that the library does not use; kept with their payload
 * shapes so that the command set is complete ---- */

/* Clock first; DEV_CMD_READ_OBJECT_FULL (index) asking for
 * min(*len + 104, 2048) bytes: header[104], then the rest into data with
 * its length in *len. An answer below 104 bytes is DEV_ERR_BAD_RESPONSE. */
dev_status_t dev_read_object_full(device_t *dev, uint8_t index,
                                  uint8_t header[DEV_OBJECT_HEADER_SIZE], uint8_t *data,
                                  size_t *len);

/* Clock first; DEV_CMD_READ_BLOCK (index) asking for min(*len, 2048)
 * bytes into out; the answer length goes to *len. */
dev_status_t dev_read_block(device_t *dev, uint8_t index, uint8_t *out, size_t *len);

/* Clock first; DEV_CMD_WRITE_BLOCK: index + data (at most 2048 bytes,
 * else DEV_ERR_ARGUMENT). */
dev_status_t dev_write_block(device_t *dev, uint8_t index, const uint8_t *data, size_t len);

/* DEV_CMD_ITEMS_56: index, u16 with the low 10 bits of count, item_size,
 * count x item_size bytes of data (at most 2048, else DEV_ERR_SIZE). The
 * answer goes to out/len (both may be null). */
dev_status_t dev_send_items_56(device_t *dev, uint8_t index, const uint8_t *data, uint32_t count,
                               uint8_t item_size, uint8_t *out, size_t *len);

/* Clock first; DEV_CMD_BYTES_66 with a and b on firmware 8.5, with a
 * alone before. */
dev_status_t dev_cmd_bytes_66(device_t *dev, uint8_t a, uint8_t b);

/* DEV_CMD_UNBLOCK_PIN with a u32 argument, the partition whose user PIN
 * is unblocked (dev_unblock_pin sends it on HSM partitions). No clock. */
dev_status_t dev_unblock_pin_arg(device_t *dev, uint32_t arg);

/* DEV_CMD_QUERY_86 with a u32, asking for 128 bytes. The first 32 bytes
 * go to out32, up to *extra_len of the rest to extra (*extra_len lowered
 * when less came). An answer below 32 bytes is DEV_ERR_BAD_RESPONSE. extra
 * and extra_len may be null when the rest is not wanted. */
dev_status_t dev_query_86(device_t *dev, uint32_t arg, uint8_t out32[32], uint8_t *extra,
                          uint32_t *extra_len);

/* DEV_CMD_STRINGS_88: arg, then `first` in a 32-byte zero-filled field
 * (at most 31 characters, so it stays terminated), then `second` in a
 * 32-byte field (at most 32 characters): 68 bytes. Longer strings are
 * DEV_ERR_ARGUMENT; null counts as empty. */
dev_status_t dev_send_strings_88(device_t *dev, uint32_t arg, const char *second,
                                 const char *first);

/* DEV_CMD_ARG_8A with a u32. */
dev_status_t dev_send_arg_8a(device_t *dev, uint32_t arg);

/* DEV_CMD_QUERY_A2 with a u32 into out[16]; another answer length is
 * DEV_ERR_BAD_RESPONSE. */
dev_status_t dev_query_a2(device_t *dev, uint32_t arg, uint8_t out[DEV_QUERY_A2_SIZE]);

#endif
