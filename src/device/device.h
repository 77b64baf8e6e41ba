/* The device record: one per slot, owned by the device layer. It is created
 * by the slot refresh and freed only by dev_close, which the registries call
 * once no session and no PKCS#11 call refers to the slot any longer.
 */
#ifndef TOLVEX_DEVICE_DEVICE_H
#define TOLVEX_DEVICE_DEVICE_H

#include <stddef.h>
#include <stdint.h>

#include "crypto/sym/aes.h"
#include "crypto/sym/drbg.h"
#include "crypto/sym/stream_modes.h"
#include "device/dev_status.h"
#include "platform/plat_mutex.h"

enum dev_kind_t : uint32_t {
  DEV_KIND_TOKEN = 1,
  DEV_KIND_HSM_PCSC = 2,
  DEV_KIND_HSM_NET = 3,
};

enum dev_login_state_t : int32_t {
  DEV_LOGIN_NONE = -1,
  DEV_LOGIN_SO = 0,
  DEV_LOGIN_USER = 1,
  DEV_LOGIN_USER_RO = 2,
};

enum dev_frame_variant_t : uint32_t {
  DEV_FRAME_SHORT = 0,
  DEV_FRAME_SHORT_LE = 1,
  DEV_FRAME_EXTENDED = 2,
};

/* Answer of GET_INFO, kept as the device sent it (little-endian fields). */
struct device_info_t {
  uint32_t serial;
  uint32_t model;
  uint8_t fw_major;
  uint8_t file_capacity;   /* device files of DEV_FILE_SIZE bytes */
  uint8_t pin_retry_limit; /* 255: the device keeps no count */
  uint8_t pin_failures;
  uint8_t reserved[20];
};
static_assert(sizeof(device_info_t) == 32, "GET_INFO answer layout");

constexpr uint32_t DEV_FILE_SIZE = 2040;
constexpr uint32_t DEV_MAX_FILES = 64;
constexpr size_t DEV_NAME_MAX = 128;
constexpr size_t DEV_ATR_MAX = 32;
constexpr size_t DEV_CERT_LEN = 140; /* device certificate of the key agreement */

struct device_t;
struct object_t;
struct session_t;

/* Carries one command: cmd and in_len bytes of data out, the answer back.
 * out_len: answer capacity in, answer length out on success; out and
 * out_len may be null for commands without an answer. */
typedef dev_status_t (*dev_transport_fn)(device_t *dev, uint8_t cmd, const uint8_t *in,
                                         size_t in_len, uint8_t *out, size_t *out_len);

struct device_t {
  mutex_t *mutex;     /* recursive; taken by every exchange with the device */
  dev_kind_t kind;
  uint32_t partition; /* HSM partition 0..3; 0 for tokens */
  uint16_t session_id;
  dev_login_state_t login_state;
  device_info_t info;
  uint64_t link;      /* pcsc_card_t pointer, or the socket of a network HSM */
  uint8_t atr[DEV_ATR_MAX];
  uint64_t atr_len;
  uint32_t fw_minor;
  dev_transport_fn transport;
  drbg_ctx_t drbg;              /* nonces, ephemeral keys, salts, padding */
  aes_ctx_t channel_key;        /* MACs every frame; encrypts after login */
  stream_mode_ctx_t channel_ctr;/* one keystream across frames and directions */
  char name[DEV_NAME_MAX]; /* reader name or IPv4 address, NUL-terminated */
  char label[32];          /* blank-padded, not terminated */
  dev_frame_variant_t frame_variant;
  /* The device itself refused GET_INFO naming a partition (a status of
   * its own or a bare status word, not a lost, cut or unreadable answer)
   * and then answered the plain form: it is not asked by name again for
   * the record's life. */
  uint8_t info_plain_only;
  uint8_t cert[DEV_CERT_LEN];  /* from the last key agreement */
  uint32_t file_count;
  uint32_t directory[DEV_MAX_FILES];
  object_t *cache[128];        /* token objects; handle = index + 1 */
  uint8_t public_loaded;       /* the public token objects are in the cache */
  uint8_t removed;    /* the device failed or went away; kept until reaped */
  uint8_t event;      /* a slot event not yet consumed by the host */
  /* Made on request by slot_internal_session_get (nothing asks for it);
   * dev_close frees its session objects and the record. */
  session_t *internal_session;
  /* Registry bookkeeping (guarded by the pin mutex of the slot index the
   * device was placed at, slot_index): calls is
   * the number of PKCS#11 calls currently inside a body on this slot,
   * reap_pending asks the last of them, or the next refresh, to free it,
   * and forget_pending asks the call that holds the slot lock to free the
   * private objects of the dropped device session (registry_forget_dropped). */
  uint32_t calls;
  uint8_t reap_pending;
  uint8_t forget_pending;
  /* Sessions of the slot in the session table, all and read-write ones. */
  uint64_t session_count;
  uint64_t rw_session_count;
  uint32_t slot_index;
  /* The device's one GOST MAC chaining value and the operation holding it
   * (ticket 0: nobody); written by the cipher engine under the slot lock. */
  uint64_t gost_mac_ticket;
  uint64_t gost_mac_tickets_issued;
  const session_t *gost_mac_holder; /* compared, never followed */
  uint32_t gost_mac_session_index; /* session-table index of the holder */
  uint16_t gost_mac_device_session;/* device session the chain was begun in */
};

