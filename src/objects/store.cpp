#include "objects/store.h"

#include <stdlib.h>
#include <string.h>

#include "crypto/pk/x509.h"
#include "crypto/sym/ct.h"
#include "device/commands.h"
#include "device/device.h"
#include "objects/public_key.h"
#include "objects/status_map.h"
#include "pkcs11/session.h"

namespace {

constexpr uint8_t DIR_KIND_MASK = 0x0F;
constexpr uint8_t DIR_HIGH_MASK = 0xF0;
constexpr uint8_t NO_CHAIN = 0xFF;
constexpr uint16_t SECRET_SHORT_LIMIT = 256;

bool word_free(uint32_t w) { return (dir_type(w) & DIR_KIND_MASK) == DIR_TYPE_FREE; }

uint32_t make_word(uint8_t type, uint8_t chain, uint32_t len) {
  return (uint32_t)type | (uint32_t)chain << 8 | len << 16;
}

// The type bytes this module writes (data objects and certificates,
// private or public); a file of any other type belongs to other software
// on the device.
bool type_of_ours(uint8_t type) {
  const uint8_t t = (uint8_t)(type & ~DIR_TYPE_CERT);
  return t == (DIR_TYPE_LIBRARY | DIR_TYPE_PRIVATE) || t == (DIR_TYPE_LIBRARY | DIR_TYPE_PUBLIC);
}

// A piece of the chain headed by head, whose head file has type head_type:
// every file of a chain carries the head's type byte, so a file of another
// type that names head is not one of its pieces.
bool piece_of(uint32_t w, uint8_t head, uint8_t head_type) {
  return !word_free(w) && dir_chain_id(w) == head && dir_type(w) == head_type;
}

struct free_files_t {
  uint32_t count;
  int lowest;  /* -1 when none */
  int highest;
};

free_files_t free_files(const device_t *dev) {
  free_files_t f{0, -1, -1};
  for (uint32_t i = 0; i < dev->file_count && i < DEV_MAX_FILES; i++) {
    if (!word_free(dev->directory[i])) continue;
    f.count++;
    if (f.lowest < 0) f.lowest = (int)i;
    f.highest = (int)i;
  }
  return f;
}

CK_RV read_directory(device_t *dev, session_t *session) {
  dev_status_t st = dev_read_directory(dev);
  return st == DEV_OK ? CKR_OK : dev_status_to_ckr(dev, session, st);
}

// The free-space rule on the directory at hand: the free files together
// hold the header and v value bytes.
bool fits(const device_t *dev, const free_files_t &f, uint64_t v) {
  return dev->file_count >= 1 && f.count != 0 &&
         (uint64_t)f.count * DEV_FILE_SIZE >= v + DEV_OBJECT_HEADER_SIZE;
}

// A fresh directory, and the free-space rule.
CK_RV room_for(device_t *dev, session_t *session, uint64_t v, free_files_t *f) {
  CK_RV rv = read_directory(dev, session);
  if (rv != CKR_OK) return rv;
  *f = free_files(dev);
  return fits(dev, *f, v) ? CKR_OK : CKR_DEVICE_MEMORY;
}

// The device cache has at least `entries` free entries.
bool cache_has_room(const device_t *dev, CK_ULONG entries = 1) {
  CK_ULONG found = 0;
  for (CK_ULONG i = 0; i < P11_MAX_OBJECTS && found < entries; i++) {
    if (dev->cache[i] == nullptr) found++;
  }
  return found >= entries;
}

// The length fields of a header read from a device index 32-byte fields.
void bound_lengths(object_header_t *h) {
  if (h->hash_len > OBJ_HEADER_FIELD_MAX) h->hash_len = OBJ_HEADER_FIELD_MAX;
  if (h->label_len > OBJ_HEADER_FIELD_MAX) h->label_len = OBJ_HEADER_FIELD_MAX;
  if (h->id_len > OBJ_HEADER_FIELD_MAX) h->id_len = OBJ_HEADER_FIELD_MAX;
}

uint8_t chain_type(CK_OBJECT_CLASS cls, int is_private) {
  return (uint8_t)(DIR_TYPE_LIBRARY | (cls == CKO_CERTIFICATE ? DIR_TYPE_CERT : 0) |
                   (is_private ? DIR_TYPE_PRIVATE : DIR_TYPE_PUBLIC));
}

void drop(device_t *dev, session_t *session, CK_OBJECT_HANDLE h) {
  if (h != 0) obj_free_by_handle(dev, session, h);
}

// The subject key identifier of a certificate value becomes the key hash.
CK_RV cert_key_hash(const uint8_t *value, uint64_t len, object_header_t *header) {
  x509_crt_t *crt = x509_crt_parse(value, len);
  if (crt == nullptr) return CKR_ATTRIBUTE_VALUE_INVALID;
  const uint64_t ski = crt->subject_key_id.len;
  CK_RV rv = CKR_ATTRIBUTE_VALUE_INVALID;
  if (crt->subject_key_id.p != nullptr && (ski == 20 || ski == 32)) {
    memset(header->hash, 0, sizeof header->hash);
    memcpy(header->hash, crt->subject_key_id.p, ski);
    header->hash_len = (uint8_t)ski;
    rv = CKR_OK;
  }
  x509_crt_free(crt);
  return rv;
}

// Frees the value and aux of obj (a certificate's aux is its parsed record).
void release_contents(object_t *obj) {
  if (obj->value != nullptr) secure_zero(obj->value, obj->value_len);
  free(obj->value);
  if (obj->object_class == CKO_CERTIFICATE) {
    x509_crt_free((x509_crt_t *)obj->aux);
  } else if (obj->aux != nullptr) {
    secure_zero(obj->aux, obj->aux_size);
    free(obj->aux);
  }
  obj->value = nullptr;
  obj->value_len = 0;
  obj->aux = nullptr;
  obj->aux_size = 0;
}

// Gives obj its own copy of the value and, for a certificate, the record
// parsed from that copy (the record points into the bytes it was parsed
// from). The object's previous value and aux are released on success only.
CK_RV set_value(object_t *obj, CK_OBJECT_CLASS cls, const uint8_t *value, uint64_t len) {
  uint8_t *copy = (uint8_t *)malloc(len != 0 ? len : 1);
  if (copy == nullptr) return CKR_HOST_MEMORY;
  if (len != 0) memcpy(copy, value, len);
  x509_crt_t *crt = nullptr;
  if (cls == CKO_CERTIFICATE) {
    crt = x509_crt_parse(copy, len);
    if (crt == nullptr) {
      free(copy);
      return CKR_ATTRIBUTE_VALUE_INVALID;
    }
  }
  release_contents(obj);
  obj->object_class = cls;
  obj->value = copy;
  obj->value_len = len;
  obj->aux = crt;
  obj->aux_size = crt != nullptr ? sizeof *crt : 0;
  return CKR_OK;
}

// A word that heads a chain of its own at index head (short-frame devices
// make up words without one).
bool word_heads(uint32_t w, uint8_t head) {
  const uint8_t c = dir_chain_id(w);
  return !word_free(w) && (c == head || c == NO_CHAIN);
}

uint32_t word_at(const device_t *dev, uint8_t index) {
  return index < dev->file_count ? dev->directory[index] : DIR_WORD_ALL_ONES;
}

// Removes the files of the chain headed by head, as the fresh directory
// shows them: its pieces first (with_pieces), the head last, stopping at
// the first refusal so that no piece is ever left without its head.
CK_RV remove_chain(device_t *dev, session_t *session, uint8_t head, bool with_pieces) {
  const uint8_t c = dir_chain_id(dev->directory[head]);
  const uint8_t type = dir_type(dev->directory[head]);
  if (with_pieces && c != NO_CHAIN) {
    for (uint8_t j = 0; j < head; j++) {
      if (!piece_of(dev->directory[j], c, type)) continue;
      dev_status_t st = dev_delete_file(dev, j);
      if (st != DEV_OK) return dev_status_to_ckr(dev, session, st);
      dev->directory[j] = DIR_WORD_ALL_ONES;
    }
  }
  dev_status_t st = dev_delete_file(dev, head);
  if (st != DEV_OK) return dev_status_to_ckr(dev, session, st);
  dev->directory[head] = DIR_WORD_ALL_ONES;
  return CKR_OK;
}

// Before a chain is written at head: files of ours that still name head as
// their chain while head itself is free in the directory at hand belong to
// no object (a writer puts its head down first), but the loader would take
// them for pieces of the new chain. Only they are deleted; key containers
// and files of other software stay whatever chain id they carry. A refusal
// stops the write.
CK_RV sweep_headless(device_t *dev, session_t *session, uint8_t head) {
  if (head >= dev->file_count || !word_free(dev->directory[head])) return CKR_OK;
  for (uint32_t j = 0; j < dev->file_count && j < DEV_MAX_FILES; j++) {
    const uint32_t w = dev->directory[j];
    if (j == head || word_free(w) || dir_chain_id(w) != head || !type_of_ours(dir_type(w))) continue;
    dev_status_t st = dev_delete_file(dev, (uint8_t)j);
    if (st != DEV_OK) return dev_status_to_ckr(dev, session, st);
  }
  return CKR_OK;
}

// Reads the header the device stored for the key in file index into obj.
// Read aside first: a channel failure may drop the private objects, obj
// among them, while the command runs.
dev_status_t read_back_header(device_t *dev, uint8_t index, object_t *obj) {
  object_header_t h;
  dev_status_t st = dev_read_header(dev, index, (uint8_t *)&h);
  if (st != DEV_OK) return st;
  bound_lengths(&h);
  obj->header = h;
  return DEV_OK;
}

bool cka_id_replaced(const object_header_t *h) {
  static const char PREFIX_A[] = "ORMEX";
  static const char PREFIX_B[] = "7KT CA Client";
  return h->id_len == 0 || memcmp(h->id, PREFIX_A, sizeof PREFIX_A - 1) == 0 ||
         memcmp(h->id, PREFIX_B, sizeof PREFIX_B - 1) == 0;
}

// Loaded keys whose CKA_ID is empty or one of the placeholder ids show
// their key hash instead (else their file index); the device keeps its
// header.
void rewrite_loaded_id(object_header_t *h, uint8_t index) {
  if (!cka_id_replaced(h)) return;
  if (h->hash_len >= 1 && h->hash_len <= OBJ_HEADER_FIELD_MAX) {
    memcpy(h->id, h->hash, sizeof h->id);
    h->id_len = h->hash_len;
  } else {
    memset(h->id, 0, sizeof h->id);
    h->id[0] = index;
    h->id_len = 1;
  }
}

bool is_key(const object_t *obj) {
  return obj->object_class == CKO_PRIVATE_KEY || obj->object_class == CKO_SECRET_KEY;
}

// The word shows obj's kind of file heading its own chain: a key container
// for a key, else a chain of its class and privacy.
bool word_shows(const object_t *obj, uint32_t w) {
  if (!word_heads(w, obj->head_index)) return false;
  const uint8_t type = dir_type(w);
  const uint8_t high = type & DIR_HIGH_MASK;
  if (is_key(obj)) return high == DIR_TYPE_KEY;
  const bool cert = high == (DIR_TYPE_LIBRARY | DIR_TYPE_CERT);
  const bool is_public = (type & DIR_KIND_MASK) == DIR_TYPE_PUBLIC;
  return high != DIR_TYPE_KEY && cert == (obj->object_class == CKO_CERTIFICATE) &&
         is_public == !obj->is_private;
}

bool directory_shows(const device_t *dev, const object_t *obj) {
  return word_shows(obj, word_at(dev, obj->head_index));
}

// The word is obj's kind of head file with obj's head index as its chain
// id, as this module writes it (no made-up one).
bool word_heads_chain(const object_t *obj, uint32_t w) {
  return word_shows(obj, w) && dir_chain_id(w) == obj->head_index;
}

// The cache already holds the object the word shows at head (a walk that
// runs again after a read it lost meets what it loaded before). Public
// keys have no files of their own.
bool cached_at(const device_t *dev, uint8_t head, uint32_t w) {
  for (const object_t *o : dev->cache) {
    if (o != nullptr && o->object_class != CKO_PUBLIC_KEY && o->head_index == head && word_shows(o, w)) {
      return true;
    }
  }
  return false;
}

// A data object's or certificate's head file as the device gave it.
struct head_file_t {
  uint32_t word = 0;
  uint8_t data[DEV_FILE_SIZE];
  head_file_t() = default;
  head_file_t(const head_file_t &) = delete;
  head_file_t &operator=(const head_file_t &) = delete;
  ~head_file_t() { secure_zero(data, sizeof data); }
};

// The head file holds obj: a word of its kind heading its own chain, its
// header, and as many of its value bytes as the file carries.
bool head_file_holds(const object_t *obj, const head_file_t &file) {
  const uint32_t len = dir_length(file.word);
  if (!word_heads_chain(obj, file.word) || len < DEV_OBJECT_HEADER_SIZE || len > DEV_FILE_SIZE ||
      len - DEV_OBJECT_HEADER_SIZE > obj->value_len) {
    return false;
  }
  object_header_t stored;
  memcpy(&stored, file.data, DEV_OBJECT_HEADER_SIZE);
  bound_lengths(&stored);
  const uint32_t have = len - DEV_OBJECT_HEADER_SIZE;
  return memcmp(&stored, &obj->header, sizeof stored) == 0 &&
         (have == 0 || memcmp(file.data + DEV_OBJECT_HEADER_SIZE, obj->value, have) == 0);
}

// The stored key header is the cached one, as written or as a load shows
// it (with the id a load puts in).
bool key_header_holds(const object_t *obj, object_header_t stored) {
  bound_lengths(&stored);
  if (memcmp(&stored, &obj->header, sizeof stored) == 0) return true;
  rewrite_loaded_id(&stored, obj->head_index);
  return memcmp(&stored, &obj->header, sizeof stored) == 0;
}

// The cached object no longer is what the device holds.
CK_RV drop_stale(device_t *dev, session_t *session, CK_OBJECT_HANDLE h) {
  obj_free_by_handle(dev, session, h);
  return CKR_OBJECT_HANDLE_INVALID;
}

// How much of a data object's or certificate's chain check_held compares:
// the head file, or (before a write of the cached copy) every file.
enum held_depth_t { HELD_HEAD, HELD_CHAIN };

// How much of a data object's or certificate's chain the device still
// holds as cached: its head differs; a piece differs (another file, other
// bytes, more bytes than are left); every piece found holds its part but
// they end short of the value (what a sweep of the pieces leaves); or all
// of it.
enum chain_match_t { CHAIN_HEAD_DIFFERS, CHAIN_PIECES_DIFFER, CHAIN_PIECES_SHORT, CHAIN_HELD };

// The pieces below obj's head (head_word: the head file's word, which
// holds obj), walked as load_chain walks them in the directory at hand,
// each compared with the value at the offset reached so far. A refused
// read stops the walk and is returned, and match then tells nothing (obj
// may be gone after it).
dev_status_t rest_of_chain(device_t *dev, const object_t *obj, uint32_t head_word, chain_match_t *match) {
  const uint8_t head = obj->head_index;
  const uint8_t type = dir_type(head_word);
  uint32_t have = dir_length(head_word) - DEV_OBJECT_HEADER_SIZE;
  uint8_t data[DEV_FILE_SIZE];
  uint32_t word = 0;
  dev_status_t st = DEV_OK;
  bool differs = false;
  for (int j = (int)head - 1; j >= 0 && have < obj->value_len && !differs; j--) {
    if (!piece_of(word_at(dev, (uint8_t)j), head, type)) continue;
    st = dev_read_file(dev, (uint8_t)j, &word, data);
    if (st != DEV_OK) break;
    const uint32_t piece = dir_length(word);
    differs = !piece_of(word, head, type) || piece > DEV_FILE_SIZE || piece > obj->value_len - have ||
              memcmp(data, obj->value + have, piece) != 0;
    have += piece;
  }
  secure_zero(data, sizeof data);
  *match = differs ? CHAIN_PIECES_DIFFER : have < obj->value_len ? CHAIN_PIECES_SHORT : CHAIN_HELD;
  return st;
}

// Reads obj's head file into file and compares it, then with HELD_CHAIN
// its pieces as the directory at hand shows them. A refused read is
// returned, and match then tells nothing (obj may be gone after it).
dev_status_t read_chain(device_t *dev, const object_t *obj, held_depth_t depth, head_file_t *file,
                        chain_match_t *match) {
  *match = CHAIN_HEAD_DIFFERS;
  dev_status_t st = dev_read_file(dev, obj->head_index, &file->word, file->data);
  if (st != DEV_OK || !head_file_holds(obj, *file)) return st;
  *match = CHAIN_HELD;
  if (depth == HELD_CHAIN) st = rest_of_chain(dev, obj, file->word, match);
  return st;
}

// Another process may have destroyed the object of handle h and put
// another one into the same files: before its files are deleted or
// rewritten, what the device holds is compared with the cached object. On
// any difference the cached object goes and CKR_OBJECT_HANDLE_INVALID is
// returned; a read the device refuses is such a difference when a fresh
// directory no longer shows the object's kind of file there, while a read
// that took the device session or the device with it answers its error
// and drops nothing. A key is
// compared by its stored header, a data object or certificate by its head
// file (HELD_HEAD) or by every file of its chain (HELD_CHAIN, which needs
// a fresh directory; one more READ_FILE per further file). file receives
// the head file of a data object or certificate.
CK_RV check_held(device_t *dev, session_t *session, CK_OBJECT_HANDLE h, head_file_t *file,
                 held_depth_t depth) {
  object_t *obj = nullptr;
  if (obj_lookup(dev, session, h, &obj) != CKR_OK) return CKR_OBJECT_HANDLE_INVALID;
  const uint8_t head = obj->head_index;
  const dev_login_state_t login = dev->login_state;
  dev_status_t st;
  bool holds = false;
  if (is_key(obj)) {
    object_header_t stored;
    st = dev_read_header(dev, head, (uint8_t *)&stored);
    holds = st == DEV_OK && key_header_holds(obj, stored);
  } else {
    chain_match_t match;
    st = read_chain(dev, obj, depth, file, &match);
    holds = st == DEV_OK && match == CHAIN_HELD;
  }
  if (holds) return CKR_OK;
  if (st != DEV_OK) {
    // A failed exchange may have taken private objects, obj among them.
    // A read that dropped the device session says nothing of the object,
    // and neither would a directory read now: outside the session, a
    // short-frame device's made-up directory shows every file free.
    CK_RV rv = dev_status_to_ckr(dev, session, st);
    if (rv == CKR_DEVICE_REMOVED || dev->login_state != login) return rv;
    CK_RV dir = read_directory(dev, session);
    if (dir != CKR_OK) return dir;
    if (obj_lookup(dev, session, h, &obj) != CKR_OK) return CKR_OBJECT_HANDLE_INVALID;
    if (directory_shows(dev, obj)) return rv;
  }
  return drop_stale(dev, session, h);
}

// A fresh directory that still shows the object of handle h at its head
// (*obj: the object), else the cached object goes.
CK_RV fresh_directory_shows(device_t *dev, session_t *session, CK_OBJECT_HANDLE h, object_t **obj) {
  CK_RV rv = read_directory(dev, session);
  if (rv != CKR_OK) return rv;
  if (obj_lookup(dev, session, h, obj) != CKR_OK) return CKR_OBJECT_HANDLE_INVALID;
  return directory_shows(dev, *obj) ? CKR_OK : drop_stale(dev, session, h);
}

// A chain's bytes: the head file, then every file below it that names it,
// until value_len value bytes are in. *st: the status of the last read.
CK_RV load_chain(device_t *dev, const uint32_t *directory, uint8_t i, object_t *obj, dev_status_t *st) {
  uint8_t data[DEV_FILE_SIZE];
  uint32_t word = 0;
  *st = dev_read_file(dev, i, &word, data);
  if (*st != DEV_OK) return dev_status_to_ckr(dev, nullptr, *st);
  const uint32_t len = dir_length(word);
  if (len < DEV_OBJECT_HEADER_SIZE || len > DEV_FILE_SIZE) return CKR_GENERAL_ERROR;
  obj->object_class = (dir_type(word) & DIR_HIGH_MASK) == (DIR_TYPE_LIBRARY | DIR_TYPE_CERT)
                          ? CKO_CERTIFICATE
                          : CKO_DATA;
  memcpy(&obj->header, data, DEV_OBJECT_HEADER_SIZE);
  bound_lengths(&obj->header);
  const uint32_t size = obj_header_size(&obj->header);
  const uint8_t type = dir_type(word);
  uint32_t have = len - DEV_OBJECT_HEADER_SIZE;
  if (have > size) return CKR_GENERAL_ERROR;
  if (size == 0) return CKR_OK;
  obj->value = (uint8_t *)malloc(size);
  if (obj->value == nullptr) return CKR_HOST_MEMORY;
  obj->value_len = size;
  memcpy(obj->value, data + DEV_OBJECT_HEADER_SIZE, have);
  for (int j = (int)i - 1; j >= 0 && have < size; j--) {
    if (!piece_of(directory[j], i, type)) continue;
    *st = dev_read_file(dev, (uint8_t)j, &word, data);
    if (*st != DEV_OK) return dev_status_to_ckr(dev, nullptr, *st);
    const uint32_t piece = dir_length(word);
    if (!piece_of(word, i, type) || piece > DEV_FILE_SIZE || piece > size - have) return CKR_GENERAL_ERROR;
    memcpy(obj->value + have, data, piece);
    have += piece;
  }
  secure_zero(data, sizeof data);
  return have == size ? CKR_OK : CKR_GENERAL_ERROR;
}

// Replaces the first 104 bytes of the head file read into file: the file
// is deleted and written again, and a refused write puts the read file
// back, which would else leave the object without its head.
CK_RV rewrite_head(device_t *dev, session_t *session, uint8_t index, const head_file_t &file,
                   const object_header_t *header) {
  const uint32_t len = dir_length(file.word);
  if (len < DEV_OBJECT_HEADER_SIZE || len > DEV_FILE_SIZE) return CKR_GENERAL_ERROR;
  uint8_t data[DEV_FILE_SIZE];
  memcpy(data, file.data, len);
  memcpy(data, header, DEV_OBJECT_HEADER_SIZE);
  dev_status_t st = dev_delete_file(dev, index);
  if (st == DEV_OK) {
    st = dev_write_file(dev, index, file.word, data);
    if (st != DEV_OK) dev_write_file(dev, index, file.word, file.data);
  }
  secure_zero(data, sizeof data);
  return st == DEV_OK ? CKR_OK : dev_status_to_ckr(dev, session, st);
}

// Once the head of the object of handle h is rewritten in place (the
// cached header already the new one). While the head file was away,
// another process creating an object may have read the directory, taken
// the file for its own head and deleted our pieces as headless; our write
// then came first, and its own will fail on our file. A head whose pieces
// hold their parts but end short of the value never loads again, so it is
// deleted when the directory read before it shows the file as the head of
// our kind and chain: it is then taken for our own write (a write never
// lands on a used file), and its file is free again for the other process.
// A directory that shows anything else there means another process
// destroyed our object after our write, and the head read after it may be
// a look-alike written whole since, whose pieces that directory does not
// show; a piece that differs means the head may be a look-alike written
// before the directory read. In both, nothing is deleted. In every case
// the handle goes and CKR_DEVICE_ERROR is returned.
// The window that remains: a look-alike whose head was written before the
// directory read and its pieces only after it looks swept, and its head is
// deleted. A refused read is returned with nothing deleted and the handle
// kept on the new header, which the device holds.
CK_RV rewritten_chain_holds(device_t *dev, session_t *session, CK_OBJECT_HANDLE h) {
  CK_RV rv = read_directory(dev, session);
  if (rv != CKR_OK) return rv;
  object_t *obj = nullptr;
  if (obj_lookup(dev, session, h, &obj) != CKR_OK) return CKR_OBJECT_HANDLE_INVALID;
  const uint8_t head = obj->head_index;
  const bool ours = word_heads_chain(obj, word_at(dev, head));
  head_file_t file;
  chain_match_t match;
  dev_status_t st = read_chain(dev, obj, HELD_CHAIN, &file, &match);
  if (st != DEV_OK) return dev_status_to_ckr(dev, session, st);
  if (match == CHAIN_HELD) return CKR_OK;
  rv = CKR_DEVICE_ERROR;
  if (ours && match == CHAIN_PIECES_SHORT) {
    st = dev_delete_file(dev, head);
    if (st == DEV_OK) {
      dev->directory[head] = DIR_WORD_ALL_ONES;
    } else {
      rv = dev_status_to_ckr(dev, session, st);
    }
  }
  obj_free_by_handle(dev, session, h);
  return rv;
}

}  // namespace

