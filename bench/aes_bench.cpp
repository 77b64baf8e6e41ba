// AES block function, ECB, CBC and CTR throughput, and CTR_DRBG output rate.
// Run with --benchmark_repetitions=N and read the medians; the raw block loop
// is the baseline for the modes' overhead.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "crypto/sym/aes.h"
#include "crypto/sym/drbg.h"

namespace {

aes_ctx_t make_key(int bits) {
  uint8_t key[32];
  for (int i = 0; i < 32; i++) key[i] = (uint8_t)(i * 7 + 1);
  aes_ctx_t ctx;
  aes_set_key(&ctx, key, (uint64_t)bits);
  return ctx;
}

void BM_AesBlockEncrypt(benchmark::State &state) {
  aes_ctx_t ctx = make_key((int)state.range(0));
  uint8_t block[16] = {1, 2, 3};
  for (auto _ : state) {
    aes_encrypt_block(&ctx, block, block);
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * 16);
}
BENCHMARK(BM_AesBlockEncrypt)->Arg(128)->Arg(256);

void BM_AesBlockDecrypt(benchmark::State &state) {
  aes_ctx_t ctx = make_key((int)state.range(0));
  uint8_t block[16] = {1, 2, 3};
  for (auto _ : state) {
    aes_decrypt_block(&ctx, block, block);
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * 16);
}
BENCHMARK(BM_AesBlockDecrypt)->Arg(128)->Arg(256);

// The block function over a buffer with no mode around it: what the modes'
// overhead is measured against.
void BM_AesRawBlocks(benchmark::State &state) {
  aes_ctx_t ctx = make_key(128);
  std::vector<uint8_t> buf((size_t)state.range(0), 0x5A);
  for (auto _ : state) {
    for (size_t off = 0; off < buf.size(); off += 16) aes_encrypt_block(&ctx, &buf[off], &buf[off]);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_AesRawBlocks)->Arg(4096)->Arg(65536);

// The block function where each block's input is the previous block's
// output: the latency-bound baseline that CBC encryption, serial by nature,
// is compared with.
void BM_AesRawBlocksChained(benchmark::State &state) {
  aes_ctx_t ctx = make_key(128);
  std::vector<uint8_t> buf((size_t)state.range(0), 0x5A);
  for (auto _ : state) {
    const uint8_t *prev = buf.data();
    for (size_t off = 0; off < buf.size(); off += 16) {
      aes_encrypt_block(&ctx, prev, &buf[off]);
      prev = &buf[off];
    }
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_AesRawBlocksChained)->Arg(4096)->Arg(65536);

template <int Bits>
void BM_AesEcbEncrypt(benchmark::State &state) {
  aes_ctx_t ctx = make_key(Bits);
  std::vector<uint8_t> buf((size_t)state.range(0), 0x5A);
  for (auto _ : state) {
    aes_ecb_encrypt(nullptr, &ctx, buf.data(), buf.size(), buf.data());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK_TEMPLATE(BM_AesEcbEncrypt, 128)->Arg(16)->Arg(1024)->Arg(4096)->Arg(65536);
BENCHMARK_TEMPLATE(BM_AesEcbEncrypt, 256)->Arg(16)->Arg(1024)->Arg(65536);

template <int Bits>
void BM_AesCbcEncrypt(benchmark::State &state) {
  aes_ctx_t ctx = make_key(Bits);
  std::vector<uint8_t> buf((size_t)state.range(0), 0x5A);
  uint8_t iv[16] = {0};
  for (auto _ : state) {
    aes_cbc_encrypt(nullptr, &ctx, iv, buf.data(), buf.size(), buf.data());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK_TEMPLATE(BM_AesCbcEncrypt, 128)->Arg(16)->Arg(1024)->Arg(4096)->Arg(65536);
BENCHMARK_TEMPLATE(BM_AesCbcEncrypt, 256)->Arg(16)->Arg(1024)->Arg(65536);

template <int Bits>
void BM_AesCbcDecrypt(benchmark::State &state) {
  aes_ctx_t ctx = make_key(Bits);
  std::vector<uint8_t> buf((size_t)state.range(0), 0x5A);
  uint8_t iv[16] = {0};
  for (auto _ : state) {
    aes_cbc_decrypt(nullptr, &ctx, iv, buf.data(), buf.size(), buf.data());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK_TEMPLATE(BM_AesCbcDecrypt, 128)->Arg(16)->Arg(1024)->Arg(4096)->Arg(65536);
BENCHMARK_TEMPLATE(BM_AesCbcDecrypt, 256)->Arg(16)->Arg(1024)->Arg(65536);

template <int Bits>
void BM_AesCtr(benchmark::State &state) {
  aes_ctx_t ctx = make_key(Bits);
  std::vector<uint8_t> buf((size_t)state.range(0), 0x5A);
  uint8_t iv[16] = {0};
  stream_mode_ctx_t mode;
  aes_ctr_init(&mode, &ctx, iv);
  for (auto _ : state) {
    aes_ctr_crypt(nullptr, &ctx, &mode, buf.data(), buf.size(), buf.data());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK_TEMPLATE(BM_AesCtr, 128)->Arg(16)->Arg(1024)->Arg(4096)->Arg(65536);
BENCHMARK_TEMPLATE(BM_AesCtr, 256)->Arg(16)->Arg(1024)->Arg(65536);

crypto_status_t bench_entropy(void *, uint8_t *out, uint64_t n) {
  for (uint64_t i = 0; i < n; i++) out[i] = (uint8_t)(i * 13 + 5);
  return CRYPTO_OK;
}

// One MiB per iteration, in the largest requests the generator accepts.
void BM_DrbgGenerateMiB(benchmark::State &state) {
  drbg_ctx_t drbg;
  drbg_instantiate(&drbg, bench_entropy, nullptr, nullptr, 0);
  std::vector<uint8_t> out(65536);
  for (auto _ : state) {
    for (int i = 0; i < 16; i++) drbg_generate(&drbg, out.data(), DRBG_MAX_REQUEST_BITS);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (1 << 20));
}
BENCHMARK(BM_DrbgGenerateMiB);

}  // namespace
