/* RSA public operation, verification, OAEP decoding and key generation.
 * Keys come from a fixed deterministic source, so every run times the same
 * numbers. */
#include <benchmark/benchmark.h>
#include <string.h>

#include "crypto/pk/rsa.h"
#include "crypto/pk/rsa_pad.h"
#include "crypto/sym/hash.h"
#include "bench_rng.h"

namespace {

struct Key {
  rsa_crt_key_t crt;
  rsa_public_key_t pub;
  rsa_key_object_t obj;
};

/* One key per size, generated on first use (not at load). */
Key *KeyOf(uint32_t bits) {
  static Key *keys[2];
  int i = bits == 2048 ? 0 : 1;
  if (keys[i] == nullptr) {
    keys[i] = new Key;
    uint64_t seed = bits;
    rsa_keygen_crt(&keys[i]->crt, bits, SplitMixRng, &seed, nullptr);
    rsa_public_from_crt(&keys[i]->pub, &keys[i]->crt);
    keys[i]->obj = {&keys[i]->crt, rsa_private_op_crt, bits};
  }
  return keys[i];
}

void BM_RsaPublicOp(benchmark::State &state) {
  Key *k = KeyOf((uint32_t)state.range(0));
  uint8_t buf[512];
  memset(buf, 0x11, sizeof(buf));
  buf[0] = 0;
  for (auto _ : state) {
    rsa_public_op(buf, buf, &k->pub);
    buf[0] = 0;
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_RsaPublicOp)->Arg(2048)->Arg(4096);

void BM_RsaPssVerify(benchmark::State &state) {
  Key *k = KeyOf((uint32_t)state.range(0));
  uint8_t digest[32], sig[512];
  memset(digest, 7, sizeof(digest));
  uint64_t seed = 1;
  rsa_pss_sign(&k->obj, SplitMixRng, &seed, HASH_ID_SHA256, HASH_ID_SHA256, digest, 32, sig);
  for (auto _ : state) {
    crypto_status_t st = rsa_pss_verify(&k->pub, HASH_ID_SHA256, HASH_ID_SHA256, digest, 32, sig);
    if (st != CRYPTO_OK) state.SkipWithError("verify failed");
  }
}
BENCHMARK(BM_RsaPssVerify)->Arg(2048)->Arg(4096);

void BM_RsaPkcs1v15Verify(benchmark::State &state) {
  Key *k = KeyOf((uint32_t)state.range(0));
  uint8_t digest[32], sig[512];
  memset(digest, 7, sizeof(digest));
  rsa_pkcs1v15_sign(&k->obj, HASH_ID_SHA256, digest, 32, sig);
  for (auto _ : state) {
    crypto_status_t st = rsa_pkcs1v15_verify(&k->pub, HASH_ID_SHA256, digest, 32, sig);
    if (st != CRYPTO_OK) state.SkipWithError("verify failed");
  }
}
BENCHMARK(BM_RsaPkcs1v15Verify)->Arg(2048);

/* OAEP decoding alone: the private operation is an identity callback that
 * hands back a prepared encoded block. */
crypto_status_t CopyOp(uint8_t *out, const uint8_t *in, void *ctx) {
  memcpy(out, in, (size_t)*static_cast<uint64_t *>(ctx));
  return CRYPTO_OK;
}

void BM_RsaOaepDecode(benchmark::State &state) {
  Key *k = KeyOf(2048);
  uint8_t msg[32], em[256], out[256];
  memset(msg, 0x42, sizeof(msg));
  uint64_t seed = 2;
  rsa_oaep_encrypt(&k->pub, SplitMixRng, &seed, HASH_ID_SHA256, nullptr, 0, msg, 32, em);
  rsa_private_op_crt(em, em, &k->crt);
  uint64_t k_bytes = 256;
  rsa_key_object_t obj = {&k_bytes, CopyOp, 2048};
  for (auto _ : state) {
    uint64_t out_len = sizeof(out);
    crypto_status_t st = rsa_oaep_decrypt(&obj, HASH_ID_SHA256, nullptr, 0, em, out, &out_len);
    if (st != CRYPTO_OK) state.SkipWithError("decode failed");
  }
}
BENCHMARK(BM_RsaOaepDecode);

void BM_RsaOaepDecrypt(benchmark::State &state) {
  Key *k = KeyOf(2048);
  uint8_t msg[32], ct[256], out[256];
  memset(msg, 0x42, sizeof(msg));
  uint64_t seed = 3;
  rsa_oaep_encrypt(&k->pub, SplitMixRng, &seed, HASH_ID_SHA256, nullptr, 0, msg, 32, ct);
  for (auto _ : state) {
    uint64_t out_len = sizeof(out);
    crypto_status_t st = rsa_oaep_decrypt(&k->obj, HASH_ID_SHA256, nullptr, 0, ct, out, &out_len);
    if (st != CRYPTO_OK) state.SkipWithError("decrypt failed");
  }
}
BENCHMARK(BM_RsaOaepDecrypt)->Unit(benchmark::kMillisecond);

void BM_RsaKeygen2048(benchmark::State &state) {
  uint64_t seed = 100;
  rsa_crt_key_t key;
  for (auto _ : state) {
    crypto_status_t st = rsa_keygen_crt(&key, 2048, SplitMixRng, &seed, nullptr);
    if (st != CRYPTO_OK) state.SkipWithError("keygen failed");
  }
}
BENCHMARK(BM_RsaKeygen2048)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