// Key material travels only over an encrypted channel, and the channel of
// every device kind encrypts after a user login.
bool obj_user_logged_in(const device_t *dev) {
  return dev->login_state == DEV_LOGIN_USER || dev->login_state == DEV_LOGIN_USER_RO;
}

CK_RV obj_key_size_check(uint8_t obj_type, int32_t len) {
  bool ok;
  switch (obj_type) {
    case OBJ_TYPE_AES:
      ok = len == 16 || len == 24 || len == 32;
      break;
    case OBJ_TYPE_KALYNA_128:
      ok = len == 16 || len == 32;
      break;
    case OBJ_TYPE_KALYNA_256:
      ok = len == 32 || len == 64;
      break;
    case OBJ_TYPE_KALYNA_512:
      ok = len == 64;
      break;
    case OBJ_TYPE_GOST28147:
    case OBJ_TYPE_KUPYNA_256_MAC:
      ok = len == 32;
      break;
    case OBJ_TYPE_KUPYNA_384_MAC:
      ok = len == 48;
      break;
    case OBJ_TYPE_KUPYNA_512_MAC:
      ok = len == 64;
      break;
    default:
      ok = (obj_type == OBJ_TYPE_GENERIC_SECRET || obj_type >= OBJ_TYPE_HMAC_FIRST) && len >= 1 &&
           len <= 512;
      break;
  }
  return ok ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
}

