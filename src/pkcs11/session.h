/* The session record, owned by the PKCS#11 layer: made by C_OpenSession,
 * wiped and freed when the session closes, when its slot is reaped and at
 * C_Finalize.
 */
#ifndef TOLVEX_PKCS11_SESSION_H
#define TOLVEX_PKCS11_SESSION_H

#include <stdint.h>

#include "tolvex/pkcs11.h"

struct object_t;

constexpr CK_ULONG P11_MAX_FIND_RESULTS = 256;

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
  CK_ULONG last_device_error;
};

/* Frees what the session owns, wipes the record and frees it. */
void session_destroy(session_t *s);

/* Bodies of C_OpenSession, C_CloseSession and C_GetSessionInfo. */
CK_RV session_open_body(CK_SLOT_ID slot_id, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify,
                        CK_SESSION_HANDLE_PTR out);
CK_RV session_close_body(CK_SESSION_HANDLE h);
CK_RV session_info_body(CK_SESSION_HANDLE h, CK_SESSION_INFO_PTR info);

#endif
