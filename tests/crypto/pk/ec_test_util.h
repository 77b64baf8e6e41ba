/* Helpers shared by the curve, ECDSA, ECDH and DSTU 4145 tests. */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "crypto/pk/ec_curves.h"
#include "pk_test_util.h"

namespace ectest {

using pktest::Limbs;

inline const ec_curve_t *Row(int row) { return &ec_curve_table[row]; }

/* The row as the module uses it and, when the row has dedicated code, a
 * copy without it: vectors run through both paths in one build. */
inline std::vector<const ec_curve_t *> BothPaths(int row) {
  static ec_curve_t generic[EC_CURVE_COUNT];
  const ec_curve_t *c = Row(row);
  if (c->fast == nullptr) return {c};
  generic[row] = *c;
  generic[row].fast = nullptr;
  return {c, &generic[row]};
}
inline const char *PathName(const ec_curve_t *c) { return c->fast != nullptr ? " (dedicated)" : ""; }

/* A number as EC_MAX_LIMBS limbs (room for any row's element or scalar). */
inline Limbs Num(const char *hex) { return pktest::FromHex(hex, EC_MAX_LIMBS); }
inline Limbs Num(const std::string &hex) { return Num(hex.c_str()); }

inline std::string Hex(const Limbs &a) { return pktest::ToHex(a); }
inline std::string Hex(const bn_limb_t *a, int n) { return pktest::ToHex(a, n); }

inline std::vector<uint8_t> Bytes(const char *hex) {
  if (hex[0] == 0) return {};
  return pktest::HexBytes(hex);
}

/* Big-endian bytes of a number, exactly len bytes. */
inline std::vector<uint8_t> BeBytes(const char *hex, size_t len) {
  Limbs v = Num(hex);
  std::vector<uint8_t> out(len);
  bn_to_bytes_be(out.data(), len, v.data());
  return out;
}

inline std::string HexOf(const uint8_t *b, size_t len) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < len; i++) {
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}
inline std::string HexOf(const std::vector<uint8_t> &b) { return HexOf(b.data(), b.size()); }

inline const char *RowName(int row) {
  static const char *names[] = {"DSTU-163", "B-163", "DSTU-233", "DSTU-257", "DSTU-307", "DSTU-367",
                                "DSTU-431", "B-283", "K-283", "B-409", "K-409", "B-571",
                                "K-571", "P-192", "P-256", "P-384", "P-521"};
  return names[row];
}

/* n - v for a row (v < n). */
inline Limbs OrderMinus(int row, uint64_t v) {
  const ec_curve_t *c = Row(row);
  Limbs r(EC_MAX_LIMBS, 0), w(EC_MAX_LIMBS, 0);
  w[0] = (bn_limb_t)v;
  bn_sub(r.data(), c->n, w.data(), EC_MAX_LIMBS);
  return r;
}

inline Limbs Small(uint64_t v) {
  Limbs r(EC_MAX_LIMBS, 0);
  r[0] = (bn_limb_t)v;
#if BN_LIMB_BITS == 32
  r[1] = (bn_limb_t)(v >> 32);
#endif
  return r;
}

}  // namespace ectest
