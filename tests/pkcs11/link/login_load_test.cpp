// A user login answers for the private objects it loads. When the module
// cannot hold them all (its object table is full) or a read of the load
// drops the device session, C_Login answers that failure and nobody stays
// logged in, neither on the host nor on the device; a later login with
// room, or with the link back, finds every object. A failure that concerns
// one file skips that file alone. The objects come from another process
// (the second host program), as on a device shared by several hosts. The
// writes that bring a public key find room for it before they write.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "emulator/direct_host.h"
#include "emulator/ossl_checks.h"
#include "host/second_host.h"
#include "objects/cert_vectors.h"
#include "pkcs11/link/object_fixture.h"
#include "pkcs11/link/second_host_run.h"
#include "protocol.h"

namespace {
using tolvex::emu::Fault;
using tolvex::emu::FaultKind;
using tolvex::test::cert_vector;
namespace cmd = tolvex::emu::cmd;
namespace ossl = tolvex::test::ossl;

const std::string kPin = "123456";
constexpr uint8_t kAccessDenied = 0x84;
constexpr uint8_t kFileEmpty = 0x8A;

// On a token behind a private pcscd (true) or a network partition.
class LoginLoad : public ObjectFunctions, public ::testing::WithParamInterface<bool> {
 protected:
  // The device; false when no private pcscd can run here.
  bool start() {
    if (GetParam()) {
      token_device(config());
      return device != nullptr;
    }
    partition();
    return true;
  }
  // A host that deletes only the private half of each pair it makes keeps
  // the public keys: a pair takes two of the 128 entries, so 127 of them
  // fill the table but one entry. Their handles.
  std::vector<CK_OBJECT_HANDLE> fill_with_kept_public_keys(CK_SESSION_HANDLE s) {
    std::vector<CK_OBJECT_HANDLE> kept;
    for (int i = 0; i < 200; i++) {
      CK_OBJECT_HANDLE pub = 0, priv = 0;
      const CK_RV rv = ec_pair(s, "kept", &pub, &priv);
      if (rv != CKR_OK) {
        EXPECT_CKR(CKR_HOST_MEMORY, rv);
        break;
      }
      EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, priv));
      kept.push_back(pub);
    }
    return kept;
  }
  // A token certificate "cert" with id 5 (private: a partition keeps only
  // private ones), and the public key it implies.
  static Tpl cert_template() {
    Tpl cert = certificate("cert", cert_vector("p256"), {5});
    cert.b(CKA_PRIVATE, true);
    return cert;
  }
  static Tpl cert_key() {
    return Tpl().ul(CKA_CLASS, CKO_PUBLIC_KEY).bytes(CKA_EC_POINT, cert_vector("p256_value"));
  }
  std::vector<CK_OBJECT_HANDLE> of_class(CK_SESSION_HANDLE s, CK_OBJECT_CLASS cls, const std::string &label) {
    return find(s, Tpl().ul(CKA_CLASS, cls).s(CKA_LABEL, label));
  }
};

// Another process writes private objects while the table of this one is
// full of the public keys its host keeps. A login whose objects do not all
// fit is undone, on the device too, and answers CKR_HOST_MEMORY, whether
// an object or the public key of a key finds no entry; once the host
// destroys public keys it no longer needs, the login finds every object.
TEST_P(LoginLoad, ALoginWhoseObjectsDoNotFitIsUndoneUntilTheHostMakesRoom) {
  if (!start()) return;
  CK_SESSION_HANDLE s = open();
  login(s);
  std::vector<CK_OBJECT_HANDLE> kept = fill_with_kept_public_keys(s);
  ASSERT_EQ(127u, kept.size());
  ASSERT_CKR(CKR_OK, f->C_Logout(s));
  // The load walks the files from the top: the data object, the key, its
  // public key.
  ASSERT_EQ(0, second_host_run({"data:other data:300:1", "ec:other key"}));
  const struct {
    const char *what;
    CK_RV rv;
  } logins[] = {
      {"one entry free: none for the key", CKR_HOST_MEMORY},
      {"two entries free: none for the key's public key", CKR_HOST_MEMORY},
      {"three entries free", CKR_OK},
  };
  for (const auto &l : logins) {
    SCOPED_TRACE(l.what);
    clear_log();
    EXPECT_CKR(l.rv, login_rv(s));
    if (l.rv == CKR_OK) break;
    expect_logged_out(s);
    EXPECT_EQ(1, requests()[cmd::LOGOUT]) << "the device is logged out as well";
    EXPECT_EQ(kept.size(), find(s, Tpl()).size()) << "only the kept public keys are left";
    ASSERT_CKR(CKR_OK, f->C_DestroyObject(s, kept.back()));
    kept.pop_back();
  }
  ASSERT_EQ(CKS_RW_USER_FUNCTIONS, state(s));
  const auto data = of_class(s, CKO_DATA, "other data");
  ASSERT_EQ(1u, data.size());
  EXPECT_EQ(second_host_value(300, 1), attr(s, data[0], CKA_VALUE));
  const auto priv = of_class(s, CKO_PRIVATE_KEY, "other key");
  const auto pub = of_class(s, CKO_PUBLIC_KEY, "other key");
  ASSERT_EQ(1u, priv.size());
  ASSERT_EQ(1u, pub.size());
  const Bytes point = attr(s, pub[0], CKA_EC_POINT);
  ASSERT_EQ(67u, point.size());
  const Bytes digest = pattern(32);
  EXPECT_TRUE(ossl::ecdsa_verify(4, Bytes(point.end() - 64, point.end()), digest,
                                 sign(s, priv[0], CKM_ECDSA, digest)))
      << "the public key is the key's";
}

