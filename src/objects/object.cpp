#include "objects/object.h"

#include <stdlib.h>
#include <string.h>

#include "crypto/pk/x509.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/sha256.h"
#include "device/device.h"
#include "pkcs11/library.h"
#include "pkcs11/session.h"
#include "platform/plat_mutex.h"
#include "platform/plat_net.h"

namespace {

object_t **table_for(device_t *dev, session_t *session, CK_OBJECT_HANDLE h) {
  if ((h & SESSION_OBJECT_BIT) != 0) return session != nullptr ? session->objects : nullptr;
  return dev != nullptr ? dev->cache : nullptr;
}

CK_ULONG index_of(CK_OBJECT_HANDLE h) { return (h & 0x7FFF) - 1; }

int64_t g_last_stamp_sec = 0;
int64_t g_last_stamp_nsec = 0;

// Session objects' unique IDs hash their stamps, and clocks tick coarser
// than objects are made (about 15.6 ms on Windows): no two objects of the
// process get the same stamp.
void stamp(object_t *obj) {
  mutex_t *m = session_table_mutex_get();
  mutex_lock(m);
  obj->created_sec = g_last_stamp_sec;
  obj->created_nsec = g_last_stamp_nsec;
  int64_t now_sec = 0, now_nsec = 0;
  obj_clock(&now_sec, &now_nsec);
  obj_stamp_next(now_sec, now_nsec, &obj->created_sec, &obj->created_nsec);
  g_last_stamp_sec = obj->created_sec;
  g_last_stamp_nsec = obj->created_nsec;
  mutex_unlock(m);
}

CK_RV alloc_in(object_t **table, CK_OBJECT_HANDLE bit, device_t *owner, CK_OBJECT_HANDLE *h,
               object_t **out) {
  CK_ULONG i = 0;
  while (i < P11_MAX_OBJECTS && table[i] != nullptr) i++;
  if (i == P11_MAX_OBJECTS) return CKR_HOST_MEMORY;
  object_t *obj = (object_t *)calloc(1, sizeof(object_t));
  if (obj == nullptr) return CKR_HOST_MEMORY;
  obj->owner = owner;
  stamp(obj);
  table[i] = obj;
  if (h != nullptr) *h = bit | (i + 1);
  if (out != nullptr) *out = obj;
  return CKR_OK;
}

void free_where(object_t **table, bool only_private) {
  for (CK_ULONG i = 0; i < P11_MAX_OBJECTS; i++) {
    object_t *obj = table[i];
    if (obj != nullptr && (!only_private || obj->is_private)) {
      table[i] = nullptr;
      obj_free(obj);
    }
  }
}

}  // namespace

void (*obj_clock)(int64_t *sec, int64_t *nsec) = plat_realtime;

void obj_stamp_next(int64_t now_sec, int64_t now_nsec, int64_t *sec, int64_t *nsec) {
  if (now_sec > *sec || (now_sec == *sec && now_nsec > *nsec)) {
    *sec = now_sec;
    *nsec = now_nsec;
    return;
  }
  *nsec += 100;
  if (*nsec >= 1000000000) {
    *nsec -= 1000000000;
    *sec += 1;
  }
}

void obj_free(object_t *obj) {
  if (obj == nullptr) return;
  // Values may be secret keys: a wipe costs little and leaves none in freed
  // memory.
  if (obj->value != nullptr) secure_zero(obj->value, obj->value_len);
  free(obj->value);
  if (obj->aux != nullptr) {
    if (obj->object_class == CKO_CERTIFICATE) {
      x509_crt_free((x509_crt_t *)obj->aux);
    } else {
      secure_zero(obj->aux, obj->aux_size);
      free(obj->aux);
    }
  }
  secure_zero(obj, sizeof *obj);
  free(obj);
}

CK_RV obj_lookup(device_t *dev, session_t *session, CK_OBJECT_HANDLE h, object_t **out) {
  if (out == nullptr) return CKR_ARGUMENTS_BAD;
  h &= 0xFFFF;
  object_t **table = table_for(dev, session, h);
  CK_ULONG i = index_of(h);
  if (table == nullptr || (h & 0x7FFF) == 0 || i >= P11_MAX_OBJECTS || table[i] == nullptr) {
    return CKR_OBJECT_HANDLE_INVALID;
  }
  *out = table[i];
  return CKR_OK;
}

