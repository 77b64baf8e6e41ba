// Key derivation through the entries. Host work: CKM_HKDF_DERIVE (SHA-256,
// 32 bytes) plus C_DestroyObject of the new key, beside OpenSSL's EVP_KDF
// HKDF with a fresh context each time, in the same run. Device work:
// CKM_ECDH1_DERIVE with a P-256 key of an emulated partition, with the
// calling thread's CPU time per derivation (the library's share; the
// emulator runs on threads of its own) as a counter.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <string.h>
#include <time.h>

#include <string>

#include "device/device.h"
#include "fake_device.h"
#include "pkcs11/entries.h"
#include "pkcs11/library.h"
#include "pkcs11/registry.h"
#include "tcp_server.h"

namespace {

constexpr const char *kAddress = "127.0.99.21";

const uint8_t kIkm[32] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                          0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};
const uint8_t kSalt[13] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const uint8_t kInfo[10] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9};

// Arg 0: the module (C_DeriveKey, then C_DestroyObject); arg 1: OpenSSL.
void BM_HkdfSha256Derive32(benchmark::State &state) {
  if (state.range(0) != 0) {
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    uint8_t out[32];
    for (auto _ : state) {
      EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf);
      OSSL_PARAM p[] = {
          OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, (char *)"SHA256", 0),
          OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, (void *)kIkm, sizeof kIkm),
          OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, (void *)kSalt, sizeof kSalt),
          OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, (void *)kInfo, sizeof kInfo),
          OSSL_PARAM_construct_end()};
      if (ctx == nullptr || EVP_KDF_derive(ctx, out, sizeof out, p) != 1) state.SkipWithError("OpenSSL HKDF");
      EVP_KDF_CTX_free(ctx);
      benchmark::DoNotOptimize(out);
    }
    EVP_KDF_free(kdf);
    return;
  }
  CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
  C_Initialize(&args);
  bench_place_fake_device(1);
  CK_SESSION_HANDLE s = 0;
  C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE type = CKK_GENERIC_SECRET;
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE base_tpl[] = {{CKA_CLASS, &cls, sizeof cls},
                             {CKA_KEY_TYPE, &type, sizeof type},
                             {CKA_PRIVATE, &no, 1},
                             {CKA_VALUE, (void *)kIkm, sizeof kIkm}};
  CK_OBJECT_HANDLE base = 0;
  CK_ULONG len = 32;
  CK_ATTRIBUTE tpl[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_VALUE_LEN, &len, sizeof len}, {CKA_PRIVATE, &no, 1}};
  CK_HKDF_PARAMS p = {CK_TRUE, CK_TRUE, CKM_SHA256, CKF_HKDF_SALT_DATA, (CK_BYTE_PTR)kSalt, sizeof kSalt,
                      0, (CK_BYTE_PTR)kInfo, sizeof kInfo};
  CK_MECHANISM mech = {CKM_HKDF_DERIVE, &p, sizeof p};
  if (C_CreateObject(s, base_tpl, 4, &base) != CKR_OK) state.SkipWithError("no base key");
  for (auto _ : state) {
    CK_OBJECT_HANDLE h = 0;
    if (C_DeriveKey(s, &mech, base, tpl, 3, &h) != CKR_OK || C_DestroyObject(s, h) != CKR_OK) {
      state.SkipWithError("derivation failed");
      break;
    }
  }
  C_Finalize(nullptr);
}
BENCHMARK(BM_HkdfSha256Derive32)->Arg(0)->Arg(1);

double thread_cpu_ns() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

// One ECDH per derivation with a P-256 key imported into the partition;
// the agreement's key is destroyed again each time.
void BM_EcdhDeriveP256(benchmark::State &state) {
  tolvex::emu::DeviceConfig cfg;
  cfg.kind = tolvex::emu::DeviceKind::HsmNet;
  cfg.fw_major = 9;
  tolvex::emu::TcpDevice hsm(cfg, kAddress);
  CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
  C_Initialize(&args);
  device_t *dev = dev_open_tcp(kAddress, 0);
  if (dev == nullptr) {
    state.SkipWithError("no partition");
    C_Finalize(nullptr);
    return;
  }
  registry_set_slot(0, dev);
  CK_SESSION_HANDLE s = 0;
  const std::string pin = cfg.user_pin;
  C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
  CK_RV rv = C_Login(s, CKU_USER, (CK_UTF8CHAR_PTR)pin.data(), pin.size());
  static const uint8_t params[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
  uint8_t d[32];
  memset(d, 0x11, sizeof d);
  CK_OBJECT_CLASS priv_cls = CKO_PRIVATE_KEY;
  CK_KEY_TYPE ec = CKK_EC;
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE key_tpl[] = {{CKA_CLASS, &priv_cls, sizeof priv_cls}, {CKA_KEY_TYPE, &ec, sizeof ec},
                            {CKA_TOKEN, &yes, 1},
                            {CKA_LABEL, (void *)"bench", 5},
                            {CKA_EC_PARAMS, (void *)params, sizeof params},
                            {CKA_VALUE, d, sizeof d},
                            {CKA_DERIVE, &yes, 1}};
  CK_OBJECT_HANDLE key = 0;
  if (rv == CKR_OK) rv = C_CreateObject(s, key_tpl, 7, &key);
  // The peer: 2 G of P-256.
  uint8_t peer[65] = {0x04};
  static const char *gx2 = "7cf27b188d034f7e8a52380304b51ac3c08969e277f21b35a60b48fc47669978";
  static const char *gy2 = "07775510db8ed040293d9ac69f7430dbba7dade63ce982299e04b79d227873d1";
  for (int i = 0; i < 32; i++) {
    peer[1 + i] = (uint8_t)std::stoi(std::string(gx2 + 2 * i, 2), nullptr, 16);
    peer[33 + i] = (uint8_t)std::stoi(std::string(gy2 + 2 * i, 2), nullptr, 16);
  }
  CK_ECDH1_DERIVE_PARAMS p = {CKD_SHA256_KDF, 0, nullptr, sizeof peer, peer};
  CK_MECHANISM mech = {CKM_ECDH1_DERIVE, &p, sizeof p};
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_ULONG len = 32;
  CK_ATTRIBUTE tpl[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_VALUE_LEN, &len, sizeof len}};
  if (rv != CKR_OK) state.SkipWithError("no key on the partition");
  double cpu = 0;
  for (auto _ : state) {
    CK_OBJECT_HANDLE h = 0;
    const double t0 = thread_cpu_ns();
    rv = C_DeriveKey(s, &mech, key, tpl, 2, &h);
    cpu += thread_cpu_ns() - t0;
    if (rv != CKR_OK || C_DestroyObject(s, h) != CKR_OK) {
      state.SkipWithError("derivation failed");
      break;
    }
  }
  state.counters["library_cpu_us"] =
      benchmark::Counter(cpu / 1e3, benchmark::Counter::kAvgIterations);
  C_DestroyObject(s, key);
  C_Finalize(nullptr);
}
BENCHMARK(BM_EcdhDeriveP256)->Unit(benchmark::kMicrosecond);

}  // namespace
