// Costs of the session layer: an open/close pair, a call through the entry
// wrapper that does no work, and the host's part of a login (the PIN
// digest; the device exchanges are in device_link_bench.cpp).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include "device/channel.h"
#include "fake_device.h"
#include "device/device.h"
#include "pkcs11/entries.h"
#include "pkcs11/library.h"

namespace {

void BM_OpenCloseSessionPair(benchmark::State &state) {
  CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
  C_Initialize(&args);
  bench_place_fake_device(1);
  for (auto _ : state) {
    CK_SESSION_HANDLE h = 0;
    C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h);
    C_CloseSession(h);
  }
  C_Finalize(nullptr);
}
BENCHMARK(BM_OpenCloseSessionPair);

void BM_WrappedCallWithoutWork(benchmark::State &state) {
  CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
  C_Initialize(&args);
  bench_place_fake_device(1);
  CK_SESSION_HANDLE h = 0;
  C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
  CK_SESSION_INFO info;
  for (auto _ : state) benchmark::DoNotOptimize(C_GetSessionInfo(h, &info));
  C_Finalize(nullptr);
}
BENCHMARK(BM_WrappedCallWithoutWork);

void BM_PinDigest(benchmark::State &state) {
  uint8_t d[64];
  for (auto _ : state) {
    dev_pin_digest((const uint8_t *)"123456", 6, d);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_PinDigest)->Unit(benchmark::kMicrosecond);

}  // namespace