CK_RV obj_store_write(device_t *dev, session_t *session, uint32_t word,
                      const object_header_t *header, const uint8_t *value, uint64_t v) {
  if (dev == nullptr || header == nullptr || (value == nullptr && v != 0)) return CKR_ARGUMENTS_BAD;
  const uint8_t head = dir_chain_id(word);
  CK_RV rv = sweep_headless(dev, session, head);
  if (rv != CKR_OK) return rv;
  const uint64_t total = DEV_OBJECT_HEADER_SIZE + v;
  uint8_t *buf = (uint8_t *)malloc(total);
  if (buf == nullptr) return CKR_HOST_MEMORY;
  memcpy(buf, header, DEV_OBJECT_HEADER_SIZE);
  if (v != 0) memcpy(buf + DEV_OBJECT_HEADER_SIZE, value, v);
  // The files the sweep freed stay out of this walk (the directory still
  // shows them taken): a second writer that chose the same head then fails
  // on its own deletion of them rather than deleting a piece of ours.
  uint8_t written[DEV_MAX_FILES];
  uint32_t count = 0;
  uint64_t done = 0;
  dev_status_t st = DEV_OK;
  for (int j = head; j >= 0 && done < total; j--) {
    if ((uint32_t)j >= dev->file_count || !word_free(dev->directory[j])) continue;
    const uint32_t piece = (uint32_t)(total - done < DEV_FILE_SIZE ? total - done : DEV_FILE_SIZE);
    st = dev_write_file(dev, (uint8_t)j, make_word(dir_type(word), head, piece), buf + done);
    if (st != DEV_OK) break;
    written[count++] = (uint8_t)j;
    done += piece;
  }
  secure_zero(buf, total);
  free(buf);
  if (st == DEV_OK && done == total) return CKR_OK;
  // The caller's free-space check makes a short walk impossible; should it
  // happen anyway, what was written goes as after a refusal. A refused
  // write may have met another process's file: only what this walk wrote
  // goes, its pieces first and the head last.
  rv = st != DEV_OK ? dev_status_to_ckr(dev, session, st) : CKR_DEVICE_MEMORY;
  while (count != 0 && dev_delete_file(dev, written[count - 1]) == DEV_OK) {
    dev->directory[written[--count]] = DIR_WORD_ALL_ONES;
  }
  return rv;
}

