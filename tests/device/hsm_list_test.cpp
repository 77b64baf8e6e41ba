#include "device/hsm_list.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace {

struct entry {
  std::string address;
  uint32_t partition;
  bool operator==(const entry &o) const { return address == o.address && partition == o.partition; }
};

void collect(void *ctx, const char *address, uint32_t partition) {
  ((std::vector<entry> *)ctx)->push_back({address, partition});
}

std::vector<entry> parse(const std::string &text) {
  std::vector<entry> out;
  size_t n = hsm_list_parse(text.data(), text.size(), collect, &out);
  EXPECT_EQ(n, out.size());
  return out;
}

TEST(HsmList, ElementRules) {
  struct {
    const char *what;
    const char *json;
    std::vector<entry> want;
  } cases[] = {
      {"two partitions of one HSM",
       R"([{"address":"127.0.0.2","partition":0},{"address":"127.0.0.2","partition":1}])",
       {{"127.0.0.2", 0}, {"127.0.0.2", 1}}},
      {"string, object without partition, one valid",
       R"(["127.0.0.9", {"address":"127.0.0.3"}, {"address":"127.0.0.4","partition":2}])",
       {{"127.0.0.4", 2}}},
      {"other members ignored",
       R"([{"address":"127.0.0.5","partition":3,"label":"x","port":1}])", {{"127.0.0.5", 3}}},
      {"wrong member types", R"([{"address":5,"partition":0},{"address":"a","partition":"0"}])", {}},
      {"comments allowed", "// HSMs\n[ /* first */ {\"address\":\"127.0.0.6\",\"partition\":0} ]",
       {{"127.0.0.6", 0}}},
      {"whole float is a partition", R"([{"address":"127.0.0.7","partition":1.0}])",
       {{"127.0.0.7", 1}}},
      {"largest partition", R"([{"address":"127.0.0.8","partition":4294967295}])",
       {{"127.0.0.8", 4294967295u}}},
      {"partition out of range",
       R"([{"address":"a","partition":-1},{"address":"b","partition":4294967296},
           {"address":"d","partition":1e300},{"address":"e","partition":-0.5},
           {"address":"f","partition":4294967295.5},{"address":"g","partition":-1e-300}])",
       {}},
      {"a fraction is cut towards zero",
       R"([{"address":"c","partition":1.5},{"address":"h","partition":0.999},
           {"address":"i","partition":4294967294.75},{"address":"j","partition":3e0}])",
       {{"c", 1}, {"h", 0}, {"i", 4294967294u}, {"j", 3}}},
      {"root not an array", R"({"address":"127.0.0.2","partition":0})", {}},
      {"empty array", "[]", {}},
      {"not JSON", "[{\"address\":", {}},
      {"empty text", "", {}},
  };
  for (auto &c : cases) EXPECT_EQ(c.want, parse(c.json)) << c.what;
}

TEST(HsmList, AddressMustFitASlotName) {
  std::string fits(127, '1');
  std::string too_long(128, '1');
  auto got = parse("[{\"address\":\"" + fits + "\",\"partition\":0},{\"address\":\"" + too_long +
                   "\",\"partition\":1},{\"address\":\"a\\u0000b\",\"partition\":2}]");
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(fits, got[0].address);
}

TEST(HsmList, ReadsAFile) {
  std::string path = testing::TempDir() + "hsm_list_test.json";
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fputs("[{\"address\":\"127.0.0.2\",\"partition\":0}]", f);
  fclose(f);
  std::vector<entry> out;
  EXPECT_EQ(1u, hsm_list_read(path.c_str(), collect, &out));
  EXPECT_EQ(0u, hsm_list_read((path + ".missing").c_str(), collect, &out));
  EXPECT_EQ(0u, hsm_list_read("", collect, &out));
  EXPECT_EQ(0u, hsm_list_read(nullptr, collect, &out));
  remove(path.c_str());
}

// Every prefix of a valid list, parsed from an exactly-sized heap buffer, so
// the sanitizer sees any read past the end.
TEST(HsmList, EveryPrefixIsHandled) {
  std::string text = R"([{"address":"127.0.0.2","partition":0}, /* c */ {"address":"x","partition":1}])";
  for (size_t n = 0; n <= text.size(); n++) {
    std::vector<char> buf(text.begin(), text.begin() + n);
    std::vector<entry> out;
    hsm_list_parse(buf.data(), buf.size(), collect, &out);
  }
  SUCCEED();
}

}  // namespace