// With the table full but one entry, what would bring a public key without
// an entry for it is refused before anything reaches the device: a key
// pair, a certificate, a certificate's new value or id. A new label keeps
// the public key it has.
TEST_P(LoginLoad, WritesThatBringAPublicKeyFindAnEntryForItFirst) {
  if (!start()) return;
  CK_SESSION_HANDLE s = open();
  login(s);
  clear_log();
  std::vector<CK_OBJECT_HANDLE> kept = fill_with_kept_public_keys(s);
  EXPECT_EQ(127u, kept.size());
  // The refused pair is the last one asked for.
  EXPECT_EQ((int)kept.size(), requests()[cmd::GENERATE_KEY]) << "a key made with no room for its public key";
  EXPECT_EQ((int)kept.size(), requests()[cmd::DELETE_FILE]);

  const Tpl cert = cert_template();
  const auto before = files();
  CK_OBJECT_HANDLE hc = 0;
  clear_log();
  EXPECT_CKR(CKR_HOST_MEMORY, create(s, cert, &hc));
  EXPECT_EQ(0, requests()[cmd::WRITE_FILE]);
  EXPECT_EQ(before, files());
  EXPECT_TRUE(find_label(s, "cert").empty());
  ASSERT_CKR(CKR_OK, f->C_DestroyObject(s, kept.back()));
  hc = made(s, cert);
  ASSERT_NE(0u, hc);
  EXPECT_EQ(1u, find(s, cert_key().bytes(CKA_ID, {5})).size());
  // The table is full now.
  const auto with_cert = files();
  const struct {
    const char *what;
    Tpl change;
    CK_RV rv;
  } changes[] = {
      {"new value", Tpl().bytes(CKA_VALUE, cert_vector("p384_req")), CKR_HOST_MEMORY},
      {"new id", Tpl().bytes(CKA_ID, {6}), CKR_HOST_MEMORY},
      {"new label", Tpl().s(CKA_LABEL, "cert renamed"), CKR_OK},
  };
  for (const auto &c : changes) {
    SCOPED_TRACE(c.what);
    clear_log();
    EXPECT_CKR(c.rv, set(s, hc, c.change));
    if (c.rv == CKR_OK) continue;
    EXPECT_EQ(0, requests()[cmd::WRITE_FILE] + requests()[cmd::DELETE_FILE]);
    EXPECT_EQ(with_cert, files());
    EXPECT_EQ(cert_vector("p256"), attr(s, hc, CKA_VALUE));
    EXPECT_EQ(Bytes{5}, attr(s, hc, CKA_ID));
  }
  EXPECT_EQ(1u, find(s, cert_key()).size()) << "no public key of a change refused";
  // A new process finds the certificate as the last change left it.
  s = restart();
  const auto certs = of_class(s, CKO_CERTIFICATE, "cert renamed");
  ASSERT_EQ(1u, certs.size());
  EXPECT_EQ(cert_vector("p256"), attr(s, certs[0], CKA_VALUE));
  EXPECT_EQ(Bytes{5}, attr(s, certs[0], CKA_ID));
}

