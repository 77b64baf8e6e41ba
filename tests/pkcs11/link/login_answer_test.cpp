// After a login, a logout or C_InitToken whose answer or follow-up read
// went astray, the module and the device agree on who is logged in: an
// error leaves nobody logged in (or the login as it was, for a refusal
// under a valid MAC), CKR_OK means logged in, and the next login with the
// right PIN works at once and finds the private objects. The devices: a
// firmware 9 token, a firmware 7 token with short frames (which encrypt
// after user logins only and probe every file for the private walk), and
// a network partition.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pkcs11/link/object_fixture.h"
#include "protocol.h"

namespace {
using tolvex::emu::Fault;
using tolvex::emu::FaultKind;
namespace cmd = tolvex::emu::cmd;
namespace st = tolvex::emu::st;

const std::string kUserPin = "123456";
const std::string kSoPin = "87654321";

class LoginAnswers : public ObjectFunctions {
 protected:
  CK_SLOT_ID slot = 0;
  CK_SESSION_HANDLE s = 0;

  // The device with a P-256 key pair on it, nobody logged in; false when
  // no private pcscd can run here.
  bool start(Dev dev) {
    if (!start_device(dev)) return false;
    slot = slots().at(0);
    s = open();
    login(s);
    // Keys take the lowest free file: with three freed below it, the key
    // is in file 3, and a short-frame login probes three files before it.
    CK_OBJECT_HANDLE pub = 0, priv = 0, below[3];
    for (CK_OBJECT_HANDLE &h : below) EXPECT_CKR(CKR_OK, ec_pair(s, "freed", &pub, &h));
    EXPECT_CKR(CKR_OK, ec_pair(s, "login key", &pub, &priv));
    for (CK_OBJECT_HANDLE h : below) EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, h));
    EXPECT_TRUE(device->file(3)->key);
    EXPECT_CKR(CKR_OK, f->C_Logout(s));
    return !HasFailure();
  }
  size_t keys_found(CK_SESSION_HANDLE h) {
    return find(h, Tpl().ul(CKA_CLASS, CKO_PRIVATE_KEY).s(CKA_LABEL, "login key")).size();
  }
  // After a failure: the slot's sessions closed, a new one on the device
  // as it is now (a lost answer may have taken the slot, or a partition's
  // link, with it).
  CK_SESSION_HANDLE reopen() {
    CK_SESSION_HANDLE h = fresh_session(slot);
    slot = live_slot();
    return h;
  }
  // The user logs in with the right PIN at once and finds the key.
  void user_logs_in_and_finds_the_key() {
    s = reopen();
    EXPECT_CKR(CKR_OK, login_rv(s));
    EXPECT_EQ(1u, keys_found(s));
    EXPECT_CKR(CKR_OK, f->C_Logout(s));
  }
  // After a wrong user PIN, C_InitToken meets the fault and answers
  // CKR_DEVICE_ERROR (with no frame after the faulted one when the fault
  // dropped the device session); the SO is not left logged in, so a
  // read-only session opens, and the user logs in and finds the key.
  void init_token_after_a_wrong_pin_fails(const Fault &fault, bool session_dropped) {
    EXPECT_CKR(CKR_PIN_INCORRECT, login_rv(s, "000000"));
    EXPECT_CKR(CKR_OK, f->C_CloseAllSessions(slot));
    CK_UTF8CHAR label[32];
    memset(label, ' ', sizeof label);
    device->add_fault(fault);
    clear_log();
    EXPECT_CKR(CKR_DEVICE_ERROR, f->C_InitToken(slot, (CK_UTF8CHAR_PTR)kSoPin.data(), kSoPin.size(), label));
    device->clear_faults();
    if (session_dropped) {
      EXPECT_TRUE(nothing_sent_after(fault)) << "C_InitToken went on after the read that dropped the session";
    }
    CK_SESSION_HANDLE ro = 0;
    ASSERT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &ro));
    EXPECT_EQ(CKS_RO_PUBLIC_SESSION, state(ro));
    s = open();
    user_logs_in_and_finds_the_key();
  }
};

class DeviceLoginAnswers : public LoginAnswers, public ::testing::WithParamInterface<Dev> {};

