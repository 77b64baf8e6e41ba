// The engine with a key that an in-process emulated network partition
// holds: one device round trip per block, the emulator's own time included.
// Reported per block.
#include <benchmark/benchmark.h>

#include <vector>

#include "device/commands.h"
#include "engine_bench.h"
#include "tcp_server.h"

namespace {

void device_blocks(benchmark::State &state, CK_MECHANISM_TYPE t, obj_type_t type, size_t key_len,
                   size_t block, const char *address) {
  tolvex::emu::DeviceConfig cfg;
  cfg.kind = tolvex::emu::DeviceKind::HsmNet;
  cfg.guard_private = false;
  tolvex::emu::TcpDevice hsm(cfg, address);
  device_t *dev = dev_open_tcp(address, 0);
  if (dev == nullptr) {
    state.SkipWithError("no partition");
    return;
  }
  std::vector<uint8_t> header(104, 0), value(key_len, 7);
  header[0] = type;
  header[2] = header[3] = 0xFF;
  header[7] = (uint8_t)key_len;
  bench_engine_session es;
  object_t *o = nullptr;
  CK_OBJECT_HANDLE h = 0;
  if (dev_create_object(dev, 1, header.data(), value.data(), value.size(), nullptr, nullptr) != DEV_OK ||
      obj_token_alloc(dev, &h, &o) != CKR_OK) {
    state.SkipWithError("no key");
    dev_close(dev);
    return;
  }
  o->owner = dev;
  o->token = 1;
  o->head_index = 1;
  o->object_class = CKO_SECRET_KEY;
  o->header.obj_type = type;
  CK_MECHANISM m = {t, nullptr, 0};
  std::vector<uint8_t> in(16 * block, 0x5A), out(in.size());
  for (auto _ : state) {
    if (es.init(dev, &m, h) != CKR_OK || es.encrypt(dev, in.data(), in.size(), out.data(), out.size()) != CKR_OK) {
      state.SkipWithError("engine failed");
      break;
    }
    es.s->op_kind = OP_NONE;
  }
  state.counters["per_block"] = benchmark::Counter((double)state.iterations() * 16, benchmark::Counter::kIsRate |
                                                                                       benchmark::Counter::kInvert);
  obj_token_cache_free(dev);
  dev_close(dev);
}

void BM_DeviceKeyAesEcbBlock(benchmark::State &state) {
  device_blocks(state, CKM_AES_ECB, OBJ_TYPE_AES, 16, 16, "127.0.99.41");
}
BENCHMARK(BM_DeviceKeyAesEcbBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeviceKeyGostEcbBlock(benchmark::State &state) {
  device_blocks(state, CKM_VENDOR_GOST28147_ECB, OBJ_TYPE_GOST28147, 32, 8, "127.0.99.42");
}
BENCHMARK(BM_DeviceKeyGostEcbBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
