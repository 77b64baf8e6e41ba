// One GET_INFO exchange per iteration with the network partition at an
// address: library time per frame, the device's own time included.
#ifndef TOLVEX_BENCH_LINK_LOOP_H
#define TOLVEX_BENCH_LINK_LOOP_H

#include <benchmark/benchmark.h>

#include "device/commands.h"
#include "device/device.h"

inline void get_info_exchanges(benchmark::State &state, const char *address) {
  device_t *dev = dev_open_tcp(address, 0);
  if (dev == nullptr) {
    state.SkipWithError("no partition at the address");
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

#endif
