// The message functions and saved operation state through the 3.0 function
// list on a session of a placed device (nothing here reaches it), beside
// OpenSSL's EVP in the same run: AES-256-GCM messages with the key set
// once and a fresh IV per message, and HMAC-SHA256 messages.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <string.h>

#include <vector>

#include "fake_device.h"
#include "pkcs11/entries.h"
#include "tolvex/pkcs11_vendor.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct message_session_t {
  CK_FUNCTION_LIST_3_0 *f = nullptr;
  CK_SESSION_HANDLE s = 0;
  CK_OBJECT_HANDLE key = 0, hmac_key = 0;
  message_session_t() {
    CK_INTERFACE_PTR iface = nullptr;
    CK_VERSION v = {3, 0};
    C_GetInterface((CK_UTF8CHAR_PTR) "PKCS 11", &v, &iface, 0);
    f = (CK_FUNCTION_LIST_3_0 *)iface->pFunctionList;
    CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    f->C_Initialize(&args);
    bench_place_fake_device(1, 9000, 0);
    f->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_AES;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    uint8_t value[32] = {1, 2, 3};
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type},
                        {CKA_ENCRYPT, &yes, 1},        {CKA_PRIVATE, &no, 1},
                        {CKA_VALUE, value, sizeof value}};
    f->C_CreateObject(s, t, 5, &key);
    CK_KEY_TYPE generic = CKK_GENERIC_SECRET;
    CK_ATTRIBUTE h[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &generic, sizeof generic},
                        {CKA_SIGN, &yes, 1},           {CKA_PRIVATE, &no, 1},
                        {CKA_VALUE, value, sizeof value}};
    f->C_CreateObject(s, h, 5, &hmac_key);
  }
  ~message_session_t() { f->C_Finalize(nullptr); }
};

void BM_EncryptMessage_AesGcm256_Tolvex(benchmark::State &state) {
  message_session_t t;
  CK_MECHANISM mech = {CKM_AES_GCM, nullptr, 0};
  if (t.f->C_MessageEncryptInit(t.s, &mech, t.key) != CKR_OK) {
    state.SkipWithError("C_MessageEncryptInit failed");
    return;
  }
  const size_t n = (size_t)state.range(0);
  Bytes in(n, 0x5A), out(n), aad(16, 1), iv(12, 7), tag(16);
  CK_GCM_MESSAGE_PARAMS p = {iv.data(), 12, 0, CKG_NO_GENERATE, tag.data(), 128};
  uint32_t counter = 0;
  for (auto _ : state) {
    memcpy(iv.data(), &++counter, sizeof counter);
    CK_ULONG len = out.size();
    if (t.f->C_EncryptMessage(t.s, &p, sizeof p, aad.data(), aad.size(), in.data(), n, out.data(), &len) !=
        CKR_OK) {
      state.SkipWithError("C_EncryptMessage failed");
      return;
    }
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}
BENCHMARK(BM_EncryptMessage_AesGcm256_Tolvex)->Arg(64)->Arg(16384);

void BM_EncryptMessage_AesGcm256_OpenSsl(benchmark::State &state) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  uint8_t key[32] = {1, 2, 3};
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nullptr);
  const size_t n = (size_t)state.range(0);
  Bytes in(n, 0x5A), out(n), aad(16, 1), iv(12, 7), tag(16);
  uint32_t counter = 0;
  for (auto _ : state) {
    memcpy(iv.data(), &++counter, sizeof counter);
    int len = 0;
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv.data());
    EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), (int)aad.size());
    EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), (int)n);
    EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    benchmark::DoNotOptimize(tag);
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}
BENCHMARK(BM_EncryptMessage_AesGcm256_OpenSsl)->Arg(64)->Arg(16384);

// HMAC-SHA256 of 64-byte messages: one C_SignMessage each under one
// C_MessageSignInit, beside C_SignInit + C_Sign per message and OpenSSL's
// EVP_MAC with a fresh context per message.
constexpr size_t kMacMessage = 64;

