// Two processes on one device: this one (A) keeps an object in its cache
// while a second host process (B) destroys it and puts another object into
// the same files. Whatever A then does through its old handle must leave
// B's object alone: CKR_OBJECT_HANDLE_INVALID, and no deletion or write
// reaches the device. On a network partition and on a token behind pcscd.
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/ossl_checks.h"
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
  void start(Kind kind) {
    if (kind == Kind::Partition) {
      partition();
    } else {
      write_list("[]");
      token_device(config());
    }
  }
  // Runs the second host with these steps; its exit code (0: every step
  // gave CKR_OK).
  int second_host(const std::vector<std::string> &steps) { return second_host_run(steps); }
  // The files in use: index, word and bytes.
  struct Used {
    uint8_t index;
    uint32_t word;
    Bytes data;
    bool operator==(const Used &o) const { return index == o.index && word == o.word && data == o.data; }
    friend void PrintTo(const Used &u, std::ostream *os) {
      *os << "file " << int(u.index) << " word " << std::hex << u.word << std::dec << ", "
          << u.data.size() << " bytes";
    }
  };
  std::vector<Used> files() {
    std::vector<Used> out;
    for (uint8_t i = 0;; i++) {
      auto f = device->file(i);
      if (!f) break;
      if (f->word != tolvex::emu::kFreeWord) out.push_back({i, f->word, f->data});
    }
    return out;
  }
  bool device_changed_by_us() {
    auto r = requests();
    return r[kDeleteFile] != 0 || r[kWriteFile] != 0 || r[kWriteHeader] != 0;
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
      const Bytes x_value = pattern(3000);
      const CK_OBJECT_HANDLE x = made(s, Tpl()
                                             .ul(CKA_CLASS, CKO_DATA)
                                             .b(CKA_TOKEN, true)
                                             .b(CKA_PRIVATE, true)
                                             .s(CKA_LABEL, "object X")
                                             .bytes(CKA_VALUE, x_value));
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
