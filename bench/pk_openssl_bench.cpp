/* P-256 ECDSA and RSA-2048 beside OpenSSL's EVP in one process.
 *
 * Each benchmark iteration is one round: a batch of the module's operation,
 * then a batch of OpenSSL's, each timed on the steady clock. The counter
 * "ratio" is the median over the rounds of (module ops/s) / (OpenSSL ops/s),
 * so load that drifts during the run hits both sides alike. Keys, hashes
 * and signatures are made before timing starts; OpenSSL keeps one prepared
 * context per side, as a caller that signs or verifies repeatedly would. */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "crypto/pk/ecdsa.h"
#include "crypto/pk/rsa.h"
#include "crypto/pk/rsa_pad.h"
#include "bench_rng.h"

namespace {

double SecondsFor(int batch, const std::function<bool()> &op) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < batch; i++) {
    if (!op()) return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/* Runs the rounds and reports the medians. */
void Alternate(benchmark::State &state, int batch, const std::function<bool()> &ours,
               const std::function<bool()> &theirs) {
  std::vector<double> ratio, ours_rate, theirs_rate;
  for (auto _ : state) {
    double a = SecondsFor(batch, ours), b = SecondsFor(batch, theirs);
    if (a <= 0 || b <= 0) {
      state.SkipWithError("an operation failed");
      return;
    }
    ratio.push_back(b / a);
    ours_rate.push_back(batch / a);
    theirs_rate.push_back(batch / b);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["ratio"] = median(ratio);
  state.counters["tolvex_per_s"] = median(ours_rate);
  state.counters["openssl_per_s"] = median(theirs_rate);
}

struct EcSide {
  uint64_t seed = 0x243F6A8885A308D3ull;
  const ec_curve_t *c = &ec_curve_table[EC_ROW_P256];
  bn_limb_t d[EC_MAX_LIMBS] = {0};
  uint8_t pub[2 * EC_MAX_BYTES], sig[2 * EC_MAX_BYTES], hash[32];
  uint64_t pub_len = 0, sig_len = 0;
  EVP_PKEY *pkey = nullptr;
  EVP_PKEY_CTX *sign_ctx = nullptr, *verify_ctx = nullptr;
  uint8_t ossl_sig[128];
  size_t ossl_sig_len = 0;

  EcSide() {
    for (int i = 0; i < 32; i++) hash[i] = (uint8_t)(i * 29 + 7);
    ecdsa_keygen(d, pub, &pub_len, c, SplitMixRng, &seed);
    ecdsa_sign(sig, &sig_len, d, hash, 32, c, SplitMixRng, &seed);
    pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    sign_ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    verify_ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_sign_init(sign_ctx);
    EVP_PKEY_verify_init(verify_ctx);
    ossl_sig_len = sizeof ossl_sig;
    EVP_PKEY_sign(sign_ctx, ossl_sig, &ossl_sig_len, hash, 32);
  }
  ~EcSide() {
    EVP_PKEY_CTX_free(sign_ctx);
    EVP_PKEY_CTX_free(verify_ctx);
    EVP_PKEY_free(pkey);
  }
};

void BM_P256VerifyVsOpenSsl(benchmark::State &state) {
  EcSide s;
  Alternate(
      state, 200,
      [&] { return ecdsa_verify(s.pub, s.pub_len, s.hash, 32, s.sig, s.sig_len, s.c) == CRYPTO_OK; },
      [&] { return EVP_PKEY_verify(s.verify_ctx, s.ossl_sig, s.ossl_sig_len, s.hash, 32) == 1; });
}

void BM_P256SignVsOpenSsl(benchmark::State &state) {
  EcSide s;
  Alternate(
      state, 200,
      [&] {
        return ecdsa_sign(s.sig, &s.sig_len, s.d, s.hash, 32, s.c, SplitMixRng, &s.seed) ==
               CRYPTO_OK;
      },
      [&] {
        size_t len = sizeof s.ossl_sig;
        return EVP_PKEY_sign(s.sign_ctx, s.ossl_sig, &len, s.hash, 32) == 1;
      });
}

void BM_Rsa2048VerifyVsOpenSsl(benchmark::State &state) {
  static rsa_crt_key_t crt;
  rsa_public_key_t pub;
  uint64_t seed = 2048;
  if (rsa_keygen_crt(&crt, 2048, SplitMixRng, &seed, nullptr) != CRYPTO_OK) {
    state.SkipWithError("keygen");
    return;
  }
  rsa_public_from_crt(&pub, &crt);
  rsa_key_object_t obj = {&crt, rsa_private_op_crt, 2048};
  uint8_t hash[32], sig[256];
  for (int i = 0; i < 32; i++) hash[i] = (uint8_t)(i * 31 + 5);
  rsa_pkcs1v15_sign(&obj, HASH_ID_SHA256, hash, 32, sig);

  EVP_PKEY *pkey = EVP_RSA_gen(2048);
  EVP_PKEY_CTX *sctx = EVP_PKEY_CTX_new(pkey, nullptr), *vctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_PKEY_sign_init(sctx);
  EVP_PKEY_CTX_set_rsa_padding(sctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(sctx, EVP_sha256());
  EVP_PKEY_verify_init(vctx);
  EVP_PKEY_CTX_set_rsa_padding(vctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(vctx, EVP_sha256());
  uint8_t ossl_sig[256];
  size_t ossl_len = sizeof ossl_sig;
  EVP_PKEY_sign(sctx, ossl_sig, &ossl_len, hash, 32);
  Alternate(
      state, 400,
      [&] { return rsa_pkcs1v15_verify(&pub, HASH_ID_SHA256, hash, 32, sig) == CRYPTO_OK; },
      [&] { return EVP_PKEY_verify(vctx, ossl_sig, ossl_len, hash, 32) == 1; });
  EVP_PKEY_CTX_free(sctx);
  EVP_PKEY_CTX_free(vctx);
  EVP_PKEY_free(pkey);
  memset(&crt, 0, sizeof crt);
}

}  // namespace

BENCHMARK(BM_P256VerifyVsOpenSsl)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_P256SignVsOpenSsl)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rsa2048VerifyVsOpenSsl)->Iterations(15)->Unit(benchmark::kMillisecond);
