// The device's file store: directory words, data files and chains, the
// refusal of occupied files, headers of head files, who may touch private
// files, and partitions.
#include <gtest/gtest.h>

#include "direct_host.h"

namespace tolvex::emu::test {
namespace {

DeviceConfig net_config(uint8_t capacity = 12, bool guard = false) {
  DeviceConfig c;
  c.kind = DeviceKind::HsmNet;
  c.file_capacity = capacity;
  c.guard_private = guard;
  return c;
}

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

std::vector<uint32_t> directory_words(DirectHost &h) {
  Bytes a;
  EXPECT_EQ(st::OK, h.call(cmd::GET_DIRECTORY, {}, &a));
  std::vector<uint32_t> w;
  for (size_t i = 0; i + 3 < a.size(); i += 4)
    w.push_back(static_cast<uint32_t>(a[i]) | a[i + 1] << 8 | a[i + 2] << 16 | static_cast<uint32_t>(a[i + 3]) << 24);
  EXPECT_EQ(0u, a.size() % 4);
  return w;
}

TEST(FileStore, FreshDeviceShowsOneFreeWordPerFile) {
  Device dev(net_config(12));
  DirectHost h(dev);
  auto words = directory_words(h);
  ASSERT_EQ(12u, words.size());
  for (uint32_t w : words) EXPECT_EQ(kFreeWord, w);
}

// The chain of a 3000-byte object on a device whose free files are 10, 7
// and 3: head 10 with 2040 bytes, file 7 with the remaining 1064.
TEST(FileStore, ChainPiecesKeepTheirWordsAndBytes) {
  Device dev(net_config(12));
  DirectHost h(dev);
  // Occupy everything but 10, 7 and 3.
  for (uint8_t i = 0; i < 12; ++i) {
    if (i == 10 || i == 7 || i == 3) continue;
    ASSERT_EQ(st::OK, h.call(cmd::WRITE_FILE, write_file_request(i, word_of(0x8C, i, 1), {i})));
  }
  const Bytes object = pattern(3104, 3);  // header and 3000 value bytes
  const Bytes head(object.begin(), object.begin() + 2040);
  const Bytes tail(object.begin() + 2040, object.end());
  ASSERT_EQ(st::OK, h.call(cmd::WRITE_FILE, write_file_request(10, word_of(0xC3, 10, 2040), head)));
  ASSERT_EQ(st::OK, h.call(cmd::WRITE_FILE, write_file_request(7, word_of(0xC3, 10, 1064), tail)));

  auto words = directory_words(h);
  EXPECT_EQ(word_of(0xC3, 10, 2040), words[10]);
  EXPECT_EQ(word_of(0xC3, 10, 1064), words[7]);
  EXPECT_EQ(kFreeWord, words[3]);
  EXPECT_EQ(words, dev.directory(0));

  Bytes a;
  ASSERT_EQ(st::OK, h.call(cmd::READ_FILE, {10}, &a));
  EXPECT_EQ(le32(word_of(0xC3, 10, 2040)), Bytes(a.begin(), a.begin() + 4));
  EXPECT_EQ(head, Bytes(a.begin() + 4, a.end()));
  ASSERT_EQ(st::OK, h.call(cmd::READ_FILE, {7}, &a));
  EXPECT_EQ(tail, Bytes(a.begin() + 4, a.end()));

  // The header of an object is the first 104 bytes of its head file; a
  // file further down the chain has none.
  ASSERT_EQ(st::OK, h.call(cmd::READ_HEADER, {10}, &a));
  EXPECT_EQ(Bytes(object.begin(), object.begin() + 104), a);
  EXPECT_EQ(st::WRONG_OBJECT, h.call(cmd::READ_HEADER, {7}));
}

TEST(FileStore, WritesThatTheDeviceRefusesChangeNothing) {
  Device dev(net_config(12));
  DirectHost h(dev);
  const Bytes first = pattern(300, 1);
  ASSERT_EQ(st::OK, h.call(cmd::WRITE_FILE, write_file_request(5, word_of(0x83, 5, 300), first)));
  const auto before = dev.directory(0);

  Bytes too_long = write_file_request(2, word_of(0x83, 2, 2041), pattern(2041, 0));
  Bytes length_mismatch = write_file_request(2, word_of(0x83, 2, 10), pattern(9, 0));
  struct {
    const char *what;
    Bytes request;
    uint8_t want;
  } cases[] = {
      {"occupied file", write_file_request(5, word_of(0x83, 5, 4), pattern(4, 9)), st::FILE_OCCUPIED},
      {"index beyond the files", write_file_request(12, word_of(0x83, 12, 4), pattern(4, 9)), st::BAD_ARGUMENT},
      {"chain id beyond the files", write_file_request(2, word_of(0x83, 12, 4), pattern(4, 9)), st::BAD_ARGUMENT},
      {"key container type", write_file_request(2, word_of(0x33, 2, 4), pattern(4, 9)), st::BAD_ARGUMENT},
      {"free type", write_file_request(2, word_of(0x0F, 2, 4), pattern(4, 9)), st::BAD_ARGUMENT},
      {"type neither private nor public", write_file_request(2, word_of(0x85, 2, 4), pattern(4, 9)), st::BAD_ARGUMENT},
      {"more than a file holds", too_long, st::BAD_LENGTH},
      {"fewer bytes than the word says", length_mismatch, st::BAD_LENGTH},
      {"no word", Bytes{2, 0x83}, st::BAD_LENGTH},
  };
  for (auto &c : cases) {
    EXPECT_EQ(c.want, h.call(cmd::WRITE_FILE, c.request)) << c.what;
    EXPECT_EQ(before, dev.directory(0)) << c.what;
  }
  Bytes a;
  ASSERT_EQ(st::OK, h.call(cmd::READ_FILE, {5}, &a));
  EXPECT_EQ(first, Bytes(a.begin() + 4, a.end())) << "the occupied file kept its bytes";
}

TEST(FileStore, DeletedFilesAreFreeAgain) {
  Device dev(net_config(4));
  DirectHost h(dev);
  ASSERT_EQ(st::OK, h.call(cmd::WRITE_FILE, write_file_request(3, word_of(0x8C, 3, 2040), pattern(2040, 5))));
  ASSERT_EQ(st::OK, h.call(cmd::DELETE_FILE, {3}));
  EXPECT_EQ(kFreeWord, dev.directory(0)[3]);
  struct {
    uint8_t command;
    Bytes data;
    uint8_t want;
  } cases[] = {
      {cmd::DELETE_FILE, {3}, st::FILE_EMPTY},
      {cmd::READ_FILE, {3}, st::FILE_EMPTY},
      {cmd::READ_HEADER, {3}, st::FILE_EMPTY},
      {cmd::DELETE_FILE, {4}, st::BAD_ARGUMENT},
      {cmd::READ_FILE, {4}, st::BAD_ARGUMENT},
      {cmd::READ_FILE, {}, st::BAD_LENGTH},
  };
  for (auto &c : cases) EXPECT_EQ(c.want, h.call(c.command, c.data)) << "command 0x" << std::hex << int(c.command);
  // The freed file takes a new object.
  EXPECT_EQ(st::OK, h.call(cmd::WRITE_FILE, write_file_request(3, word_of(0x83, 3, 1), {7})));
}

TEST(FileStore, FilesOutliveThePower) {
  Device dev(net_config(4));
  {
    DirectHost h(dev);
    ASSERT_EQ(st::OK, h.call(cmd::WRITE_FILE, write_file_request(1, word_of(0x8C, 1, 3), {1, 2, 3})));
  }
  dev.power_off();
  DirectHost h(dev);
  Bytes a;
  ASSERT_EQ(st::OK, h.call(cmd::READ_FILE, {1}, &a));
  EXPECT_EQ((Bytes{0x8C, 1, 3, 0, 1, 2, 3}), a);
}

// With the guard on, private files need a user login; the read-only user of
// an HSM reads them but changes nothing.
TEST(FileStore, PrivateFilesNeedAUserLogin) {
  struct {
    const char *who;
    int login;
    uint8_t read_private, write_private, write_public, read_public;
  } cases[] = {
      {"nobody", kLoginNone, st::ACCESS_DENIED, st::ACCESS_DENIED, st::OK, st::OK},
      {"security officer", kLoginSo, st::ACCESS_DENIED, st::ACCESS_DENIED, st::OK, st::OK},
      {"user", kLoginUser, st::OK, st::OK, st::OK, st::OK},
      {"read-only user", kLoginUserRo, st::OK, st::ACCESS_DENIED, st::ACCESS_DENIED, st::OK},
  };
  for (auto &c : cases) {
    Device dev(net_config(8, true));
    {
      DirectHost owner(dev);
      ASSERT_EQ(st::OK, owner.login(kLoginUser, "123456"));
      ASSERT_EQ(st::OK, owner.call(cmd::WRITE_FILE, write_file_request(0, word_of(0x83, 0, 104), pattern(104, 1))));
      ASSERT_EQ(st::OK, owner.call(cmd::WRITE_FILE, write_file_request(1, word_of(0x8C, 1, 104), pattern(104, 2))));
    }
    DirectHost h(dev);
    if (c.login != kLoginNone) {
      ASSERT_EQ(st::OK, h.login(c.login, c.login == kLoginSo ? "87654321" : "123456")) << c.who;
    }
    EXPECT_EQ(c.read_private, h.call(cmd::READ_FILE, {0})) << c.who;
    EXPECT_EQ(c.read_private, h.call(cmd::READ_HEADER, {0})) << c.who;
    EXPECT_EQ(c.read_public, h.call(cmd::READ_FILE, {1})) << c.who;
    EXPECT_EQ(c.write_private, h.call(cmd::WRITE_FILE, write_file_request(2, word_of(0x83, 2, 1), {9}))) << c.who;
    EXPECT_EQ(c.write_public, h.call(cmd::WRITE_FILE, write_file_request(3, word_of(0x8C, 3, 1), {9}))) << c.who;
    EXPECT_EQ(c.write_private, h.call(cmd::DELETE_FILE, {0})) << c.who;
    EXPECT_EQ(c.write_public, h.call(cmd::DELETE_FILE, {1})) << c.who;
    // The directory itself is open to everybody.
    EXPECT_EQ(8u, directory_words(h).size()) << c.who;
  }
}

TEST(FileStore, EachPartitionHasItsOwnFiles) {
  DeviceConfig cfg = net_config(8, true);
  Device dev(cfg);
  DirectHost p1(dev);
  ASSERT_EQ(st::OK, p1.login(kLoginUser, "123456", 1));
  ASSERT_EQ(st::OK, p1.call(cmd::WRITE_FILE, write_file_request(6, word_of(0x83, 6, 2), {4, 5})));
  DirectHost p2(dev);
  ASSERT_EQ(st::OK, p2.login(kLoginUser, "123456", 2));
  EXPECT_EQ(kFreeWord, directory_words(p2)[6]);
  EXPECT_EQ(st::OK, p2.call(cmd::WRITE_FILE, write_file_request(6, word_of(0x83, 6, 1), {1})));
  EXPECT_EQ(word_of(0x83, 6, 2), dev.directory(1)[6]);
  EXPECT_EQ(word_of(0x83, 6, 1), dev.directory(2)[6]);
}

}  // namespace
}  // namespace tolvex::emu::test
