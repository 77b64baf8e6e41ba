/* Bodies of entries whose work is not offered yet: they keep the checks every
 * body makes (initialised, then lookup) and then decline. */
#ifndef TOLVEX_PKCS11_PENDING_H
#define TOLVEX_PKCS11_PENDING_H

#include "pkcs11/registry.h"

inline CK_RV p11_pending_session_body(CK_SESSION_HANDLE h) {
  CK_RV rv = p11_session_check(h, nullptr, nullptr);
  return rv != CKR_OK ? rv : CKR_FUNCTION_NOT_SUPPORTED;
}

#endif
