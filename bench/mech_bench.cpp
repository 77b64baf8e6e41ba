// C_GetMechanismList and C_GetMechanismInfo through the function list, on a
// model 4000 firmware 9.0 device (134 mechanisms), beside SoftHSM2 measured
// through its own function list in the same run (an initialised token in a
// temporary folder named by SOFTHSM2_CONF).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake_device.h"
#include "pkcs11/entries.h"

namespace {

constexpr const char *SOFTHSM_PATH = "/usr/lib/softhsm/libsofthsm2.so";

struct peer_t {
  CK_FUNCTION_LIST *f = nullptr;
  CK_SLOT_ID slot = 0;
  std::vector<CK_MECHANISM_TYPE> mechanisms;
  std::string error;
};

std::vector<CK_MECHANISM_TYPE> list_of(CK_FUNCTION_LIST *f, CK_SLOT_ID slot) {
  CK_ULONG n = 0;
  if (f->C_GetMechanismList(slot, nullptr, &n) != CKR_OK) return {};
  std::vector<CK_MECHANISM_TYPE> m(n);
  if (f->C_GetMechanismList(slot, m.data(), &n) != CKR_OK) return {};
  m.resize(n);
  return m;
}

// Our module: the function list of the linked objects, initialised for one
// benchmark at a time (the session benchmarks share the library state) with
// one placed device.
struct tolvex_run_t {
  peer_t p;
  tolvex_run_t() {
    C_GetFunctionList(&p.f);
    CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    p.f->C_Initialize(&args);
    bench_place_fake_device(1, 4000, 9);
    p.slot = 1;
    p.mechanisms = list_of(p.f, p.slot);
    if (p.mechanisms.size() != 134) p.error = "tolvex list is not 134 long";
  }
  ~tolvex_run_t() { p.f->C_Finalize(nullptr); }
};

// SoftHSM2 with one token initialised in a fresh folder; kept loaded for
// the whole run.
peer_t &softhsm_peer() {
  static peer_t p = [] {
    peer_t s;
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
    fprintf(fp, "directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n", tokens.c_str());
    fclose(fp);
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    void *h = dlopen(SOFTHSM_PATH, RTLD_NOW | RTLD_LOCAL);
    CK_C_GetFunctionList get = h ? (CK_C_GetFunctionList)dlsym(h, "C_GetFunctionList") : nullptr;
    if (get == nullptr || get(&s.f) != CKR_OK) {
      s.error = std::string("SoftHSM2 not loadable from ") + SOFTHSM_PATH;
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
    s.mechanisms = list_of(s.f, s.slot);
    if (s.mechanisms.empty()) s.error = "SoftHSM2 lists no mechanism";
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

void list_bench(benchmark::State &state, peer_t &p) {
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  std::vector<CK_MECHANISM_TYPE> buf(p.mechanisms.size());
  for (auto _ : state) {
    CK_ULONG n = buf.size();
    benchmark::DoNotOptimize(p.f->C_GetMechanismList(p.slot, buf.data(), &n));
    benchmark::ClobberMemory();
  }
  state.counters["entries"] = (double)p.mechanisms.size();
}

// One call per iteration, cycling through every listed mechanism.
void info_bench(benchmark::State &state, peer_t &p) {
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  size_t i = 0;
  CK_MECHANISM_INFO info;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.f->C_GetMechanismInfo(p.slot, p.mechanisms[i], &info));
    if (++i == p.mechanisms.size()) i = 0;
  }
  state.counters["mechanisms"] = (double)p.mechanisms.size();
}

void BM_GetMechanismList_Tolvex(benchmark::State &s) {
  tolvex_run_t t;
  list_bench(s, t.p);
}
void BM_GetMechanismList_SoftHSM2(benchmark::State &s) { list_bench(s, softhsm_peer()); }
void BM_GetMechanismInfo_Tolvex(benchmark::State &s) {
  tolvex_run_t t;
  info_bench(s, t.p);
}
void BM_GetMechanismInfo_SoftHSM2(benchmark::State &s) { info_bench(s, softhsm_peer()); }
BENCHMARK(BM_GetMechanismList_Tolvex);
BENCHMARK(BM_GetMechanismList_SoftHSM2);
BENCHMARK(BM_GetMechanismInfo_Tolvex);
BENCHMARK(BM_GetMechanismInfo_SoftHSM2);

}  // namespace
