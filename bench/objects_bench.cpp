// The object functions as a host reaches them, by path through dlopen of
// the development module on an emulated network partition, beside SoftHSM2
// through its own function list in the same run: a one-attribute search
// over 128 session objects, C_GetAttributeValue of three attributes, and
// C_CreateObject + C_DestroyObject of a session data object. Session
// objects live in the module: the counter "frames" shows that none of these
// paths talks to the device.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "softhsm_peer.h"
#include "tcp_server.h"

namespace {

constexpr const char *kAddress = "127.0.99.21";
constexpr int kObjects = 128;

struct peer_t {
  CK_FUNCTION_LIST *f = nullptr;
  CK_SESSION_HANDLE session = 0;
  std::string error;
};

// Our module and its partition, for one benchmark at a time: the module is
// loaded and finalised around each, as a host would.
struct tolvex_run_t {
  peer_t p;
  std::unique_ptr<tolvex::emu::TcpDevice> hsm;
  std::string list;
  void *handle = nullptr;
  tolvex_run_t() {
    tolvex::emu::DeviceConfig cfg;
    cfg.kind = tolvex::emu::DeviceKind::HsmNet;
    cfg.frame_log = true;
    cfg.fw_major = 9;
    try {
      hsm = std::make_unique<tolvex::emu::TcpDevice>(cfg, kAddress);
    } catch (...) {
      p.error = std::string("cannot bind ") + kAddress;
      return;
    }
    list = "/tmp/tolvex-objects-bench-" + std::to_string(getpid()) + ".json";
    FILE *fp = fopen(list.c_str(), "w");
    if (fp == nullptr) {
      p.error = "no partition list";
      return;
    }
    fprintf(fp, "[{\"address\":\"%s\",\"partition\":0}]", kAddress);
    fclose(fp);
    setenv("TOLVEX_NEVRA_HSM_CONFIG", list.c_str(), 1);
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
    handle = dlopen(TOLVEX_BENCH_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    CK_C_GetFunctionList get = handle ? (CK_C_GetFunctionList)dlsym(handle, "C_GetFunctionList") : nullptr;
    if (get == nullptr || get(&p.f) != CKR_OK || p.f->C_Initialize(nullptr) != CKR_OK) {
      p.error = std::string("module not loadable: ") + TOLVEX_BENCH_MODULE_PATH;
      p.f = nullptr;
      return;
    }
    CK_SLOT_ID slot = 0;
    CK_ULONG n = 1;
    if (p.f->C_GetSlotList(CK_TRUE, &slot, &n) != CKR_OK || n != 1 ||
        p.f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &p.session) != CKR_OK) {
      p.error = "no session on the partition";
    }
  }
  ~tolvex_run_t() {
    if (p.f != nullptr) p.f->C_Finalize(nullptr);
    if (handle != nullptr) dlclose(handle);
    unsetenv("TOLVEX_NEVRA_HSM_CONFIG");
    if (!list.empty()) remove(list.c_str());
  }
  double frames() { return hsm ? (double)hsm->device().frame_log().snapshot().size() : 0; }
  void clear_frames() {
    if (hsm) hsm->device().frame_log().clear();
  }
};

// SoftHSM2: a read-write session on its initialised token, for the run.
peer_t &softhsm_peer() {
  static peer_t p = [] {
    peer_t s;
    const softhsm_t &loaded = softhsm();
    s.f = loaded.f;
    s.error = loaded.error;
    if (s.error.empty() &&
        s.f->C_OpenSession(loaded.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s.session) !=
            CKR_OK) {
      s.error = "SoftHSM2 C_OpenSession failed";
    }
    return s;
  }();
  return p;
}

// A public session data object labelled "object NNN" with a 64-byte value.
CK_RV create_data(peer_t &p, int i, CK_OBJECT_HANDLE *h) {
  static const CK_OBJECT_CLASS cls = CKO_DATA;
  static const CK_BBOOL no = CK_FALSE;
  char label[24];
  snprintf(label, sizeof label, "object %03d", i);
  uint8_t value[64];
  memset(value, i, sizeof value);
  CK_ATTRIBUTE t[] = {{CKA_CLASS, (void *)&cls, sizeof cls},
                      {CKA_TOKEN, (void *)&no, 1},
                      {CKA_PRIVATE, (void *)&no, 1},
                      {CKA_LABEL, label, (CK_ULONG)strlen(label)},
                      {CKA_VALUE, value, sizeof value}};
  return p.f->C_CreateObject(p.session, t, 5, h);
}

// Makes the objects a benchmark reads and destroys them at the end.
struct objects_t {
  peer_t &p;
  std::vector<CK_OBJECT_HANDLE> handles;
  objects_t(peer_t &peer, int n) : p(peer) {
    for (int i = 0; i < n; i++) {
      CK_OBJECT_HANDLE h = 0;
      if (create_data(p, i, &h) != CKR_OK) return;
      handles.push_back(h);
    }
  }
  ~objects_t() {
    for (CK_OBJECT_HANDLE h : handles) p.f->C_DestroyObject(p.session, h);
  }
};

void search_bench(benchmark::State &state, peer_t &p) {
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  objects_t objs(p, kObjects);
  if (objs.handles.size() != kObjects) {
    state.SkipWithError("C_CreateObject failed");
    return;
  }
  char label[] = "object 077";
  CK_ATTRIBUTE t = {CKA_LABEL, label, (CK_ULONG)strlen(label)};
  for (auto _ : state) {
    CK_OBJECT_HANDLE found[4];
    CK_ULONG n = 0;
    if (p.f->C_FindObjectsInit(p.session, &t, 1) != CKR_OK ||
        p.f->C_FindObjects(p.session, found, 4, &n) != CKR_OK || n != 1 ||
        p.f->C_FindObjectsFinal(p.session) != CKR_OK) {
      state.SkipWithError("search failed");
      break;
    }
    benchmark::DoNotOptimize(found[0]);
  }
  state.counters["objects"] = kObjects;
}

void get_bench(benchmark::State &state, peer_t &p) {
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  objects_t objs(p, 1);
  if (objs.handles.size() != 1) {
    state.SkipWithError("C_CreateObject failed");
    return;
  }
  for (auto _ : state) {
    CK_OBJECT_CLASS cls = 0;
    char label[32];
    uint8_t value[64];
    CK_ATTRIBUTE t[] = {
        {CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, label, sizeof label}, {CKA_VALUE, value, sizeof value}};
    if (p.f->C_GetAttributeValue(p.session, objs.handles[0], t, 3) != CKR_OK || t[2].ulValueLen != 64) {
      state.SkipWithError("C_GetAttributeValue failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
}

void create_destroy_bench(benchmark::State &state, peer_t &p) {
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  for (auto _ : state) {
    CK_OBJECT_HANDLE h = 0;
    if (create_data(p, 1, &h) != CKR_OK || p.f->C_DestroyObject(p.session, h) != CKR_OK) {
      state.SkipWithError("create or destroy failed");
      break;
    }
  }
}

template <void (*body)(benchmark::State &, peer_t &)>
void on_tolvex(benchmark::State &state) {
  tolvex_run_t t;
  t.clear_frames();
  body(state, t.p);
  state.counters["frames"] = t.frames();
}
template <void (*body)(benchmark::State &, peer_t &)>
void on_softhsm(benchmark::State &state) {
  body(state, softhsm_peer());
}

BENCHMARK(on_tolvex<search_bench>)->Name("BM_FindOneAttributeOf128_Tolvex");
BENCHMARK(on_softhsm<search_bench>)->Name("BM_FindOneAttributeOf128_SoftHSM2");
BENCHMARK(on_tolvex<get_bench>)->Name("BM_GetThreeAttributes_Tolvex");
BENCHMARK(on_softhsm<get_bench>)->Name("BM_GetThreeAttributes_SoftHSM2");
BENCHMARK(on_tolvex<create_destroy_bench>)->Name("BM_CreateDestroySessionData_Tolvex");
BENCHMARK(on_softhsm<create_destroy_bench>)->Name("BM_CreateDestroySessionData_SoftHSM2");

}  // namespace
