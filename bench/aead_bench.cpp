// AES-GCM, AES-CCM and AES-CMAC throughput at 64 B and 64 KiB through the
// AES bindings, one whole message per iteration (init, data, final). Run
// with --benchmark_repetitions=N and read the medians.
#include <benchmark/benchmark.h>

#include <vector>

#include "crypto/sym/aes_aead.h"

namespace {

aes_ctx_t make_key() {
  uint8_t key[16];
  for (int i = 0; i < 16; i++) key[i] = (uint8_t)(i * 7 + 1);
  aes_ctx_t ctx;
  aes_set_key(&ctx, key, 128);
  return ctx;
}

void BM_AesGcmEncrypt(benchmark::State &state) {
  aes_ctx_t key = make_key();
  std::vector<uint8_t> buf((size_t)state.range(0), 0x5A);
  const uint8_t iv[12] = {1, 2, 3};
  uint8_t tag[16];
  gcm_ctx_t ctx;
  for (auto _ : state) {
    aes_gcm_init(&ctx, nullptr, &key, iv, 12);
    aes_gcm_encrypt(&ctx, nullptr, &key, buf.data(), buf.size(), buf.data());
    aes_gcm_encrypt_final(&ctx, nullptr, &key, tag, 16);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_AesGcmEncrypt)->Arg(64)->Arg(64 << 10);

// GMAC: the data as AAD, so the rate is GHASH alone plus two blocks.
void BM_AesGmac(benchmark::State &state) {
  aes_ctx_t key = make_key();
  std::vector<uint8_t> buf((size_t)state.range(0), 0x5A);
  const uint8_t iv[12] = {1, 2, 3};
  uint8_t tag[16];
  gcm_ctx_t ctx;
  for (auto _ : state) {
    aes_gcm_init(&ctx, nullptr, &key, iv, 12);
    aes_gcm_aad(&ctx, nullptr, &key, buf.data(), buf.size());
    aes_gcm_encrypt_final(&ctx, nullptr, &key, tag, 16);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_AesGmac)->Arg(64)->Arg(64 << 10);

void BM_AesCcmEncrypt(benchmark::State &state) {
  aes_ctx_t key = make_key();
  std::vector<uint8_t> buf((size_t)state.range(0), 0x5A);
  const uint8_t nonce[12] = {1, 2, 3};
  uint8_t tag[16];
  ccm_ctx_t ctx;
  for (auto _ : state) {
    aes_ccm_init(&ctx, nullptr, &key, nonce, 12, 0, buf.size(), 16);
    aes_ccm_encrypt(&ctx, nullptr, &key, buf.data(), buf.size(), buf.data());
    aes_ccm_encrypt_final(&ctx, nullptr, &key, tag, 16);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_AesCcmEncrypt)->Arg(64)->Arg(64 << 10);

void BM_AesCmac(benchmark::State &state) {
  aes_ctx_t key = make_key();
  std::vector<uint8_t> buf((size_t)state.range(0), 0x5A);
  uint8_t mac[16];
  cmac_ctx_t ctx;
  for (auto _ : state) {
    aes_cmac_init(&ctx, nullptr, &key);
    aes_cmac_update(&ctx, nullptr, &key, buf.data(), buf.size());
    aes_cmac_final(&ctx, nullptr, &key, mac, 16);
    benchmark::DoNotOptimize(mac);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_AesCmac)->Arg(64)->Arg(64 << 10);

}  // namespace
