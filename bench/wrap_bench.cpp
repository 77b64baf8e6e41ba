// AES-256 key wrap (RFC 3394) of 32- and 256-byte keys through C_WrapKey
// and C_UnwrapKey on a session of a placed device (software path: a session
// KEK, nothing reaches the device), beside OpenSSL's id-aes256-wrap
// (EVP_aes_256_wrap, key schedule made once, the context re-armed per
// wrap) in the same run. The unwrap side of the module also destroys the
// key it made, so that the session never fills up.
//
// Our AES is portable code: compare with OpenSSL's software AES,
//   OPENSSL_ia32cap="~0x200000200000000:~0x20000000" tolvex_bench --benchmark_filter=Wrap
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "fake_device.h"
#include "pkcs11/entries.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kKek[32] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                          0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                          0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

Bytes key_bytes(size_t n) {
  Bytes k(n);
  for (size_t i = 0; i < n; i++) k[i] = (uint8_t)(i * 7 + 3);
  return k;
}

struct wrap_session_t {
  CK_SESSION_HANDLE s = 0;
  CK_OBJECT_HANDLE kek = 0, key = 0;
  bool ok = false;
  explicit wrap_session_t(size_t n) {
    CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    C_Initialize(&args);
    bench_place_fake_device(1);
    C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE aes = CKK_AES, generic = CKK_GENERIC_SECRET;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ATTRIBUTE k[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &aes, sizeof aes},
                        {CKA_PRIVATE, &no, 1},         {CKA_VALUE, (void *)kKek, sizeof kKek}};
    Bytes value = key_bytes(n);
    CK_ATTRIBUTE v[] = {{CKA_CLASS, &cls, sizeof cls},   {CKA_KEY_TYPE, &generic, sizeof generic},
                        {CKA_PRIVATE, &no, 1},           {CKA_EXTRACTABLE, &yes, 1},
                        {CKA_VALUE, value.data(), n}};
    ok = C_CreateObject(s, k, 4, &kek) == CKR_OK && C_CreateObject(s, v, 5, &key) == CKR_OK;
  }
  ~wrap_session_t() { C_Finalize(nullptr); }
};

// range(0): key bytes; range(1): 0 the module, 1 OpenSSL.
void BM_AesKeyWrap256(benchmark::State &state) {
  const size_t n = (size_t)state.range(0);
  Bytes out(n + 8);
  if (state.range(1) != 0) {
    const Bytes in = key_bytes(n);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX_set_flags(c, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    EVP_EncryptInit_ex(c, EVP_aes_256_wrap(), nullptr, kKek, nullptr);
    for (auto _ : state) {
      int len = 0;
      if (EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, nullptr) != 1 ||
          EVP_EncryptUpdate(c, out.data(), &len, in.data(), (int)n) != 1 || (size_t)len != n + 8) {
        state.SkipWithError("OpenSSL wrap");
        break;
      }
      benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(c);
  } else {
    wrap_session_t t(n);
    CK_MECHANISM mech = {CKM_AES_KEY_WRAP, nullptr, 0};
    if (!t.ok) state.SkipWithError("no keys");
    for (auto _ : state) {
      CK_ULONG len = out.size();
      if (C_WrapKey(t.s, &mech, t.kek, t.key, out.data(), &len) != CKR_OK) {
        state.SkipWithError("C_WrapKey");
        break;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}
BENCHMARK(BM_AesKeyWrap256)->ArgsProduct({{32, 256}, {0, 1}});

void BM_AesKeyUnwrap256(benchmark::State &state) {
  const size_t n = (size_t)state.range(0);
  Bytes wrapped(n + 8), out(n + 8);
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX_set_flags(c, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  int len = 0;
  const Bytes in = key_bytes(n);
  EVP_EncryptInit_ex(c, EVP_aes_256_wrap(), nullptr, kKek, nullptr);
  EVP_EncryptUpdate(c, wrapped.data(), &len, in.data(), (int)n);
  if (state.range(1) != 0) {
    EVP_DecryptInit_ex(c, EVP_aes_256_wrap(), nullptr, kKek, nullptr);
    for (auto _ : state) {
      if (EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, nullptr) != 1 ||
          EVP_DecryptUpdate(c, out.data(), &len, wrapped.data(), (int)n + 8) != 1 || (size_t)len != n) {
        state.SkipWithError("OpenSSL unwrap");
        break;
      }
      benchmark::DoNotOptimize(out.data());
    }
  } else {
    wrap_session_t t(n);
    CK_MECHANISM mech = {CKM_AES_KEY_WRAP, nullptr, 0};
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE generic = CKK_GENERIC_SECRET;
    CK_ATTRIBUTE tpl[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &generic, sizeof generic}};
    if (!t.ok) state.SkipWithError("no keys");
    for (auto _ : state) {
      CK_OBJECT_HANDLE h = 0;
      if (C_UnwrapKey(t.s, &mech, t.kek, wrapped.data(), n + 8, tpl, 2, &h) != CKR_OK ||
          C_DestroyObject(t.s, h) != CKR_OK) {
        state.SkipWithError("C_UnwrapKey");
        break;
      }
    }
  }
  EVP_CIPHER_CTX_free(c);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}
BENCHMARK(BM_AesKeyUnwrap256)->ArgsProduct({{32, 256}, {0, 1}});

}  // namespace
