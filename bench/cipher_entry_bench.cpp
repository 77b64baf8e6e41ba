// Symmetric encryption and MACs through the function list, with session
// keys, beside SoftHSM2 in the same run (per-call costs), and beside the
// raw engine of engine_bench.cpp (throughput).
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <vector>

#include "fake_device.h"
#include "pkcs11/entries.h"
#include "softhsm_peer.h"
#include "tolvex/pkcs11_vendor.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct module_t {
  CK_FUNCTION_LIST *f = nullptr;
  CK_SESSION_HANDLE s = 0;
  bool peer = false;
  const char *error = nullptr;

  // Our module on a placed device, or SoftHSM2's token.
  explicit module_t(bool softhsm2) : peer(softhsm2) {
    if (peer) {
      const softhsm_t &p = softhsm();
      if (!p.error.empty()) {
        error = "SoftHSM2 not available";
        return;
      }
      f = p.f;
      f->C_OpenSession(p.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
      return;
    }
    C_GetFunctionList(&f);
    CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    f->C_Initialize(&args);
    bench_place_fake_device(1, 9000, 0);
    f->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
  }
  ~module_t() {
    if (f == nullptr) return;
    f->C_CloseSession(s);
    if (!peer) f->C_Finalize(nullptr);
  }
  CK_OBJECT_HANDLE key(CK_KEY_TYPE type, size_t len) {
    Bytes value(len);
    for (size_t i = 0; i < len; i++) value[i] = (uint8_t)(i * 13 + 5);
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},      {CKA_KEY_TYPE, &type, sizeof type},
                        {CKA_TOKEN, &no, sizeof no},        {CKA_PRIVATE, &no, sizeof no},
                        {CKA_ENCRYPT, &yes, sizeof yes},
                        {CKA_DECRYPT, &yes, sizeof yes},    {CKA_SIGN, &yes, sizeof yes},
                        {CKA_VERIFY, &yes, sizeof yes},     {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE h = 0;
    const CK_RV rv = f->C_CreateObject(s, t, sizeof t / sizeof t[0], &h);
    if (rv != CKR_OK) fprintf(stderr, "C_CreateObject: 0x%lx\n", rv);
    if (rv != CKR_OK) error = "C_CreateObject failed";
    return h;
  }
};

// C_EncryptInit + C_Encrypt over state.range(0) bytes.
void encrypt_loop(benchmark::State &state, CK_MECHANISM_TYPE m, CK_KEY_TYPE type, size_t key_len,
                  void *param, CK_ULONG param_len) {
  module_t t(false);
  const CK_OBJECT_HANDLE k = t.key(type, key_len);
  if (t.error != nullptr) {
    state.SkipWithError(t.error);
    return;
  }
  CK_MECHANISM mech = {m, param, param_len};
  Bytes in((size_t)state.range(0), 0x5A), out(in.size() + 64);
  for (auto _ : state) {
    CK_ULONG n = out.size();
    if (t.f->C_EncryptInit(t.s, &mech, k) != CKR_OK ||
        t.f->C_Encrypt(t.s, in.data(), in.size(), out.data(), &n) != CKR_OK) {
      state.SkipWithError("C_Encrypt failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_EntryEncrypt_Aes128Cbc(benchmark::State &state) {
  uint8_t iv[16] = {};
  encrypt_loop(state, CKM_AES_CBC, CKK_AES, 16, iv, sizeof iv);
}

void BM_EntryEncrypt_Aes256Gcm(benchmark::State &state) {
  uint8_t iv[12] = {1};
  CK_GCM_PARAMS p = {iv, sizeof iv, 96, nullptr, 0, 128};
  encrypt_loop(state, CKM_AES_GCM, CKK_AES, 32, &p, sizeof p);
}

void BM_EntryEncrypt_Kalyna128Ctr(benchmark::State &state) {
  uint8_t iv[16] = {};
  encrypt_loop(state, CKM_VENDOR_KALYNA_CTR, CKK_VENDOR_KALYNA_128, 16, iv, sizeof iv);
}

void BM_EntryEncrypt_GostEcb(benchmark::State &state) {
  encrypt_loop(state, CKM_VENDOR_GOST28147_ECB, CKK_VENDOR_GOST28147, 32, nullptr, 0);
}

// One C_SignInit + C_Sign of 64 bytes with HMAC-SHA256.
void sign_hmac_64(benchmark::State &state, bool peer) {
  module_t t(peer);
  const CK_OBJECT_HANDLE k = t.key(CKK_GENERIC_SECRET, 32);
  if (t.error != nullptr) {
    state.SkipWithError(t.error);
    return;
  }
  CK_MECHANISM mech = {CKM_SHA256_HMAC, nullptr, 0};
  Bytes in(64, 0x33);
  uint8_t mac[32];
  for (auto _ : state) {
    CK_ULONG n = sizeof mac;
    if (t.f->C_SignInit(t.s, &mech, k) != CKR_OK || t.f->C_Sign(t.s, in.data(), in.size(), mac, &n) != CKR_OK) {
      state.SkipWithError("C_Sign failed");
      return;
    }
    benchmark::DoNotOptimize(mac);
  }
}

void BM_EntrySignHmacSha256_64_Tolvex(benchmark::State &state) { sign_hmac_64(state, false); }
void BM_EntrySignHmacSha256_64_SoftHsm(benchmark::State &state) { sign_hmac_64(state, true); }

// One C_EncryptUpdate of 16 bytes in a running AES-128-CBC operation.
void encrypt_update_16(benchmark::State &state, bool peer) {
  module_t t(peer);
  const CK_OBJECT_HANDLE k = t.key(CKK_AES, 16);
  uint8_t iv[16] = {};
  CK_MECHANISM mech = {CKM_AES_CBC, iv, sizeof iv};
  if (t.error != nullptr || t.f->C_EncryptInit(t.s, &mech, k) != CKR_OK) {
    state.SkipWithError(t.error != nullptr ? t.error : "C_EncryptInit failed");
    return;
  }
  uint8_t in[16] = {}, out[16];
  for (auto _ : state) {
    CK_ULONG n = sizeof out;
    if (t.f->C_EncryptUpdate(t.s, in, sizeof in, out, &n) != CKR_OK) {
      state.SkipWithError("C_EncryptUpdate failed");
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  CK_ULONG n = sizeof in;
  t.f->C_EncryptFinal(t.s, in, &n);
}

void BM_EntryEncryptUpdate16_Tolvex(benchmark::State &state) { encrypt_update_16(state, false); }
void BM_EntryEncryptUpdate16_SoftHsm(benchmark::State &state) { encrypt_update_16(state, true); }

}  // namespace

BENCHMARK(BM_EntryEncrypt_Aes128Cbc)->Arg(65536);
BENCHMARK(BM_EntryEncrypt_Aes256Gcm)->Arg(65536);
BENCHMARK(BM_EntryEncrypt_Kalyna128Ctr)->Arg(65536);
BENCHMARK(BM_EntryEncrypt_GostEcb)->Arg(65536);
BENCHMARK(BM_EntrySignHmacSha256_64_Tolvex);
BENCHMARK(BM_EntrySignHmacSha256_64_SoftHsm);
BENCHMARK(BM_EntryEncryptUpdate16_Tolvex);
BENCHMARK(BM_EntryEncryptUpdate16_SoftHsm);
