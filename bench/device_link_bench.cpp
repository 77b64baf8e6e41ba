// Device exchanges against an in-process emulated network partition (the
// emulator's own time included): one MAC-protected frame, and the whole
// device side of one C_Login.
#include <benchmark/benchmark.h>

#include "device/channel.h"
#include "link_loop.h"
#include "tcp_server.h"

namespace {
void BM_TcpGetInfoExchange(benchmark::State &state) {
  tolvex::emu::DeviceConfig cfg;
  cfg.kind = tolvex::emu::DeviceKind::HsmNet;
  tolvex::emu::TcpDevice hsm(cfg, "127.0.99.1");
  get_info_exchanges(state, "127.0.99.1");
}
BENCHMARK(BM_TcpGetInfoExchange)->Unit(benchmark::kMicrosecond);

// Agreement and login exchanges, PIN digest included, on a firmware-8
// partition.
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