// A host destroyed a certificate's public key and gave its entry to another
// object: the table is full and the certificate has no public key shown. A
// change that keeps its value and id brings no public key and needs no
// entry (nor makes the key); a new id still needs one.
TEST_P(LoginLoad, AChangeThatKeepsTheCertificatesKeyNeedsNoEntryForIt) {
  if (!start()) return;
  CK_SESSION_HANDLE s = open();
  login(s);
  std::vector<CK_OBJECT_HANDLE> kept = fill_with_kept_public_keys(s);
  ASSERT_EQ(127u, kept.size());
  ASSERT_CKR(CKR_OK, f->C_DestroyObject(s, kept.back()));
  const CK_OBJECT_HANDLE hc = made(s, cert_template());
  const auto key = find(s, cert_key());
  ASSERT_EQ(1u, key.size());
  ASSERT_CKR(CKR_OK, f->C_DestroyObject(s, key[0]));
  made(s, data_object("filler", pattern(100), true, true));
  const struct {
    const char *what;
    Tpl change;
    CK_RV rv;
  } changes[] = {
      {"new label", Tpl().s(CKA_LABEL, "cert renamed"), CKR_OK},
      {"new id", Tpl().bytes(CKA_ID, {6}), CKR_HOST_MEMORY},
  };
  for (const auto &c : changes) {
    SCOPED_TRACE(c.what);
    const auto before = files();
    clear_log();
    EXPECT_CKR(c.rv, set(s, hc, c.change));
    EXPECT_TRUE(find(s, cert_key()).empty()) << "a public key with no entry for it";
    if (c.rv == CKR_OK) continue;
    EXPECT_EQ(0, requests()[cmd::WRITE_FILE] + requests()[cmd::DELETE_FILE]);
    EXPECT_EQ(before, files());
    EXPECT_EQ(Bytes{5}, attr(s, hc, CKA_ID));
  }
  s = restart();
  const auto certs = of_class(s, CKO_CERTIFICATE, "cert renamed");
  ASSERT_EQ(1u, certs.size());
  EXPECT_EQ(cert_vector("p256"), attr(s, certs[0], CKA_VALUE));
  EXPECT_EQ(Bytes{5}, attr(s, certs[0], CKA_ID));
}

// How a login answers a failure while it loads the private objects that
// another process wrote: two data objects (one over two files) and two
// keys, read in that order, and a file too short to hold a header.
enum class Outcome {
  Dropped,  // the read dropped the device session: nothing is sent after it
  Undone,   // the device session stayed up: the login is undone by a logout
  Skipped,  // one object is left out, the login stands
};

struct LoadCase {
  const char *what;
  std::vector<Fault> faults;
  CK_RV rv;
  Outcome outcome;
  const char *skipped = nullptr;  // Skipped: the label left out
  bool set_pin = false;           // through C_SetPIN's login with the old PIN
};

std::vector<LoadCase> load_cases(bool on_token) {
  std::vector<LoadCase> cases;
  if (on_token) {
    // Twelve bytes of the answer: too short for its MAC to match.
    cases.push_back({"cut answer to a key header", {fault(FaultKind::ShortAnswer, cmd::READ_HEADER, 0, 12)},
                     CKR_DEVICE_ERROR, Outcome::Dropped});
  } else {
    cases.push_back({"link lost on the first file", {fault(FaultKind::Drop, cmd::READ_FILE)}, CKR_DEVICE_REMOVED,
                     Outcome::Dropped});
    cases.push_back({"cut answer to a key header", {fault(FaultKind::ShortAnswer, cmd::READ_HEADER, 0, 4)},
                     CKR_DEVICE_REMOVED, Outcome::Dropped});
  }
  const LoadCase common[] = {
      {"bad MAC on the second file of a chain", {fault(FaultKind::BadMac, cmd::READ_FILE, 2)},
       CKR_DEVICE_ERROR, Outcome::Dropped},
      {"bad MAC on the public-key read", {fault(FaultKind::BadMac, cmd::READ_KEY)}, CKR_DEVICE_ERROR,
       Outcome::Dropped},
      {"refused directory read", {fault(FaultKind::Status, cmd::GET_DIRECTORY, 0, 0, kAccessDenied)},
       CKR_DEVICE_ERROR, Outcome::Undone},
      {"refused directory read and refused logout",
       {fault(FaultKind::Status, cmd::GET_DIRECTORY, 0, 0, kAccessDenied),
        fault(FaultKind::Status, cmd::LOGOUT, 0, 0, kAccessDenied)},
       CKR_DEVICE_ERROR, Outcome::Undone},
      {"a file answered FILE_EMPTY", {fault(FaultKind::Status, cmd::READ_FILE, 0, 0, kFileEmpty)}, CKR_OK,
       Outcome::Skipped, "first data"},
      {"a key header answered short", {fault(FaultKind::CutData, cmd::READ_HEADER, 0, 50)}, CKR_OK,
       Outcome::Skipped, "second key"},
      // Last: a PIN changed by mistake would fail every login after it.
      {"C_SetPIN, bad MAC on a file", {fault(FaultKind::BadMac, cmd::READ_FILE)}, CKR_DEVICE_ERROR,
       Outcome::Dropped, nullptr, true},
      {"C_SetPIN, refused directory read", {fault(FaultKind::Status, cmd::GET_DIRECTORY, 0, 0, kAccessDenied)},
       CKR_DEVICE_ERROR, Outcome::Undone, nullptr, true},
  };
  cases.insert(cases.end(), std::begin(common), std::end(common));
  return cases;
}

