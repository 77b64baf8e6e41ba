// Sessions, login and PINs through the module loaded by path, against an
// emulated network partition.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "emulator/emu_test_util.h"
#include "host/login_threads.h"
#include "host/p11_host.h"
#include "host/p11_session.h"
#include "tcp_server.h"

namespace {
using namespace tolvex::emu;

class Login : public ::testing::Test {
 protected:
  std::unique_ptr<P11Module> mod;
  CK_FUNCTION_LIST *f = nullptr;
  std::unique_ptr<TcpDevice> hsm;
  std::string list_path;
  CK_SLOT_ID slot = 0;

  void start(const std::string &module = TOLVEX_DEVROOT_MODULE_PATH, DeviceConfig cfg = {}) {
    std::string addr = test::test_loopback();
    cfg.kind = DeviceKind::HsmNet;
    cfg.pin_retry_limit = 3;
    hsm = std::make_unique<TcpDevice>(cfg, addr);
    list_path = testing::TempDir() + "login-" + addr + ".json";
    FILE *fp = fopen(list_path.c_str(), "wb");
    ASSERT_NE(nullptr, fp);
    fprintf(fp, "[{\"address\":\"%s\",\"partition\":0}]", addr.c_str());
    fclose(fp);
    setenv("TOLVEX_NEVRA_HSM_CONFIG", list_path.c_str(), 1);
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
    mod = std::make_unique<P11Module>(module);
    ASSERT_TRUE(mod->loaded()) << mod->error();
    f = mod->v2;
    ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
    CK_ULONG n = 1;
    ASSERT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, nullptr, &n));
    ASSERT_EQ(1u, n);
    ASSERT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, &slot, &n));
  }
  void TearDown() override {
    if (f != nullptr) f->C_Finalize(nullptr);
    mod.reset();
    hsm.reset();
    remove(list_path.c_str());
  }
  CK_SESSION_HANDLE open(bool rw) { return p11_open_session(f, slot, rw); }
  CK_RV login(CK_SESSION_HANDLE h, CK_USER_TYPE type, const std::string &pin) {
    return p11_login(f, h, type, pin);
  }
  CK_STATE state(CK_SESSION_HANDLE h) { return p11_session_state(f, h); }
};

TEST_F(Login, UserLoginStatesAndRefusals) {
  start();
  CK_SESSION_HANDLE rw = open(true);
  EXPECT_EQ(CKS_RW_PUBLIC_SESSION, state(rw));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_Login(rw, CKU_USER, nullptr, 6));
  EXPECT_CKR(CKR_USER_TYPE_INVALID, login(rw, 3, "123456"));
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, login(rw, CKU_CONTEXT_SPECIFIC, ""));
  EXPECT_CKR(CKR_USER_NOT_LOGGED_IN, f->C_Logout(rw));
  ASSERT_CKR(CKR_OK, login(rw, CKU_USER, "123456"));
  EXPECT_EQ(CKS_RW_USER_FUNCTIONS, state(rw));
  EXPECT_CKR(CKR_USER_ALREADY_LOGGED_IN, login(rw, CKU_USER, "123456"));
  EXPECT_CKR(CKR_USER_ANOTHER_ALREADY_LOGGED_IN, login(rw, CKU_SO, "87654321"));
  CK_SESSION_HANDLE ro = open(false);
  EXPECT_EQ(CKS_RO_USER_FUNCTIONS, state(ro)) << "the login is the slot's";
  ASSERT_CKR(CKR_OK, f->C_Logout(ro));
  EXPECT_EQ(CKS_RW_PUBLIC_SESSION, state(rw));
  // A read-only session of an HSM logs the user in with read-only rights.
  ASSERT_CKR(CKR_OK, login(ro, CKU_USER, "123456"));
  EXPECT_EQ(CKS_RO_USER_FUNCTIONS, state(rw));
  ASSERT_CKR(CKR_OK, f->C_Logout(rw));
  // Security officer: read-write session, and no read-only one open.
  EXPECT_CKR(CKR_SESSION_READ_ONLY, login(ro, CKU_SO, "87654321"));
  EXPECT_CKR(CKR_SESSION_READ_ONLY_EXISTS, login(rw, CKU_SO, "87654321"));
  ASSERT_CKR(CKR_OK, f->C_CloseSession(ro));
  ASSERT_CKR(CKR_OK, login(rw, CKU_SO, "87654321"));
  EXPECT_EQ(CKS_RW_SO_FUNCTIONS, state(rw));
  CK_SESSION_HANDLE h = 0;
  EXPECT_CKR(CKR_SESSION_READ_WRITE_SO_EXISTS,
             f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h));
}