CK_RV obj_create(device_t *dev, session_t *session, CK_OBJECT_CLASS cls, int is_private, int token,
                 const object_header_t *header, const uint8_t *value, CK_OBJECT_HANDLE *h) {
  CK_OBJECT_HANDLE local = 0;
  if (h == nullptr) h = &local;
  *h = 0;
  if (header == nullptr) return CKR_ARGUMENTS_BAD;
  object_header_t hdr = *header;
  const uint16_t size = obj_header_size(&hdr);
  if (value == nullptr || size == 0) return CKR_TEMPLATE_INCOMPLETE;
  CK_RV rv;
  if (cls == CKO_SECRET_KEY) {
    rv = obj_key_size_check(hdr.obj_type, size);
    if (rv != CKR_OK) return rv;
    hdr.short_len = (uint8_t)(size < SECRET_SHORT_LIMIT ? size : 0);
  } else if (cls == CKO_CERTIFICATE) {
    rv = cert_key_hash(value, size, &hdr);
    if (rv != CKR_OK) return rv;
  }
  CK_OBJECT_HANDLE handle = 0;
  object_t *obj = nullptr;
  if (!token) {
    rv = obj_session_alloc(session, &handle, &obj);
    if (rv != CKR_OK) return rv;
    obj->is_private = is_private ? 1 : 0;
    obj->header = hdr;
    rv = set_value(obj, cls, value, size);
    if (rv != CKR_OK) {
      drop(nullptr, session, handle);
      return rv;
    }
    *h = handle;
    return CKR_OK;
  }
  if (dev == nullptr) return CKR_ARGUMENTS_BAD;
  if (cls != CKO_DATA && cls != CKO_CERTIFICATE && cls != CKO_SECRET_KEY) {
    return CKR_ATTRIBUTE_VALUE_INVALID;
  }
  if (cls == CKO_SECRET_KEY && !obj_user_logged_in(dev)) return CKR_USER_NOT_LOGGED_IN;
  // A certificate's new public key needs its own entry, found before
  // anything is written: else the certificate would be stored without it.
  const bool with_public = cls == CKO_CERTIFICATE && obj_cert_public_key_missing(dev, &hdr, value, size);
  if (!cache_has_room(dev, with_public ? 2 : 1)) return CKR_HOST_MEMORY;
  free_files_t f;
  rv = room_for(dev, session, size, &f);
  if (rv != CKR_OK) return rv;
  rv = obj_token_alloc(dev, &handle, &obj);
  if (rv != CKR_OK) return rv;
  // The private flag goes on once the device holds the object (see
  // read_back_header).
  if (cls == CKO_SECRET_KEY) {
    obj->object_class = cls;
    obj_header_set_size(&hdr, OBJ_SIZE_DEVICE_SECRET);
    obj->header = hdr;
    obj->head_index = (uint8_t)f.lowest;
    obj->value_len = size;
    dev_status_t st = dev_create_object(dev, obj->head_index, (const uint8_t *)&hdr, value,
                                        hdr.short_len, nullptr, nullptr);
    if (st != DEV_OK) {
      drop(dev, nullptr, handle);
      return dev_status_to_ckr(dev, session, st);
    }
    obj->is_private = is_private ? 1 : 0;
    *h = handle;
    return CKR_OK;
  }
  if (cls == CKO_DATA) {
    hdr.obj_type = OBJ_TYPE_NONE;
    hdr.short_len = 0xFF;
  }
  obj->header = hdr;
  obj->head_index = (uint8_t)f.highest;
  rv = set_value(obj, cls, value, size);
  if (rv == CKR_OK) {
    rv = obj_store_write(dev, session, make_word(chain_type(cls, is_private), obj->head_index, 0),
                         &hdr, value, size);
  }
  if (rv != CKR_OK) {
    drop(dev, nullptr, handle);
    return rv;
  }
  obj->is_private = is_private ? 1 : 0;
  *h = handle;
  if (cls == CKO_CERTIFICATE) {
    obj_cert_public_key_create(dev, session, &obj->header, (const x509_crt_t *)obj->aux, nullptr);
  }
  return CKR_OK;
}

