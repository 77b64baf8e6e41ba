/* The type byte of a stored object (the first byte of its header): which
 * key it holds, or OBJ_TYPE_NOT_KEY for data objects and certificates.
 * 0xE0..0xEC are the HMAC key types of hmac_key_type_table (ops/mech.h).
 */
#ifndef TOLVEX_OPS_OBJ_TYPE_H
#define TOLVEX_OPS_OBJ_TYPE_H

#include <stdint.h>

typedef uint8_t obj_type_t;
enum : obj_type_t {
  OBJ_TYPE_GENERIC_SECRET = 0,
  OBJ_TYPE_AES = 11,
  OBJ_TYPE_KALYNA_128 = 12, /* block size in bits */
  OBJ_TYPE_KALYNA_256 = 13,
  OBJ_TYPE_KALYNA_512 = 14,
  OBJ_TYPE_GOST28147 = 15,
  OBJ_TYPE_NOT_KEY = 0xFF,
};

#endif
