// The AES paths the published-vector suites run on, all from one build:
// - "host": a null callback, so aes_encrypt_block / aes_decrypt_block, which
//   on a CPU with AES-NI run the modes' multi-block loops and the
//   carry-less GHASH;
// - "table": the table cipher, which keeps every mode on the portable code;
// - "ni-block" (CPU with AES-NI only): the one-block instruction functions
//   inside the generic modes' block-by-block loops.
#ifndef TOLVEX_TESTS_AES_PATHS_H
#define TOLVEX_TESTS_AES_PATHS_H

#include <vector>

#include "crypto/sym/aes.h"
#include "crypto/sym/cpu_features.h"

namespace aespaths {

struct aes_path {
  const char *name;
  block_fn_t enc; /* null: the binding's default */
  block_fn_t dec;
};

inline std::vector<aes_path> all() {
  std::vector<aes_path> p = {{"host", nullptr, nullptr},
                             {"table", aes_encrypt_block_table, aes_decrypt_block_table}};
  if (cpu_has_aes_clmul()) p.push_back({"ni-block", aes_encrypt_block_ni, aes_decrypt_block_ni});
  return p;
}

}  // namespace aespaths

#endif