CK_RV obj_load(device_t *dev, const uint32_t *directory, uint8_t i, dev_status_t *read_status) {
  dev_status_t st = DEV_OK;
  if (read_status == nullptr) read_status = &st;
  *read_status = DEV_OK;
  CK_OBJECT_HANDLE handle = 0;
  object_t *obj = nullptr;
  if (dev == nullptr || directory == nullptr) return CKR_ARGUMENTS_BAD;
  if (cached_at(dev, i, directory[i])) return CKR_OK;
  if (obj_token_alloc(dev, &handle, &obj) != CKR_OK) return CKR_HOST_MEMORY;
  const uint8_t type = dir_type(directory[i]);
  obj->head_index = i;
  // Marked private only once its files are read: until then a channel
  // failure, which drops the private objects, cannot take it from under us.
  const uint8_t is_private = (type & DIR_KIND_MASK) != DIR_TYPE_PUBLIC;
  CK_RV rv;
  CK_RV implied = CKR_OK;  // of the public-key step
  if ((type & DIR_HIGH_MASK) != DIR_TYPE_KEY) {
    rv = load_chain(dev, directory, i, obj, read_status);
    if (rv == CKR_OK) obj->is_private = is_private;
    if (rv == CKR_OK && obj->object_class == CKO_CERTIFICATE) {
      obj->aux = x509_crt_parse(obj->value, obj->value_len);
      obj->aux_size = sizeof(x509_crt_t);
      if (obj->aux == nullptr) rv = CKR_GENERAL_ERROR;
    }
    if (rv == CKR_OK && obj->object_class == CKO_CERTIFICATE) {
      implied = obj_cert_public_key_create(dev, nullptr, &obj->header, (const x509_crt_t *)obj->aux,
                                           nullptr);
    }
  } else {
    *read_status = read_back_header(dev, i, obj);
    rv = dev_status_to_ckr(dev, nullptr, *read_status);
    if (rv == CKR_OK) {
      obj->is_private = is_private;
      obj->object_class = obj->header.obj_type < OBJ_TYPE_AES ? CKO_PRIVATE_KEY : CKO_SECRET_KEY;
      if (obj->object_class == CKO_SECRET_KEY) obj->value_len = obj->header.short_len;
      rewrite_loaded_id(&obj->header, i);
      if (obj->object_class == CKO_PRIVATE_KEY) {
        implied = obj_private_key_public_create(dev, nullptr, handle, nullptr);
      }
    }
  }
  if (rv != CKR_OK) {
    drop(dev, nullptr, handle);
    return rv;
  }
  return implied;
}