// A fault of the device, and what the call it hits answers.
struct FaultRow {
  const char *what;
  Fault fault;
  CK_RV rv;
};

// How an answer goes astray between the device and the module.
struct Astray {
  const char *what;
  FaultKind kind;
  size_t bytes;
};
// The login answer is 32 bytes: 40 on the wire with its MAC and status.
const Astray kAstray[] = {
    {"bad MAC", FaultKind::BadMac, 0},
    {"answer cut on the wire", FaultKind::ShortAnswer, 20},
    {"answer lost", FaultKind::ShortAnswer, 4},
    {"MAC-valid answer of the wrong length", FaultKind::CutData, 16},
};

// The device ran the login and moved to the new keys; the module did not
// get the answer. Before, every later frame failed its MAC at the device
// until C_Finalize.
TEST_P(DeviceLoginAnswers, ALoginWhoseAnswerWentAstrayLeavesNobodyLoggedInAndTheNextOneWorks) {
  if (!start(GetParam())) return;
  for (const CK_USER_TYPE user : {CKU_USER, CKU_SO}) {
    const std::string &pin = user == CKU_USER ? kUserPin : kSoPin;
    for (const Astray &a : kAstray) {
      SCOPED_TRACE(std::string(user == CKU_USER ? "user: " : "SO: ") + a.what);
      device->add_fault(fault(a.kind, user == CKU_USER ? cmd::LOGIN_USER : cmd::LOGIN_SO, 0, a.bytes));
      EXPECT_NE(CKR_OK, login_rv(s, pin, user));
      device->clear_faults();
      expect_logged_out(s);
      s = reopen();
      EXPECT_CKR(CKR_OK, login_rv(s, pin, user));
      if (user == CKU_USER) {
        EXPECT_EQ(1u, keys_found(s));
      }
      EXPECT_CKR(CKR_OK, f->C_Logout(s));
    }
  }
  // C_InitToken's own SO login; no session may be open on the slot.
  for (const Astray &a : kAstray) {
    SCOPED_TRACE(std::string("C_InitToken: ") + a.what);
    EXPECT_CKR(CKR_OK, f->C_CloseAllSessions(slot));
    slot = live_slot();
    CK_UTF8CHAR label[32];
    memset(label, ' ', sizeof label);
    device->add_fault(fault(a.kind, cmd::LOGIN_SO, 0, a.bytes));
    EXPECT_NE(CKR_OK, f->C_InitToken(slot, (CK_UTF8CHAR_PTR)kSoPin.data(), kSoPin.size(), label));
    device->clear_faults();
    slot = live_slot();
    EXPECT_CKR(CKR_OK, f->C_InitToken(slot, (CK_UTF8CHAR_PTR)kSoPin.data(), kSoPin.size(), label));
    s = open();
    // C_InitToken keeps the objects and sets the user PIN, here the same.
    user_logs_in_and_finds_the_key();
  }
}

