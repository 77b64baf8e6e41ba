// GOST 28147-89 (ECB, counter mode, MAC) and GOST 34.311-95 throughput at
// 64 B and 64 KiB, with DKE No.1 (the precomputed word tables) and, for the
// cipher, a non-built-in S-box (the packed-byte route). Run with
// --benchmark_repetitions=N and read the medians.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "crypto/sym/gost34311.h"
#include "crypto/sym/gost89.h"
#include "crypto/sym/hash.h"

namespace {

uint8_t g_custom_sbox[64];

gost89_ctx_t make_key(bool custom) {
  uint8_t key[32];
  for (int i = 0; i < 32; i++) key[i] = (uint8_t)(i * 11 + 3);
  memcpy(g_custom_sbox, gost89_default_sbox, 64);
  gost89_ctx_t ctx;
  gost89_set_key(&ctx, key, custom ? g_custom_sbox : nullptr);
  return ctx;
}

void BM_Gost89Ecb(benchmark::State &state, bool custom) {
  gost89_ctx_t key = make_key(custom);
  std::vector<uint8_t> buf((size_t)state.range(0), 0x5A);
  for (auto _ : state) {
    gost89_ecb_encrypt(nullptr, &key, buf.data(), buf.size(), buf.data());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(BM_Gost89Ecb, dke, false)->Arg(64)->Arg(64 << 10);
BENCHMARK_CAPTURE(BM_Gost89Ecb, other_sbox, true)->Arg(64)->Arg(64 << 10);

void BM_Gost89Ctr(benchmark::State &state) {
  gost89_ctx_t key = make_key(false);
  std::vector<uint8_t> buf((size_t)state.range(0), 0x5A);
  const uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  stream_mode_ctx_t ctx;
  for (auto _ : state) {
    gost89_ctr_init(&ctx, &key, iv);
    gost89_ctr_crypt(nullptr, &key, &ctx, buf.data(), buf.size(), buf.data());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_Gost89Ctr)->Arg(64)->Arg(64 << 10);

void BM_Gost89Mac(benchmark::State &state) {
  gost89_ctx_t key = make_key(false);
  std::vector<uint8_t> buf((size_t)state.range(0), 0x5A);
  gost_mac_ctx_t ctx;
  uint32_t mac;
  for (auto _ : state) {
    gost89_mac_init(&ctx, nullptr, &key);
    gost89_mac_update(&ctx, nullptr, &key, buf.data(), buf.size());
    gost89_mac_final(&ctx, nullptr, &key, &mac);
    benchmark::DoNotOptimize(mac);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_Gost89Mac)->Arg(64)->Arg(64 << 10);

void BM_Gost34311(benchmark::State &state) {
  std::vector<uint8_t> msg((size_t)state.range(0), 0xA5);
  uint8_t out[32];
  for (auto _ : state) {
    hash_digest(HASH_ID_GOST34311, msg.data(), msg.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_Gost34311)->Arg(64)->Arg(64 << 10);

}  // namespace
