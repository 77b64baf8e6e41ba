/* A fixed deterministic source behind rng_fn_t (splitmix64 over the
 * uint64_t state that ctx points to), so every run times the same numbers. */
#pragma once

#include <stdint.h>

#include "tolvex/crypto_types.h"

inline crypto_status_t SplitMixRng(void *ctx, uint8_t *out, uint64_t n_bits) {
  uint64_t *s = static_cast<uint64_t *>(ctx);
  uint64_t n = (n_bits + 7) / 8;
  for (uint64_t i = 0; i < n; i++) {
    uint64_t z = (*s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    out[i] = (uint8_t)(z ^ (z >> 31));
  }
  if (n_bits % 8) out[n - 1] &= (uint8_t)((1u << (n_bits % 8)) - 1);
  return CRYPTO_OK;
}
