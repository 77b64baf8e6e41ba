// Chains of files that one write leaves and the next one meets, on an
// emulated network partition: pieces of an object whose head file went
// (a label change without room for a second chain, stopped between the
// deletion and the new write of its head) must not be loaded into the next
// object whose head takes that file; a create whose write fails on a file
// another process has just taken must delete only what it wrote; a head
// rewritten in place whose pieces another process swept meanwhile is
// reported and goes again, while a look-alike another process wrote over
// it stays; and files of other software that name a chain are neither
// swept nor taken for its pieces.
// The other process is the second host program; the emulator holds its
// request while this process works.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "emulator/direct_host.h"
#include "host/second_host.h"
#include "pkcs11/link/object_fixture.h"
#include "pkcs11/link/second_host_run.h"
#include "wait_until.h"

namespace {

using tolvex::emu::test::word_of;

constexpr uint8_t kGetDirectory = 0x12;
constexpr uint8_t kReadFile = 0x32;
constexpr uint8_t kDeleteFile = 0x48;
constexpr uint8_t kWriteFile = 0x4A;

class ChainWrite : public ObjectFunctions {
 protected:
  CK_SESSION_HANDLE s = 0;

  void TearDown() override {
    // A request left held would keep the partition's server from stopping.
    if (device != nullptr) device->release_held();
    ObjectFunctions::TearDown();
  }
  void start(uint8_t files) {
    stop_all();
    DeviceConfig cfg = config();
    cfg.file_capacity = files;
    partition(cfg);
    s = open();
    login(s);
  }
  static Tpl data(const std::string &label, const Bytes &value) {
    return data_object(label, value, true, true);
  }
  void fault(tolvex::emu::FaultKind kind, int skip = 0, uint8_t command = kWriteFile, int count = 1) {
    tolvex::emu::Fault x;
    x.kind = kind;
    x.command = command;
    x.skip = skip;
    x.count = count;
    x.status = 0x99;  // FaultKind::Status: a refusal the module maps to CKR_DEVICE_ERROR
    device->add_fault(x);
  }
  // Waits until the second host's request is held; false when it ended
  // first.
  bool held_while(SecondHost &b) {
    wait_until([&] { return device->held() != 0 || b.ended(); });
    return device->held() == 1;
  }
  bool file_free(uint8_t i) { return device->file(i)->word == tolvex::emu::kFreeWord; }
  // A call of this process (B) in a thread of its own; whatever fails, the
  // thread ends before the test does.
  class Background {
   public:
    Background(tolvex::emu::Device *device, std::function<CK_RV()> call)
        : device_(device), thread_([this, call] {
            rv_ = call();
            done_ = true;
          }) {}
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;
    ~Background() { join(); }
    void join() {
      device_->release_held();
      if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_; }
    CK_RV rv() const { return rv_; }

   private:
    tolvex::emu::Device *device_;
    CK_RV rv_ = CKR_GENERAL_ERROR;
    std::atomic<bool> done_{false};
    std::thread thread_;  // last: it starts once the rest is set
  };
  // Indexes of the files deleted since the log was cleared, in order.
  std::vector<uint8_t> deleted() {
    std::vector<uint8_t> out;
    for (auto &r : device->frame_log().snapshot()) {
      if (r.direction == tolvex::emu::Direction::Request && r.code == kDeleteFile) out.push_back(r.plain.at(0));
    }
    return out;
  }
  // Used files, and how many of them name each chain.
  std::map<uint8_t, int> chains() {
    std::map<uint8_t, int> m;
    for (uint8_t i = 0;; i++) {
      auto file = device->file(i);
      if (!file) break;
      if (file->word != tolvex::emu::kFreeWord) m[(uint8_t)(file->word >> 8)]++;
    }
    return m;
  }
};

enum class Stop { LinkCut, HeldWhileAnotherProcessWrites };

// A 3-file partition: X (3000 bytes) fills files 2 and 1. Its label change
// finds no room for a second chain, so it deletes file 2 and would write
// it again; it stops in between. The next 2-file object Z gets file 2 as
// its head again while X's piece in file 1 still names file 2.
TEST_F(ChainWrite, PiecesLeftWithoutTheirHeadAreNotLoadedIntoTheNextObject) {
  struct Case {
    const char *what;
    Stop stop;
    size_t z;  // bytes of Z: 3000 ends where X's piece would fit, 3900 does not
  };
  const Case cases[] = {
      {"link cut, Z of 3000 bytes", Stop::LinkCut, 3000},
      {"link cut, Z of 3900 bytes", Stop::LinkCut, 3900},
      {"another process writes, Z of 3000 bytes", Stop::HeldWhileAnotherProcessWrites, 3000},
      {"another process writes, Z of 3900 bytes", Stop::HeldWhileAnotherProcessWrites, 3900},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    start(3);
    const CK_OBJECT_HANDLE x = made(s, data("object X", pattern(3000)));
    ASSERT_EQ((std::map<uint8_t, int>{{2, 2}}), chains());
    Bytes z_value = pattern(c.z);
    for (auto &b : z_value) b ^= 0x5A;
    if (c.stop == Stop::LinkCut) {
      fault(tolvex::emu::FaultKind::Drop);
      EXPECT_NE(CKR_OK, set(s, x, Tpl().s(CKA_LABEL, "renamed")));
      device->clear_faults();
      s = restart();
      made(s, data("object Z", z_value));
    } else {
      // B changes X's label and is held before it writes the head again;
      // meanwhile this process writes Z.
      fault(tolvex::emu::FaultKind::Hold);
      SecondHost b;
      ASSERT_TRUE(b.start({"label:object X:renamed"}));
      ASSERT_TRUE(held_while(b)) << "B ended first: " << b.wait();
      ASSERT_EQ(1u, chains().size()) << "B deleted X's head";
      made(s, data("object Z", z_value));
      device->release_held();
      EXPECT_EQ(1, b.wait()) << "B's head file is Z's now";
      // This process still holds X's handle, whose head file is Z's now.
      EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, f->C_DestroyObject(s, x));
    }
    s = restart();
    EXPECT_EQ(0u, find_label(s, "object X").size()) << "X lost its head";
    EXPECT_EQ(0u, find_label(s, "renamed").size());
    const auto z = find_label(s, "object Z");
    EXPECT_EQ(1u, z.size()) << "Z no longer loads";
    if (z.size() == 1) {
      EXPECT_TRUE(z_value == attr(s, z[0], CKA_VALUE)) << "Z reads back with bytes of X";
    }
    EXPECT_EQ((std::map<uint8_t, int>{{2, 2}}), chains()) << "Z's two files, and nothing of X";
  }
}

