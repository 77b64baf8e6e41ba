#include "pkcs11/session.h"

#include <stdlib.h>

#include "crypto/sym/ct.h"

void session_destroy(session_t *s) {
  if (s == nullptr) return;
  secure_zero(s, sizeof *s);
  free(s);
}
