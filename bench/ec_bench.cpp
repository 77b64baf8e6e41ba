/* Elliptic-curve speed: ECDSA sign and verify, ECDH, DSTU 4145 sign and
 * verify. One operation per iteration; keys, hashes and signatures are made
 * before timing starts. */
#include <benchmark/benchmark.h>

#include <string.h>

#include "crypto/pk/dstu4145.h"
#include "crypto/pk/ecdh.h"
#include "crypto/pk/ecdsa.h"

namespace {

uint64_t g_state = 0x6A09E667F3BCC908ull;

crypto_status_t BenchRng(void *, uint8_t *out, uint64_t n_bits) {
  uint64_t nbytes = (n_bits + 7) / 8;
  for (uint64_t i = 0; i < nbytes; i++) {
    uint64_t z = (g_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    out[i] = (uint8_t)(z ^ (z >> 31));
  }
  if (n_bits % 8) out[nbytes - 1] &= (uint8_t)((1u << (n_bits % 8)) - 1);
  return CRYPTO_OK;
}

struct EcdsaKey {
  bn_limb_t d[EC_MAX_LIMBS] = {0};
  uint8_t pub[2 * EC_MAX_BYTES];
  uint64_t pub_len = 0;
  uint8_t hash[64];
  uint8_t sig[2 * EC_MAX_BYTES];
  uint64_t sig_len = 0;
};

EcdsaKey MakeEcdsa(const ec_curve_t *c) {
  EcdsaKey k;
  for (int i = 0; i < 64; i++) k.hash[i] = (uint8_t)(i * 13 + 1);
  ecdsa_keygen(k.d, k.pub, &k.pub_len, c, BenchRng, nullptr);
  ecdsa_sign(k.sig, &k.sig_len, k.d, k.hash, 32, c, BenchRng, nullptr);
  return k;
}

void BM_EcdsaSign(benchmark::State &st) {
  const ec_curve_t *c = &ec_curve_table[st.range(0)];
  EcdsaKey k = MakeEcdsa(c);
  for (auto _ : st) {
    crypto_status_t s = ecdsa_sign(k.sig, &k.sig_len, k.d, k.hash, 32, c, BenchRng, nullptr);
    benchmark::DoNotOptimize(s);
  }
}

void BM_EcdsaVerify(benchmark::State &st) {
  const ec_curve_t *c = &ec_curve_table[st.range(0)];
  EcdsaKey k = MakeEcdsa(c);
  if (ecdsa_verify(k.pub, k.pub_len, k.hash, 32, k.sig, k.sig_len, c) != CRYPTO_OK) st.SkipWithError("verify");
  for (auto _ : st) {
    crypto_status_t s = ecdsa_verify(k.pub, k.pub_len, k.hash, 32, k.sig, k.sig_len, c);
    benchmark::DoNotOptimize(s);
  }
}

void BM_Ecdh(benchmark::State &st) {
  const ec_curve_t *c = &ec_curve_table[st.range(0)];
  EcdsaKey a = MakeEcdsa(c), b = MakeEcdsa(c);
  uint8_t z[EC_MAX_BYTES];
  uint64_t zl = 0;
  for (auto _ : st) {
    crypto_status_t s = ecdh_compute_shared(z, &zl, a.d, b.pub, b.pub_len, 0, c);
    benchmark::DoNotOptimize(s);
  }
}

void BM_EcdhKeygen(benchmark::State &st) {
  const ec_curve_t *c = &ec_curve_table[st.range(0)];
  EcdsaKey k;
  for (auto _ : st) {
    crypto_status_t s = ecdsa_keygen(k.d, k.pub, &k.pub_len, c, BenchRng, nullptr);
    benchmark::DoNotOptimize(s);
  }
}

struct DstuKey {
  bn_limb_t d[EC_MAX_LIMBS] = {0};
  uint8_t pub[EC_MAX_BYTES];
  uint64_t pub_len = 0;
  uint8_t hash[32];
  uint8_t sig[2 * EC_MAX_BYTES];
  uint64_t sig_len = 0;
};

DstuKey MakeDstu(const ec_curve_t *c) {
  DstuKey k;
  for (int i = 0; i < 32; i++) k.hash[i] = (uint8_t)(i * 7 + 3);
  dstu4145_keygen(k.d, k.pub, &k.pub_len, c, BenchRng, nullptr);
  dstu4145_sign(k.sig, &k.sig_len, k.d, k.hash, 32, c, BenchRng, nullptr);
  return k;
}

void BM_DstuSign(benchmark::State &st) {
  const ec_curve_t *c = &ec_curve_table[st.range(0)];
  DstuKey k = MakeDstu(c);
  for (auto _ : st) {
    crypto_status_t s = dstu4145_sign(k.sig, &k.sig_len, k.d, k.hash, 32, c, BenchRng, nullptr);
    benchmark::DoNotOptimize(s);
  }
}

void BM_DstuVerify(benchmark::State &st) {
  const ec_curve_t *c = &ec_curve_table[st.range(0)];
  DstuKey k = MakeDstu(c);
  if (dstu4145_verify(k.pub, k.pub_len, k.hash, 32, k.sig, k.sig_len, c) != CRYPTO_OK) st.SkipWithError("verify");
  for (auto _ : st) {
    crypto_status_t s = dstu4145_verify(k.pub, k.pub_len, k.hash, 32, k.sig, k.sig_len, c);
    benchmark::DoNotOptimize(s);
  }
}

void BM_FieldMul(benchmark::State &st) {
  const ec_curve_t *c = &ec_curve_table[st.range(0)];
  bn_limb_t a[EC_MAX_LIMBS], b[EC_MAX_LIMBS], r[EC_MAX_LIMBS];
  memcpy(a, c->Gx, sizeof a);
  memcpy(b, c->Gy, sizeof b);
  for (auto _ : st) {
    c->field_mul(r, a, b);
    benchmark::DoNotOptimize(r);
  }
}

}  // namespace

/* Arguments are rows of ec_curve_table. */
BENCHMARK(BM_EcdsaSign)->Arg(EC_ROW_P256)->Arg(EC_ROW_P384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EcdsaVerify)
    ->Arg(EC_ROW_P256)
    ->Arg(EC_ROW_P384)
    ->Arg(EC_ROW_B283)
    ->Arg(EC_ROW_K283)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ecdh)->Arg(EC_ROW_P256)->Arg(EC_ROW_P384)->Arg(EC_ROW_B283)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EcdhKeygen)->Arg(EC_ROW_P256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DstuSign)->Arg(EC_ROW_DSTU257)->Arg(EC_ROW_DSTU431)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DstuVerify)->Arg(EC_ROW_DSTU257)->Arg(EC_ROW_DSTU431)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FieldMul)->Arg(EC_ROW_P256)->Arg(EC_ROW_P384)->Arg(EC_ROW_B283)->Arg(EC_ROW_DSTU257);