CK_RV obj_token_alloc(device_t *dev, CK_OBJECT_HANDLE *h, object_t **out) {
  if (dev == nullptr) return CKR_HOST_MEMORY;
  object_t *obj = nullptr;
  CK_RV rv = alloc_in(dev->cache, 0, dev, h, &obj);
  // Marked here, not by the caller: the unique ID of a token object depends
  // on it, also when the caller keeps no pointer.
  if (rv == CKR_OK) obj->token = 1;
  if (rv == CKR_OK && out != nullptr) *out = obj;
  return rv;
}

CK_RV obj_session_alloc(session_t *session, CK_OBJECT_HANDLE *h, object_t **out) {
  if (session == nullptr) return CKR_HOST_MEMORY;
  return alloc_in(session->objects, SESSION_OBJECT_BIT, nullptr, h, out);
}

CK_RV obj_free_by_handle(device_t *dev, session_t *session, CK_OBJECT_HANDLE h) {
  object_t *obj = nullptr;
  CK_RV rv = obj_lookup(dev, session, h, &obj);
  if (rv != CKR_OK) return rv;
  h &= 0xFFFF;
  table_for(dev, session, h)[index_of(h)] = nullptr;
  obj_free(obj);
  return CKR_OK;
}

void obj_session_objects_free_all(session_t *session) {
  if (session != nullptr) free_where(session->objects, false);
}

void obj_token_cache_free(device_t *dev) {
  if (dev != nullptr) free_where(dev->cache, false);
}

void obj_token_private_free(device_t *dev) {
  if (dev != nullptr) free_where(dev->cache, true);
}

void obj_device_sessions_each(device_t *dev, void (*fn)(device_t *dev, session_t *s)) {
  if (dev == nullptr) return;
  mutex_t *m = session_table_mutex_get();
  mutex_lock(m);
  for (CK_ULONG i = 0; i < P11_MAX_SESSIONS; i++) {
    session_t *s = g_lib.sessions[i];
    if (s != nullptr && s->slot_id >= 1 && s->slot_id <= P11_MAX_SLOTS &&
        g_lib.slots[s->slot_id - 1] == dev) {
      fn(dev, s);
    }
  }
  mutex_unlock(m);
}

void obj_session_private_free(device_t *dev) {
  obj_device_sessions_each(dev, [](device_t *, session_t *s) { free_where(s->objects, true); });
}

CK_OBJECT_HANDLE obj_handle_by_ordinal(device_t *dev, session_t *session, CK_ULONG n) {
  if (dev != nullptr) {
    for (CK_ULONG i = 0; i < P11_MAX_OBJECTS; i++) {
      if (dev->cache[i] != nullptr && n-- == 0) return i + 1;
    }
  }
  if (session != nullptr) {
    for (CK_ULONG i = 0; i < P11_MAX_OBJECTS; i++) {
      if (session->objects[i] != nullptr && n-- == 0) return SESSION_OBJECT_BIT | (i + 1);
    }
  }
  return 0;
}

CK_RV obj_unique_id(device_t *dev, session_t *session, CK_OBJECT_HANDLE h, char out[32]) {
  object_t *obj = nullptr;
  CK_RV rv = obj_lookup(dev, session, h, &obj);
  if (rv != CKR_OK || out == nullptr) return rv;
  sha256_ctx_t ctx;
  sha256_init(&ctx, 0);
  uint32_t serial = dev != nullptr ? dev->info.serial : 0;
  sha256_update(&ctx, (const uint8_t *)&serial, 4);
  sha256_update(&ctx, &obj->token, 1);
  if (obj->object_class == CKO_PUBLIC_KEY) {
    if (obj->value != nullptr && obj->value_len != 0) sha256_update(&ctx, obj->value, obj->value_len);
    uint8_t id_len = obj->header.id_len < 32 ? obj->header.id_len : 32;
    sha256_update(&ctx, obj->header.id, id_len);
  } else if (obj->token) {
    sha256_update(&ctx, &obj->head_index, 1);
    if (obj->object_class == CKO_PRIVATE_KEY && obj->header.hash_len <= 32) {
      sha256_update(&ctx, obj->header.hash, obj->header.hash_len);
    }
  } else {
    int64_t created[2] = {obj->created_sec, obj->created_nsec};
    sha256_update(&ctx, (const uint8_t *)created, sizeof created);
  }
  uint8_t digest[32];
  sha256_final(&ctx, digest);
  static const char HEX[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; i++) {
    out[2 * i] = HEX[digest[i] >> 4];
    out[2 * i + 1] = HEX[digest[i] & 15];
  }
  return CKR_OK;
}