void BM_SignMessage_HmacSha256_Tolvex(benchmark::State &state) {
  message_session_t t;
  CK_MECHANISM mech = {CKM_SHA256_HMAC, nullptr, 0};
  if (t.f->C_MessageSignInit(t.s, &mech, t.hmac_key) != CKR_OK) {
    state.SkipWithError("C_MessageSignInit failed");
    return;
  }
  Bytes in(kMacMessage, 0x5A), mac(32);
  for (auto _ : state) {
    CK_ULONG n = mac.size();
    if (t.f->C_SignMessage(t.s, nullptr, 0, in.data(), in.size(), mac.data(), &n) != CKR_OK) {
      state.SkipWithError("C_SignMessage failed");
      return;
    }
    benchmark::DoNotOptimize(mac);
  }
}
BENCHMARK(BM_SignMessage_HmacSha256_Tolvex);

void BM_SignInitSign_HmacSha256_Tolvex(benchmark::State &state) {
  message_session_t t;
  CK_MECHANISM mech = {CKM_SHA256_HMAC, nullptr, 0};
  Bytes in(kMacMessage, 0x5A), mac(32);
  for (auto _ : state) {
    CK_ULONG n = mac.size();
    if (t.f->C_SignInit(t.s, &mech, t.hmac_key) != CKR_OK ||
        t.f->C_Sign(t.s, in.data(), in.size(), mac.data(), &n) != CKR_OK) {
      state.SkipWithError("C_SignInit + C_Sign failed");
      return;
    }
    benchmark::DoNotOptimize(mac);
  }
}
BENCHMARK(BM_SignInitSign_HmacSha256_Tolvex);

void BM_HmacSha256_OpenSslEvpMac(benchmark::State &state) {
  EVP_MAC *hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
  uint8_t key[32] = {1, 2, 3};
  Bytes in(kMacMessage, 0x5A), mac(32);
  for (auto _ : state) {
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(hmac);
    size_t n = 0;
    if (ctx == nullptr || EVP_MAC_init(ctx, key, sizeof key, params) != 1 ||
        EVP_MAC_update(ctx, in.data(), in.size()) != 1 || EVP_MAC_final(ctx, mac.data(), &n, mac.size()) != 1) {
      EVP_MAC_CTX_free(ctx);
      state.SkipWithError("EVP_MAC failed");
      break;
    }
    EVP_MAC_CTX_free(ctx);
    benchmark::DoNotOptimize(mac);
  }
  EVP_MAC_free(hmac);
}
BENCHMARK(BM_HmacSha256_OpenSslEvpMac);

// Save and restore of a SHA-256 digest with 100 bytes passed.
void BM_OperationState_Sha256_SaveRestore(benchmark::State &state) {
  message_session_t t;
  CK_MECHANISM mech = {CKM_SHA256, nullptr, 0};
  uint8_t data[100] = {1};
  t.f->C_DigestInit(t.s, &mech);
  t.f->C_DigestUpdate(t.s, data, sizeof data);
  uint8_t record[1080];
  for (auto _ : state) {
    CK_ULONG n = sizeof record;
    if (t.f->C_GetOperationState(t.s, record, &n) != CKR_OK ||
        t.f->C_SetOperationState(t.s, record, n, 0, 0) != CKR_OK) {
      state.SkipWithError("state round trip failed");
      return;
    }
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_OperationState_Sha256_SaveRestore);

// Save and restore of an AES-256-CBC encryption with 5 bytes held: the
// restore checks the cipher part and binds the key once to compare block
// sizes.
void BM_OperationState_AesCbc_SaveRestore(benchmark::State &state) {
  message_session_t t;
  uint8_t iv[16] = {7}, data[21] = {1}, out[32];
  CK_MECHANISM mech = {CKM_AES_CBC, iv, sizeof iv};
  CK_ULONG n = sizeof out;
  if (t.f->C_EncryptInit(t.s, &mech, t.key) != CKR_OK ||
      t.f->C_EncryptUpdate(t.s, data, sizeof data, out, &n) != CKR_OK) {
    state.SkipWithError("AES-CBC set-up failed");
    return;
  }
  uint8_t record[1080];
  for (auto _ : state) {
    n = sizeof record;
    if (t.f->C_GetOperationState(t.s, record, &n) != CKR_OK ||
        t.f->C_SetOperationState(t.s, record, n, t.key, 0) != CKR_OK) {
      state.SkipWithError("state round trip failed");
      return;
    }
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_OperationState_AesCbc_SaveRestore);

}  // namespace
