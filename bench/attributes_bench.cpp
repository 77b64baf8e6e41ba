// Attribute reads. Host work: CKA_PUBLIC_KEY_INFO of a P-256 private key
// loaded from an emulated partition, beside OpenSSL's i2d_PUBKEY of the
// same key in the same run. Device work, as counters beside their limits:
// one public-data read per private key for the cache's life, one
// KEY_ATTESTATION per attestation read, no frame for any other attribute.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "device/commands.h"
#include "device/device.h"
#include "objects/attributes.h"
#include "objects/public_key.h"
#include "objects/store.h"
#include "tcp_server.h"
#include "tolvex/pkcs11_vendor.h"

namespace {
using tolvex::emu::Direction;

constexpr const char *kAddress = "127.0.99.11";

double requests(tolvex::emu::TcpDevice &hsm, uint8_t code) {
  double n = 0;
  for (auto &f : hsm.device().frame_log().snapshot()) n += f.direction == Direction::Request && f.code == code;
  return n;
}

// A network partition with the firmware 8.5 commands, its frames logged.
tolvex::emu::DeviceConfig partition() {
  tolvex::emu::DeviceConfig cfg;
  cfg.kind = tolvex::emu::DeviceKind::HsmNet;
  cfg.guard_private = false;
  cfg.frame_log = true;
  cfg.fw_major = 9;
  return cfg;
}

// A P-256 key generated in file 0 past the module and loaded by the
// private walk, as after a login.
CK_OBJECT_HANDLE load_p256_key(device_t *dev) {
  object_header_t h;
  memset(&h, 0, sizeof h);
  h.obj_type = OBJ_TYPE_EC;
  h.flags = ATTR_FLAG_SENSITIVE;
  h.short_len = 32;
  obj_header_set_size(&h, 4);
  uint8_t answer[OBJ_KEYGEN_PUBLIC_MAX];
  size_t n = sizeof answer;
  if (dev_generate_key(dev, 0, (const uint8_t *)&h, answer, &n) != DEV_OK ||
      obj_token_private_load(dev) != CKR_OK) {
    return 0;
  }
  for (CK_ULONG i = 0; i < P11_MAX_OBJECTS; i++) {
    if (dev->cache[i] != nullptr && dev->cache[i]->object_class == CKO_PRIVATE_KEY) return i + 1;
  }
  return 0;
}

// Arg 0: the module's CKA_PUBLIC_KEY_INFO; arg 1: OpenSSL's i2d_PUBKEY of
// the same key (parsed once from the module's answer).
void BM_PublicKeyInfoOfLoadedP256Key(benchmark::State &state) {
  tolvex::emu::TcpDevice hsm(partition(), kAddress);
  device_t *dev = dev_open_tcp(kAddress, 0);
  CK_OBJECT_HANDLE key = dev != nullptr ? load_p256_key(dev) : 0;
  uint8_t out[OBJ_SPKI_MAX];
  CK_ATTRIBUTE first = {CKA_PUBLIC_KEY_INFO, out, sizeof out};
  if (key == 0 || obj_get_attribute(dev, nullptr, key, &first) != CKR_OK || first.ulValueLen != 91) {
    state.SkipWithError("no loaded key");
    dev_close(dev);
    return;
  }
  const unsigned char *p = out;
  EVP_PKEY *pkey = d2i_PUBKEY(nullptr, &p, (long)first.ulValueLen);
  hsm.device().frame_log().clear();
  const bool openssl = state.range(0) != 0;
  for (auto _ : state) {
    if (openssl) {
      unsigned char *q = out;
      if (pkey == nullptr || i2d_PUBKEY(pkey, &q) != 91) {
        state.SkipWithError("OpenSSL encode failed");
        break;
      }
    } else {
      CK_ATTRIBUTE a = {CKA_PUBLIC_KEY_INFO, out, sizeof out};
      if (obj_get_attribute(dev, nullptr, key, &a) != CKR_OK || a.ulValueLen != 91) {
        state.SkipWithError("read failed");
        break;
      }
    }
    benchmark::DoNotOptimize(out);
  }
  state.counters["frames"] = (double)hsm.device().frame_log().snapshot().size();
  EVP_PKEY_free(pkey);
  dev_close(dev);
}
BENCHMARK(BM_PublicKeyInfoOfLoadedP256Key)->ArgName("openssl")->Arg(0)->Arg(1);

// Frames of attribute reads on a device key: its public data once (the
// first CKA_EC_POINT after it was dropped, as for an imported key; on
// firmware 8.5 one READ_KEY, which brings the header too), one
// KEY_ATTESTATION per attestation read, nothing for the rest.
void BM_AttributeReadFrames(benchmark::State &state) {
  tolvex::emu::TcpDevice hsm(partition(), kAddress);
  device_t *dev = dev_open_tcp(kAddress, 0);
  CK_OBJECT_HANDLE key = dev != nullptr ? load_p256_key(dev) : 0;
  object_t *obj = nullptr;
  if (key == 0 || obj_lookup(dev, nullptr, key, &obj) != CKR_OK) {
    state.SkipWithError("no loaded key");
    dev_close(dev);
    return;
  }
  const CK_ATTRIBUTE_TYPE others[] = {CKA_CLASS, CKA_KEY_TYPE, CKA_EC_PARAMS, CKA_EC_POINT,
                                      CKA_PUBLIC_KEY_INFO, CKA_SIGN, CKA_MODIFIABLE,
                                      CKA_KEY_GEN_MECHANISM, CKA_VENDOR_CONFIRM_1};
  std::vector<uint8_t> buf(OBJ_SPKI_MAX);
  hsm.device().frame_log().clear();
  double reads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    free(obj->aux);
    obj->aux = nullptr;
    obj->aux_size = 0;
    state.ResumeTiming();
    for (int round = 0; round < 2; round++) {
      for (CK_ATTRIBUTE_TYPE t : others) {
        CK_ATTRIBUTE a = {t, buf.data(), (CK_ULONG)buf.size()};
        obj_get_attribute(dev, nullptr, key, &a);
      }
      CK_ATTRIBUTE att = {CKA_VENDOR_KEY_ATTESTATION, buf.data(), (CK_ULONG)buf.size()};
      obj_get_attribute(dev, nullptr, key, &att);
    }
    reads += 1;
  }
  const double public_reads = requests(hsm, DEV_CMD_READ_KEY) + requests(hsm, DEV_CMD_READ_KEY_DATA);
  state.counters["public_reads_per_key"] = public_reads / reads;
  state.counters["public_reads_limit"] = 1;
  state.counters["attestations_per_read"] = requests(hsm, DEV_CMD_KEY_ATTESTATION) / (2 * reads);
  state.counters["attestations_limit"] = 1;
  state.counters["other_frames"] = (double)hsm.device().frame_log().snapshot().size() / 2 -
                                   public_reads - requests(hsm, DEV_CMD_KEY_ATTESTATION);
  dev_close(dev);
}
BENCHMARK(BM_AttributeReadFrames)->Unit(benchmark::kMicrosecond);
}  // namespace
