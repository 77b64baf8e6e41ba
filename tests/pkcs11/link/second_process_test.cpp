// Two processes on one device: this one (A) keeps an object in its cache
// while a second host process (B) destroys it and puts another object into
// the same files. Whatever A then does through its old handle must leave
// B's object alone: CKR_OBJECT_HANDLE_INVALID, and no deletion or write
// reaches the device. On a network partition and on a token behind pcscd.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "emulator/ossl_checks.h"
#include "host/second_host.h"
#include "pkcs11/link/object_fixture.h"
#include "pkcs11/link/second_host_run.h"

namespace {

namespace ossl = tolvex::test::ossl;

constexpr uint8_t kDeleteFile = 0x48;
constexpr uint8_t kWriteFile = 0x4A;
constexpr uint8_t kWriteHeader = 0x51;

enum class Kind { Partition, Token };

class SecondProcess : public ObjectFunctions {
 protected:
  void start(Kind kind, const DeviceConfig &cfg = config()) {
    if (kind == Kind::Partition) {
      partition(cfg);
    } else {
      write_list("[]");
      token_device(cfg);
    }
  }
  // Runs the second host with these steps; its exit code (0: every step
  // gave CKR_OK).
  int second_host(const std::vector<std::string> &steps) { return second_host_run(steps); }
  bool device_changed_by_us() {
    auto r = requests();
    return r[kDeleteFile] != 0 || r[kWriteFile] != 0 || r[kWriteHeader] != 0;
  }
  // A's private token data object "object X".
  CK_OBJECT_HANDLE object_x(CK_SESSION_HANDLE s, const Bytes &value) {
    return made(s, data_object("object X", value, true, true));
  }
};

enum class Step { Destroy, Label, Value };

const char *step_name(Step s) {
  return s == Step::Destroy ? "C_DestroyObject" : s == Step::Label ? "new CKA_LABEL" : "new CKA_VALUE";
}

TEST_F(SecondProcess, StaleDataObjectLeavesTheOtherProcessesObjectAlone) {
  for (Kind kind : {Kind::Token, Kind::Partition}) {
    for (Step step : {Step::Destroy, Step::Label, Step::Value}) {
      SCOPED_TRACE(std::string(kind == Kind::Partition ? "partition, " : "token, ") + step_name(step));
      start(kind);
      if (IsSkipped() || device == nullptr) continue;
      CK_SESSION_HANDLE s = open();
      login(s);
      const CK_OBJECT_HANDLE x = object_x(s, pattern(3000));
      const auto before = files();
      ASSERT_EQ(0, second_host({"destroy:object X", "data:object Y:3000:5"}));
      const auto with_y = files();
      ASSERT_EQ(before.size(), with_y.size());
      for (size_t i = 0; i < before.size(); i++) {
        ASSERT_EQ(before[i].index, with_y[i].index) << "Y must take X's files for the test to mean anything";
        ASSERT_EQ(before[i].word, with_y[i].word);
      }
      ASSERT_NE(before[0].data, with_y[0].data);
      clear_log();
      CK_RV rv = CKR_OK;
      if (step == Step::Destroy) {
        rv = f->C_DestroyObject(s, x);
      } else if (step == Step::Label) {
        rv = set(s, x, Tpl().s(CKA_LABEL, "renamed"));
      } else {
        rv = set(s, x, Tpl().bytes(CKA_VALUE, pattern(2500)));
      }
      EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, rv);
      EXPECT_FALSE(device_changed_by_us());
      EXPECT_EQ(with_y, files()) << "Y is left as B wrote it";
      EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, f->C_DestroyObject(s, x)) << "the stale handle is gone";
      stop_all();
    }
  }
}

// B's object looks like X wherever one file shows: X's label and size, and
// X's head file byte for byte; only the value's tail in the chain's second
// file differs. A change through A's old handle that would write A's copy
// of X, or remove the chain, must see that difference.
TEST_F(SecondProcess, StaleDataObjectWithXsHeadFileIsNotRewritten) {
  struct Case {
    const char *what;
    uint8_t files;  // of the device; X takes two
    Step step;
  };
  const Case cases[] = {
      {"new CKA_LABEL, room for a second chain", 16, Step::Label},
      {"new CKA_LABEL, no room (the head is rewritten in place)", 2, Step::Label},
      {"new CKA_VALUE", 16, Step::Value},
  };
  const size_t head_bytes = tolvex::emu::kFileSize - tolvex::emu::kHeaderLen;
  const Bytes x_value = second_host_value(3000, 5);
  const Bytes y_value = second_host_value(3000, 5, head_bytes);
  for (Kind kind : {Kind::Token, Kind::Partition}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(kind == Kind::Partition ? "partition, " : "token, ") + c.what);
      DeviceConfig cfg = config();
      cfg.file_capacity = c.files;
      start(kind, cfg);
      if (IsSkipped() || device == nullptr) continue;
      CK_SESSION_HANDLE s = open();
      login(s);
      const CK_OBJECT_HANDLE x = object_x(s, x_value);
      const auto before = files();
      ASSERT_EQ(2u, before.size());
      ASSERT_EQ(0, second_host({"destroy:object X", "data:object X:3000:5:" + std::to_string(head_bytes)}));
      const auto with_y = files();
      ASSERT_EQ(before.back(), with_y.back()) << "Y must have X's head file";
      ASSERT_EQ(before.front().index, with_y.front().index) << "and the same second file";
      ASSERT_NE(before.front().data, with_y.front().data) << "with another tail";
      clear_log();
      const CK_RV rv = c.step == Step::Label ? set(s, x, Tpl().s(CKA_LABEL, "renamed"))
                                             : set(s, x, Tpl().bytes(CKA_VALUE, pattern(2500)));
      EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, rv);
      EXPECT_FALSE(device_changed_by_us());
      EXPECT_EQ(with_y, files()) << "Y is left as B wrote it";
      EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, f->C_DestroyObject(s, x)) << "the stale handle is gone";
      // A fresh login loads what the device holds: B's object, its value whole.
      ASSERT_CKR(CKR_OK, f->C_Logout(s));
      login(s);
      const auto found = find_label(s, "object X");
      EXPECT_EQ(1u, found.size()) << "Y is lost";
      if (found.size() == 1) {
        EXPECT_EQ(y_value, attr(s, found[0], CKA_VALUE));
      }
      EXPECT_EQ(0u, find_label(s, "renamed").size());
      stop_all();
    }
  }
}

