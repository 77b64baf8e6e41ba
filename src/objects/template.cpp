#include "objects/template.h"

#include <stdlib.h>
#include <string.h>

#include "crypto/sym/ct.h"

void obj_template_free(object_template_t *tpl) {
  if (tpl == nullptr) return;
  if (tpl->owned != nullptr) {
    secure_zero(tpl->owned, tpl->value_len);
    free(tpl->owned);
  }
  memset(tpl, 0, sizeof *tpl);
}