/* HSM partitions, behind a PC/SC reader or on the network: the kinds
 * whose PIN counters and user logins belong to a partition. */
inline bool dev_is_hsm(const device_t *dev) {
  return dev->kind == DEV_KIND_HSM_PCSC || dev->kind == DEV_KIND_HSM_NET;
}

/* Constructors: a ready record (framing chosen, GET_INFO and label read,
 * for tokens the directory read and the clock set), or null when the reader
 * or HSM cannot be reached or does not answer. */
struct pcsc_card_t;
/* Record over a connected card; on null the card stays connected. */
device_t *dev_open_pcsc(pcsc_card_t *card, dev_kind_t kind, uint32_t partition);
device_t *dev_open_token_reader(const char *reader);
device_t *dev_open_hsm_reader(const char *reader, uint32_t partition);
device_t *dev_open_tcp(const char *address, uint32_t partition);

/* Locks and unlocks the device mutex; a null device is ignored. */
void dev_lock(device_t *dev);
void dev_unlock(device_t *dev);
/* 1 and the device mutex held, or 0 when another thread holds it (or the
 * device is null); never waits. */
int dev_trylock(device_t *dev);
/* Asks the PKCS#11 call that holds the slot lock to free the device's
 * private objects (the registry's pin mutex guards the request). */
void dev_mark_forget_pending(device_t *dev);

/* Ends the device session with DEV_CMD_CLOSE_SESSION (no data, no
 * answer). On success nobody is logged in, the session ID is 0 and, except
 * on network partitions, the default channel key is back; a failure is
 * returned and changes nothing. Nothing in the library calls it. */
dev_status_t dev_close_session(device_t *dev);

#if !defined(_WIN32)
/* Exclusive use of a PC/SC card across several commands (the Windows
 * build has neither). Begin: 0, or DEV_ST_BUSY when PC/SC refuses; network
 * partitions and a null device have nothing to take: 0. End releases it;
 * null and network partitions are ignored. Nothing in the library calls
 * them. */
dev_status_t dev_begin_transaction(device_t *dev);
void dev_end_transaction(device_t *dev);
#endif

/* Read-only views of the record; nothing in the library calls them. A
 * null device gives null, DEV_LOGIN_NONE or 0. The label is 32
 * blank-padded characters without a terminator. */
const device_info_t *dev_get_info(const device_t *dev);
const char *dev_get_label(const device_t *dev);
dev_login_state_t dev_get_login_state(const device_t *dev);
uint32_t dev_get_file_count(const device_t *dev);

/* Closes the device session (if one is open), releases the transport and
 * everything the record owns (also the internal session record), wipes
 * the whole record (channel key, counter, random generator) and frees it. The caller guarantees that no thread
 * holds or waits for its mutex. Null is ignored. */
void dev_close(device_t *dev);

#endif
