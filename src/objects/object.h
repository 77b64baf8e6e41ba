/* Object records and their handles.
 *
 * Token objects live in the device's cache (handle = index + 1, 1..128);
 * session objects in their session (handle = 0x8000 | (index + 1)). Only
 * the low 16 bits of a handle count: bit 15 chooses the table, the low 15
 * bits must be 1..128. New objects take the lowest free entry. A table
 * entry owns its record, which owns its value and derived data (aux).
 */
#ifndef TOLVEX_OBJECTS_OBJECT_H
#define TOLVEX_OBJECTS_OBJECT_H

#include <stdint.h>

#include "tolvex/pkcs11.h"

struct device_t;
struct session_t;

constexpr CK_ULONG P11_MAX_OBJECTS = 128;
constexpr CK_OBJECT_HANDLE SESSION_OBJECT_BIT = 0x8000;

/* The 104-byte header the device stores with every object. */
struct object_header_t {
  uint8_t obj_type;
  uint8_t flags;
  uint8_t size[2]; /* u16 little-endian */
  uint8_t hash_len;
  uint8_t label_len;
  uint8_t id_len;
  uint8_t short_len;
  uint8_t hash[32];
  uint8_t label[32];
  uint8_t id[32];
};
static_assert(sizeof(object_header_t) == 104, "the stored header has 104 bytes");

/* obj_type: the key type byte of the header; OBJ_TYPE_NONE for data
 * objects and certificates. */
typedef uint8_t obj_type_t;
enum : obj_type_t {
  OBJ_TYPE_GENERIC_SECRET = 0,
  OBJ_TYPE_EC = 1,
  OBJ_TYPE_DSTU4145_FIRST = 3, /* 3..6: DSTU 4145, all alike */
  OBJ_TYPE_DSTU4145_LAST = 6,
  OBJ_TYPE_RSA = 7,
  OBJ_TYPE_RSA_CRT = 8,
  OBJ_TYPE_AES = 11,
  OBJ_TYPE_KALYNA_128 = 12,
  OBJ_TYPE_KALYNA_256 = 13,
  OBJ_TYPE_KALYNA_512 = 14,
  OBJ_TYPE_GOST28147 = 15,
  OBJ_TYPE_HMAC_FIRST = 0xE0, /* 0xE0..0xEC keyed-hash keys */
  OBJ_TYPE_KUPYNA_256_MAC = 0xEA,
  OBJ_TYPE_KUPYNA_384_MAC = 0xEB,
  OBJ_TYPE_KUPYNA_512_MAC = 0xEC,
  OBJ_TYPE_NONE = 0xFF, /* data objects and certificates */
};

/* flags of the header. CATEGORY_MASK (certificates) and DERIVE (private
 * non-RSA keys) share bit 0x04: the class tells which is meant. */
enum : uint8_t {
  ATTR_FLAG_NOT_MODIFIABLE = 0x01,
  ATTR_FLAG_CATEGORY_MASK = 0x06,
  ATTR_FLAG_DERIVE = 0x04,
  ATTR_FLAG_SENSITIVE = 0x08,
  ATTR_FLAG_EXTRACTABLE = 0x10,
  ATTR_FLAG_CONFIRM_1 = 0x20,
  ATTR_FLAG_CONFIRM_2 = 0x40,
  ATTR_FLAG_LOCAL = 0x80,
};

/* Length fields of the header (label, id, key hash) name bytes of 32-byte
 * fields. */
constexpr uint8_t OBJ_HEADER_FIELD_MAX = 32;
/* size marking a secret key whose value only the device holds. */
constexpr uint16_t OBJ_SIZE_DEVICE_SECRET = 0xFFFF;

inline uint16_t obj_header_size(const object_header_t *h) {
  return (uint16_t)(h->size[0] | h->size[1] << 8);
}
inline void obj_header_set_size(object_header_t *h, uint16_t size) {
  h->size[0] = (uint8_t)size;
  h->size[1] = (uint8_t)(size >> 8);
}
inline bool obj_type_is_dstu(uint8_t t) {
  return t >= OBJ_TYPE_DSTU4145_FIRST && t <= OBJ_TYPE_DSTU4145_LAST;
}

