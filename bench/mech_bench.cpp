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
#include "softhsm_peer.h"
#include "pkcs11/entries.h"

namespace {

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

// SoftHSM2 as a peer: the shared loader, plus its mechanism list.
peer_t &softhsm_peer() {
  static peer_t p = [] {
    peer_t s;
    const softhsm_t &loaded = softhsm();
    s.f = loaded.f;
    s.slot = loaded.slot;
    s.error = loaded.error;
    if (s.error.empty()) {
      s.mechanisms = list_of(s.f, s.slot);
      if (s.mechanisms.empty()) s.error = "SoftHSM2 lists no mechanism";
    }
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
