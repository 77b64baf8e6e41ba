#include "device/hsm_list.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <nlohmann/json.hpp>

namespace {
// A list of a few partitions is a few hundred bytes; anything far larger is
// not a list this module was meant to read.
constexpr long HSM_LIST_FILE_MAX = 1 << 20;

bool partition_of(const nlohmann::json &v, uint32_t *out) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > UINT32_MAX) return false;
    *out = (uint32_t)u;
    return true;
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < 0 || i > (int64_t)UINT32_MAX) return false;
    *out = (uint32_t)i;
    return true;
  }
  if (v.is_number_float()) {
    // A fraction is cut towards zero (1.5 is partition 1); only a value
    // outside 0..2^32-1 is no partition, checked first because converting
    // it to an unsigned would be undefined.
    double d = v.get<double>();
    if (!(d >= 0.0 && d <= (double)UINT32_MAX)) return false;
    *out = (uint32_t)trunc(d);
    return true;
  }
  return false;
}
}  // namespace

size_t hsm_list_parse(const char *text, size_t len, hsm_list_fn fn, void *ctx) {
  nlohmann::json root = nlohmann::json::parse(text, text + len, nullptr, false, true);
  if (root.is_discarded() || !root.is_array()) return 0;
  size_t n = 0;
  for (const nlohmann::json &el : root) {
    if (!el.is_object()) continue;
    auto a = el.find("address");
    auto p = el.find("partition");
    if (a == el.end() || p == el.end() || !a->is_string() || !p->is_number()) continue;
    const std::string &address = a->get_ref<const std::string &>();
    uint32_t partition = 0;
    if (address.size() > HSM_ADDRESS_MAX || memchr(address.data(), '\0', address.size()) != nullptr) {
      continue;
    }
    if (!partition_of(*p, &partition)) continue;
    fn(ctx, address.c_str(), partition);
    n++;
  }
  return n;
}

size_t hsm_list_read(const char *path, hsm_list_fn fn, void *ctx) {
  if (path == nullptr || path[0] == '\0') return 0;
  FILE *f = fopen(path, "rb");
  if (f == nullptr) return 0;
  char *buf = nullptr;
  size_t len = 0;
  if (fseek(f, 0, SEEK_END) == 0) {
    long size = ftell(f);
    if (size >= 0 && size <= HSM_LIST_FILE_MAX && fseek(f, 0, SEEK_SET) == 0) {
      buf = (char *)malloc((size_t)size + 1);
      if (buf != nullptr) len = fread(buf, 1, (size_t)size, f);
    }
  }
  fclose(f);
  size_t n = buf != nullptr ? hsm_list_parse(buf, len, fn, ctx) : 0;
  free(buf);
  return n;
}
