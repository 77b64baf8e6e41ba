// Throughput of the hash front end and HMAC. Built by CI, never timed by it.
#include <benchmark/benchmark.h>

#include <vector>

#include "crypto/sym/hash.h"
#include "crypto/sym/hmac.h"

namespace {

void BM_Hash(benchmark::State &state, hash_id_t id) {
  std::vector<uint8_t> msg((size_t)state.range(0), 0xA5);
  uint8_t out[HASH_MAX_DIGEST_SIZE];
  for (auto _ : state) {
    hash_digest(id, msg.data(), msg.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_HmacSha256(benchmark::State &state) {
  std::vector<uint8_t> msg((size_t)state.range(0), 0xA5);
  const uint8_t key[32] = {1, 2, 3};
  uint8_t out[32];
  for (auto _ : state) {
    hmac_digest(HASH_ID_SHA256, key, sizeof key, msg.data(), msg.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

#define HASH_BENCH(name, id) \
  BENCHMARK_CAPTURE(BM_Hash, name, id)->Arg(64)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)

HASH_BENCH(sha1, HASH_ID_SHA1);
HASH_BENCH(sha224, HASH_ID_SHA224);
HASH_BENCH(sha256, HASH_ID_SHA256);
HASH_BENCH(sha384, HASH_ID_SHA384);
HASH_BENCH(sha512, HASH_ID_SHA512);
HASH_BENCH(sha3_224, HASH_ID_SHA3_224);
HASH_BENCH(sha3_256, HASH_ID_SHA3_256);
HASH_BENCH(sha3_384, HASH_ID_SHA3_384);
HASH_BENCH(sha3_512, HASH_ID_SHA3_512);
BENCHMARK(BM_HmacSha256)->Arg(64);

}  // namespace