CK_RV obj_destroy(device_t *dev, session_t *session, CK_OBJECT_HANDLE h) {
  object_t *obj = nullptr;
  if (obj_lookup(dev, session, h, &obj) != CKR_OK) return CKR_OBJECT_HANDLE_INVALID;
  if (obj->object_class == CKO_PUBLIC_KEY || !obj->token) return obj_free_by_handle(dev, session, h);
  if (!session_writes_token(session, dev)) return CKR_SESSION_READ_ONLY;
  CK_RV rv = fresh_directory_shows(dev, session, h, &obj);
  if (rv != CKR_OK) return rv;
  // A deletion writes nothing of the cached copy: the head file is check
  // enough, though a look-alike that shares it goes too.
  head_file_t file;
  rv = check_held(dev, session, h, &file, HELD_HEAD);
  if (rv != CKR_OK) return rv;
  rv = remove_chain(dev, session, obj->head_index, !is_key(obj));
  if (rv != CKR_OK) return rv;
  return obj_free_by_handle(dev, session, h);
}

CK_RV obj_set_key_header(device_t *dev, session_t *session, CK_OBJECT_HANDLE h,
                         const object_header_t *header) {
  object_t *obj = nullptr;
  CK_RV rv = obj_lookup(dev, session, h, &obj);
  if (rv != CKR_OK) return rv;
  if (header == nullptr) return CKR_ARGUMENTS_BAD;
  if (obj->object_class != CKO_PRIVATE_KEY && obj->object_class != CKO_SECRET_KEY) {
    return CKR_ATTRIBUTE_READ_ONLY;
  }
  if (obj->token) {
    if (!dev_fw_8_5(dev)) return CKR_ATTRIBUTE_READ_ONLY;
    rv = check_held(dev, session, h, nullptr, HELD_HEAD);
    if (rv != CKR_OK) return rv;
    dev_status_t st = dev_write_header(dev, obj->head_index, (const uint8_t *)header);
    if (st == DEV_ERR_UNSUPPORTED) return CKR_ATTRIBUTE_READ_ONLY;
    if (st != DEV_OK) return dev_status_to_ckr(dev, session, st);
  }
  obj->header = *header;
  return CKR_OK;
}

CK_RV obj_rewrite(device_t *dev, session_t *session, CK_OBJECT_HANDLE h, int is_private,
                  const object_header_t *header, const uint8_t *value) {
  object_t *obj = nullptr;
  CK_RV rv = obj_lookup(dev, session, h, &obj);
  if (rv != CKR_OK) return rv;
  if (header == nullptr) return CKR_ARGUMENTS_BAD;
  const CK_OBJECT_CLASS cls = obj->object_class;
  if (cls > CKO_CERTIFICATE) return CKR_ATTRIBUTE_READ_ONLY;
  object_header_t hdr = *header;
  const uint16_t size = obj_header_size(&hdr);
  if (value == nullptr || size == 0) return CKR_TEMPLATE_INCOMPLETE;
  if (cls == CKO_CERTIFICATE) {
    rv = cert_key_hash(value, size, &hdr);
    if (rv != CKR_OK) return rv;
  }
  if (!obj->token) {
    rv = set_value(obj, cls, value, size);
    if (rv != CKR_OK) return rv;
    obj->is_private = is_private ? 1 : 0;
    obj->header = hdr;
    return CKR_OK;
  }
  const bool same_value =
      obj->value_len == size && obj->value != nullptr && memcmp(obj->value, value, size) == 0;
  // As at creation: the public key of a new value or id needs an entry.
  // Any other change keeps the key the certificate has; should the host
  // have destroyed it, the public-key step at the end makes none on a full
  // table.
  const bool new_key = !same_value || hdr.id_len != obj->header.id_len ||
                       memcmp(hdr.id, obj->header.id, hdr.id_len) != 0;
  if (cls == CKO_CERTIFICATE && new_key && obj_cert_public_key_missing(dev, &hdr, value, size) &&
      !cache_has_room(dev)) {
    return CKR_HOST_MEMORY;
  }
  rv = fresh_directory_shows(dev, session, h, &obj);
  if (rv != CKR_OK) return rv;
  const free_files_t f = free_files(dev);
  const bool room = fits(dev, f, size);
  // What follows writes the cached copy back or removes the chain: every
  // file of it must still be the cached object's.
  head_file_t file;
  rv = check_held(dev, session, h, &file, HELD_CHAIN);
  if (rv != CKR_OK) return rv;
  const bool same = same_value && obj->is_private == (is_private ? 1 : 0);
  if (same && !room) {
    // No room for a second chain: the head is rewritten in place, and a
    // cut between its deletion and its new write loses the object.
    rv = rewrite_head(dev, session, obj->head_index, file, &hdr);
    if (rv != CKR_OK) return rv;
    obj->header = hdr;
    rv = rewritten_chain_holds(dev, session, h);
    if (obj_lookup(dev, session, h, &obj) != CKR_OK) return rv;
  } else {
    if (!room) return CKR_DEVICE_MEMORY;
    // The new chain is whole before the old one goes, so a write cut off
    // anywhere leaves the old object, the new one, or both.
    object_t fresh;
    memset(&fresh, 0, sizeof fresh);
    rv = set_value(&fresh, cls, value, size);
    if (rv != CKR_OK) return rv;
    const uint8_t old_head = obj->head_index;
    const uint8_t head = (uint8_t)f.highest;
    rv = obj_store_write(dev, session, make_word(chain_type(cls, is_private), head, 0), &hdr, value,
                         size);
    if (rv != CKR_OK) {
      release_contents(&fresh);
      return rv;
    }
    release_contents(obj);
    obj->value = fresh.value;
    obj->value_len = fresh.value_len;
    obj->aux = fresh.aux;
    obj->aux_size = fresh.aux_size;
    obj->head_index = head;
    obj->is_private = is_private ? 1 : 0;
    obj->header = hdr;
    rv = read_directory(dev, session);
    if (rv == CKR_OK && word_heads(word_at(dev, old_head), old_head)) rv = remove_chain(dev, session, old_head, true);
  }
  if (cls == CKO_CERTIFICATE) {
    obj_cert_public_key_create(dev, session, &obj->header, (const x509_crt_t *)obj->aux, nullptr);
  }
  return rv;
}

