// A token's public objects load at the first session of a process. A read
// of that walk whose answer is lost on the way says nothing about the
// file: the object it missed comes at the next user login, or at the next
// first session, once, next to what was loaded before. A read the device
// refuses under a valid MAC is its answer about the file: the file stays
// skipped, as one another process removed, and the walk is done. The
// objects come from an earlier process on the same token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/cert_vectors.h"
#include "pkcs11/link/object_fixture.h"
#include "protocol.h"

namespace {
using tolvex::emu::Fault;
using tolvex::emu::FaultKind;
using tolvex::test::cert_vector;
namespace cmd = tolvex::emu::cmd;
namespace st = tolvex::emu::st;

// Where the walk runs again after the first session's.
enum class Again { Login, FirstSession };

struct PublicLoadCase {
  const char *what;
  Fault fault;           // on the first session's walk
  const char *missed;    // the label it leaves out
  Again again;
  bool found_again;      // the next walk brings it
};

class PublicLoad : public ObjectFunctions {
 protected:
  // Written in this order, so that the walk, which reads the heads from
  // the top, meets them in it: one file each.
  const std::vector<std::string> labels = {"first", "second", "third", "cert"};
  CK_SLOT_ID slot = 0;

  static Bytes value_of(const std::string &label) {
    return label == "cert" ? cert_vector("p256") : Bytes(label.begin(), label.end());
  }
  // A read-write session on the slot of the last reload: opened without
  // the slot list's search for devices, which reads the directory too.
  CK_SESSION_HANDLE session() {
    CK_SESSION_HANDLE h = 0;
    EXPECT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h));
    return h;
  }
  // The public objects as an earlier process wrote them.
  void write_objects() {
    CK_SESSION_HANDLE s = open();
    login(s);
    for (const std::string &l : labels) {
      if (l == "cert") {
        made(s, certificate(l, value_of(l), {9}).b(CKA_PRIVATE, false));
      } else {
        made(s, data_object(l, value_of(l)));
      }
    }
  }
  // Every object but the one left out, exactly once with its value, and
  // the certificate's public key once with it.
  void expect_objects(CK_SESSION_HANDLE s, const char *left_out) {
    size_t shown = 0;
    for (const std::string &l : labels) {
      const CK_OBJECT_CLASS cls = l == "cert" ? CKO_CERTIFICATE : CKO_DATA;
      const auto found = find(s, Tpl().ul(CKA_CLASS, cls).s(CKA_LABEL, l));
      const bool missing = left_out != nullptr && l == left_out;
      EXPECT_EQ(missing ? 0u : 1u, found.size()) << l;
      if (found.size() == 1) {
        EXPECT_EQ(value_of(l), attr(s, found[0], CKA_VALUE)) << l;
        shown++;
      }
    }
    const bool with_cert = left_out == nullptr || std::string(left_out) != "cert";
    EXPECT_EQ(with_cert ? 1u : 0u, find(s, Tpl().ul(CKA_CLASS, CKO_PUBLIC_KEY)).size());
    EXPECT_EQ(shown + (with_cert ? 1 : 0), find(s, Tpl()).size()) << "no object twice";
  }
};

TEST_F(PublicLoad, AReadLostInTheFirstWalkComesAgainARefusedOneStaysSkipped) {
  token_device(config(9, 0));
  if (device == nullptr) return;
  write_objects();
  const PublicLoadCase cases[] = {
      {"bad MAC on a data object, next login", fault(FaultKind::BadMac, cmd::READ_FILE, 1), "second",
       Again::Login, true},
      {"bad MAC on a data object, next first session", fault(FaultKind::BadMac, cmd::READ_FILE, 1), "second",
       Again::FirstSession, true},
      {"bad MAC on the certificate, next login", fault(FaultKind::BadMac, cmd::READ_FILE, 3), "cert",
       Again::Login, true},
      {"bad MAC on the certificate, next first session", fault(FaultKind::BadMac, cmd::READ_FILE, 3), "cert",
       Again::FirstSession, true},
      // The device's own answer (the file gone, as after another process
      // destroyed the object): nothing to read again, the walk is done.
      {"file refused under a valid MAC, next login",
       fault(FaultKind::Status, cmd::READ_FILE, 2, 0, st::FILE_EMPTY), "third", Again::Login, false},
      {"file refused under a valid MAC, next first session",
       fault(FaultKind::Status, cmd::READ_FILE, 2, 0, st::FILE_EMPTY), "third", Again::FirstSession, false},
  };
  for (const PublicLoadCase &c : cases) {
    SCOPED_TRACE(c.what);
    // A new process: nothing of the token is cached.
    reload();
    slot = slots().at(0);
    device->add_fault(c.fault);
    CK_SESSION_HANDLE s = session();
    device->clear_faults();
    expect_objects(s, c.missed);
    // Another session while the first stays open loads nothing.
    clear_log();
    session();
    EXPECT_EQ(0, request_count());
    if (c.again == Again::Login) {
      login(s);
    } else {
      ASSERT_CKR(CKR_OK, f->C_CloseAllSessions(slot));
      s = session();
    }
    EXPECT_EQ(c.found_again ? 1 : 0, requests()[cmd::READ_FILE]) << "only the file that was missed";
    expect_objects(s, c.found_again ? nullptr : c.missed);
    // Whatever it found, that walk was the last.
    ASSERT_CKR(CKR_OK, f->C_CloseAllSessions(slot));
    clear_log();
    s = session();
    login(s);
    EXPECT_EQ(1, requests()[cmd::GET_DIRECTORY]) << "the private walk's alone";
    EXPECT_EQ(0, requests()[cmd::READ_FILE]);
    expect_objects(s, c.found_again ? nullptr : c.missed);
  }
}

// Two reads lost at the first session, and the first read of the login's
// walk lost too: on the channel the login encrypts, that read drops the
// device session and the login with it. The walk ends there and the login
// fails; the next login loads both objects.
TEST_F(PublicLoad, AReadLostInTheLoginsWalkEndsItWithTheLogin) {
  token_device(config(9, 0));
  if (device == nullptr) return;
  write_objects();
  reload();
  slot = slots().at(0);
  device->add_fault(fault(FaultKind::BadMac, cmd::READ_FILE, 1, 0, 0, 2));
  CK_SESSION_HANDLE s = session();
  device->clear_faults();
  EXPECT_EQ(3u, find(s, Tpl()).size()) << "first, the certificate and its public key";
  const Fault lost = fault(FaultKind::BadMac, cmd::READ_FILE);
  device->add_fault(lost);
  clear_log();
  EXPECT_CKR(CKR_DEVICE_ERROR, login_rv(s));
  device->clear_faults();
  EXPECT_TRUE(nothing_sent_after(lost)) << "no read after the dropped session";
  expect_logged_out(s);
  clear_log();
  login(s);
  EXPECT_EQ(2, requests()[cmd::READ_FILE]);
  expect_objects(s, nullptr);
}

}  // namespace
