// Test-side checks of the device's national algorithms: the Bouncy Castle
// tables already committed for the module's own tests (GOST 28147-89 ECB
// and MAC under DKE No.1, DSTU 4145 keys, hashes and signatures), and the
// module's DSTU 4145 verification and GOST 34.311-95 hash, which those
// tables check. The emulator runs the same module code for these
// algorithms, so its results are compared with the foreign tables wherever
// they fix a value; a fresh signature can only be verified.
#ifndef TOLVEX_TESTS_EMULATOR_NATIONAL_CHECKS_H
#define TOLVEX_TESTS_EMULATOR_NATIONAL_CHECKS_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/pk/dstu4145.h"
#include "crypto/pk/ec_curves.h"
#include "crypto/pk/vectors/ec_vectors.h"
#include "crypto/sym/gost34311.h"
#include "crypto/sym/vectors/gost_vectors.h"

namespace tolvex::test::national {

using Bytes = std::vector<uint8_t>;

inline Bytes unhex(std::string h) {
  if (h.size() % 2) h.insert(h.begin(), '0');
  Bytes b(h.size() / 2);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
  return b;
}

inline std::string hex(const Bytes &b) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

// The DSTU 4145 curves the device makes keys on: header code, curve table
// row (as the vector tables name them), field and order lengths in bytes.
struct DstuCurve {
  const char *name;
  uint16_t code;
  int row;
  size_t field_len, order_len;
};
inline const DstuCurve kDstuCurves[] = {
    {"m=233", 32, EC_ROW_DSTU233, 30, 30}, {"m=257", 33, EC_ROW_DSTU257, 33, 32},
    {"m=307", 34, EC_ROW_DSTU307, 39, 39}, {"m=367", 35, EC_ROW_DSTU367, 46, 46},
    {"m=431", 36, EC_ROW_DSTU431, 54, 54},
};
inline const DstuCurve *dstu_curve_of_row(int row) {
  for (const DstuCurve &c : kDstuCurves)
    if (c.row == row) return &c;
  return nullptr;
}

// The module's verification, itself checked against Bouncy Castle's
// signatures.
inline bool dstu_verify(uint16_t code, const Bytes &pub, const Bytes &hash, const Bytes &sig) {
  const ec_curve_t *c = ec_curve_by_code(code);
  return c && dstu4145_verify(pub.data(), pub.size(), hash.data(), hash.size(), sig.data(), sig.size(), c) ==
                  CRYPTO_OK;
}

// A private value given as a big-endian hex number, as the device takes
// it: little-endian bytes of the order length.
inline Bytes scalar_le(const char *be_hex, size_t len) {
  Bytes be = unhex(be_hex);
  std::reverse(be.begin(), be.end());
  while (be.size() > len && be.back() == 0) be.pop_back();
  be.resize(len, 0);
  return be;
}

// The key hash the host gives a DSTU 4145 public-key object: GOST 34.311-95
// of the stored point form 04 L point.
inline Bytes dstu_key_hash(const Bytes &point) {
  Bytes value{0x04, static_cast<uint8_t>(point.size())};
  value.insert(value.end(), point.begin(), point.end());
  Bytes out(32);
  gost34311_digest(value.data(), value.size(), out.data());
  return out;
}

// A message cut into the device's 8-byte MAC blocks, the last zero-padded
// (an empty message has none).
inline std::vector<Bytes> mac_blocks(const Bytes &msg) {
  std::vector<Bytes> blocks;
  for (size_t off = 0; off < msg.size(); off += 8) {
    Bytes b(8, 0);
    std::copy(msg.begin() + static_cast<long>(off), msg.begin() + static_cast<long>(std::min(msg.size(), off + 8)),
              b.begin());
    blocks.push_back(b);
  }
  return blocks;
}

}  // namespace tolvex::test::national

#endif
