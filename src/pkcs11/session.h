/* The session record, owned by the PKCS#11 layer: made by C_OpenSession,
 * wiped and freed when the session closes, when its slot is reaped and at
 * C_Finalize.
 */
#ifndef TOLVEX_PKCS11_SESSION_H
#define TOLVEX_PKCS11_SESSION_H

#include <stdint.h>

#include "crypto/sym/hash.h"
#include "ops/cipher.h"
#include "ops/cipher_ctx.h"
#include "tolvex/pkcs11.h"

struct device_t;
struct object_t;

constexpr CK_ULONG P11_MAX_FIND_RESULTS = 256;

/* The kind of operation a session has in progress. */
enum op_kind_t : uint32_t {
  OP_NONE = 0,
  OP_SIGN = 1,
  OP_VERIFY = 2,
  OP_DIGEST = 3,
  OP_ENCRYPT = 4,
  OP_DECRYPT = 5,
  OP_MESSAGE_ENCRYPT = 6,
  OP_MESSAGE_DECRYPT = 7,
  OP_MESSAGE_SIGN = 8,
  OP_MESSAGE_VERIFY = 9,
};

/* Sizes of the operation state the session carries inline. */
constexpr size_t SESSION_MESSAGE_PARAM_MAX = 64;
constexpr size_t SESSION_CIPHER_CTX_SIZE = 816;
constexpr size_t SESSION_RSA_PARAM_BLOCK_SIZE = 262;

struct session_t {
  object_t *objects[128];    /* session objects; handle 0x8000 | (index + 1) */
  uint8_t find_active;       /* a C_FindObjectsInit search is open */
  CK_OBJECT_HANDLE found[P11_MAX_FIND_RESULTS];
  CK_ULONG found_count;
  CK_ULONG found_cursor;
  CK_FLAGS flags;            /* as given to C_OpenSession */
  CK_VOID_PTR pApplication;  /* kept, never used */
  CK_NOTIFY Notify;          /* kept, never called */
  CK_SLOT_ID slot_id;        /* ties the session to its slot */
  uint64_t serial;           /* unique per open: tells apart sessions that reuse a handle */
  CK_ULONG last_device_error;
  /* The active operation. */
  op_kind_t op_kind;
  CK_MECHANISM_TYPE mechanism;
  CK_OBJECT_HANDLE key;
  int64_t key_created_sec;   /* creation stamp of the object `key` named at the init */
  int64_t key_created_nsec;
  uint8_t data_passed;       /* a multi-part update has consumed data */
  uint8_t message_active;    /* a message begun and not finished */
  CK_ULONG message_param_len;
  uint8_t message_param[SESSION_MESSAGE_PARAM_MAX];
  cipher_gcm_key_t message_key; /* message encryption: the key bound at the init */
  hash_ctx_t hash;
  cipher_ctx_t cipher_ctx;   /* the cipher engine's state */
  uint8_t rsa_param_block[SESSION_RSA_PARAM_BLOCK_SIZE];  /* OAEP/PSS parameters */
};
static_assert(sizeof(cipher_ctx_t) == SESSION_CIPHER_CTX_SIZE, "the cipher record's size");

/* Opened with CKF_RW_SESSION. */
inline bool session_rw(const session_t *s) { return (s->flags & CKF_RW_SESSION) != 0; }

/* Whether the session may create, change or destroy token objects (s may
 * be null: no). A read-only session never may; nor may any session of a
 * slot whose user logged in from a read-only session of an HSM partition:
 * the device gave that login read-only rights and refuses every file
 * change, so all the slot's sessions are CKS_RO_USER_FUNCTIONS and are
 * answered CKR_SESSION_READ_ONLY before any frame. */
bool session_writes_token(const session_t *s, const device_t *dev);

/* Frees what the session owns, wipes the record and frees it. */
void session_destroy(session_t *s);

/* Bodies of C_OpenSession, C_CloseSession and C_GetSessionInfo. */
CK_RV session_open_body(CK_SLOT_ID slot_id, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify,
                        CK_SESSION_HANDLE_PTR out);
CK_RV session_close_body(CK_SESSION_HANDLE h);
CK_RV session_info_body(CK_SESSION_HANDLE h, CK_SESSION_INFO_PTR info);

#endif
