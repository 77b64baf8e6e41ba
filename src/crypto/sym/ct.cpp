#include "crypto/sym/ct.h"

uint8_t ct_memdiff(const uint8_t *a, const uint8_t *b, uint64_t len) {
  uint32_t acc = 0;
  uint64_t i = 0;
  // Four bytes per step keeps the loop short without data-dependent exits.
  for (; i + 4 <= len; i += 4) {
    acc |= (uint32_t)(a[i] ^ b[i]) | (uint32_t)(a[i + 1] ^ b[i + 1]) |
           (uint32_t)(a[i + 2] ^ b[i + 2]) | (uint32_t)(a[i + 3] ^ b[i + 3]);
  }
  for (; i < len; i++) acc |= (uint32_t)(a[i] ^ b[i]);
  return (uint8_t)acc;
}

void secure_zero(void *buf, uint64_t len) {
  // Volatile stores cannot be dropped as dead; whole aligned words keep the
  // wipe of large records (sessions, contexts) cheap.
  volatile uint8_t *p = (volatile uint8_t *)buf;
  uint64_t i = 0;
  for (; i < len && ((uintptr_t)(p + i) & 7) != 0; i++) p[i] = 0;
  volatile uint64_t *w = (volatile uint64_t *)(p + i);
  for (; i + 32 <= len; i += 32, w += 4) {
    w[0] = 0; w[1] = 0; w[2] = 0; w[3] = 0;
  }
  for (; i + 8 <= len; i += 8) *w++ = 0;
  for (; i < len; i++) p[i] = 0;
}
