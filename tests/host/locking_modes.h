// The two locking modes a threaded host asks for: the module's own locks,
// or the host's mutexes through the four callbacks (real mutexes here, so
// that a call the module forgets to serialise shows under the sanitizers).
#ifndef TOLVEX_TESTS_HOST_LOCKING_MODES_H
#define TOLVEX_TESTS_HOST_LOCKING_MODES_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "tolvex/pkcs11.h"

namespace host_locking {
inline CK_RV CK_CALL_SPEC make_mutex(CK_VOID_PTR_PTR m) {
  *m = new std::mutex;
  return CKR_OK;
}
inline CK_RV CK_CALL_SPEC free_mutex(CK_VOID_PTR m) {
  delete static_cast<std::mutex *>(m);
  return CKR_OK;
}
inline CK_RV CK_CALL_SPEC lock_mutex(CK_VOID_PTR m) {
  static_cast<std::mutex *>(m)->lock();
  return CKR_OK;
}
inline CK_RV CK_CALL_SPEC unlock_mutex(CK_VOID_PTR m) {
  static_cast<std::mutex *>(m)->unlock();
  return CKR_OK;
}
}  // namespace host_locking

struct LockingMode {
  const char *name;
  CK_C_INITIALIZE_ARGS args;
};

inline const LockingMode kLockingModes[] = {
    {"OsLocking", {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr}},
    {"AppMutexes",
     {host_locking::make_mutex, host_locking::free_mutex, host_locking::lock_mutex,
      host_locking::unlock_mutex, 0, nullptr}},
};

// For INSTANTIATE_TEST_SUITE_P(LockingModes, Suite, ValuesIn(kLockingModes), locking_mode_name).
inline std::string locking_mode_name(const ::testing::TestParamInfo<LockingMode> &i) {
  return i.param.name;
}

#endif
