// The operation functions through the function list, on a session of a
// placed device (digests and verification never reach it), beside the
// peers of the same run: the module's own hash front end, SoftHSM2's
// C_Digest through its function list, and Mbed TLS's ECDSA verification
// and RSA public operation. Keys and signatures come from OpenSSL.
#include <benchmark/benchmark.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/rsa.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "crypto/sym/drbg.h"
#include "crypto/sym/hash.h"
#include "fake_device.h"
#include "pkcs11/entries.h"
#include "platform/plat_entropy.h"
#include "softhsm_peer.h"
#include "tolvex/pkcs11_vendor.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes message(size_t n) {
  Bytes m(n);
  for (size_t i = 0; i < n; i++) m[i] = (uint8_t)(i * 7 + 1);
  return m;
}

// Our module with one session on a placed device, for one benchmark.
struct tolvex_session_t {
  CK_FUNCTION_LIST *f = nullptr;
  CK_SESSION_HANDLE s = 0;
  tolvex_session_t() {
    C_GetFunctionList(&f);
    CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    f->C_Initialize(&args);
    // RSA encryption draws its padding from the device's generator.
    device_t *d = bench_place_fake_device(1, 9000, 0);
    drbg_instantiate(&d->drbg, DEV_ENTROPY_SOURCE, nullptr, nullptr, 0);
    f->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
  }
  ~tolvex_session_t() { f->C_Finalize(nullptr); }
  CK_OBJECT_HANDLE create(std::vector<CK_ATTRIBUTE> t) {
    CK_OBJECT_HANDLE h = 0;
    f->C_CreateObject(s, t.data(), t.size(), &h);
    return h;
  }
};

void digest_loop(benchmark::State &state, CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, CK_MECHANISM_TYPE m) {
  const Bytes data = message((size_t)state.range(0));
  uint8_t out[64];
  CK_MECHANISM mech = {m, nullptr, 0};
  for (auto _ : state) {
    CK_ULONG n = sizeof out;
    if (f->C_DigestInit(s, &mech) != CKR_OK ||
        f->C_Digest(s, (CK_BYTE_PTR)data.data(), data.size(), out, &n) != CKR_OK) {
      state.SkipWithError("C_Digest failed");
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_Digest_Sha256_Tolvex(benchmark::State &state) {
  tolvex_session_t t;
  digest_loop(state, t.f, t.s, CKM_SHA256);
}

void BM_Digest_Sha256_OwnHash(benchmark::State &state) {
  const Bytes data = message((size_t)state.range(0));
  uint8_t out[32];
  for (auto _ : state) {
    hash_digest(HASH_ID_SHA256, data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_Digest_Sha256_SoftHsm(benchmark::State &state) {
  const softhsm_t &p = softhsm();
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  CK_SESSION_HANDLE s = 0;
  p.f->C_OpenSession(p.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s);
  digest_loop(state, p.f, s, CKM_SHA256);
  p.f->C_CloseSession(s);
}

void BM_Digest_Kupyna256_Tolvex(benchmark::State &state) {
  tolvex_session_t t;
  digest_loop(state, t.f, t.s, CKM_VENDOR_KUPYNA_256);
}

BENCHMARK(BM_Digest_Sha256_Tolvex)->Arg(64)->Arg(65536);
BENCHMARK(BM_Digest_Sha256_OwnHash)->Arg(64)->Arg(65536);
BENCHMARK(BM_Digest_Sha256_SoftHsm)->Arg(64)->Arg(65536);
BENCHMARK(BM_Digest_Kupyna256_Tolvex)->Arg(65536);

// ---- verification and encryption with public keys ----

CK_BBOOL no = CK_FALSE;
CK_OBJECT_CLASS pub_class = CKO_PUBLIC_KEY;
CK_KEY_TYPE ec_type = CKK_EC, rsa_type = CKK_RSA;
#define ATTR(t, v) CK_ATTRIBUTE{t, (void *)&(v), sizeof(v)}
#define BYTES(t, b) CK_ATTRIBUTE{t, (void *)(b).data(), (CK_ULONG)(b).size()}

struct p256_case_t {
  Bytes xy, digest, rs;
};
const p256_case_t &p256_case() {
  static p256_case_t c = [] {
    p256_case_t r;
    EVP_PKEY *k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    uint8_t pt[65];
    size_t n = 0;
    EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_PUB_KEY, pt, sizeof pt, &n);
    r.xy.assign(pt + 1, pt + n);
    r.digest = message(32);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k, nullptr);
    uint8_t der[80];
    size_t dl = sizeof der;
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_sign(ctx, der, &dl, r.digest.data(), r.digest.size());
    const unsigned char *p = der;
    ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &p, (long)dl);
    r.rs.assign(64, 0);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), r.rs.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), r.rs.data() + 32, 32);
    ECDSA_SIG_free(sig);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(k);
    return r;
  }();
  return c;
}

void BM_Verify_P256_Tolvex(benchmark::State &state) {
  tolvex_session_t t;
  const p256_case_t &c = p256_case();
  const Bytes params = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
  Bytes point = {0x04, 0x41, 0x04};
  point.insert(point.end(), c.xy.begin(), c.xy.end());
  const CK_OBJECT_HANDLE h = t.create({ATTR(CKA_CLASS, pub_class), ATTR(CKA_KEY_TYPE, ec_type), ATTR(CKA_TOKEN, no),
                                       BYTES(CKA_EC_PARAMS, params), BYTES(CKA_EC_POINT, point)});
  CK_MECHANISM m = {CKM_ECDSA, nullptr, 0};
  for (auto _ : state) {
    if (t.f->C_VerifyInit(t.s, &m, h) != CKR_OK ||
        t.f->C_Verify(t.s, (CK_BYTE_PTR)c.digest.data(), 32, (CK_BYTE_PTR)c.rs.data(), 64) != CKR_OK) {
      state.SkipWithError("C_Verify failed");
      return;
    }
  }
}

