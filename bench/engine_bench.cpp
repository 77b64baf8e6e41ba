// The cipher and MAC engine with session keys, one C_Encrypt's worth of
// engine work per iteration (key binding, mode set-up, update, final), beside
// the same mode called directly and OpenSSL's EVP in the same run. Run with
// --benchmark_repetitions=N and read the medians.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "crypto/sym/aes_aead.h"
#include "crypto/sym/gost89.h"
#include "crypto/sym/kalyna_modes.h"
#include "engine_bench.h"
#include "softhsm_peer.h"

namespace {

constexpr size_t kBig = 64 << 10;

void run_engine(benchmark::State &state, CK_MECHANISM_TYPE t, obj_type_t type, size_t key_len,
                void *param, CK_ULONG param_len, size_t len) {
  bench_engine_session es;
  const CK_OBJECT_HANDLE k = es.key(type, key_len);
  CK_MECHANISM m = {t, param, param_len};
  std::vector<uint8_t> in(len, 0x5A), out(len + 64);
  for (auto _ : state) {
    if (es.init(nullptr, &m, k) != CKR_OK || es.encrypt(nullptr, in.data(), len, out.data(), out.size()) != CKR_OK) {
      state.SkipWithError("engine failed");
      break;
    }
    es.s->op_kind = OP_NONE;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)len);
}

void BM_EngineAes128Cbc(benchmark::State &state) {
  uint8_t iv[16] = {1};
  run_engine(state, CKM_AES_CBC, OBJ_TYPE_AES, 16, iv, 16, kBig);
}
BENCHMARK(BM_EngineAes128Cbc);

void BM_OpensslAes128Cbc(benchmark::State &state) {
  const uint8_t key[16] = {1}, iv[16] = {1};
  std::vector<uint8_t> in(kBig, 0x5A), out(kBig + 16);
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n = 0, f = 0;
    EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_EncryptUpdate(c, out.data(), &n, in.data(), (int)in.size());
    EVP_EncryptFinal_ex(c, out.data() + n, &f);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(c);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBig);
}
BENCHMARK(BM_OpensslAes128Cbc);

void BM_EngineAes256Gcm(benchmark::State &state) {
  uint8_t iv[12] = {1};
  CK_GCM_PARAMS p = {iv, 12, 96, nullptr, 0, 128};
  run_engine(state, CKM_AES_GCM, OBJ_TYPE_AES, 32, &p, sizeof p, kBig);
}
BENCHMARK(BM_EngineAes256Gcm);

// The same GCM through the AES binding alone: what the engine adds is the
// difference.
void BM_RawAes256Gcm(benchmark::State &state) {
  uint8_t key[32] = {1};
  aes_ctx_t k;
  aes_set_key(&k, key, 256);
  std::vector<uint8_t> buf(kBig, 0x5A);
  const uint8_t iv[12] = {1};
  uint8_t tag[16];
  gcm_ctx_t g;
  for (auto _ : state) {
    aes_gcm_init(&g, nullptr, &k, iv, 12);
    aes_gcm_encrypt(&g, nullptr, &k, buf.data(), buf.size(), buf.data());
    aes_gcm_encrypt_final(&g, nullptr, &k, tag, 16);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBig);
}
BENCHMARK(BM_RawAes256Gcm);

void BM_EngineKalyna128Ctr(benchmark::State &state) {
  uint8_t iv[16] = {1};
  run_engine(state, CKM_VENDOR_KALYNA_CTR, OBJ_TYPE_KALYNA_128, 16, iv, 16, kBig);
}
BENCHMARK(BM_EngineKalyna128Ctr);

void BM_EngineGostEcb(benchmark::State &state) {
  run_engine(state, CKM_VENDOR_GOST28147_ECB, OBJ_TYPE_GOST28147, 32, nullptr, 0, kBig);
}
BENCHMARK(BM_EngineGostEcb);

// Per call: C_Sign's engine part for HMAC-SHA256 over 64 bytes, and one
// 16-byte C_EncryptUpdate of a running AES-CBC encryption.
void BM_EngineHmacSha256Sign64(benchmark::State &state) {
  bench_engine_session es;
  const CK_OBJECT_HANDLE k = es.key(OBJ_TYPE_GENERIC_SECRET, 32);
  CK_MECHANISM m = {CKM_SHA256_HMAC, nullptr, 0};
  uint8_t data[64] = {1}, mac[32];
  for (auto _ : state) {
    CK_ULONG n = sizeof mac;
    if (mac_op_init(nullptr, es.s, &m, k, 0) != CKR_OK || mac_op_update(nullptr, es.s, data, 64) != CKR_OK ||
        mac_sign_final(nullptr, es.s, mac, &n) != CKR_OK) {
      state.SkipWithError("engine failed");
      break;
    }
    es.s->op_kind = OP_NONE;
    benchmark::DoNotOptimize(mac);
  }
}
BENCHMARK(BM_EngineHmacSha256Sign64);

