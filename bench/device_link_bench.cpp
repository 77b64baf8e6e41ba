// Library time per frame of one MAC-protected exchange against an
// in-process emulated network partition (the emulator's own time included).
#include <benchmark/benchmark.h>

#include <memory>

#include "device/commands.h"
#include "device/device.h"
#include "tcp_server.h"

namespace {
void BM_TcpGetInfoExchange(benchmark::State &state) {
  tolvex::emu::DeviceConfig cfg;
  cfg.kind = tolvex::emu::DeviceKind::HsmNet;
  tolvex::emu::TcpDevice hsm(cfg, "127.0.99.1");
  device_t *dev = dev_open_tcp("127.0.99.1", 0);
  if (dev == nullptr) {
    state.SkipWithError("no emulated partition");
    return;
  }
  for (auto _ : state) {
    if (dev_read_info(dev) != DEV_OK) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  dev_close(dev);
}
BENCHMARK(BM_TcpGetInfoExchange)->Unit(benchmark::kMicrosecond);
}  // namespace
