// A session with secret keys in it, for the cipher engine benchmarks: the
// engine is called as the operation bodies call it.
#ifndef TOLVEX_BENCH_ENGINE_BENCH_H
#define TOLVEX_BENCH_ENGINE_BENCH_H

#include <stdlib.h>
#include <string.h>

#include "objects/object.h"
#include "ops/cipher.h"
#include "pkcs11/session.h"

struct bench_engine_session {
  session_t *s = (session_t *)calloc(1, sizeof(session_t));
  ~bench_engine_session() {
    obj_session_objects_free_all(s);
    free(s);
  }
  CK_OBJECT_HANDLE key(obj_type_t type, size_t len) {
    CK_OBJECT_HANDLE h = 0;
    object_t *o = nullptr;
    obj_session_alloc(s, &h, &o);
    o->object_class = CKO_SECRET_KEY;
    o->header.obj_type = type;
    o->value = (uint8_t *)malloc(len);
    for (size_t i = 0; i < len; i++) o->value[i] = (uint8_t)(3 * i + 1);
    o->value_len = len;
    return h;
  }
  // C_EncryptInit's engine part.
  CK_RV init(device_t *dev, const CK_MECHANISM *m, CK_OBJECT_HANDLE key) {
    const mech_desc_t *d = mech_desc_find(m->mechanism);
    cipher_binding_t b;
    CK_RV rv = cipher_key_check_and_bind(dev, s, d, key, nullptr, &b);
    if (rv == CKR_OK) rv = cipher_op_init(dev, s, d, &b, m);
    s->op_kind = OP_ENCRYPT;
    s->mechanism = m->mechanism;
    s->key = key;
    return rv;
  }
  // C_Encrypt's engine part: the whole message, then the final.
  CK_RV encrypt(device_t *dev, const uint8_t *in, CK_ULONG len, uint8_t *out, CK_ULONG cap) {
    const mech_desc_t *d = mech_desc_find(s->mechanism);
    CK_ULONG n = cap;
    CK_RV rv = cipher_update(dev, s, d, 1, in, len, out, &n);
    if (rv != CKR_OK) return rv;
    CK_ULONG f = cap - n;
    return cipher_final(dev, s, d, 1, out + n, &f);
  }
};

#endif