// Two processes create 2-file objects at the same moment: B has read the
// directory and is held at its first (its head) or second write while this
// process creates an object in the same free files. B's write then meets
// one of ours; every object this process was answered CKR_OK for must be
// on the device afterwards, whole, and B's failed create leaves nothing.
TEST_F(ChainWrite, ACreateThatMeetsAnotherProcessesFileDeletesOnlyItsOwn) {
  start(64);
  std::vector<std::pair<std::string, Bytes>> ours;
  for (int round = 0; round < 8; round++) {
    const int b_write = round % 2;  // B held at its head write, or at its second
    SCOPED_TRACE("round " + std::to_string(round) + (b_write == 0 ? ", B's head write" : ", B's second write"));
    fault(tolvex::emu::FaultKind::Hold, b_write);
    SecondHost b;
    ASSERT_TRUE(b.start({"data:object B" + std::to_string(round) + ":3000:" + std::to_string(round)}));
    ASSERT_TRUE(held_while(b)) << "B ended first: " << b.wait();
    const std::string label = "object A" + std::to_string(round);
    const Bytes value = pattern(2600 + 40 * (size_t)round);
    made(s, data(label, value));
    ours.emplace_back(label, value);
    device->release_held();
    EXPECT_EQ(1, b.wait()) << "B's write meets our file";
  }
  s = restart();
  for (const auto &[label, value] : ours) {
    const auto found = find_label(s, label);
    EXPECT_EQ(1u, found.size()) << label << " is gone";
    if (found.size() == 1) {
      EXPECT_TRUE(value == attr(s, found[0], CKA_VALUE)) << label << " is not whole";
    }
  }
  EXPECT_EQ(ours.size(), find(s, Tpl().ul(CKA_CLASS, CKO_DATA)).size()) << "none of B's";
  const auto used = chains();
  EXPECT_EQ(ours.size(), used.size());
  for (const auto &[head, files] : used) EXPECT_EQ(2, files) << "chain " << int(head);
}

