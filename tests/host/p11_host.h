// Test-side PKCS#11 host: loads the module by path the way a host
// application does (dlopen / LoadLibrary, then the exported entries) and
// hands out the three function lists. Every test that can see a behaviour
// through the module's public face uses this instead of internal calls.
#ifndef TOLVEX_TESTS_HOST_P11_HOST_H
#define TOLVEX_TESTS_HOST_P11_HOST_H

#include <string>

#include "tolvex/pkcs11.h"

// Name of a CKR value ("CKR_OK"), or its hex form when unknown.
std::string ckr_name(CK_RV rv);

// Path of the module under test: $TOLVEX_TEST_MODULE, else the one built
// beside the tests.
std::string p11_default_module_path();

class P11Module {
 public:
  explicit P11Module(const std::string &path = p11_default_module_path());
  ~P11Module();
  P11Module(const P11Module &) = delete;
  P11Module &operator=(const P11Module &) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string &error() const { return error_; }

  // Any exported symbol (null when absent).
  void *symbol(const char *name) const;

  CK_C_GetFunctionList get_function_list = nullptr;
  CK_C_GetInterfaceList get_interface_list = nullptr;
  CK_C_GetInterface get_interface = nullptr;

  // Lists as the host gets them: v2.40 through C_GetFunctionList, 3.0 and
  // 3.2 through C_GetInterface with the version asked for.
  CK_FUNCTION_LIST *v2 = nullptr;
  CK_FUNCTION_LIST_3_0 *v3_0 = nullptr;
  CK_FUNCTION_LIST_3_2 *v3_2 = nullptr;

 private:
  void *handle_ = nullptr;
  std::string error_;
};

// gtest helpers that print CKR names on failure.
#define EXPECT_CKR(expected, expr) EXPECT_EQ(ckr_name(expected), ckr_name(expr))
#define ASSERT_CKR(expected, expr) ASSERT_EQ(ckr_name(expected), ckr_name(expr))

#endif
