/* The session record, owned by the PKCS#11 layer: made by C_OpenSession,
 * wiped and freed when the session closes, when its slot is reaped and at
 * C_Finalize.
 */
#ifndef TOLVEX_PKCS11_SESSION_H
#define TOLVEX_PKCS11_SESSION_H

#include "tolvex/pkcs11.h"

struct session_t {
  CK_FLAGS flags;     /* CKF_SERIAL_SESSION, CKF_RW_SESSION */
  CK_SLOT_ID slot_id; /* ties the session to its slot */
  CK_ULONG device_error;
};

/* Frees what the session owns, wipes the record and frees it. */
void session_destroy(session_t *s);

#endif