// X (3000 bytes) fills files 2 and 1 of a 3-file partition, so its label
// change rewrites the head file in place. This process (B) is held between
// the deletion and the new write of X's head; process A creates a 3000-byte
// object meanwhile: it takes file 2 for its head, deletes X's piece in
// file 1 as headless and is held at its own head write. B's write goes
// first. X then has a head and no value: the change must not answer
// CKR_OK, its handle goes, and so does the head it wrote, so that A's
// write still finds its file free.
TEST_F(ChainWrite, AHeadRewriteWhosePiecesAnotherProcessSweptIsReported) {
  start(3);
  const CK_OBJECT_HANDLE x = made(s, data("object X", pattern(3000)));
  ASSERT_EQ((std::map<uint8_t, int>{{2, 2}}), chains());
  fault(tolvex::emu::FaultKind::Hold, 0, kWriteFile, 2);
  Background b(device, [&] { return set(s, x, Tpl().s(CKA_LABEL, "renamed")); });
  ASSERT_TRUE(wait_until([&] { return device->held() == 1; })) << "B is not held at its head write";
  ASSERT_TRUE(file_free(2)) << "B deleted X's head";
  SecondHost a;
  ASSERT_TRUE(a.start({"data:object A:3000:7"}));
  ASSERT_TRUE(wait_until([&] { return device->held() == 2 || a.ended(); }));
  ASSERT_EQ(2u, device->held()) << "A ended first: " << a.wait();
  ASSERT_TRUE(file_free(1)) << "A swept X's piece";
  clear_log();
  device->release_first_held();
  ASSERT_TRUE(wait_until([&] { return b.done(); })) << "B's change did not end while A is held";
  EXPECT_CKR(CKR_DEVICE_ERROR, b.rv());
  EXPECT_EQ((std::vector<uint8_t>{2}), deleted()) << "B deletes the head it wrote, nothing else";
  EXPECT_TRUE(file_free(2));
  EXPECT_EQ(1u, device->held()) << "A's head write waits";
  b.join();
  CK_ATTRIBUTE query{CKA_LABEL, nullptr, 0};
  EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, f->C_GetAttributeValue(s, x, &query, 1));
  EXPECT_EQ(0, a.wait()) << "A's head write met B's file";
  s = restart();
  EXPECT_EQ(0u, find_label(s, "renamed").size());
  EXPECT_EQ(0u, find_label(s, "object X").size());
  const auto found = find_label(s, "object A");
  ASSERT_EQ(1u, found.size()) << "A's object is lost";
  EXPECT_TRUE(second_host_value(3000, 7) == attr(s, found[0], CKA_VALUE)) << "A's object is not whole";
  EXPECT_EQ((std::map<uint8_t, int>{{2, 2}}), chains()) << "A's two files, and nothing of X";
}