TEST_F(Login, WrongPinsLockTheUser) {
  start();
  CK_SESSION_HANDLE h = open(true);
  EXPECT_CKR(CKR_PIN_INCORRECT, login(h, CKU_USER, "000000"));
  EXPECT_CKR(CKR_PIN_INCORRECT, login(h, CKU_USER, "000000"));
  EXPECT_CKR(CKR_PIN_LOCKED, login(h, CKU_USER, "000000")) << "the last try locks";
  EXPECT_CKR(CKR_PIN_LOCKED, login(h, CKU_USER, "123456"));
  CK_TOKEN_INFO ti;
  ASSERT_CKR(CKR_OK, f->C_GetTokenInfo(slot, &ti));
  EXPECT_EQ(CKF_USER_PIN_LOCKED, ti.flags & (CKF_USER_PIN_LOCKED | CKF_USER_PIN_COUNT_LOW));
  // Unblocking is the security officer's, and only of a locked PIN.
  EXPECT_CKR(CKR_USER_NOT_LOGGED_IN, f->C_InitPIN(h, nullptr, 0));
  ASSERT_CKR(CKR_OK, login(h, CKU_SO, "87654321"));
  ASSERT_CKR(CKR_OK, f->C_InitPIN(h, nullptr, 0));
  EXPECT_CKR(CKR_PIN_INVALID, f->C_InitPIN(h, nullptr, 0));
  ASSERT_CKR(CKR_OK, f->C_Logout(h));
  EXPECT_CKR(CKR_OK, login(h, CKU_USER, "123456"));
}

TEST_F(Login, ClosingTheLastSessionLogsOut) {
  start();
  CK_SESSION_HANDLE h = open(true);
  ASSERT_CKR(CKR_OK, login(h, CKU_USER, "123456"));
  ASSERT_CKR(CKR_OK, f->C_CloseSession(h));
  EXPECT_EQ(CKS_RW_PUBLIC_SESSION, state(open(true)));
}

TEST_F(Login, PinChanges) {
  start();
  CK_SESSION_HANDLE ro = open(false);
  std::string old_pin = "123456", new_pin = "24680246";
  EXPECT_CKR(CKR_SESSION_READ_ONLY, f->C_SetPIN(ro, (CK_UTF8CHAR_PTR)old_pin.data(), 6,
                                                 (CK_UTF8CHAR_PTR)new_pin.data(), 8));
  f->C_CloseSession(ro);
  CK_SESSION_HANDLE h = open(true);
  std::string long_pin(65, '1');
  EXPECT_CKR(CKR_PIN_LEN_RANGE, f->C_SetPIN(h, (CK_UTF8CHAR_PTR)old_pin.data(), 6,
                                             (CK_UTF8CHAR_PTR)long_pin.data(), 65));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_SetPIN(h, (CK_UTF8CHAR_PTR)old_pin.data(), 6, nullptr, 8));
  std::string wrong = "999999";
  EXPECT_CKR(CKR_PIN_INCORRECT, f->C_SetPIN(h, (CK_UTF8CHAR_PTR)wrong.data(), 6,
                                             (CK_UTF8CHAR_PTR)new_pin.data(), 8));
  ASSERT_CKR(CKR_OK, f->C_SetPIN(h, (CK_UTF8CHAR_PTR)old_pin.data(), 6,
                                 (CK_UTF8CHAR_PTR)new_pin.data(), 8));
  ASSERT_CKR(CKR_OK, f->C_Logout(h));
  EXPECT_CKR(CKR_OK, login(h, CKU_USER, new_pin));
  ASSERT_CKR(CKR_OK, f->C_Logout(h));
  // The security officer sets a new user PIN.
  EXPECT_CKR(CKR_PIN_LEN_RANGE, f->C_InitPIN(h, (CK_UTF8CHAR_PTR)"123", 3));
  EXPECT_CKR(CKR_USER_NOT_LOGGED_IN, f->C_InitPIN(h, (CK_UTF8CHAR_PTR)"13571357", 8));
  ASSERT_CKR(CKR_OK, login(h, CKU_SO, "87654321"));
  ASSERT_CKR(CKR_OK, f->C_InitPIN(h, (CK_UTF8CHAR_PTR)"13571357", 8));
  ASSERT_CKR(CKR_OK, f->C_Logout(h));
  EXPECT_CKR(CKR_OK, login(h, CKU_USER, "13571357"));
}

