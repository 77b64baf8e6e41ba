// A data object's new label, as a host sets it, on an emulated network
// partition: what it sends to the device, and what a link cut off after
// any of those frames leaves for the next start of the module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkcs11/link/object_fixture.h"

namespace {

constexpr uint8_t kDeleteFile = 0x48;
constexpr uint8_t kSetClock = 0xA0;

struct Shape {
  const char *what;
  size_t value;        // bytes of the value
  uint8_t files;       // files of the device
  const char *frames;  // requests of the label change, clock settings left out
};

// 500 bytes take one file, 4500 bytes three (with the 104-byte header).
// GET_DIRECTORY 12, READ_FILE 32, DELETE_FILE 48, WRITE_FILE 4A. Every
// file of the chain is read before anything is written, and once more
// after a head rewritten in place.
const Shape kShapes[] = {
    {"1 file, room for a second chain", 500, 16, "12 32 4A 12 48"},
    {"3 files, room for a second chain", 4500, 16, "12 32 32 32 4A 4A 4A 12 48 48 48"},
    {"1 file, no room", 500, 1, "12 32 48 4A 12 32"},
    {"3 files, no room", 4500, 4, "12 32 32 32 48 4A 12 32 32 32"},
};

class Relabel : public ObjectFunctions {
 protected:
  CK_SESSION_HANDLE s = 0;
  Bytes value;

  // A fresh device holding one private data object labelled "old label".
  CK_OBJECT_HANDLE start(const Shape &shape) {
    stop_all();
    DeviceConfig cfg = config();
    cfg.file_capacity = shape.files;
    partition(cfg);
    s = open();
    login(s);
    value = pattern(shape.value);
    return made(s, data_object("old label", value, true, true));
  }
  std::string sent() {
    std::string out;
    char b[4];
    for (auto &r : device->frame_log().snapshot()) {
      if (r.direction != tolvex::emu::Direction::Request || r.code == kSetClock) continue;
      snprintf(b, sizeof b, "%s%02X", out.empty() ? "" : " ", r.code);
      out += b;
    }
    return out;
  }
};

TEST_F(Relabel, FramesOfALabelChange) {
  for (const Shape &shape : kShapes) {
    SCOPED_TRACE(shape.what);
    const CK_OBJECT_HANDLE h = start(shape);
    clear_log();
    ASSERT_CKR(CKR_OK, set(s, h, Tpl().s(CKA_LABEL, "new label")));
    EXPECT_EQ(shape.frames, sent());
    s = restart();
    const auto found = find(s, Tpl().ul(CKA_CLASS, CKO_DATA));
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ("new label", label(s, found[0]));
    EXPECT_EQ(value, attr(s, found[0], CKA_VALUE));
  }
}

// Where the device has room for a second chain, the new one is written
// whole before the old one goes: a link dropped after any frame leaves the
// old object, the new one or both, each whole, and loading them deletes
// nothing.
TEST_F(Relabel, ALinkDroppedAfterAnyFrameLeavesTheObject) {
  for (const Shape &shape : kShapes) {
    if (shape.files < 16) continue;
    size_t frames = 0;
    for (size_t k = 0; k == 0 || k < frames; k++) {
      SCOPED_TRACE(std::string(shape.what) + ", link dropped after frame " + std::to_string(k));
      const CK_OBJECT_HANDLE h = start(shape);
      clear_log();
      tolvex::emu::Fault drop;
      drop.kind = tolvex::emu::FaultKind::Drop;
      drop.skip = (int)k;
      if (k > 0) device->add_fault(drop);
      const CK_RV rv = set(s, h, Tpl().s(CKA_LABEL, "new label"));
      if (k == 0) {
        // The whole change first, to learn how many frames it takes.
        ASSERT_CKR(CKR_OK, rv);
        frames = (size_t)request_count();
        ASSERT_GT(frames, 2u);
        continue;
      }
      EXPECT_NE(CKR_OK, rv);
      device->clear_faults();
      clear_log();
      s = restart();
      const auto found = find(s, Tpl().ul(CKA_CLASS, CKO_DATA));
      ASSERT_GE(found.size(), 1u) << "the object is lost";
      ASSERT_LE(found.size(), 2u);
      for (CK_OBJECT_HANDLE o : found) {
        const std::string l = label(s, o);
        EXPECT_TRUE(l == "old label" || l == "new label") << l;
        EXPECT_EQ(value, attr(s, o, CKA_VALUE));
      }
      if (found.size() == 2) {
        EXPECT_NE(label(s, found[0]), label(s, found[1]));
      }
      EXPECT_EQ(0, requests()[kDeleteFile]) << "loading deletes nothing";
    }
  }
}

}  // namespace