// The same change, held once X's head is written again, at the directory
// read of the walk that follows. Meanwhile process A finds X under its new
// label, destroys it and writes Y: the same label, length and first 2000
// bytes, so that Y's head file is the very file B wrote and only Y's piece
// differs. A writes Y while that directory read waits (the directory then
// shows Y's piece), or only once it has run (it shows file 2 free, and B
// is held again at its head read while A writes). Y is A's, answered
// CKR_OK: B's change is reported, and deletes nothing.
TEST_F(ChainWrite, AHeadRewriteThatAnotherProcessesLookAlikeReplacedDeletesNothing) {
  struct Case {
    const char *what;
    std::vector<std::string> at_directory;  // A's steps while B's directory read waits
    std::vector<std::string> at_head;       // A's steps while B's head read waits (none: no hold)
  };
  const Case cases[] = {
      {"Y written before the directory read", {"destroy:renamed", "data:renamed:3000:7:2000"}, {}},
      {"X destroyed before the directory read, Y written before the head read",
       {"destroy:renamed"},
       {"data:renamed:3000:7:2000"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    start(3);
    const CK_OBJECT_HANDLE x = made(s, data("object X", second_host_value(3000, 7)));
    ASSERT_EQ((std::map<uint8_t, int>{{2, 2}}), chains());
    fault(tolvex::emu::FaultKind::Hold, 1, kGetDirectory);
    Background b(device, [&] { return set(s, x, Tpl().s(CKA_LABEL, "renamed")); });
    ASSERT_TRUE(wait_until([&] { return device->held() == 1 || b.done(); }));
    ASSERT_EQ(1u, device->held()) << "B ended before its walk";
    const auto b_head = *device->file(2);
    const auto x_piece = *device->file(1);
    ASSERT_EQ(0, second_host_run(c.at_directory));
    if (!c.at_head.empty()) {
      ASSERT_TRUE(file_free(2)) << "A did not destroy X";
      // B's next read is its head's; A's own reads are over.
      fault(tolvex::emu::FaultKind::Hold, 0, kReadFile);
      device->release_held();
      ASSERT_TRUE(wait_until([&] { return device->held() == 1 || b.done(); }));
      ASSERT_EQ(1u, device->held()) << "B ended before its head read";
      ASSERT_EQ(0, second_host_run(c.at_head));
    }
    ASSERT_TRUE(device->file(2)->word == b_head.word && device->file(2)->data == b_head.data)
        << "Y's head is not the file B wrote";
    ASSERT_FALSE(device->file(1)->data == x_piece.data) << "Y's piece is X's";
    const auto with_y = files();
    clear_log();
    device->release_held();
    ASSERT_TRUE(wait_until([&] { return b.done(); })) << "B's change did not end";
    EXPECT_CKR(CKR_DEVICE_ERROR, b.rv());
    EXPECT_TRUE(deleted().empty()) << "B deletes a file of Y";
    EXPECT_EQ(with_y, files());
    CK_ATTRIBUTE query{CKA_LABEL, nullptr, 0};
    EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, f->C_GetAttributeValue(s, x, &query, 1));
    s = restart();
    const auto found = find_label(s, "renamed");
    ASSERT_EQ(1u, found.size()) << "Y is lost";
    EXPECT_TRUE(second_host_value(3000, 7, 2000) == attr(s, found[0], CKA_VALUE)) << "Y is not whole";
    EXPECT_EQ((std::map<uint8_t, int>{{2, 2}}), chains());
  }
}

// The same change, nobody else at work, the device refusing one read of
// the walk that follows the head write: the change answers that refusal,
// deletes nothing, and the handle shows what the device holds.
TEST_F(ChainWrite, ARefusedReadAfterAHeadRewriteDeletesNothing) {
  struct Case {
    const char *what;
    uint8_t command;
    int skip;  // frames of that command the change sends before it
  };
  const Case cases[] = {
      {"the directory", kGetDirectory, 1},
      {"the head file", kReadFile, 2},
      {"the piece", kReadFile, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    start(3);
    const Bytes value = pattern(3000);
    const CK_OBJECT_HANDLE x = made(s, data("object X", value));
    clear_log();
    fault(tolvex::emu::FaultKind::Status, c.skip, c.command);
    EXPECT_CKR(CKR_DEVICE_ERROR, set(s, x, Tpl().s(CKA_LABEL, "renamed")));
    device->clear_faults();
    EXPECT_EQ((std::vector<uint8_t>{2}), deleted()) << "only the head's own deletion before its write";
    EXPECT_EQ("renamed", label(s, x));
    s = restart();
    const auto found = find_label(s, "renamed");
    ASSERT_EQ(1u, found.size());
    EXPECT_TRUE(value == attr(s, found[0], CKA_VALUE));
    EXPECT_EQ((std::map<uint8_t, int>{{2, 2}}), chains());
  }
}

// A file of a type the module never writes (or of another chain type than
// the head's) that carries the chain id of X's head, in file 2 of a
// 4-file partition: X (3000 bytes, private, type 0x83) has its head in
// file 3 and its piece in file 1. The file is there before X is written,
// or is put there after. Files of other software stay through every write
// and removal of X, and X reads back whole. 1064 bytes, the length of X's
// piece, so that a walk that took it would also stop there.
TEST_F(ChainWrite, FilesOfOtherTypesAreNeitherSweptNorTakenForPieces) {
  struct Case {
    const char *what;
    uint8_t type;
    bool before;  // there before X is written
    bool swept;   // a headless piece of the module's own, swept by X's write
  };
  const Case cases[] = {
      {"0x03, before", 0x03, true, false},
      {"0x4C, before", 0x4C, true, false},
      {"0xA3, before", 0xA3, true, false},
      {"0xCC, before: the module's own, headless", 0xCC, true, true},
      {"0x0C, after", 0x0C, false, false},
      {"0xCC, after: not X's type", 0xCC, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    start(4);
    const uint32_t foreign = word_of(c.type, 3, 1064);
    const Bytes foreign_data(1064, 0xE7);
    // Until it is put down, file 2 holds a file that names no chain of X.
    uint32_t staged = c.before ? foreign : word_of(c.type, 0, 1064);
    ASSERT_TRUE(device->put_file(2, staged, foreign_data));
    const Bytes value = pattern(3000);
    made(s, data("object X", value));
    EXPECT_EQ(word_of(0x83, 3, 2040), device->file(3)->word);
    EXPECT_EQ(word_of(0x83, 3, 1064), device->file(1)->word);
    auto stays = [&](const char *when) {
      auto file = device->file(2);
      EXPECT_TRUE(file->word == staged && file->data == foreign_data) << "the file went " << when;
    };
    if (c.swept) {
      EXPECT_TRUE(file_free(2));
      continue;
    }
    stays("with X's write");
    staged = foreign;
    ASSERT_TRUE(device->put_file(2, staged, foreign_data));
    s = restart();
    auto found = find_label(s, "object X");
    ASSERT_EQ(1u, found.size()) << "X no longer loads";
    EXPECT_TRUE(value == attr(s, found[0], CKA_VALUE)) << "X reads back with the other file's bytes";
    // No room for a second chain: X's head is rewritten in place, its
    // chain read before and after.
    EXPECT_CKR(CKR_OK, set(s, found[0], Tpl().s(CKA_LABEL, "renamed")));
    stays("with X's label change");
    s = restart();
    found = find_label(s, "renamed");
    ASSERT_EQ(1u, found.size()) << "X no longer loads";
    EXPECT_TRUE(value == attr(s, found[0], CKA_VALUE));
    EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, found[0]));
    stays("with X");
    EXPECT_TRUE(file_free(3) && file_free(1)) << "X's files stay";
  }
}

}  // namespace
