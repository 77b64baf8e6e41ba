/* The parse result of a host template: what the object store writes for a
 * new object. A record on the caller's stack, zeroed before use. */
#ifndef TOLVEX_OBJECTS_TEMPLATE_H
#define TOLVEX_OBJECTS_TEMPLATE_H

#include <stdint.h>

#include "objects/object.h"
#include "tolvex/pkcs11.h"

struct object_template_t {
  CK_OBJECT_CLASS object_class;
  uint8_t token;   /* CKA_TOKEN as stored (1 = token object) */
  uint8_t is_private; /* CKA_PRIVATE */
  object_header_t header;
  const uint8_t *value; /* the caller's bytes or owned */
  uint64_t value_len;
  uint8_t *owned; /* allocated by a parser (converted keys, built DER), or null */
};

/* Wipes owned over value_len bytes, frees it and zeroes the record. A null
 * tpl is ignored. */
void obj_template_free(object_template_t *tpl);

#endif
