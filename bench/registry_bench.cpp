// Costs of the entry layer under load: a call on a healthy slot while a
// slot refresh waits on a silent partition, the same call from up to eight
// threads on slots of their own, and an open/close pair of the peer module
// (SoftHSM2, through its own function list, when it is installed) to set
// beside BM_OpenCloseSessionPair.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_device.h"
#include "softhsm_peer.h"
#include "pkcs11/entries.h"
#include "pkcs11/library.h"
#include "tcp_server.h"

namespace {
using Clock = std::chrono::steady_clock;

// Takes connections and never answers.
int silent_listener(const char *address) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(5656);
  inet_pton(AF_INET, address, &sa.sin_addr);
  if (bind(fd, (const sockaddr *)&sa, sizeof sa) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// C_GetSessionInfo on an emulated partition's slot while another thread
// refreshes the slot table without pause. Arg 1: the list also holds a
// silent partition, so every refresh waits in its receive time-out.
// Reports the median (the benchmark's time) and the worst call.
void BM_CallDuringRefresh(benchmark::State &state) {
  const bool silent = state.range(0) != 0;
  tolvex::emu::DeviceConfig cfg;
  cfg.kind = tolvex::emu::DeviceKind::HsmNet;
  tolvex::emu::TcpDevice hsm(cfg, "127.0.99.3");
  int quiet = silent ? silent_listener("127.0.99.4") : -1;
  std::string list = "/tmp/tolvex-bench-list-" + std::to_string(getpid()) + ".json";
  FILE *fp = fopen(list.c_str(), "wb");
  fprintf(fp, "[{\"address\":\"127.0.99.3\",\"partition\":0}%s]",
          silent ? ",{\"address\":\"127.0.99.4\",\"partition\":0}" : "");
  fclose(fp);
  setenv("TOLVEX_NEVRA_HSM_CONFIG", list.c_str(), 1);
  CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
  C_Initialize(&args);
  CK_SLOT_ID slot = 0;
  CK_ULONG n = 1;
  C_GetSlotList(CK_TRUE, &slot, &n);
  CK_SESSION_HANDLE h = 0;
  if (n != 1 || C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h) != CKR_OK) {
    state.SkipWithError("no partition");
  }
  std::atomic<bool> stop{false};
  std::thread refresher([&] {
    while (!stop) {
      CK_SLOT_ID ev = 0;
      C_WaitForSlotEvent(CKF_DONT_BLOCK, &ev, nullptr);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<double> ns;
  ns.reserve(1 << 20);
  CK_SESSION_INFO info;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(C_GetSessionInfo(h, &info));
    double d = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    state.SetIterationTime(d * 1e-9);
    if (ns.size() < ns.capacity()) ns.push_back(d);
  }
  stop = true;
  if (quiet >= 0) close(quiet);  // resets the connection a refresh waits on
  refresher.join();
  std::sort(ns.begin(), ns.end());
  if (!ns.empty()) {
    state.counters["median_ns"] = ns[ns.size() / 2];
    state.counters["worst_ns"] = ns.back();
  }
  C_Finalize(nullptr);
  unsetenv("TOLVEX_NEVRA_HSM_CONFIG");
  remove(list.c_str());
}
BENCHMARK(BM_CallDuringRefresh)->Arg(0)->Arg(1)->UseManualTime()->MinTime(2.0);

// Up to eight threads, each on a session of its own slot.
CK_SESSION_HANDLE g_thread_session[8];

void threads_setup(const benchmark::State &) {
  CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
  C_Initialize(&args);
  for (CK_SLOT_ID id = 1; id <= 8; id++) {
    bench_place_fake_device(id);
    C_OpenSession(id, CKF_SERIAL_SESSION, nullptr, nullptr, &g_thread_session[id - 1]);
  }
}
void threads_teardown(const benchmark::State &) { C_Finalize(nullptr); }

void BM_SessionInfoThreads(benchmark::State &state) {
  CK_SESSION_HANDLE h = g_thread_session[state.thread_index() % 8];
  CK_SESSION_INFO info;
  for (auto _ : state) benchmark::DoNotOptimize(C_GetSessionInfo(h, &info));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionInfoThreads)
    ->Setup(threads_setup)
    ->Teardown(threads_teardown)
    ->ThreadRange(1, 8)
    ->UseRealTime();

void BM_OpenCloseSessionPairPeer(benchmark::State &state) {
  const softhsm_t &peer = softhsm();
  if (!peer.error.empty()) {
    state.SkipWithError(peer.error.c_str());
    return;
  }
  for (auto _ : state) {
    CK_SESSION_HANDLE h = 0;
    peer.f->C_OpenSession(peer.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h);
    peer.f->C_CloseSession(h);
  }
}
BENCHMARK(BM_OpenCloseSessionPairPeer);

}  // namespace
