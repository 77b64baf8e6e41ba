// Every digest vector of the thirteen hashes: hashlib's values for
// SHA-1/2/3 over the pattern messages, Bouncy Castle's for GOST 34.311-95
// (default S-box) and Kupyna.
#ifndef TOLVEX_TESTS_OPS_LINK_DIGEST_CASES_H
#define TOLVEX_TESTS_OPS_LINK_DIGEST_CASES_H

#include <vector>

#include "crypto/sym/vectors/gost_vectors.h"
#include "crypto/sym/vectors/kalyna_bc_vectors.h"
#include "emulator/emu_test_util.h"
#include "ops/link/op_host_fixture.h"
#include "tolvex/pkcs11_vendor.h"

namespace digest_cases {
using tolvex::emu::test::hex;

struct DigestRow {
  CK_MECHANISM_TYPE mechanism;
  size_t length;
  const char *digest;
};
inline const DigestRow kDigests[] = {
#include "ops/vectors/digest_vectors.inc"
};

struct Case {
  CK_MECHANISM_TYPE mechanism;
  Bytes msg, digest;
};

// Every vector of the thirteen hashes.
inline std::vector<Case> all_cases() {
  std::vector<Case> r;
  for (const DigestRow &v : kDigests) r.push_back({v.mechanism, pattern_message(v.length), hex(v.digest)});
  for (const gost_hash_vector &v : kGostHash) {
    if (v.sbox == 0) r.push_back({CKM_VENDOR_GOST34311, hex(v.msg), hex(v.digest)});
  }
  for (const kupyna_vector &v : kKupyna) {
    const CK_MECHANISM_TYPE m = v.out_len == 32   ? CKM_VENDOR_KUPYNA_256
                                : v.out_len == 48 ? CKM_VENDOR_KUPYNA_384
                                                  : CKM_VENDOR_KUPYNA_512;
    r.push_back({m, hex(v.msg), hex(v.digest)});
  }
  return r;
}

}  // namespace digest_cases

#endif