struct object_t {
  device_t *owner;      /* device of a token object; null for session objects */
  uint8_t head_index;   /* device file of the object's head */
  uint8_t token;
  uint8_t is_private;
  uint64_t object_class;
  object_header_t header;
  uint8_t *value;
  uint64_t value_len;
  void *aux;            /* key schedule, parsed certificate or public value */
  uint64_t aux_size;
  int64_t created_sec;
  int64_t created_nsec;
};

/* CKR_ARGUMENTS_BAD for a null out; CKR_OBJECT_HANDLE_INVALID when the
 * chosen table is missing, the index is outside 1..128 or the entry empty. */
CK_RV obj_lookup(device_t *dev, session_t *session, CK_OBJECT_HANDLE h, object_t **out);
/* A new zero-filled record in the lowest free entry; CKR_HOST_MEMORY when
 * the table is full or memory runs out. out may be null. */
CK_RV obj_token_alloc(device_t *dev, CK_OBJECT_HANDLE *h, object_t **out);
CK_RV obj_session_alloc(session_t *session, CK_OBJECT_HANDLE *h, object_t **out);
CK_RV obj_free_by_handle(device_t *dev, session_t *session, CK_OBJECT_HANDLE h);
/* Frees a record and what it owns; secret values and key schedules are
 * wiped first. Null is ignored. */
void obj_free(object_t *obj);
void obj_session_objects_free_all(session_t *session);
/* The n-th existing object (from 0): token cache first, then the session's;
 * 0 when there are fewer. */
CK_OBJECT_HANDLE obj_handle_by_ordinal(device_t *dev, session_t *session, CK_ULONG n);
/* Creation stamps: *sec and *nsec hold the last stamp and become the next one,
 * the clock reading when that is later, else the last stamp + 100 ns. */
void obj_stamp_next(int64_t now_sec, int64_t now_nsec, int64_t *sec, int64_t *nsec);
/* The clock that stamps read (the real-time clock; tests stop it). */
extern void (*obj_clock)(int64_t *sec, int64_t *nsec);
/* CKA_UNIQUE_ID: 32 upper-case hex digits, no terminator. A null out
 * writes nothing. */
CK_RV obj_unique_id(device_t *dev, session_t *session, CK_OBJECT_HANDLE h, char out[32]);
/* Drops the private token objects of the device, and the private session
 * objects of every session of its slot (under the session-table mutex).
 * Public keys are never private: they stay, also those of the private keys
 * and certificates that go, since a host may still hold their handles. */
void obj_token_private_free(device_t *dev);
void obj_session_private_free(device_t *dev);
/* fn on every session of the device's slot, under the session-table mutex
 * (null dev: none). */
void obj_device_sessions_each(device_t *dev, void (*fn)(device_t *dev, session_t *s));
/* Every cached token object (device close). */
void obj_token_cache_free(device_t *dev);

/* Token objects from the device's files into its cache. The public walk
 * runs once per device record: it is marked done only after a walk whose
 * directory read succeeded and that lost no read of a file on the way (a
 * bad MAC, an answer cut or lost, the link or the device session gone:
 * the result is then that read's mapped status, and a walk whose link is
 * gone ends there); objects that fail to load otherwise are skipped, and
 * the result is that of the directory read. A walk run again loads only
 * what the cache does not hold. The private walk runs after each
 * user login (logout drops what it loaded) and stops at the first failed
 * directory read (its mapped status), read that dropped the device session
 * (its mapped status), or object or implied public key without a free
 * cache entry (CKR_HOST_MEMORY); what it loaded until then stays for the
 * caller to drop. It skips, with CKR_OK, files that do not parse, files
 * the device refuses or answers with a wrong length while the session
 * stays up, and keys that imply no public key. */
CK_RV obj_token_load_by_type(device_t *dev, uint8_t dir_type);
CK_RV obj_token_public_load(device_t *dev);
CK_RV obj_token_private_load(device_t *dev);

#endif
