// The GET_INFO exchange against a partition in another process, named by
// TOLVEX_BENCH_HSM (a dotted address; its emulator started by hand, e.g.
// `tolvex-emulator --tcp 127.0.99.3`). This is how the Windows build, which
// has no emulator of its own, is measured under wine against a Linux-side
// one. Skipped without the variable.
#include <stdlib.h>

#include "link_loop.h"
#include "platform/plat_net.h"

namespace {
void BM_TcpGetInfoExchangeRemote(benchmark::State &state) {
  const char *address = getenv("TOLVEX_BENCH_HSM");
  if (address == nullptr || *address == '\0') {
    state.SkipWithError("TOLVEX_BENCH_HSM not set");
    return;
  }
  plat_net_start();
  get_info_exchanges(state, address);
  plat_net_stop();
}
BENCHMARK(BM_TcpGetInfoExchangeRemote)->Unit(benchmark::kMicrosecond);
}  // namespace
