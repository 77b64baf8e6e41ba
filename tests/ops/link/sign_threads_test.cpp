// Two sessions sign with a device key while a third logs out and in again
// (run under ThreadSanitizer in CI): every signature that comes back
// verifies, every refusal is one the logout explains, and nothing races.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ops/link/asym_keys.h"
#include "wait_until.h"

namespace {
using namespace asymtest;

class SignThreads : public AsymHost {};

TEST_F(SignThreads, TwoSignersAndALogoutLoop) {
  ossl::Pkey k = ossl::ec_generate(4);
  const Bytes id = {0x51};
  CK_C_INITIALIZE_ARGS args;
  memset(&args, 0, sizeof args);
  args.flags = CKF_OS_LOCKING_OK;
  start_partitions(partition_config(), 1);
  stage(1, 4, ossl::ec_private_le(k, 32), id);
  module_path = TOLVEX_DEVROOT_MODULE_PATH;
  load(1, &args);
  if (HasFatalFailure()) return;
  slot = slots()[0];
  CK_SESSION_HANDLE s[3];
  for (auto &h : s) ASSERT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h));
  session = s[2];
  login();
  const CK_OBJECT_HANDLE key = priv(id);
  const Bytes xy = ossl::ec_public_xy(k), digest = pattern_message(32);

  // Each signer goes on until it has signed after the last login, so a
  // signature is made whatever the interleaving: while nobody is logged in
  // a refused C_SignInit costs no frame and a loop of fixed length could
  // end before any login. A refusal sends the signer to find the key again,
  // because after a login the old handle need not name the reloaded key.
  std::atomic<bool> logins_done{false};
  std::atomic<int> bad{0};
  std::atomic<int> signed_by[2] = {{0}, {0}};
  bool signed_after_last_login[2] = {false, false};
  std::vector<Bytes> sigs[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; t++) {
    threads.emplace_back([&, t] {
      CK_OBJECT_HANDLE k = key;
      signed_after_last_login[t] = wait_until(
          [&] {
            const bool after_last_login = logins_done.load();
            CK_RV rv = CKR_OK;
            if (k == 0) k = find_in(s[t], CKO_PRIVATE_KEY, id, &rv);
            if (rv != CKR_OK) bad++;
            if (k == 0) {
              std::this_thread::yield();
              return false;
            }
            CK_MECHANISM m = {CKM_ECDSA, nullptr, 0};
            rv = f->C_SignInit(s[t], &m, k);
            if (rv == CKR_OK) {
              Bytes sig(64);
              CK_ULONG n = sig.size();
              rv = f->C_Sign(s[t], (CK_BYTE_PTR)digest.data(), 32, sig.data(), &n);
              if (rv == CKR_OK) {
                sigs[t].push_back(sig);
                signed_by[t]++;
                return after_last_login;
              }
            }
            // While nobody is logged in the key is gone or refused; a logout
            // between the init and the signature ended the operation.
            if (rv != CKR_KEY_HANDLE_INVALID && rv != CKR_OBJECT_HANDLE_INVALID && rv != CKR_USER_NOT_LOGGED_IN &&
                rv != CKR_DEVICE_ERROR && rv != CKR_OPERATION_NOT_INITIALIZED) {
              bad++;
            }
            k = 0;
            return false;
          },
          kEventBound, std::chrono::milliseconds(0));
    });
  }
  bool both_signed = false;
  std::thread logins([&] {
    const std::string pin = "123456";
    for (int i = 0; i < 10; i++) {
      // Signatures fall between logouts, not only after the loop.
      if (i == 9) both_signed = wait_until([&] { return signed_by[0] > 0 && signed_by[1] > 0; });
      if (f->C_Logout(s[2]) != CKR_OK) bad++;
      if (f->C_Login(s[2], CKU_USER, (CK_UTF8CHAR_PTR)pin.data(), pin.size()) != CKR_OK) bad++;
    }
    logins_done = true;
  });
  logins.join();
  for (auto &t : threads) t.join();
  EXPECT_TRUE(both_signed) << "signatures while the logins went on: " << signed_by[0] << ", " << signed_by[1];
  EXPECT_TRUE(signed_after_last_login[0]);
  EXPECT_TRUE(signed_after_last_login[1]);
  EXPECT_EQ(0, bad.load());
  for (auto &v : sigs) {
    for (const Bytes &sig : v) EXPECT_TRUE(ossl::ecdsa_verify(4, xy, digest, sig));
  }
}

}  // namespace