// A logout whose answer is lost may have logged the device out: the module
// drops the device session rather than go on as logged in. The SO's
// frames on a short-frame token carry a MAC only, so no decryption
// failure tells the transport. A refusal under a valid MAC keeps the login.
TEST_P(DeviceLoginAnswers, ALogoutWhoseAnswerIsLostLeavesNobodyLoggedInARefusedOneKeepsTheLogin) {
  if (!start(GetParam())) return;
  const struct {
    const char *what;
    Fault fault;
    bool logged_out;
  } cases[] = {
      {"bad MAC", fault(FaultKind::BadMac, cmd::LOGOUT), true},
      {"answer cut on the wire", fault(FaultKind::ShortAnswer, cmd::LOGOUT, 0, 5), true},
      {"refused", fault(FaultKind::Status, cmd::LOGOUT, 0, 0, st::ACCESS_DENIED), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_CKR(CKR_OK, login_rv(s, kSoPin, CKU_SO));
    device->add_fault(c.fault);
    EXPECT_NE(CKR_OK, f->C_Logout(s));
    device->clear_faults();
    if (c.logged_out) {
      expect_logged_out(s);
      s = reopen();
      EXPECT_CKR(CKR_OK, login_rv(s, kSoPin, CKU_SO)) << "the SO logs in again";
    } else {
      EXPECT_EQ(CKS_RW_SO_FUNCTIONS, state(s));
    }
    EXPECT_CKR(CKR_OK, f->C_Logout(s));
  }
  user_logs_in_and_finds_the_key();
}

// On a short-frame token the private walk probes every file with
// READ_HEADER. A probe whose answer dropped the device session ends the
// login with an error and no further frame (before, the later probes went
// out after the session and C_Login answered CKR_OK with nobody logged in).
TEST_F(LoginAnswers, AShortFrameLoginWhoseProbeDroppedTheSessionFails) {
  if (!start(Dev::ShortToken7)) return;
  struct Case {
    std::string what;
    Fault fault;
    CK_RV rv;
  };
  std::vector<Case> cases;
  for (int probe = 0; probe < 8; probe++) {
    const std::string n = " on probe " + std::to_string(probe);
    cases.push_back({"bad MAC" + n, fault(FaultKind::BadMac, cmd::READ_HEADER, probe), CKR_DEVICE_ERROR});
    // Shorter than a MAC and status: the refusal of an empty file is no
    // longer than that.
    cases.push_back({"answer cut on the wire" + n, fault(FaultKind::ShortAnswer, cmd::READ_HEADER, probe, 4),
                     CKR_DEVICE_REMOVED});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    device->add_fault(c.fault);
    clear_log();
    EXPECT_CKR(c.rv, login_rv(s));
    device->clear_faults();
    expect_logged_out(s);
    EXPECT_TRUE(nothing_sent_after(c.fault)) << "no frame after the probe that dropped the session";
    user_logs_in_and_finds_the_key();
  }
  // The row without a fault.
  user_logs_in_and_finds_the_key();
}

// After a wrong PIN the login reads the device information again once it
// has succeeded. When that read fails, whether refused (the session stays
// up) or under a bad MAC (the session drops), C_Login answers the error
// and nobody stays logged in; before, the login stood with no private
// object loaded and the next C_Login answered CKR_USER_ALREADY_LOGGED_IN.
TEST_P(DeviceLoginAnswers, ALoginWhoseInfoReadFailsIsUndone) {
  if (!start(GetParam())) return;
  const struct {
    const char *what;
    Fault fault;
  } cases[] = {
      {"info read refused", fault(FaultKind::Status, cmd::GET_INFO, 0, 0, st::ACCESS_DENIED)},
      {"bad MAC on the info read", fault(FaultKind::BadMac, cmd::GET_INFO)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_CKR(CKR_PIN_INCORRECT, login_rv(s, "000000"));
    device->add_fault(c.fault);
    EXPECT_CKR(CKR_DEVICE_ERROR, login_rv(s));
    device->clear_faults();
    expect_logged_out(s);
    user_logs_in_and_finds_the_key();
  }
  if (GetParam() == Dev::Partition) return;
  // C_InitToken after wrong user PINs: the SO is not left logged in, so a
  // read-only session opens.
  init_token_after_a_wrong_pin_fails(fault(FaultKind::Status, cmd::GET_INFO, 0, 0, st::ACCESS_DENIED), false);
}

// After a wrong PIN the login reads the device information and label
// again once it has succeeded. A bad MAC on the label read drops the device
// session, although the read's own result is not looked at: the login
// (and C_InitToken's SO login) answers an error at once, with nobody
// logged in and no frame after the read; before, the private walk (or
// C_InitToken's SET_USER_PIN) went out outside the session.
TEST_F(LoginAnswers, ALoginWhoseReadAfterItDroppedTheSessionSendsNothingMore) {
  if (!start(Dev::Token9)) return;
  const Fault label_read = fault(FaultKind::BadMac, cmd::GET_LABEL);
  EXPECT_CKR(CKR_PIN_INCORRECT, login_rv(s, "000000"));
  device->add_fault(label_read);
  clear_log();
  EXPECT_CKR(CKR_DEVICE_ERROR, login_rv(s));
  device->clear_faults();
  EXPECT_TRUE(nothing_sent_after(label_read)) << "frames after the read that dropped the session";
  expect_logged_out(s);
  user_logs_in_and_finds_the_key();

  init_token_after_a_wrong_pin_fails(label_read, true);
}

// On a short-frame token every file's header is probed for the private
// walk. Only the device's refusal under a valid MAC makes a file free: a
// busy file (a key still being made) is probed again, and an answer that
// comes whole but of the wrong length ends the login with nobody logged
// in. Before, both read the key's file as free and the login answered
// CKR_OK without the key.
TEST_F(LoginAnswers, AShortFrameProbeThatIsBusyOrOfTheWrongLengthDoesNotHideTheKey) {
  if (!start(Dev::ShortToken7)) return;
  const FaultRow cases[] = {
      // The key is in file 3: the fourth probe.
      {"busy twice", fault(FaultKind::Busy, cmd::READ_HEADER, 3, 0, 0, 2), CKR_OK},
      {"MAC-valid, 8 bytes too long", fault(FaultKind::Oversize, cmd::READ_HEADER, 3, 8), CKR_DEVICE_ERROR},
      {"MAC-valid, cut to 50 bytes", fault(FaultKind::CutData, cmd::READ_HEADER, 3, 50), CKR_DEVICE_ERROR},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    device->add_fault(c.fault);
    EXPECT_CKR(c.rv, login_rv(s));
    device->clear_faults();
    if (c.rv == CKR_OK) {
      EXPECT_EQ(1u, keys_found(s)) << "logged in without the key";
      EXPECT_CKR(CKR_OK, f->C_Logout(s));
    } else {
      expect_logged_out(s);
      user_logs_in_and_finds_the_key();
    }
  }
}

// On a short-frame token a destroy first reads the key's header back. When
// that read loses its answer the device session drops, and a directory read
// then, with nobody logged in, shows every file free: before, the destroy
// answered CKR_OBJECT_HANDLE_INVALID and forgot the key it left on the
// device. The destroy answers the transport's error instead, and the next
// login finds the key and destroys it.
TEST_F(LoginAnswers, AShortFrameDestroyWhoseCheckReadDroppedTheSessionKeepsTheKey) {
  if (!start(Dev::ShortToken7)) return;
  const FaultRow cases[] = {
      // Eight probes of the directory read, then the check of the key.
      {"bad MAC", fault(FaultKind::BadMac, cmd::READ_HEADER, 8), CKR_DEVICE_ERROR},
      {"answer cut on the wire", fault(FaultKind::ShortAnswer, cmd::READ_HEADER, 8, 4), CKR_DEVICE_REMOVED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_CKR(CKR_OK, login_rv(s));
    const auto keys = find(s, Tpl().ul(CKA_CLASS, CKO_PRIVATE_KEY).s(CKA_LABEL, "login key"));
    ASSERT_EQ(1u, keys.size());
    device->add_fault(c.fault);
    clear_log();
    EXPECT_CKR(c.rv, f->C_DestroyObject(s, keys[0]));
    device->clear_faults();
    EXPECT_TRUE(nothing_sent_after(c.fault));
    ASSERT_TRUE(device->file(3)->key) << "the key went";
    s = reopen();
    ASSERT_CKR(CKR_OK, login_rv(s));
    EXPECT_EQ(1u, keys_found(s));
    EXPECT_CKR(CKR_OK, f->C_Logout(s));
  }
  ASSERT_CKR(CKR_OK, login_rv(s));
  const auto keys = find(s, Tpl().ul(CKA_CLASS, CKO_PRIVATE_KEY).s(CKA_LABEL, "login key"));
  ASSERT_EQ(1u, keys.size());
  EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, keys[0]));
  EXPECT_FALSE(device->file(3)->key) << "the key stays after its destroy";
}

// A token whose answer was cut on the wire is marked removed: its slot ID
// is refused and the card comes back as a new slot. Removal is final for
// the old record: its sessions' calls that need the device answer
// CKR_DEVICE_REMOVED and send the card nothing (before, the next C_Login
// opened a new device session through the removed record and answered
// CKR_OK, and C_GenerateKeyPair made a key in it: one card open as two
// slots, one of which the module said did not exist). Closing the old
// sessions works, and the new slot logs in and finds the key.
TEST_F(LoginAnswers, ARemovedTokensSessionsSendNothingMore) {
  struct Call {
    const char *what;
    std::function<CK_RV(CK_SESSION_HANDLE)> call;
  };
  const std::vector<Call> calls = {
      {"C_Login", [&](CK_SESSION_HANDLE h) { return login_rv(h); }},
      {"C_Login as SO", [&](CK_SESSION_HANDLE h) { return login_rv(h, kSoPin, CKU_SO); }},
      {"C_GenerateKeyPair",
       [&](CK_SESSION_HANDLE h) {
         CK_OBJECT_HANDLE pub = 0, priv = 0;
         return ec_pair(h, "made after the removal", &pub, &priv);
       }},
      {"C_CreateObject", [&](CK_SESSION_HANDLE h) {
         CK_OBJECT_HANDLE o = 0;
         return create(h, data_object("made after the removal", pattern(40)), &o);
       }},
      {"C_GenerateRandom",
       [&](CK_SESSION_HANDLE h) {
         CK_BYTE r[16];
         return f->C_GenerateRandom(h, r, sizeof r);
       }},
      {"C_SetPIN",
       [&](CK_SESSION_HANDLE h) {
         return f->C_SetPIN(h, (CK_UTF8CHAR_PTR)kUserPin.data(), kUserPin.size(),
                            (CK_UTF8CHAR_PTR)kUserPin.data(), kUserPin.size());
       }},
      {"C_InitPIN",
       [&](CK_SESSION_HANDLE h) { return f->C_InitPIN(h, (CK_UTF8CHAR_PTR)kUserPin.data(), kUserPin.size()); }},
  };
  // The removal comes from a cut login answer of the user, or from a cut
  // answer to the SO's PIN change on a short-frame token, whose SO frames
  // are not encrypted, so that the SO stays logged in on the old record.
  for (const Dev dev : {Dev::Token9, Dev::ShortToken7}) {
    SCOPED_TRACE(dev == Dev::Token9 ? "user login cut" : "SO's PIN change cut");
    stop_all();
    if (!start(dev)) return;
    const CK_SLOT_ID old_slot = slot;
    if (dev == Dev::Token9) {
      device->add_fault(fault(FaultKind::ShortAnswer, cmd::LOGIN_USER, 0, 4));
      EXPECT_CKR(CKR_DEVICE_REMOVED, login_rv(s));
    } else {
      ASSERT_CKR(CKR_OK, login_rv(s, kSoPin, CKU_SO));
      device->add_fault(fault(FaultKind::ShortAnswer, cmd::CHANGE_PIN, 0, 4));
      EXPECT_CKR(CKR_DEVICE_REMOVED, f->C_SetPIN(s, (CK_UTF8CHAR_PTR)kSoPin.data(), kSoPin.size(),
                                                 (CK_UTF8CHAR_PTR)kSoPin.data(), kSoPin.size()));
    }
    device->clear_faults();
    CK_SLOT_INFO info;
    EXPECT_CKR(CKR_SLOT_ID_INVALID, f->C_GetSlotInfo(old_slot, &info));
    clear_log();
    for (const Call &c : calls) EXPECT_CKR(CKR_DEVICE_REMOVED, c.call(s)) << c.what;
    if (dev == Dev::ShortToken7) {
      EXPECT_EQ(CKS_RW_SO_FUNCTIONS, state(s));
      EXPECT_CKR(CKR_DEVICE_REMOVED, f->C_Logout(s));
    }
    EXPECT_EQ(0, request_count()) << "a frame from the removed record";
    EXPECT_CKR(CKR_OK, f->C_CloseSession(s));
    EXPECT_NE(old_slot, slot = live_slot());
    user_logs_in_and_finds_the_key();
    size_t keys = 0;
    for (uint8_t i = 0; device->file(i); i++) keys += device->file(i)->key ? 1 : 0;
    EXPECT_EQ(1u, keys) << "a key made through the removed record";
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceLoginAnswers,
                         ::testing::Values(Dev::Token9, Dev::ShortToken7, Dev::Partition), dev_name);

}  // namespace