void BM_Verify_P256_Mbedtls(benchmark::State &state) {
  const p256_case_t &c = p256_case();
  mbedtls_ecp_group grp;
  mbedtls_ecp_point q;
  mbedtls_mpi r, s;
  mbedtls_ecp_group_init(&grp);
  mbedtls_ecp_point_init(&q);
  mbedtls_mpi_init(&r);
  mbedtls_mpi_init(&s);
  mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1);
  Bytes pt = {0x04};
  pt.insert(pt.end(), c.xy.begin(), c.xy.end());
  mbedtls_ecp_point_read_binary(&grp, &q, pt.data(), pt.size());
  mbedtls_mpi_read_binary(&r, c.rs.data(), 32);
  mbedtls_mpi_read_binary(&s, c.rs.data() + 32, 32);
  for (auto _ : state) {
    if (mbedtls_ecdsa_verify(&grp, c.digest.data(), 32, &q, &r, &s) != 0) {
      state.SkipWithError("mbedtls_ecdsa_verify failed");
      break;
    }
  }
  mbedtls_mpi_free(&r);
  mbedtls_mpi_free(&s);
  mbedtls_ecp_point_free(&q);
  mbedtls_ecp_group_free(&grp);
}

struct rsa_case_t {
  Bytes n, e, msg, sig;
};
const rsa_case_t &rsa_case() {
  static rsa_case_t c = [] {
    rsa_case_t r;
    EVP_PKEY *k = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", (size_t)2048);
    auto get = [&](const char *name, Bytes *out) {
      BIGNUM *bn = nullptr;
      EVP_PKEY_get_bn_param(k, name, &bn);
      out->resize((size_t)BN_num_bytes(bn));
      BN_bn2bin(bn, out->data());
      BN_free(bn);
    };
    get(OSSL_PKEY_PARAM_RSA_N, &r.n);
    get(OSSL_PKEY_PARAM_RSA_E, &r.e);
    r.msg = message(100);
    uint8_t d[32];
    unsigned dl = 0;
    EVP_Digest(r.msg.data(), r.msg.size(), d, &dl, EVP_sha256(), nullptr);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k, nullptr);
    r.sig.assign(256, 0);
    size_t sl = 256;
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    EVP_PKEY_sign(ctx, r.sig.data(), &sl, d, dl);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(k);
    return r;
  }();
  return c;
}

CK_OBJECT_HANDLE rsa_public(tolvex_session_t &t) {
  const rsa_case_t &c = rsa_case();
  return t.create({ATTR(CKA_CLASS, pub_class), ATTR(CKA_KEY_TYPE, rsa_type), ATTR(CKA_TOKEN, no),
                   BYTES(CKA_MODULUS, c.n), BYTES(CKA_PUBLIC_EXPONENT, c.e)});
}

void BM_Verify_Rsa2048_Tolvex(benchmark::State &state) {
  tolvex_session_t t;
  const rsa_case_t &c = rsa_case();
  const CK_OBJECT_HANDLE h = rsa_public(t);
  CK_MECHANISM m = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  for (auto _ : state) {
    if (t.f->C_VerifyInit(t.s, &m, h) != CKR_OK ||
        t.f->C_Verify(t.s, (CK_BYTE_PTR)c.msg.data(), c.msg.size(), (CK_BYTE_PTR)c.sig.data(), 256) != CKR_OK) {
      state.SkipWithError("C_Verify failed");
      return;
    }
  }
}

void BM_EncryptOaep_Rsa2048_Tolvex(benchmark::State &state) {
  tolvex_session_t t;
  const rsa_case_t &c = rsa_case();
  const CK_OBJECT_HANDLE h = rsa_public(t);
  CK_RSA_PKCS_OAEP_PARAMS p = {CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, nullptr, 0};
  CK_MECHANISM m = {CKM_RSA_PKCS_OAEP, &p, sizeof p};
  uint8_t out[256];
  for (auto _ : state) {
    CK_ULONG n = sizeof out;
    if (t.f->C_EncryptInit(t.s, &m, h) != CKR_OK ||
        t.f->C_Encrypt(t.s, (CK_BYTE_PTR)c.msg.data(), 32, out, &n) != CKR_OK) {
      state.SkipWithError("C_Encrypt failed");
      return;
    }
  }
}

// Mbed TLS's RSA public operation, the core of its verification and
// encryption.
void BM_RsaPublic_Rsa2048_Mbedtls(benchmark::State &state) {
  const rsa_case_t &c = rsa_case();
  mbedtls_rsa_context rsa;
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
  mbedtls_rsa_import_raw(&rsa, c.n.data(), c.n.size(), nullptr, 0, nullptr, 0, nullptr, 0, c.e.data(), c.e.size());
  mbedtls_rsa_complete(&rsa);
  uint8_t out[256];
  for (auto _ : state) {
    if (mbedtls_rsa_public(&rsa, c.sig.data(), out) != 0) {
      state.SkipWithError("mbedtls_rsa_public failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  mbedtls_rsa_free(&rsa);
}

BENCHMARK(BM_Verify_P256_Tolvex);
BENCHMARK(BM_Verify_P256_Mbedtls);
BENCHMARK(BM_Verify_Rsa2048_Tolvex);
BENCHMARK(BM_EncryptOaep_Rsa2048_Tolvex);
BENCHMARK(BM_RsaPublic_Rsa2048_Mbedtls);

}  // namespace
