// Reads one attribute as a host does: the length first, then the value
// into a buffer of that length.
#ifndef TOLVEX_TESTS_OBJECTS_ATTRIBUTE_READ_H
#define TOLVEX_TESTS_OBJECTS_ATTRIBUTE_READ_H

#include <stdint.h>

#include <vector>

#include "objects/attributes.h"

inline CK_RV read_attribute(device_t *dev, session_t *session, CK_OBJECT_HANDLE h,
                            CK_ATTRIBUTE_TYPE type, std::vector<uint8_t> *out) {
  CK_ATTRIBUTE a = {type, nullptr, 0};
  CK_RV rv = obj_get_attribute(dev, session, h, &a);
  if (rv != CKR_OK) return rv;
  out->assign(a.ulValueLen, 0xEE);
  a.pValue = out->data();
  rv = obj_get_attribute(dev, session, h, &a);
  out->resize(rv == CKR_OK ? a.ulValueLen : 0);
  return rv;
}

#endif
