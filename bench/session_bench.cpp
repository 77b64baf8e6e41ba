// Costs of the session layer: an open/close pair, a call through the entry
// wrapper that does no work, and the parts of a login (the PIN digest on
// the host, the device exchanges against an in-process emulated partition).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include "bench_util.h"
#include "device/channel.h"
#include "device/device.h"
#include "pkcs11/entries.h"
#include "pkcs11/library.h"
#include "tcp_server.h"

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

// Agreement and login exchanges, PIN digest included, on a firmware-8
// partition: the whole device side of one C_Login.
void BM_KeyAgreementAndLogin(benchmark::State &state) {
  tolvex::emu::DeviceConfig cfg;
  cfg.kind = tolvex::emu::DeviceKind::HsmNet;
  tolvex::emu::TcpDevice hsm(cfg, "127.0.99.2");
  for (auto _ : state) {
    device_t *dev = dev_open_tcp("127.0.99.2", 0);
    if (dev == nullptr || dev_open_session(dev, 1) != DEV_OK ||
        dev_login(dev, DEV_LOGIN_USER, (const uint8_t *)"123456", 6) != DEV_OK) {
      state.SkipWithError("login failed");
      dev_close(dev);
      break;
    }
    dev_close(dev);
  }
}
BENCHMARK(BM_KeyAgreementAndLogin)->Unit(benchmark::kMillisecond);

}  // namespace