CK_RV obj_copy_on_device(device_t *dev, session_t *session, CK_OBJECT_HANDLE h, const uint8_t *label,
                         uint64_t label_len, const uint8_t *id, uint64_t id_len,
                         CK_OBJECT_HANDLE *out) {
  CK_OBJECT_HANDLE local = 0;
  if (out == nullptr) out = &local;
  *out = 0;
  object_t *src = nullptr;
  CK_RV rv = obj_lookup(dev, session, h, &src);
  if (rv != CKR_OK) return rv;
  if ((src->object_class != CKO_PRIVATE_KEY && src->object_class != CKO_SECRET_KEY) ||
      !src->token || !dev_fw_8_5(dev)) {
    return CKR_ACTION_PROHIBITED;
  }
  if (label_len > OBJ_HEADER_FIELD_MAX || id_len > OBJ_HEADER_FIELD_MAX ||
      (label == nullptr && label_len != 0) || (id == nullptr && id_len != 0)) {
    return CKR_ATTRIBUTE_VALUE_INVALID;
  }
  object_header_t hdr = src->header;
  memset(hdr.label, 0, sizeof hdr.label);
  if (label_len != 0) memcpy(hdr.label, label, label_len);
  hdr.label_len = (uint8_t)label_len;
  // A copy command without an id keeps the source's: the cache shows the
  // copy as the device stores it.
  if (id_len != 0) {
    memset(hdr.id, 0, sizeof hdr.id);
    memcpy(hdr.id, id, id_len);
    hdr.id_len = (uint8_t)id_len;
  }
  // The cache entry comes first: a copy made on the device with no entry to
  // show it would be left there unseen.
  CK_OBJECT_HANDLE handle = 0;
  object_t *copy = nullptr;
  rv = obj_token_alloc(dev, &handle, &copy);
  if (rv != CKR_OK) return rv;
  rv = read_directory(dev, session);
  const free_files_t f = free_files(dev);
  if (rv == CKR_OK && (dev->file_count == 0 || f.highest <= 0)) rv = CKR_DEVICE_MEMORY;
  if (rv == CKR_OK) {
    char text[OBJ_HEADER_FIELD_MAX + 1];
    memcpy(text, hdr.label, OBJ_HEADER_FIELD_MAX);
    text[OBJ_HEADER_FIELD_MAX] = '\0';
    dev_status_t st = dev_copy_key(dev, src->head_index, (uint8_t)f.highest, text,
                                   id_len != 0 ? id : nullptr, id_len);
    if (st != DEV_OK) rv = dev_status_to_ckr(dev, session, st);
  }
  if (rv != CKR_OK) {
    drop(dev, nullptr, handle);
    return rv;
  }
  copy->object_class = src->object_class;
  copy->is_private = src->is_private;
  copy->head_index = (uint8_t)f.highest;
  copy->header = hdr;
  copy->value_len = src->value != nullptr ? 0 : src->value_len;
  *out = handle;
  return CKR_OK;
}

CK_RV obj_register_device_key(device_t *dev, session_t *session, uint8_t index, CK_OBJECT_HANDLE *h,
                              object_t **out) {
  CK_OBJECT_HANDLE local = 0;
  if (h == nullptr) h = &local;
  *h = 0;
  CK_OBJECT_HANDLE handle = 0;
  object_t *obj = nullptr;
  if (obj_token_alloc(dev, &handle, &obj) != CKR_OK) {
    dev_delete_file(dev, index);
    return CKR_HOST_MEMORY;
  }
  obj->object_class = CKO_PRIVATE_KEY;
  obj->head_index = index;
  dev_status_t st = read_back_header(dev, index, obj);
  if (st != DEV_OK) {
    dev_delete_file(dev, index);
    drop(dev, nullptr, handle);
    return dev_status_to_ckr(dev, session, st);
  }
  // The id a load will show, so that the key and its public-key object
  // look now as they will after a restart.
  rewrite_loaded_id(&obj->header, index);
  obj->is_private = 1;
  *h = handle;
  if (out != nullptr) *out = obj;
  return CKR_OK;
}

CK_RV obj_private_key_import_on_device(device_t *dev, session_t *session,
                                       const object_header_t *header, const uint8_t *blob,
                                       uint64_t len, CK_OBJECT_HANDLE *h) {
  if (h != nullptr) *h = 0;
  if (blob == nullptr || len == 0) return CKR_TEMPLATE_INCOMPLETE;
  if (dev == nullptr || header == nullptr) return CKR_ARGUMENTS_BAD;
  if (!obj_user_logged_in(dev)) return CKR_USER_NOT_LOGGED_IN;
  if (!cache_has_room(dev)) return CKR_HOST_MEMORY;
  CK_RV rv = read_directory(dev, session);
  if (rv != CKR_OK) return rv;
  const free_files_t f = free_files(dev);
  if (f.count == 0) return CKR_DEVICE_MEMORY;
  dev_status_t st = dev_create_object(dev, (uint8_t)f.lowest, (const uint8_t *)header, blob, len,
                                      nullptr, nullptr);
  if (st != DEV_OK) return dev_status_to_ckr(dev, session, st);
  return obj_register_device_key(dev, session, (uint8_t)f.lowest, h, nullptr);
}