TEST_F(Login, InitTokenSetsTheDefaultUserPin) {
  start();
  CK_SESSION_HANDLE h = open(true);
  CK_UTF8CHAR label[32];
  memset(label, ' ', sizeof label);
  memcpy(label, "demo", 4);
  EXPECT_CKR(CKR_SESSION_EXISTS, f->C_InitToken(slot, (CK_UTF8CHAR_PTR)"87654321", 8, label));
  ASSERT_CKR(CKR_OK, f->C_CloseSession(h));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_InitToken(slot, nullptr, 0, label));
  EXPECT_CKR(CKR_PIN_INCORRECT, f->C_InitToken(slot, (CK_UTF8CHAR_PTR)"00000000", 8, label));
  ASSERT_CKR(CKR_OK, f->C_InitToken(slot, (CK_UTF8CHAR_PTR)"87654321", 8, label));
  h = open(true);
  EXPECT_EQ(CKS_RW_PUBLIC_SESSION, state(h)) << "initialisation leaves nobody logged in";
  EXPECT_CKR(CKR_OK, login(h, CKU_USER, TOLVEX_DEFAULT_USER_PIN_FOR_TESTS));
}

// The old PIN is proven even by a logged-in user; a wrong one leaves the
// slot logged out.
TEST_F(Login, SetPinWhileLoggedInChecksTheOldPin) {
  start();
  CK_SESSION_HANDLE h = open(true);
  ASSERT_CKR(CKR_OK, login(h, CKU_USER, "123456"));
  std::string wrong = "654321", next = "11223344";
  EXPECT_CKR(CKR_PIN_INCORRECT, f->C_SetPIN(h, (CK_UTF8CHAR_PTR)wrong.data(), 6,
                                             (CK_UTF8CHAR_PTR)next.data(), 8));
  EXPECT_EQ(CKS_RW_PUBLIC_SESSION, state(h));
  EXPECT_CKR(CKR_OK, login(h, CKU_USER, "123456")) << "the PIN did not change";
  ASSERT_CKR(CKR_OK, f->C_SetPIN(h, (CK_UTF8CHAR_PTR)"123456", 6, (CK_UTF8CHAR_PTR)next.data(), 8));
  EXPECT_EQ(CKS_RW_USER_FUNCTIONS, state(h)) << "the proving login stays";
}

// A login on firmware 8: the agreement first, then the 20-byte user login,
// then nothing but encrypted requests.
TEST_F(Login, FrameOrderOfAFirmwareEightLogin) {
  DeviceConfig cfg;
  cfg.frame_log = true;
  start(TOLVEX_DEVROOT_MODULE_PATH, cfg);
  CK_SESSION_HANDLE h = open(true);
  hsm->device().frame_log().clear();
  ASSERT_CKR(CKR_OK, login(h, CKU_USER, "123456"));
  CK_TOKEN_INFO ti;
  ASSERT_CKR(CKR_OK, f->C_GetTokenInfo(slot, &ti));
  CK_ULONG n = 1;
  ASSERT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, nullptr, &n));  // a refresh, liveness only
  std::vector<FrameRecord> reqs;
  for (auto &r : hsm->device().frame_log().snapshot()) {
    if (r.direction == Direction::Request) reqs.push_back(r);
  }
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(cmd::KEY_AGREEMENT, reqs[0].code);
  EXPECT_EQ(cmd::LOGIN_USER, reqs[1].code);
  EXPECT_EQ(20u, reqs[1].plain.size());
  for (size_t i = 2; i < reqs.size(); i++) EXPECT_TRUE(reqs[i].encrypted) << i;
}

