// SoftHSM2, the peer module of the benchmarks: one token initialised in a
// fresh folder named by SOFTHSM2_CONF, loaded through its own function list
// once for the whole run and finalised at exit.
#ifndef TOLVEX_BENCH_SOFTHSM_PEER_H
#define TOLVEX_BENCH_SOFTHSM_PEER_H

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tolvex/pkcs11.h"

struct softhsm_t {
  CK_FUNCTION_LIST *f = nullptr;
  CK_SLOT_ID slot = 0;  // the initialised token
  std::string error;    // set when SoftHSM2 cannot be used
};

inline const softhsm_t &softhsm() {
  static softhsm_t p = [] {
    softhsm_t s;
    static char dir[] = "/tmp/softhsm-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
      s.error = "no temporary folder";
      return s;
    }
    std::string conf = std::string(dir) + "/softhsm2.conf";
    std::string tokens = std::string(dir) + "/tokens";
    if (mkdir(tokens.c_str(), 0700) != 0) {
      s.error = "no token folder";
      return s;
    }
    FILE *fp = fopen(conf.c_str(), "w");
    if (fp == nullptr) {
      s.error = "no configuration file";
      return s;
    }
    fprintf(fp, "directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n",
            tokens.c_str());
    fclose(fp);
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    const char *path = "/usr/lib/softhsm/libsofthsm2.so";
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    CK_C_GetFunctionList get = h ? (CK_C_GetFunctionList)dlsym(h, "C_GetFunctionList") : nullptr;
    if (get == nullptr || get(&s.f) != CKR_OK) {
      s.error = std::string("SoftHSM2 not loadable from ") + path;
      return s;
    }
    if (s.f->C_Initialize(nullptr) != CKR_OK) {
      s.error = "SoftHSM2 C_Initialize failed";
      return s;
    }
    CK_SLOT_ID slots[8];
    CK_ULONG n = 8;
    if (s.f->C_GetSlotList(CK_FALSE, slots, &n) != CKR_OK || n == 0) {
      s.error = "SoftHSM2 has no slot";
      return s;
    }
    CK_UTF8CHAR label[32];
    memset(label, ' ', sizeof label);
    memcpy(label, "bench", 5);
    if (s.f->C_InitToken(slots[0], (CK_UTF8CHAR_PTR) "12345678", 8, label) != CKR_OK) {
      s.error = "SoftHSM2 C_InitToken failed";
      return s;
    }
    // The initialised token moves to a slot of its own.
    n = 8;
    s.f->C_GetSlotList(CK_TRUE, slots, &n);
    s.slot = slots[0];
    static CK_FUNCTION_LIST *loaded = s.f;
    atexit([] {
      loaded->C_Finalize(nullptr);
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return s;
  }();
  return p;
}

#endif