TEST_P(LoginLoad, AFailedReadOfTheLoadFailsTheLoginAndALaterLoginFindsEveryObject) {
  const std::vector<std::string> labels = {"first data", "long data", "first key", "second key"};
  if (!start()) return;
  ASSERT_EQ(0, second_host_run({"data:first data:300:1", "data:long data:3000:2", "ec:first key",
                                "ec:second key"}));
  ASSERT_TRUE(device->put_file(30, tolvex::emu::test::word_of(0x83, 30, 50), Bytes(50, 0xEE)));
  // Every object the device holds, with its value or its public key, but
  // the one left out.
  const auto expect_objects = [&](CK_SESSION_HANDLE s, const char *left_out) {
    for (const std::string &l : labels) {
      const bool key = l.find("key") != std::string::npos;
      const auto found = of_class(s, key ? CKO_PRIVATE_KEY : CKO_DATA, l);
      EXPECT_EQ(left_out != nullptr && l == left_out ? 0u : 1u, found.size()) << l;
      if (found.size() == 1 && key) {
        EXPECT_EQ(1u, of_class(s, CKO_PUBLIC_KEY, l).size()) << l;
      } else if (found.size() == 1) {
        EXPECT_EQ(l == "first data" ? second_host_value(300, 1) : second_host_value(3000, 2),
                  attr(s, found[0], CKA_VALUE))
            << l;
      }
    }
    EXPECT_EQ(left_out == nullptr ? 4u : 3u, find(s, Tpl().b(CKA_PRIVATE, true)).size())
        << "the file too short for a header is skipped";
  };
  for (const LoadCase &c : load_cases(GetParam())) {
    SCOPED_TRACE(c.what);
    // A new process: nothing of the device is cached, every read is made.
    reload();
    const CK_SLOT_ID first_slot = slots().at(0);
    CK_SESSION_HANDLE s = open();
    if (c.set_pin) login(s);
    for (const Fault &fl : c.faults) device->add_fault(fl);
    clear_log();
    const std::string next = "654321";
    const CK_RV rv = c.set_pin ? f->C_SetPIN(s, (CK_UTF8CHAR_PTR)kPin.data(), kPin.size(),
                                             (CK_UTF8CHAR_PTR)next.data(), next.size())
                               : login_rv(s);
    device->clear_faults();
    EXPECT_CKR(c.rv, rv);
    if (c.outcome == Outcome::Skipped) {
      EXPECT_EQ(CKS_RW_USER_FUNCTIONS, state(s));
      EXPECT_EQ(0, requests()[cmd::LOGOUT]);
      expect_objects(s, c.skipped);
      continue;
    }
    expect_logged_out(s);
    EXPECT_EQ(0, requests()[cmd::CHANGE_PIN]) << "no PIN change after a failed login";
    if (c.outcome == Outcome::Dropped) {
      EXPECT_TRUE(nothing_sent_after(c.faults[0]));
    } else {
      EXPECT_EQ(cmd::LOGOUT, last_request()) << "the device is logged out as well";
    }
    // The link back, the old PIN logs in and finds every object.
    s = fresh_session(first_slot);
    EXPECT_CKR(CKR_OK, login_rv(s));
    expect_objects(s, nullptr);
  }
}

// The token first: a process keeps the PC/SC daemon it met first.
INSTANTIATE_TEST_SUITE_P(Devices, LoginLoad, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Token" : "Partition"; });

}  // namespace
