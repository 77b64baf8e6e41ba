#include "host/p11_host.h"

#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

std::string p11_default_module_path() {
  const char *env = getenv("TOLVEX_TEST_MODULE");
  if (env != nullptr && env[0] != '\0') return env;
#if defined(_WIN32)
  // Under wine the DLL sits beside the test program and is found by name.
  return TOLVEX_MODULE_FILE;
#else
  return TOLVEX_MODULE_PATH;
#endif
}

P11Module::P11Module(const std::string &path) {
#if defined(_WIN32)
  handle_ = (void *)LoadLibraryA(path.c_str());
  if (handle_ == nullptr) error_ = "LoadLibrary failed: " + std::to_string(GetLastError());
#else
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) error_ = dlerror();
#endif
  if (handle_ == nullptr) return;
  get_function_list = (CK_C_GetFunctionList)symbol("C_GetFunctionList");
  get_interface_list = (CK_C_GetInterfaceList)symbol("C_GetInterfaceList");
  get_interface = (CK_C_GetInterface)symbol("C_GetInterface");
  if (get_function_list != nullptr) get_function_list(&v2);
  if (get_interface != nullptr) {
    CK_INTERFACE *iface = nullptr;
    CK_VERSION v30 = {3, 0};
    CK_VERSION v32 = {3, 2};
    if (get_interface(nullptr, &v30, &iface, 0) == CKR_OK && iface != nullptr) {
      v3_0 = (CK_FUNCTION_LIST_3_0 *)iface->pFunctionList;
    }
    iface = nullptr;
    if (get_interface(nullptr, &v32, &iface, 0) == CKR_OK && iface != nullptr) {
      v3_2 = (CK_FUNCTION_LIST_3_2 *)iface->pFunctionList;
    }
  }
}

P11Module::~P11Module() {
  if (handle_ == nullptr) return;
#if defined(_WIN32)
  FreeLibrary((HMODULE)handle_);
#else
  dlclose(handle_);
#endif
}

void *P11Module::symbol(const char *name) const {
  if (handle_ == nullptr) return nullptr;
#if defined(_WIN32)
  return (void *)GetProcAddress((HMODULE)handle_, name);
#else
  return dlsym(handle_, name);
#endif
}
