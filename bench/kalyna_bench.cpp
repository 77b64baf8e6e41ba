// Kalyna ECB and CTR throughput at 128/128, 256/256 and 512/512 and
// Kupyna-256/512 over 1 MiB. Run with --benchmark_repetitions=N and read
// the medians.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "crypto/sym/kalyna.h"
#include "crypto/sym/kalyna_modes.h"
#include "crypto/sym/kupyna.h"

namespace {

kalyna_ctx_t make_key(unsigned block) {
  uint8_t key[64];
  for (int i = 0; i < 64; i++) key[i] = (uint8_t)(i * 7 + 1);
  kalyna_ctx_t ctx;
  kalyna_set_key(&ctx, block, key, block, nullptr, nullptr, nullptr, nullptr);
  return ctx;
}

constexpr size_t kLen = 64 * 1024;

void BM_KalynaEcb(benchmark::State &state) {
  kalyna_ctx_t ctx = make_key((unsigned)state.range(0));
  std::vector<uint8_t> buf(kLen, 0x5A);
  for (auto _ : state) {
    kalyna_ecb_encrypt(nullptr, &ctx, buf.data(), buf.size(), buf.data());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kLen);
}
BENCHMARK(BM_KalynaEcb)->Arg(16)->Arg(32)->Arg(64);

void BM_KalynaEcbDecrypt(benchmark::State &state) {
  kalyna_ctx_t ctx = make_key((unsigned)state.range(0));
  std::vector<uint8_t> buf(kLen, 0x5A);
  for (auto _ : state) {
    kalyna_ecb_decrypt(nullptr, &ctx, buf.data(), buf.size(), buf.data());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kLen);
}
BENCHMARK(BM_KalynaEcbDecrypt)->Arg(16)->Arg(32)->Arg(64);

void BM_KalynaCtr(benchmark::State &state) {
  kalyna_ctx_t ctx = make_key((unsigned)state.range(0));
  std::vector<uint8_t> buf(kLen, 0x5A);
  uint8_t iv[64] = {3};
  stream_mode_ctx_t s;
  kalyna_ctr_init(&s, &ctx, iv);
  for (auto _ : state) {
    kalyna_ctr_crypt(nullptr, &ctx, &s, buf.data(), buf.size(), buf.data());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kLen);
}
BENCHMARK(BM_KalynaCtr)->Arg(16)->Arg(32)->Arg(64);

void BM_Kupyna(benchmark::State &state) {
  std::vector<uint8_t> msg(1 << 20, 0xA5);
  uint8_t out[64];
  for (auto _ : state) {
    kupyna_digest(msg.data(), msg.size(), (uint64_t)state.range(0), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)msg.size());
}
BENCHMARK(BM_Kupyna)->Arg(32)->Arg(64);

}  // namespace
