// The IPv4 address text of the network HSM list, read the same way on
// every platform.
#include <stdint.h>

#include "platform/plat_net.h"

namespace {
// One part: decimal, octal after a leading 0, hexadecimal after 0x or 0X.
// Advances *p past it; false when no digit of the base follows or the
// value exceeds max.
bool read_part(const char **p, uint32_t max, uint32_t *out) {
  const char *s = *p;
  uint32_t base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  } else if (s[0] == '0') {
    base = 8;
  }
  uint64_t v = 0;
  const char *start = s;
  for (;; s++) {
    uint32_t d;
    if (*s >= '0' && *s <= '9') {
      d = (uint32_t)(*s - '0');
    } else if (*s >= 'a' && *s <= 'f') {
      d = (uint32_t)(*s - 'a' + 10);
    } else if (*s >= 'A' && *s <= 'F') {
      d = (uint32_t)(*s - 'A' + 10);
    } else {
      break;
    }
    if (d >= base) return false;
    v = v * base + d;
    if (v > max) return false;
  }
  if (s == start) return false;
  *p = s;
  *out = (uint32_t)v;
  return true;
}
}  // namespace

int plat_ipv4_parse(const char *text, uint32_t *addr) {
  if (text == nullptr) return -1;
  const char *p = text;
  uint32_t parts[4];
  int n = 0;
  for (;;) {
    // Every part but the last is one byte; the last fills what is left.
    if (!read_part(&p, 0xFFFFFFFFu, &parts[n])) return -1;
    n++;
    if (*p != '.') break;
    if (n == 4) return -1;
    p++;
  }
  if (*p != '\0') return -1;
  uint32_t value = 0;
  for (int i = 0; i < n - 1; i++) {
    if (parts[i] > 0xFF) return -1;
    value |= parts[i] << (24 - 8 * i);
  }
  uint32_t last_max = n == 1 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> (8 * (n - 1)));
  if (parts[n - 1] > last_max) return -1;
  value |= parts[n - 1];
  // inet_addr's failure value: no host is reached at the broadcast
  // address, and Windows cannot tell it from a failed parse.
  if (value == 0xFFFFFFFFu) return -1;
  *addr = value;
  return 0;
}
