// A host template for parser tests: every value in its own exact-size heap
// block, so that a read past a value shows under AddressSanitizer.
#ifndef TOLVEX_TESTS_OBJECTS_HOST_TPL_H
#define TOLVEX_TESTS_OBJECTS_HOST_TPL_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "tolvex/pkcs11.h"

namespace tolvex::test {

using Bytes = std::vector<uint8_t>;

struct Attr {
  CK_ATTRIBUTE_TYPE type;
  Bytes value;
};
using Tpl = std::vector<Attr>;

// An empty value is passed as a null pValue with length 0.
struct HostTpl {
  std::vector<CK_ATTRIBUTE> attrs;
  explicit HostTpl(const Tpl &t) {
    for (const Attr &a : t) {
      void *p = nullptr;
      if (!a.value.empty()) {
        p = malloc(a.value.size());
        memcpy(p, a.value.data(), a.value.size());
      }
      attrs.push_back({a.type, p, (CK_ULONG)a.value.size()});
    }
  }
  HostTpl(const HostTpl &) = delete;
  HostTpl &operator=(const HostTpl &) = delete;
  ~HostTpl() {
    for (CK_ATTRIBUTE &a : attrs) free(a.pValue);
  }
  CK_ATTRIBUTE *data() { return attrs.empty() ? nullptr : attrs.data(); }
  CK_ULONG count() const { return (CK_ULONG)attrs.size(); }
};

}  // namespace tolvex::test

#endif