TEST_F(SecondProcess, StaleTokenKeyLeavesTheOtherProcessesKeyAlone) {
  for (Kind kind : {Kind::Token, Kind::Partition}) {
    for (Step step : {Step::Destroy, Step::Label}) {
      SCOPED_TRACE(std::string(kind == Kind::Partition ? "partition, " : "token, ") + step_name(step));
      start(kind);
      if (IsSkipped() || device == nullptr) continue;
      CK_SESSION_HANDLE s = open();
      login(s);
      CK_MECHANISM gen{CKM_AES_KEY_GEN, nullptr, 0};
      Tpl t;
      t.b(CKA_TOKEN, true).b(CKA_ENCRYPT, true).ul(CKA_VALUE_LEN, 32).s(CKA_LABEL, "key X");
      auto a = t.exact();
      CK_OBJECT_HANDLE x = 0;
      ASSERT_CKR(CKR_OK, f->C_GenerateKey(s, &gen, a.get(), t.size(), &x));
      const auto before = files();
      ASSERT_EQ(0, second_host({"destroy:key X", "aes:key Y"}));
      ASSERT_EQ(before, files()) << "Y must take X's file for the test to mean anything";
      clear_log();
      CK_RV rv = step == Step::Destroy ? f->C_DestroyObject(s, x) : set(s, x, Tpl().s(CKA_LABEL, "renamed"));
      EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, rv);
      EXPECT_FALSE(device_changed_by_us());
      EXPECT_EQ(before, files());
      // A fresh login loads what the device holds: B's key under its label.
      ASSERT_CKR(CKR_OK, f->C_Logout(s));
      login(s);
      EXPECT_EQ(1u, find_label(s, "key Y").size());
      EXPECT_EQ(0u, find_label(s, "key X").size());
      EXPECT_EQ(0u, find_label(s, "renamed").size());
      stop_all();
    }
  }
}

TEST_F(SecondProcess, ALoginLoadsTheKeyAnotherProcessPutInPlaceOfOurs) {
  for (Kind kind : {Kind::Token, Kind::Partition}) {
    SCOPED_TRACE(kind == Kind::Partition ? "partition" : "token");
    start(kind);
    if (IsSkipped() || device == nullptr) continue;
    ASSERT_EQ(0, second_host({"ec:key R"}));
    CK_SESSION_HANDLE s = open();
    login(s);
    const Tpl priv_tpl = Tpl().ul(CKA_CLASS, CKO_PRIVATE_KEY).s(CKA_LABEL, "key R");
    const Tpl pub_tpl = Tpl().ul(CKA_CLASS, CKO_PUBLIC_KEY).s(CKA_LABEL, "key R");
    const auto old_priv = find(s, priv_tpl);
    const auto old_pub = find(s, pub_tpl);
    ASSERT_EQ(1u, old_priv.size());
    ASSERT_EQ(1u, old_pub.size());
    const Bytes old_point = attr(s, old_pub[0], CKA_EC_POINT);
    const auto before = files();

    // B replaces the key, into the same file.
    ASSERT_EQ(0, second_host({"destroy:key R", "ec:key R"}));
    ASSERT_EQ(before.size(), files().size());
    // A search answers from this process's cache: the same handle.
    EXPECT_EQ(old_priv, find(s, priv_tpl));

    // A new login loads the device's private objects again: B's key, and
    // its public key beside the one this process had.
    ASSERT_CKR(CKR_OK, f->C_Logout(s));
    login(s);
    const auto priv = find(s, priv_tpl);
    ASSERT_EQ(1u, priv.size());
    std::vector<Bytes> points;
    for (CK_OBJECT_HANDLE h : find(s, pub_tpl)) points.push_back(attr(s, h, CKA_EC_POINT));
    ASSERT_EQ(2u, points.size());
    EXPECT_NE(points[0], points[1]);
    ASSERT_TRUE(points[0] == old_point || points[1] == old_point);
    const Bytes new_point = points[0] == old_point ? points[1] : points[0];
    ASSERT_EQ(67u, new_point.size());
    const Bytes digest = pattern(32);
    const Bytes sig = sign(s, priv[0], CKM_ECDSA, digest);
    const auto xy = [](const Bytes &point) { return Bytes(point.end() - 64, point.end()); };
    EXPECT_TRUE(ossl::ecdsa_verify(4, xy(new_point), digest, sig)) << "signs with B's key";
    EXPECT_FALSE(ossl::ecdsa_verify(4, xy(old_point), digest, sig));
    stop_all();
  }
}

}  // namespace
