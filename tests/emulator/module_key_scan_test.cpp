// The development root key must never reach the module that is shipped: the
// bytes are looked for in libtolvex.so, and found in the development module
// to show that the search works.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <iterator>

#include "emu_test_util.h"
#include "key_agreement.h"

namespace tolvex::emu::test {
namespace {

Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The C library's search: a sanitizer build of the module is over 10 MB,
// which an unoptimised byte-by-byte search for 75 windows takes minutes
// over on a loaded machine.
bool contains(const Bytes &hay, const uint8_t *needle, size_t n) {
  return memmem(hay.data(), hay.size(), needle, n) != nullptr;
}

struct KeyPart {
  const char *name;
  Bytes bytes;
};

TEST(ModuleKeyScan, ShippedModuleHoldsNoBytesOfTheDevelopmentRoot) {
  const Bytes module = read_file(TOLVEX_MODULE_PATH);
  ASSERT_GT(module.size(), 1000u) << TOLVEX_MODULE_PATH;
  const Point64 pub = dev_root_public_key();
  const auto priv = dev_root_private_scalar();
  const KeyPart parts[] = {
      {"public X", Bytes(pub.begin(), pub.begin() + 32)},
      {"public Y", Bytes(pub.begin() + 32, pub.end())},
      {"private scalar", Bytes(priv.begin(), priv.end())},
  };
  // Any 8 consecutive key bytes would be a hit (a chance match of 8 given
  // bytes in a module of a few MB is about 2^-40).
  constexpr size_t kWindow = 8;
  for (const auto &p : parts) {
    SCOPED_TRACE(p.name);
    for (size_t i = 0; i + kWindow <= p.bytes.size(); ++i)
      EXPECT_FALSE(contains(module, p.bytes.data() + i, kWindow)) << "window at " << i;
  }
}

TEST(ModuleKeyScan, DevelopmentModuleHoldsTheDevelopmentRoot) {
  const Bytes module = read_file(TOLVEX_DEVROOT_MODULE_PATH);
  ASSERT_GT(module.size(), 1000u) << TOLVEX_DEVROOT_MODULE_PATH;
  const Point64 pub = dev_root_public_key();
  EXPECT_TRUE(contains(module, pub.data(), pub.size()));
  const auto priv = dev_root_private_scalar();
  EXPECT_FALSE(contains(module, priv.data(), 8)) << "only the public half belongs in it";
}

}  // namespace
}  // namespace tolvex::emu::test
