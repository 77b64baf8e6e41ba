/* The end of a session's operation, shared by every operation body. */
#ifndef TOLVEX_OPS_OP_RESET_H
#define TOLVEX_OPS_OP_RESET_H

#include <stdint.h>

#include "tolvex/pkcs11.h"

struct device_t;
struct object_t;
struct session_t;
enum op_kind_t : uint32_t;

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

/* An operation's key is the object its handle named at the init (or at
 * C_SetOperationState), told by the object's creation stamp: a destroyed
 * object's handle goes to the next new object, and a logout and login
 * reload the private objects into whatever entries are free. */
void op_key_record(session_t *s, CK_OBJECT_HANDLE h, const object_t *key);

/* The start of every call that continues an operation of this kind:
 * the initialised test and the session lookup, CKR_OPERATION_NOT_INITIALIZED
 * for another kind, then op_key_check (key may be null). */
CK_RV op_continue_session(CK_SESSION_HANDLE h, op_kind_t kind, device_t **dev, session_t **s,
                          object_t **key);

/* CKR_OK when the session's operation has no key (*key null), or its key
 * handle still names the object recorded by op_key_record (*key that
 * object, valid for this call). Otherwise the operation ends
 * (session_op_reset_all) and the answer is the one its own calls give for
 * a key that is gone: CKR_KEY_HANDLE_INVALID for the software engine's
 * mechanisms, CKR_OBJECT_HANDLE_INVALID for device and public keys. key
 * may be null. */
CK_RV op_key_check(device_t *dev, session_t *s, object_t **key);

/* Ends the operations of the device's sessions whose key is a private
 * object: a logout takes those objects away. Called before they are
 * dropped, under the slot lock (the session-table mutex is taken here). */
void op_private_key_ops_end(device_t *dev);

#endif
