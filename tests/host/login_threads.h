// Two threads log in and out as the user on two slots while a third opens
// and closes sessions on the first: the module's locks under contention.
// Returns the number of calls that failed.
#ifndef TOLVEX_TESTS_HOST_LOGIN_THREADS_H
#define TOLVEX_TESTS_HOST_LOGIN_THREADS_H

#include <atomic>
#include <thread>

#include "tolvex/pkcs11.h"

inline int run_login_threads(CK_FUNCTION_LIST *f, CK_SLOT_ID a, CK_SLOT_ID b) {
  std::atomic<int> failures{0};
  auto logins = [&](CK_SLOT_ID slot) {
    CK_SESSION_HANDLE h = 0;
    if (f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) !=
        CKR_OK) {
      failures++;
      return;
    }
    for (int i = 0; i < 8; i++) {
      if (f->C_Login(h, CKU_USER, (CK_UTF8CHAR_PTR) "123456", 6) != CKR_OK) failures++;
      if (f->C_Logout(h) != CKR_OK) failures++;
    }
    f->C_CloseSession(h);
  };
  std::atomic<bool> stop{false};
  std::thread t1(logins, a), t2(logins, b);
  std::thread t3([&] {
    while (!stop) {
      CK_SESSION_HANDLE h = 0;
      if (f->C_OpenSession(a, CKF_SERIAL_SESSION, nullptr, nullptr, &h) == CKR_OK) {
        CK_SESSION_INFO info;
        f->C_GetSessionInfo(h, &info);
        f->C_CloseSession(h);
      }
    }
  });
  t1.join();
  t2.join();
  stop = true;
  t3.join();
  return failures.load();
}

#endif