// A failed agreement drops the connection; the partition is found again in
// a new slot, where the next login runs a fresh agreement.
TEST_F(Login, FailedAgreementIsRecoveredByTheNextRefresh) {
  start();
  struct {
    CertFaults faults;
    CK_ULONG device_error;
  } cases[] = {
      {{2, {}, {}, false, false, false}, 110},
      {{{}, {}, {}, false, true, false}, 111},
      {{{}, {}, {}, false, false, true}, 45},
  };
  for (auto &c : cases) {
    hsm->device().set_cert_faults(c.faults);
    CK_SESSION_HANDLE h = open(true);
    EXPECT_CKR(CKR_DEVICE_ERROR, login(h, CKU_USER, "123456"));
    CK_SESSION_INFO info;
    ASSERT_CKR(CKR_OK, f->C_GetSessionInfo(h, &info));
    EXPECT_EQ(c.device_error, info.ulDeviceError);
    hsm->device().set_cert_faults(CertFaults{});
    ASSERT_CKR(CKR_OK, f->C_CloseSession(h));
    CK_ULONG n = 0;
    ASSERT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, nullptr, &n));
    ASSERT_EQ(1u, n);
    ASSERT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, &slot, &n));
    h = open(true);
    EXPECT_CKR(CKR_OK, login(h, CKU_USER, "123456")) << c.device_error;
    ASSERT_CKR(CKR_OK, f->C_CloseSession(h));
  }
}

// The shipped module has no root key: it trusts no device certificate.
TEST_F(Login, ModuleWithoutRootKeyFailsClosed) {
  start(TOLVEX_MODULE_PATH);
  CK_SESSION_HANDLE h = open(true);
  EXPECT_CKR(CKR_DEVICE_ERROR, login(h, CKU_USER, "123456"));
  CK_SESSION_INFO info;
  ASSERT_CKR(CKR_OK, f->C_GetSessionInfo(h, &info));
  EXPECT_EQ(110u, info.ulDeviceError);
  EXPECT_EQ(CKS_RW_PUBLIC_SESSION, info.state);
}

}  // namespace

namespace {
// Two threads log in and out on two slots while a third opens and closes
// sessions, with the module's own locking.
TEST(LoginThreads, LoginsOnTwoSlotsWhileSessionsComeAndGo) {
  std::string a = test::test_loopback(), b = a;
  b[b.size() - 1] = b[b.size() - 1] == '9' ? '8' : b[b.size() - 1] + 1;
  DeviceConfig cfg;
  cfg.kind = DeviceKind::HsmNet;
  TcpDevice hsm_a(cfg, a), hsm_b(cfg, b);
  std::string list = testing::TempDir() + "threads-" + a + ".json";
  FILE *fp = fopen(list.c_str(), "wb");
  ASSERT_NE(nullptr, fp);
  fprintf(fp, "[{\"address\":\"%s\",\"partition\":0},{\"address\":\"%s\",\"partition\":0}]",
          a.c_str(), b.c_str());
  fclose(fp);
  setenv("TOLVEX_NEVRA_HSM_CONFIG", list.c_str(), 1);
  setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
  P11Module mod(TOLVEX_DEVROOT_MODULE_PATH);
  ASSERT_TRUE(mod.loaded()) << mod.error();
  CK_FUNCTION_LIST *f = mod.v2;
  CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
  ASSERT_CKR(CKR_OK, f->C_Initialize(&args));
  CK_SLOT_ID slots[2];
  CK_ULONG n = 0;
  ASSERT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, nullptr, &n));
  ASSERT_EQ(2u, n);
  ASSERT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, slots, &n));
  EXPECT_EQ(0, run_login_threads(f, slots[0], slots[1]));
  EXPECT_CKR(CKR_OK, f->C_Finalize(nullptr));
  remove(list.c_str());
}
}  // namespace
