// C_Sign through the function list with keys on an in-process emulated
// network partition: one PRIVATE_OP frame per signature (counted), the
// module's CPU time per call measured on the calling thread (the
// emulator's own work runs on its server thread and is not in it).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "pkcs11/entries.h"
#include "tcp_server.h"

namespace {

constexpr const char *kAddress = "127.0.99.61";
using Bytes = std::vector<uint8_t>;

struct signer_t {
  tolvex::emu::TcpDevice hsm;
  CK_FUNCTION_LIST *f = nullptr;
  CK_SESSION_HANDLE s = 0;
  std::string list;
  std::string error;

  static tolvex::emu::DeviceConfig config() {
    tolvex::emu::DeviceConfig cfg;
    cfg.kind = tolvex::emu::DeviceKind::HsmNet;
    cfg.model = 9000;
    cfg.fw_major = 9;
    cfg.fw_minor = 0;
    cfg.frame_log = true;
    return cfg;
  }
  signer_t() : hsm(config(), kAddress) {
    list = std::string("/tmp/tolvex-sign-bench-") + std::to_string(getpid()) + ".json";
    FILE *fp = fopen(list.c_str(), "w");
    if (fp == nullptr) {
      error = "no HSM list";
      return;
    }
    fprintf(fp, "[{\"address\":\"%s\",\"partition\":0}]", kAddress);
    fclose(fp);
    setenv("TOLVEX_NEVRA_HSM_CONFIG", list.c_str(), 1);
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
    C_GetFunctionList(&f);
    CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    CK_SLOT_ID slot = 0;
    CK_ULONG n = 1;
    if (f->C_Initialize(&args) != CKR_OK || f->C_GetSlotList(CK_TRUE, &slot, &n) != CKR_OK || n != 1 ||
        f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s) != CKR_OK ||
        f->C_Login(s, CKU_USER, (CK_UTF8CHAR_PTR) "123456", 6) != CKR_OK) {
      error = "no session with a login";
    }
  }
  ~signer_t() {
    if (f != nullptr) f->C_Finalize(nullptr);
    remove(list.c_str());
  }
  CK_OBJECT_HANDLE create(std::vector<CK_ATTRIBUTE> t) {
    CK_OBJECT_HANDLE h = 0;
    if (f->C_CreateObject(s, t.data(), t.size(), &h) != CKR_OK) error = "key import failed";
    return h;
  }
};

CK_BBOOL yes = CK_TRUE;
CK_OBJECT_CLASS priv_class = CKO_PRIVATE_KEY;
CK_KEY_TYPE ec_type = CKK_EC, rsa_type = CKK_RSA;
#define ATTR(t, v) CK_ATTRIBUTE{t, (void *)&(v), sizeof(v)}
#define BYTES(t, b) CK_ATTRIBUTE{t, (void *)(b).data(), (CK_ULONG)(b).size()}

Bytes bn(EVP_PKEY *k, const char *name) {
  BIGNUM *v = nullptr;
  Bytes out;
  if (EVP_PKEY_get_bn_param(k, name, &v) == 1) {
    out.resize((size_t)BN_num_bytes(v));
    BN_bn2bin(v, out.data());
  }
  BN_clear_free(v);
  return out;
}

void sign_loop(benchmark::State &state, signer_t &t, CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE m, const Bytes &data) {
  if (!t.error.empty() || key == 0) {
    state.SkipWithError(t.error.empty() ? "no key" : t.error.c_str());
    return;
  }
  t.hsm.device().frame_log().clear();
  CK_MECHANISM mech = {m, nullptr, 0};
  uint8_t sig[512];
  for (auto _ : state) {
    CK_ULONG n = sizeof sig;
    if (t.f->C_SignInit(t.s, &mech, key) != CKR_OK ||
        t.f->C_Sign(t.s, (CK_BYTE_PTR)data.data(), data.size(), sig, &n) != CKR_OK) {
      state.SkipWithError("C_Sign failed");
      return;
    }
  }
  double ops = 0;
  for (auto &r : t.hsm.device().frame_log().snapshot()) {
    ops += r.direction == tolvex::emu::Direction::Request && r.code == tolvex::emu::cmd::PRIVATE_OP;
  }
  state.counters["frames_per_sign"] = ops / (double)state.iterations();
}

void BM_Sign_EcdsaP256(benchmark::State &state) {
  signer_t t;
  EVP_PKEY *k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  const Bytes params = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
  Bytes d = bn(k, OSSL_PKEY_PARAM_PRIV_KEY);
  d.insert(d.begin(), 32 - d.size(), 0);
  EVP_PKEY_free(k);
  const CK_OBJECT_HANDLE h = t.create({ATTR(CKA_CLASS, priv_class), ATTR(CKA_KEY_TYPE, ec_type), ATTR(CKA_TOKEN, yes),
                                       ATTR(CKA_PRIVATE, yes), BYTES(CKA_EC_PARAMS, params), BYTES(CKA_VALUE, d)});
  sign_loop(state, t, h, CKM_ECDSA, Bytes(32, 0x5A));
}

void BM_Sign_Sha256RsaPkcs2048(benchmark::State &state) {
  signer_t t;
  EVP_PKEY *k = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", (size_t)2048);
  const Bytes n = bn(k, OSSL_PKEY_PARAM_RSA_N), e = bn(k, OSSL_PKEY_PARAM_RSA_E), d = bn(k, OSSL_PKEY_PARAM_RSA_D);
  EVP_PKEY_free(k);
  const CK_OBJECT_HANDLE h = t.create({ATTR(CKA_CLASS, priv_class), ATTR(CKA_KEY_TYPE, rsa_type), ATTR(CKA_TOKEN, yes),
                                       ATTR(CKA_PRIVATE, yes), BYTES(CKA_MODULUS, n), BYTES(CKA_PUBLIC_EXPONENT, e),
                                       BYTES(CKA_PRIVATE_EXPONENT, d)});
  sign_loop(state, t, h, CKM_SHA256_RSA_PKCS, Bytes(1000, 0x5A));
}

BENCHMARK(BM_Sign_EcdsaP256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sign_Sha256RsaPkcs2048)->Unit(benchmark::kMicrosecond);

}  // namespace
