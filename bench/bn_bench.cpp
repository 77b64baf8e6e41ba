/* Number-layer speed: products, modular exponentiation, binary-field
 * operations. Sizes are given in bits so that both limb sizes measure the
 * same work. */
#include <benchmark/benchmark.h>

#include <vector>

#include "crypto/pk/bn.h"
#include "crypto/pk/bn_mod.h"
#include "crypto/pk/gf2m.h"

namespace {

uint64_t g_state = 0x243F6A8885A308D3ull;

uint64_t Next() {
  uint64_t z = (g_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::vector<bn_limb_t> Random(int n) {
  std::vector<bn_limb_t> v((size_t)n);
  for (auto &x : v) x = (bn_limb_t)Next();
  return v;
}

void BM_BnMul(benchmark::State &st) {
  int n = BN_LIMBS((int)st.range(0));
  auto a = Random(n), b = Random(n);
  std::vector<bn_limb_t> r(2 * (size_t)n);
  for (auto _ : st) {
    bn_mul(r.data(), a.data(), b.data(), n);
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_BnMul)->Arg(256)->Arg(2048)->Arg(4096);

void BM_BnSqr(benchmark::State &st) {
  int n = BN_LIMBS((int)st.range(0));
  auto a = Random(n);
  std::vector<bn_limb_t> r(2 * (size_t)n);
  for (auto _ : st) {
    bn_sqr(r.data(), a.data(), n);
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_BnSqr)->Arg(256)->Arg(2048)->Arg(4096);

template <crypto_status_t (*Exp)(bn_limb_t *, const bn_limb_t *, const bn_limb_t *, int32_t,
                                 const bn_limb_t *, int32_t)>
void BM_ModExp2048(benchmark::State &st) {
  int n = BN_LIMBS(2048);
  auto m = Random(n), base = Random(n), e = Random(n);
  m[0] |= 1;
  m[n - 1] |= (bn_limb_t)1 << (BN_LIMB_BITS - 1);
  base[n - 1] >>= 1;
  e[n - 1] |= (bn_limb_t)1 << (BN_LIMB_BITS - 1);
  std::vector<bn_limb_t> r((size_t)n);
  for (auto _ : st) {
    crypto_status_t s = Exp(r.data(), base.data(), e.data(), n, m.data(), n);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_ModExp2048<bn_mod_exp>)->Name("BM_BnModExp/2048")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModExp2048<bn_mod_exp_window>)->Name("BM_BnModExpWindow/2048")->Unit(benchmark::kMillisecond);

void BM_BnModMul256(benchmark::State &st) {
  int n = BN_LIMBS(256);
  auto m = Random(n), a = Random(n), b = Random(n);
  m[n - 1] |= (bn_limb_t)1 << (BN_LIMB_BITS - 1);
  a[n - 1] >>= 1;
  b[n - 1] >>= 1;
  std::vector<bn_limb_t> r((size_t)n);
  for (auto _ : st) {
    bn_mod_mul(r.data(), a.data(), b.data(), m.data(), n);
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_BnModMul256);

gf2m_field_t FieldFor(int m) {
  switch (m) {
    case 163: return GF2M_FIELD_163;
    case 257: return GF2M_FIELD_257;
    case 431: return GF2M_FIELD_431;
    default: return GF2M_FIELD_571;
  }
}

std::vector<bn_limb_t> RandomElement(const gf2m_field_t &f) {
  int n = GF2M_LIMBS((int)f.m);
  auto a = Random(n);
  int top = (int)(f.m % BN_LIMB_BITS);
  if (top) a[n - 1] &= ((bn_limb_t)1 << top) - 1;
  return a;
}

void BM_Gf2mMul(benchmark::State &st) {
  gf2m_field_t f = FieldFor((int)st.range(0));
  auto a = RandomElement(f), b = RandomElement(f);
  std::vector<bn_limb_t> r(a.size());
  for (auto _ : st) {
    gf2m_mul(r.data(), a.data(), b.data(), &f);
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_Gf2mMul)->Arg(163)->Arg(257)->Arg(431)->Arg(571);

void BM_Gf2mSqr(benchmark::State &st) {
  gf2m_field_t f = FieldFor((int)st.range(0));
  auto a = RandomElement(f);
  std::vector<bn_limb_t> r(a.size());
  for (auto _ : st) {
    gf2m_sqr(r.data(), a.data(), &f);
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_Gf2mSqr)->Arg(163)->Arg(257)->Arg(431)->Arg(571);

void BM_Gf2mInverse(benchmark::State &st) {
  gf2m_field_t f = FieldFor((int)st.range(0));
  auto a = RandomElement(f);
  std::vector<bn_limb_t> r(a.size());
  for (auto _ : st) {
    gf2m_inverse(r.data(), a.data(), &f);
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_Gf2mInverse)->Arg(163)->Arg(257)->Arg(431)->Arg(571)->Unit(benchmark::kMicrosecond);

}  // namespace
