// The token object store: device work in frames against an in-process
// emulated network partition (reported as counters beside the limits the
// store keeps), and the host work of a certificate's public-key object
// beside OpenSSL's parse and key export in the same run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "crypto/pk/x509.h"
#include "device/commands.h"
#include "device/device.h"
#include "objects/cert_vectors.h"
#include "objects/public_key.h"
#include "objects/store.h"
#include "pkcs11/session.h"
#include "tcp_server.h"

namespace {
using tolvex::emu::Direction;
using tolvex::test::cert_vector;

struct Partition {
  std::unique_ptr<tolvex::emu::TcpDevice> hsm;
  device_t *dev = nullptr;
  explicit Partition(const char *address, uint8_t fw_major = 9) {
    tolvex::emu::DeviceConfig cfg;
    cfg.fw_major = fw_major;  // a partition shows no minor: 9 has the 8.5 commands, 8 not
    cfg.kind = tolvex::emu::DeviceKind::HsmNet;
    cfg.guard_private = false;
    cfg.frame_log = true;
    cfg.file_capacity = 16;
    hsm = std::make_unique<tolvex::emu::TcpDevice>(cfg, address);
    dev = dev_open_tcp(address, 0);
  }
  ~Partition() { dev_close(dev); }
  double requests(uint8_t code) {
    double n = 0;
    for (auto &f : hsm->device().frame_log().snapshot()) n += f.direction == Direction::Request && f.code == code;
    return n;
  }
  void clear() { hsm->device().frame_log().clear(); }
  // What a user login does to the cache: drop the token objects, walk the
  // private files.
  void reload() {
    obj_token_cache_free(dev);
    obj_token_private_load(dev);
  }
};

object_header_t header(uint8_t type, uint16_t size) {
  object_header_t h;
  memset(&h, 0, sizeof h);
  h.obj_type = type;
  obj_header_set_size(&h, size);
  h.id_len = 1;
  h.id[0] = 1;
  return h;
}

// A private v-byte data object loaded by the walk after a login.
void BM_StoreLoadDataObject(benchmark::State &state) {
  Partition p("127.0.99.3");
  if (p.dev == nullptr) {
    state.SkipWithError("no emulated partition");
    return;
  }
  const uint16_t v = (uint16_t)state.range(0);
  object_header_t h = header(0, v);
  std::string value(v, 'v');
  if (obj_create(p.dev, nullptr, CKO_DATA, 1, 1, &h, (const uint8_t *)value.data(), nullptr) != CKR_OK) {
    state.SkipWithError("store failed");
    return;
  }
  for (auto _ : state) p.reload();
  p.clear();
  p.reload();
  state.counters["GET_DIRECTORY"] = p.requests(DEV_CMD_GET_DIRECTORY);
  state.counters["READ_FILE"] = p.requests(DEV_CMD_READ_FILE);
  state.counters["READ_FILE_limit"] = (v + 104 + 2039) / 2040;
}
BENCHMARK(BM_StoreLoadDataObject)->Arg(100)->Arg(1936)->Arg(1937)->Arg(8000)->Unit(benchmark::kMicrosecond);

// Writing the same object: one directory read and one WRITE_FILE per 2040
// bytes (the destroy that makes room again is outside the count).
void BM_StoreWriteDataObject(benchmark::State &state) {
  Partition p("127.0.99.4");
  if (p.dev == nullptr) {
    state.SkipWithError("no emulated partition");
    return;
  }
  session_t *rw = (session_t *)calloc(1, sizeof(session_t));
  rw->flags = CKF_SERIAL_SESSION | CKF_RW_SESSION;
  const uint16_t v = (uint16_t)state.range(0);
  object_header_t h = header(0, v);
  std::string value(v, 'w');
  double writes = 0, dirs = 0;
  for (auto _ : state) {
    p.clear();
    CK_OBJECT_HANDLE oh = 0;
    if (obj_create(p.dev, rw, CKO_DATA, 1, 1, &h, (const uint8_t *)value.data(), &oh) != CKR_OK) {
      state.SkipWithError("store failed");
      break;
    }
    writes = p.requests(DEV_CMD_WRITE_FILE);
    dirs = p.requests(DEV_CMD_GET_DIRECTORY);
    state.PauseTiming();
    obj_destroy(p.dev, rw, oh);
    state.ResumeTiming();
  }
  state.counters["GET_DIRECTORY"] = dirs;
  state.counters["WRITE_FILE"] = writes;
  state.counters["WRITE_FILE_limit"] = (v + 104 + 2039) / 2040;
  free(rw);
}
BENCHMARK(BM_StoreWriteDataObject)->Arg(100)->Arg(1937)->Arg(8000)->Unit(benchmark::kMicrosecond);

// A private key: one READ_HEADER and at most one public-data read; a
// secret key one READ_HEADER; nothing when the public objects are already
// loaded (a second session). Before firmware 8.5 the public-data read of
// the command set reads the header once more.
void BM_StoreLoadKeys(benchmark::State &state) {
  Partition p("127.0.99.5", (uint8_t)state.range(1));
  if (p.dev == nullptr) {
    state.SkipWithError("no emulated partition");
    return;
  }
  const bool secret = state.range(0) != 0;
  object_header_t h = secret ? header(OBJ_TYPE_AES, 32) : header(OBJ_TYPE_EC, 4);
  h.short_len = 32;
  uint8_t answer[OBJ_KEYGEN_PUBLIC_MAX];
  size_t n = sizeof answer;
  if (dev_generate_key(p.dev, 0, (const uint8_t *)&h, secret ? nullptr : answer, secret ? nullptr : &n) != DEV_OK) {
    state.SkipWithError("generation failed");
    return;
  }
  for (auto _ : state) p.reload();
  p.clear();
  p.reload();
  state.counters["READ_HEADER"] = p.requests(DEV_CMD_READ_HEADER);
  state.counters["public_reads"] = p.requests(DEV_CMD_READ_KEY) + p.requests(DEV_CMD_READ_KEY_DATA);
  p.clear();
  obj_token_public_load(p.dev);
  obj_token_public_load(p.dev);
  p.clear();
  obj_token_public_load(p.dev);
  state.counters["second_session_frames"] = (double)p.hsm->device().frame_log().snapshot().size();
}
BENCHMARK(BM_StoreLoadKeys)
    ->ArgNames({"secret", "fw"})
    ->Args({0, 9})
    ->Args({1, 9})
    ->Args({0, 8})
    ->Args({1, 8})
    ->Unit(benchmark::kMicrosecond);

// Host work: the public-key object of a P-256 certificate from its DER
// (parse included), and OpenSSL's parse and SubjectPublicKeyInfo export of
// the same certificate.
void BM_CertPublicKeyObject(benchmark::State &state) {
  const auto &der = cert_vector("p256");
  device_t *dev = (device_t *)calloc(1, sizeof(device_t));
  object_header_t ch = header(OBJ_TYPE_NONE, (uint16_t)der.size());
  for (auto _ : state) {
    x509_crt_t *crt = x509_crt_parse(der.data(), der.size());
    CK_OBJECT_HANDLE h = 0;
    obj_cert_public_key_create(dev, nullptr, &ch, crt, &h);
    benchmark::DoNotOptimize(h);
    obj_free_by_handle(dev, nullptr, h);
    x509_crt_free(crt);
  }
  free(dev);
}
BENCHMARK(BM_CertPublicKeyObject);

void BM_OpenSSLCertPublicKey(benchmark::State &state) {
  const auto &der = cert_vector("p256");
  for (auto _ : state) {
    const unsigned char *p = der.data();
    X509 *x = d2i_X509(nullptr, &p, (long)der.size());
    EVP_PKEY *k = X509_get_pubkey(x);
    unsigned char *out = nullptr;
    int n = i2d_PUBKEY(k, &out);
    benchmark::DoNotOptimize(n);
    OPENSSL_free(out);
    EVP_PKEY_free(k);
    X509_free(x);
  }
}
BENCHMARK(BM_OpenSSLCertPublicKey);
}  // namespace
