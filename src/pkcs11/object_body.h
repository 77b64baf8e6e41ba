/* Bodies of the object management and search functions. Each repeats the
 * initialised test and the session lookup, so it can be called directly.
 */
#ifndef TOLVEX_PKCS11_OBJECT_BODY_H
#define TOLVEX_PKCS11_OBJECT_BODY_H

#include "tolvex/pkcs11.h"

struct session_t;

CK_RV object_create_body(CK_SESSION_HANDLE hs, const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                         CK_OBJECT_HANDLE *out);
CK_RV object_copy_body(CK_SESSION_HANDLE hs, CK_OBJECT_HANDLE h, const CK_ATTRIBUTE *tmpl,
                       CK_ULONG count, CK_OBJECT_HANDLE *out);
CK_RV object_destroy_body(CK_SESSION_HANDLE hs, CK_OBJECT_HANDLE h);
CK_RV object_size_body(CK_SESSION_HANDLE hs, CK_OBJECT_HANDLE h, CK_ULONG *size);
CK_RV object_get_attributes_body(CK_SESSION_HANDLE hs, CK_OBJECT_HANDLE h, CK_ATTRIBUTE *tmpl,
                                 CK_ULONG count);
CK_RV object_set_attributes_body(CK_SESSION_HANDLE hs, CK_OBJECT_HANDLE h,
                                 const CK_ATTRIBUTE *tmpl, CK_ULONG count);
CK_RV find_init_body(CK_SESSION_HANDLE hs, const CK_ATTRIBUTE *tmpl, CK_ULONG count);
CK_RV find_body(CK_SESSION_HANDLE hs, CK_OBJECT_HANDLE *out, CK_ULONG max, CK_ULONG *count);
CK_RV find_final_body(CK_SESSION_HANDLE hs);

/* Closes the session's search (also the session's cancel). */
void obj_find_reset(session_t *session);

#endif