void BM_EngineEncryptUpdate16(benchmark::State &state) {
  bench_engine_session es;
  const CK_OBJECT_HANDLE k = es.key(OBJ_TYPE_AES, 16);
  uint8_t iv[16] = {1}, in[16] = {2}, out[16];
  CK_MECHANISM m = {CKM_AES_CBC, iv, 16};
  es.init(nullptr, &m, k);
  const mech_desc_t *d = mech_desc_find(CKM_AES_CBC);
  for (auto _ : state) {
    CK_ULONG n = sizeof out;
    if (cipher_update(nullptr, es.s, d, 1, in, 16, out, &n) != CKR_OK) {
      state.SkipWithError("engine failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_EngineEncryptUpdate16);

// SoftHSM2 through its own function list for the same two calls, whole
// PKCS#11 calls (the engine figures above leave the entry layer out).
CK_SESSION_HANDLE softhsm_session(benchmark::State &state, CK_OBJECT_HANDLE *key, CK_KEY_TYPE type,
                                  CK_ATTRIBUTE_TYPE use) {
  const softhsm_t &p = softhsm();
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return 0;
  }
  CK_SESSION_HANDLE h = 0;
  if (p.f->C_OpenSession(p.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) != CKR_OK) {
    state.SkipWithError("SoftHSM2 C_OpenSession failed");
    return 0;
  }
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  uint8_t value[32] = {1, 2, 3};
  // A public session key: nobody logs in to the peer's token.
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                      {CKA_KEY_TYPE, &type, sizeof type},
                      {use, &yes, sizeof yes},
                      {CKA_PRIVATE, &no, sizeof no},
                      {CKA_VALUE, value, type == CKK_AES ? 16u : 32u}};
  if (p.f->C_CreateObject(h, t, 5, key) != CKR_OK) {
    state.SkipWithError("SoftHSM2 C_CreateObject failed");
    p.f->C_CloseSession(h);
    return 0;
  }
  return h;
}

void BM_SoftHsmHmacSha256Sign64(benchmark::State &state) {
  CK_OBJECT_HANDLE key = 0;
  const CK_SESSION_HANDLE h = softhsm_session(state, &key, CKK_GENERIC_SECRET, CKA_SIGN);
  if (h == 0) return;
  const softhsm_t &p = softhsm();
  CK_MECHANISM m = {CKM_SHA256_HMAC, nullptr, 0};
  uint8_t data[64] = {1}, mac[32];
  for (auto _ : state) {
    CK_ULONG n = sizeof mac;
    if (p.f->C_SignInit(h, &m, key) != CKR_OK || p.f->C_Sign(h, data, 64, mac, &n) != CKR_OK) {
      state.SkipWithError("SoftHSM2 C_Sign failed");
      break;
    }
    benchmark::DoNotOptimize(mac);
  }
  p.f->C_CloseSession(h);
}
BENCHMARK(BM_SoftHsmHmacSha256Sign64);

void BM_SoftHsmEncryptUpdate16(benchmark::State &state) {
  CK_OBJECT_HANDLE key = 0;
  const CK_SESSION_HANDLE h = softhsm_session(state, &key, CKK_AES, CKA_ENCRYPT);
  if (h == 0) return;
  const softhsm_t &p = softhsm();
  uint8_t iv[16] = {1}, in[16] = {2}, out[16];
  CK_MECHANISM m = {CKM_AES_CBC, iv, 16};
  if (p.f->C_EncryptInit(h, &m, key) != CKR_OK) {
    state.SkipWithError("SoftHSM2 C_EncryptInit failed");
    return;
  }
  for (auto _ : state) {
    CK_ULONG n = sizeof out;
    if (p.f->C_EncryptUpdate(h, in, 16, out, &n) != CKR_OK) {
      state.SkipWithError("SoftHSM2 C_EncryptUpdate failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  p.f->C_CloseSession(h);
}
BENCHMARK(BM_SoftHsmEncryptUpdate16);

}  // namespace