CK_RV obj_generate_key_pair(device_t *dev, session_t *session, const object_header_t *header,
                            CK_OBJECT_HANDLE *private_h, CK_OBJECT_HANDLE *public_h) {
  CK_OBJECT_HANDLE local_priv = 0, local_pub = 0;
  if (private_h == nullptr) private_h = &local_priv;
  if (public_h == nullptr) public_h = &local_pub;
  *private_h = 0;
  *public_h = 0;
  if (dev == nullptr || header == nullptr) return CKR_ARGUMENTS_BAD;
  // The private key and its public key: with one entry the key would be
  // made on the device only to be deleted again.
  if (!cache_has_room(dev, 2)) return CKR_HOST_MEMORY;
  CK_RV rv = read_directory(dev, session);
  if (rv != CKR_OK) return rv;
  const free_files_t f = free_files(dev);
  if (f.count == 0) return CKR_DEVICE_MEMORY;
  const uint8_t l = (uint8_t)f.lowest;
  uint8_t pub[OBJ_KEYGEN_PUBLIC_MAX];
  size_t n = sizeof pub;
  dev_status_t st = dev_generate_key(dev, l, (const uint8_t *)header, pub, &n);
  // The only size the device layer refuses is one its frames cannot carry.
  if (st == DEV_ERR_SIZE) return CKR_KEY_SIZE_RANGE;
  if (st != DEV_OK) return dev_status_to_ckr(dev, session, st);
  CK_OBJECT_HANDLE key_h = 0;
  object_t *key = nullptr;
  rv = obj_register_device_key(dev, session, l, &key_h, &key);
  if (rv != CKR_OK) return rv;
  // A MAC-valid answer may still be cut short or garbled: a pair whose
  // public half is no key of the kind and size asked would stand with a
  // public key that verifies nothing the private key signs.
  uint8_t value[OBJ_PUBKEY_RSA_MAX];
  uint64_t value_len = 0;
  if (obj_pubkey_data_valid(header->obj_type, obj_header_size(header), pub, n)) {
    value_len = obj_pubkey_value_encode_len(key->header.obj_type, pub, n, value, sizeof value);
  }
  rv = value_len == 0 ? CKR_FUNCTION_FAILED : CKR_OK;
  if (rv == CKR_OK) {
    key->aux = malloc(value_len);
    if (key->aux == nullptr) rv = CKR_HOST_MEMORY;
  }
  if (rv == CKR_OK) {
    memcpy(key->aux, value, value_len);
    key->aux_size = value_len;
    rv = obj_public_find_or_create(dev, session, 1, &key->header, value, value_len, public_h);
  }
  if (rv != CKR_OK) {
    dev_delete_file(dev, l);
    drop(dev, nullptr, key_h);
    return rv;
  }
  *private_h = key_h;
  return CKR_OK;
}

CK_RV obj_generate_secret_key(device_t *dev, session_t *session, int is_private, int token,
                              const object_header_t *header, CK_OBJECT_HANDLE *h) {
  CK_OBJECT_HANDLE local = 0;
  if (h == nullptr) h = &local;
  *h = 0;
  if (dev == nullptr || header == nullptr) return CKR_ARGUMENTS_BAD;
  object_header_t hdr = *header;
  const uint16_t size = obj_header_size(&hdr);
  CK_RV rv = obj_key_size_check(hdr.obj_type, size);
  if (rv != CKR_OK) return rv;
  hdr.short_len = (uint8_t)(size < SECRET_SHORT_LIMIT ? size : 0);
  CK_OBJECT_HANDLE handle = 0;
  object_t *obj = nullptr;
  if (!token) {
    rv = obj_session_alloc(session, &handle, &obj);
    if (rv != CKR_OK) return rv;
    obj->object_class = CKO_SECRET_KEY;
    obj->is_private = is_private ? 1 : 0;
    hdr.flags |= ATTR_FLAG_LOCAL;
    obj->header = hdr;
    obj->value = (uint8_t *)malloc(size);
    if (obj->value == nullptr) {
      drop(nullptr, session, handle);
      return CKR_HOST_MEMORY;
    }
    obj->value_len = size;
    // The device gives at most 256 random bytes per command.
    for (size_t done = 0; done < size;) {
      size_t piece = size - done < DEV_RANDOM_MAX ? size - done : DEV_RANDOM_MAX;
      dev_status_t st = dev_get_random(dev, obj->value + done, &piece);
      if (st != DEV_OK) {
        drop(nullptr, session, handle);
        return dev_status_to_ckr(dev, session, st);
      }
      done += piece;
    }
    *h = handle;
    return CKR_OK;
  }
  if (!cache_has_room(dev)) return CKR_HOST_MEMORY;
  rv = read_directory(dev, session);
  if (rv != CKR_OK) return rv;
  const free_files_t f = free_files(dev);
  if (f.count == 0) return CKR_DEVICE_MEMORY;
  const bool before_8_6 = dev->info.fw_major < 8 || (dev->info.fw_major == 8 && dev->fw_minor < 6);
  if (hdr.id_len != 0 && before_8_6) {
    const uint8_t n = hdr.id_len < OBJ_HEADER_FIELD_MAX ? hdr.id_len : OBJ_HEADER_FIELD_MAX;
    memset(hdr.hash, 0, sizeof hdr.hash);
    memcpy(hdr.hash, hdr.id, n);
    hdr.hash_len = n;
  }
  obj_header_set_size(&hdr, OBJ_SIZE_DEVICE_SECRET);
  rv = obj_token_alloc(dev, &handle, &obj);
  if (rv != CKR_OK) return rv;
  obj->object_class = CKO_SECRET_KEY;
  obj->head_index = (uint8_t)f.lowest;
  obj->value_len = size;
  obj->header = hdr;
  dev_status_t st = dev_generate_key(dev, obj->head_index, (const uint8_t *)&hdr, nullptr, nullptr);
  if (st == DEV_OK) {
    // The stored header carries what the device added (the local flag), as
    // the header of a loaded key will.
    st = read_back_header(dev, obj->head_index, obj);
    if (st != DEV_OK) dev_delete_file(dev, obj->head_index);
  }
  if (st != DEV_OK) {
    drop(dev, nullptr, handle);
    return dev_status_to_ckr(dev, session, st);
  }
  obj->is_private = is_private ? 1 : 0;
  *h = handle;
  return CKR_OK;
}
