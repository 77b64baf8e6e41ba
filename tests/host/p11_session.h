// The session calls that many host-side tests make, with gtest checks.
#ifndef TOLVEX_TESTS_HOST_P11_SESSION_H
#define TOLVEX_TESTS_HOST_P11_SESSION_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/p11_host.h"

inline CK_SESSION_HANDLE p11_open_session(CK_FUNCTION_LIST *f, CK_SLOT_ID slot, bool rw) {
  CK_SESSION_HANDLE h = 0;
  EXPECT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | (rw ? CKF_RW_SESSION : 0), nullptr,
                                      nullptr, &h));
  return h;
}

inline CK_RV p11_login(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE h, CK_USER_TYPE type,
                       const std::string &pin) {
  return f->C_Login(h, type, (CK_UTF8CHAR_PTR)pin.data(), pin.size());
}

inline CK_STATE p11_session_state(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE h) {
  CK_SESSION_INFO info{};
  EXPECT_CKR(CKR_OK, f->C_GetSessionInfo(h, &info));
  return info.state;
}

// An attribute's value, its length asked first.
inline std::vector<uint8_t> p11_attribute(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h,
                                          CK_ATTRIBUTE_TYPE t) {
  CK_ATTRIBUTE a{t, nullptr, 0};
  EXPECT_CKR(CKR_OK, f->C_GetAttributeValue(s, h, &a, 1));
  std::vector<uint8_t> v(a.ulValueLen);
  a.pValue = v.data();
  EXPECT_CKR(CKR_OK, f->C_GetAttributeValue(s, h, &a, 1));
  return v;
}

#endif
