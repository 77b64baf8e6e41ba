// Key encodings beside OpenSSL in the same run: recognising the explicit
// P-256 domain (250 bytes, with seed) against OpenSSL's parameter parse and
// curve lookup, and a P-256 SubjectPublicKeyInfo against i2d_PUBKEY of the
// same key. OpenSSL also makes the inputs, so both sides read the same bytes.
#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <vector>

#include "objects/key_encoding.h"
#include "objects/object.h"

namespace {

std::vector<uint8_t> explicit_p256() {
  EC_GROUP *g = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  EC_GROUP_set_asn1_flag(g, OPENSSL_EC_EXPLICIT_CURVE);
  unsigned char *der = nullptr;
  const int n = i2d_ECPKParameters(g, &der);
  std::vector<uint8_t> out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  EC_GROUP_free(g);
  return out;
}

void BM_EcParamsMatchExplicitP256(benchmark::State &state) {
  const std::vector<uint8_t> der = explicit_p256();
  if (der.size() != 250) state.SkipWithError("OpenSSL's explicit P-256 is not 250 bytes");
  for (auto _ : state) {
    benchmark::DoNotOptimize(obj_ec_params_match(der.data(), der.size()));
  }
}
BENCHMARK(BM_EcParamsMatchExplicitP256);

void BM_OpenSslEcParamsExplicitP256(benchmark::State &state) {
  const std::vector<uint8_t> der = explicit_p256();
  for (auto _ : state) {
    const unsigned char *p = der.data();
    EC_GROUP *g = d2i_ECPKParameters(nullptr, &p, (long)der.size());
    benchmark::DoNotOptimize(g != nullptr ? EC_GROUP_get_curve_name(g) : 0);
    EC_GROUP_free(g);
  }
}
BENCHMARK(BM_OpenSslEcParamsExplicitP256);

struct P256Key {
  EVP_PKEY *key = EVP_EC_gen("P-256");
  ~P256Key() { EVP_PKEY_free(key); }
};

void BM_SpkiP256(benchmark::State &state) {
  P256Key k;
  unsigned char *spki = nullptr;
  const int n = i2d_PUBKEY(k.key, &spki);
  // The stored value: OCTET STRING of the point that ends the encoding.
  std::vector<uint8_t> value = {0x04, 0x41};
  value.insert(value.end(), spki + n - 65, spki + n);
  OPENSSL_free(spki);
  uint8_t out[OBJ_SPKI_MAX];
  for (auto _ : state) {
    uint64_t len = 0;
    benchmark::DoNotOptimize(
        obj_spki_encode(OBJ_TYPE_EC, EC_CURVE_CODE_P256, value.data(), value.size(), out,
                        sizeof out, &len));
    benchmark::DoNotOptimize(out[len - 1]);
  }
}
BENCHMARK(BM_SpkiP256);

void BM_OpenSslI2dPubkeyP256(benchmark::State &state) {
  P256Key k;
  for (auto _ : state) {
    unsigned char *der = nullptr;
    benchmark::DoNotOptimize(i2d_PUBKEY(k.key, &der));
    OPENSSL_free(der);
  }
}
BENCHMARK(BM_OpenSslI2dPubkeyP256);

}  // namespace
