/* The end of a session's operation, shared by every operation body. */
#ifndef TOLVEX_OPS_OP_RESET_H
#define TOLVEX_OPS_OP_RESET_H

#include "tolvex/pkcs11.h"

struct device_t;
struct session_t;

/* The start every init body shares: the initialised test and the session
 * lookup, then CKR_OPERATION_ACTIVE while an operation runs and
 * CKR_ARGUMENTS_BAD for a null mechanism. dev may be null. */
CK_RV op_init_session(CK_SESSION_HANDLE h, const CK_MECHANISM *mech, device_t **dev, session_t **s);

/* Ends the session's operation: op kind OP_NONE, mechanism, key handle and
 * the data-passed flag cleared; the hash context, the whole cipher context
 * and the OAEP/PSS parameter block wiped. Every init calls it first, so no
 * state of an earlier operation (a live hash context after C_DigestFinal,
 * say) reaches the next one. Null is ignored. */
void session_op_reset(session_t *s);

/* session_op_reset, and the message state as well: the message flag
 * cleared, the stored message parameter and the message key binding wiped,
 * the parameter's length 0. */
void session_op_reset_all(session_t *s);

#endif
