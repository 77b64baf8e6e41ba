/* Helpers shared by the number-layer tests: hex <-> limb arrays of an exact
 * size (heap vectors, so AddressSanitizer sees any overrun), small
 * deterministic random sources and the choice of vector-table rows. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "crypto/pk/bn.h"

namespace pktest {

using Limbs = std::vector<bn_limb_t>;

inline int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline std::vector<uint8_t> HexBytes(const char *hex) {
  std::string h(hex);
  if (h.size() % 2) h.insert(h.begin(), '0');
  std::vector<uint8_t> out;
  for (size_t i = 0; i < h.size(); i += 2) out.push_back((uint8_t)(Nibble(h[i]) << 4 | Nibble(h[i + 1])));
  return out;
}

/* The number as an array of exactly n limbs (the value must fit). */
inline Limbs FromHex(const char *hex, int n) {
  std::vector<uint8_t> b = HexBytes(hex);
  size_t skip = 0;
  while (skip < b.size() && b[skip] == 0) skip++;
  Limbs r((size_t)n, 0);
  size_t len = b.size() - skip;
  if (len > (size_t)n * BN_LIMB_BYTES) {
    r.assign((size_t)n, (bn_limb_t)0xDEAD);  // does not fit: make the test fail loudly
    return r;
  }
  if (len > 0) {
    Limbs tmp((len + BN_LIMB_BYTES - 1) / BN_LIMB_BYTES);
    bn_from_bytes_be(tmp.data(), b.data() + skip, len);
    for (size_t i = 0; i < tmp.size(); i++) r[i] = tmp[i];
  }
  return r;
}

/* Minimal even-length lower-case hex ("00" for zero), as the generators
 * write it. */
inline std::string ToHex(const bn_limb_t *a, int n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  bool started = false;
  for (int i = n * BN_LIMB_BYTES - 1; i >= 0; i--) {
    uint8_t byte = (uint8_t)(a[i / BN_LIMB_BYTES] >> (8 * (i % BN_LIMB_BYTES)));
    if (!started && byte == 0) continue;
    started = true;
    s += d[byte >> 4];
    s += d[byte & 15];
  }
  return started ? s : "00";
}
inline std::string ToHex(const Limbs &a) { return ToHex(a.data(), (int)a.size()); }

inline std::string Canon(const char *hex) {
  Limbs l = FromHex(hex, (int)((strlen(hex) + 2 * BN_LIMB_BYTES) / (2 * BN_LIMB_BYTES)) + 1);
  return ToHex(l);
}

/* The Linux build on 32-bit limbs exists to run the arithmetic of the
 * 64-bit build with the other limb size, under sanitizers that make it
 * several times slower: there the long vector tables are walked one row in
 * kRowStride, and the first row of each group, so every curve, key size,
 * hash and verdict still meets 32-bit limbs while the 64-bit build walks
 * every row. Windows builds, which ship 32-bit limbs, walk every row too. */
#if BN_LIMB_BITS == 32 && !defined(_WIN32)
inline constexpr size_t kRowStride = 4;
#else
inline constexpr size_t kRowStride = 1;
#endif

/* Indexes of the rows of rows[0 .. count) that this build walks, in table
 * order. group(row) names a row's group with any value comparable with ==
 * (rows need not be adjacent to share one): each group gives its first row
 * and every kRowStride-th row after it. */
template <class Row, class Group>
std::vector<size_t> PickRows(const Row *rows, size_t count, Group group) {
  using Key = decltype(group(rows[0]));
  std::vector<Key> keys;
  std::vector<size_t> seen;
  std::vector<size_t> picked;
  for (size_t i = 0; i < count; i++) {
    const Key key = group(rows[i]);
    size_t g = 0;
    while (g < keys.size() && !(keys[g] == key)) g++;
    if (g == keys.size()) {
      keys.push_back(key);
      seen.push_back(0);
    }
    if (seen[g]++ % kRowStride == 0) picked.push_back(i);
  }
  return picked;
}
template <class Row, size_t N, class Group>
std::vector<size_t> PickRows(const Row (&rows)[N], Group group) {
  return PickRows(rows, N, group);
}

/* What a count check that proves a table was not filtered away asks of a
 * test that walks PickRows' choice: n rows where every row is walked, else
 * n / kRowStride, as no group gives fewer than its share of rows. */
constexpr int PickedAtLeast(int n) { return n / (int)kRowStride; }

/* splitmix64 stream behind the rng_fn_t interface. */
struct DetRng {
  uint64_t state;
  uint64_t calls = 0;
};

inline uint64_t SplitMix(uint64_t *s) {
  uint64_t z = (*s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

inline crypto_status_t DetRngFn(void *ctx, uint8_t *out, uint64_t n_bits) {
  DetRng *r = static_cast<DetRng *>(ctx);
  r->calls++;
  uint64_t nbytes = (n_bits + 7) / 8;
  for (uint64_t i = 0; i < nbytes; i++) out[i] = (uint8_t)SplitMix(&r->state);
  if (n_bits % 8) out[nbytes - 1] &= (uint8_t)((1u << (n_bits % 8)) - 1);
  return CRYPTO_OK;
}

/* Hands out fixed byte strings (little-endian numbers), one per call; the
 * last one repeats. */
struct ScriptRng {
  std::vector<std::vector<uint8_t>> draws;
  size_t next = 0;
  uint64_t calls = 0;
  crypto_status_t fail_with = CRYPTO_OK;
};

inline crypto_status_t ScriptRngFn(void *ctx, uint8_t *out, uint64_t n_bits) {
  ScriptRng *r = static_cast<ScriptRng *>(ctx);
  r->calls++;
  if (r->fail_with != CRYPTO_OK) return r->fail_with;
  const std::vector<uint8_t> &d = r->draws[r->next < r->draws.size() ? r->next : r->draws.size() - 1];
  if (r->next < r->draws.size()) r->next++;
  uint64_t nbytes = (n_bits + 7) / 8;
  for (uint64_t i = 0; i < nbytes; i++) out[i] = i < d.size() ? d[i] : 0;
  if (n_bits % 8) out[nbytes - 1] &= (uint8_t)((1u << (n_bits % 8)) - 1);
  return CRYPTO_OK;
}

/* Little-endian bytes of a small value, for ScriptRng. */
inline std::vector<uint8_t> LeBytes(uint64_t v, size_t n = 8) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(v >> (8 * (i % 8))) * (i < 8);
  return b;
}

}  // namespace pktest
