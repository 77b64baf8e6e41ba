/* The mechanism catalogue: what the module offers, with the key sizes and
 * CKF flags it announces, and the small lookups the operation bodies share
 * (mechanism to hash, keyed-hash key types, block size by key type).
 *
 * Everything here is constant data fixed at compile time: no function
 * allocates, locks or writes shared state, so all of them may be called
 * from any thread at any time, also before C_Initialize.
 */
#ifndef TOLVEX_OPS_MECH_H
#define TOLVEX_OPS_MECH_H

#include <stddef.h>
#include <stdint.h>

#include "objects/object.h"
#include "tolvex/crypto_types.h"
#include "tolvex/pkcs11.h"
#include "tolvex/pkcs11_vendor.h"

struct device_t;

enum mech_family_t : uint8_t {
  MECH_FAMILY_AES = 0,
  MECH_FAMILY_KALYNA = 1,
  MECH_FAMILY_GOST = 2,       /* GOST 28147-89 */
  MECH_FAMILY_KEYED_HASH = 3, /* HMAC and the Kupyna keyed hashes */
};

enum mech_mode_t : uint8_t {
  MECH_MODE_ECB = 0,
  MECH_MODE_CBC = 1,
  MECH_MODE_CFB = 2,
  MECH_MODE_OFB = 3,
  MECH_MODE_CTR = 4,
  MECH_MODE_GCM = 5,
  MECH_MODE_CCM = 6,
  MECH_MODE_CMAC = 7,
  MECH_MODE_CBC_MAC = 8,
  MECH_MODE_GOST_MAC = 9,
  MECH_MODE_GMAC = 10,
  MECH_MODE_AES_KW = 11,
  MECH_MODE_KALYNA_KW = 12,
  MECH_MODE_KALYNA_KW_PAD = 13,
  MECH_MODE_GOST_KEY_WRAP = 14,
  MECH_MODE_KALYNA_KEY_WRAP = 15,
  MECH_MODE_HMAC = 16,
  MECH_MODE_KEYED_HASH = 17,
};

/* A mechanism that the software cipher and MAC engine (or the symmetric
 * key wraps) runs. */
struct mech_desc_t {
  uint64_t mechanism;
  mech_family_t family;
  mech_mode_t mode;
  /* CFB: segment bytes (0 = one whole block); CBC-MAC: the MAC length 8;
   * HMAC and keyed hashes: the full MAC length. Otherwise 0. */
  uint8_t param;
  uint8_t general; /* 1: the caller chooses the MAC length */
  uint64_t flags;
  uint64_t ulMinKeySize; /* bytes */
  uint64_t ulMaxKeySize;
};

/* Every other listed mechanism. Sizes are in bits for the asymmetric rows,
 * in bytes for key generation and derivation, 0 for digests. */
struct mech_info_t {
  uint64_t mechanism;
  uint64_t ulMinKeySize;
  uint64_t ulMaxKeySize;
  uint64_t flags;
};

struct mech_hash_row_t {
  uint64_t mechanism;
  hash_id_t hash;
};

struct hmac_key_type_row_t {
  uint64_t ckk;
  obj_type_t type;
};

constexpr size_t MECH_DESC_COUNT = 55;
constexpr size_t MECH_INFO_COUNT = 79;
constexpr size_t MECH_FIXED_COUNT = 52;
constexpr size_t MECH_RSA_COUNT = 23;
constexpr size_t MECH_ECDH_COUNT = 4;
constexpr size_t MECH_HASH_MAP_COUNT = 44;
constexpr size_t HMAC_KEY_TYPE_COUNT = 13;
/* Device models from this number on carry the RSA mechanisms. */
constexpr uint32_t MECH_RSA_MIN_MODEL = 2000;

extern const mech_desc_t mech_desc_table[MECH_DESC_COUNT];
extern const mech_info_t mech_info_table[MECH_INFO_COUNT];
/* The pieces of a C_GetMechanismList answer, in answer order. */
extern const CK_MECHANISM_TYPE mech_fixed_list[MECH_FIXED_COUNT];
extern const CK_MECHANISM_TYPE mech_rsa_list[MECH_RSA_COUNT];
/* Firmware below 8.5 gets only the first two (the cofactor agreements). */
extern const CK_MECHANISM_TYPE mech_ecdh_list[MECH_ECDH_COUNT];
extern const mech_hash_row_t mech_hash_map[MECH_HASH_MAP_COUNT];
extern const hmac_key_type_row_t hmac_key_type_table[HMAC_KEY_TYPE_COUNT];

/* The descriptor of a mechanism, or null when it has none. */
const mech_desc_t *mech_desc_find(CK_MECHANISM_TYPE type);

/* The MECH_DESC_COUNT descriptor mechanisms in table order (the tail of
 * every mechanism list). */
const CK_MECHANISM_TYPE *mech_list_symmetric(void);

/* Key sizes and flags of a descriptor mechanism, without message flags;
 * CKR_MECHANISM_INVALID when it has no descriptor. info must not be null. */
CK_RV mech_info_from_desc(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO *info);

/* The C_GetMechanismInfo answer without its slot: descriptor first, then
 * mech_info_table, flags through mech_message_flags. CKR_MECHANISM_INVALID
 * for a mechanism the module does not offer. info must not be null. */
CK_RV mech_info_get(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO *info);

/* 1 when the mechanism has a descriptor with a MAC mode (CMAC, CBC-MAC,
 * GOST MAC, GMAC, HMAC, keyed hash), else 0. */
int mech_is_mac(CK_MECHANISM_TYPE type);

/* flags plus the v3.0 message flags the mechanism earns: message sign and
 * verify beside sign and verify (never for GMAC), message encrypt and
 * decrypt beside encrypt and decrypt for GCM only. */
CK_FLAGS mech_message_flags(CK_MECHANISM_TYPE type, CK_FLAGS flags);

/* The hash a digest or hash-and-sign mechanism uses; HASH_ID_NONE for raw
 * signatures and everything else. */
hash_id_t mech_hash_id(CK_MECHANISM_TYPE type);

/* The hash of an HMAC descriptor; HASH_ID_NONE for any other descriptor
 * (the Kupyna keyed hashes included) and for null. */
hash_id_t mech_hmac_hash_id(const mech_desc_t *desc);

/* The HMAC key type that a keyed-hash descriptor requires, or
 * OBJ_TYPE_NONE for any other descriptor and for null. */
obj_type_t mech_keyed_hash_key_type(const mech_desc_t *desc);
/* 1 when a key of this type may drive the keyed-hash descriptor: a generic
 * secret, or exactly the required HMAC type; else 0. */
int mech_keyed_hash_key_ok(const mech_desc_t *desc, obj_type_t type);

/* Block bytes of a cipher key type (AES 16, Kalyna 16/32/64, GOST 8);
 * 0 for every other type. */
uint64_t cipher_block_size(obj_type_t type);

/* HMAC key types: 1 and *out = the object type for one of the 13 HMAC
 * CKK values, else 0 with *out untouched (out must not be null). */
int obj_hmac_type_from_ckk(CK_KEY_TYPE ckk, obj_type_t *out);
/* The CKK of an HMAC object type 0xE0..0xEC; CKK_GENERIC_SECRET for any
 * other type. */
CK_KEY_TYPE obj_hmac_type_to_ckk(obj_type_t type);

/* Firmware 8.5 or later: the device layer's rule (dev_fw_8_5). */
int firmware_at_least_8_5(const device_t *dev);

#endif
