// What the second host (second_host.cpp) writes, for tests that compare it
// with objects of their own.
#ifndef TOLVEX_TESTS_HOST_SECOND_HOST_H
#define TOLVEX_TESTS_HOST_SECOND_HOST_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

// The value of the step data:LABEL:SIZE:SEED[:FROM]: bytes from FROM on
// are inverted, so two values that differ only in FROM share their start.
inline std::vector<uint8_t> second_host_value(size_t size, unsigned seed, size_t from = SIZE_MAX) {
  std::vector<uint8_t> value(size);
  for (size_t i = 0; i < size; i++) {
    value[i] = (uint8_t)(i * 13 + seed);
    if (i >= from) value[i] = (uint8_t)~value[i];
  }
  return value;
}

#endif
