// Host cryptography beside its peers in one process: OpenSSL's EVP (with
// whatever CPU paths it picks) and nettle for GOST 34.311. Each operation
// runs in rounds that alternate the two sides, so both see the same load
// and clock; the median ratio over the rounds is printed (above 1: tolvex
// is faster). Options: --rounds N (default 15), --size BYTES (default 65536),
// --only TEXT (the operations whose name contains TEXT).
#include <benchmark/benchmark.h>
#include <nettle/gosthash94.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "crypto/sym/aes.h"
#include "crypto/sym/aes_aead.h"
#include "crypto/sym/gost34311.h"
#include "crypto/sym/gost89.h"
#include "crypto/sym/sha1.h"
#include "crypto/sym/sha256.h"
#include "crypto/sym/sha512.h"

namespace {

using clock_type = std::chrono::steady_clock;
using op_fn = std::function<void()>;

struct row_t {
  const char *name;
  const char *peer;
  const char *goal;
  op_fn ours;
  op_fn theirs;
};

// Seconds per call, timed over enough calls to fill about 20 ms.
double seconds_per_call(const op_fn &f, int *calls) {
  if (*calls == 0) {
    int n = 1;
    for (;;) {
      const auto t0 = clock_type::now();
      for (int i = 0; i < n; i++) f();
      const double s = std::chrono::duration<double>(clock_type::now() - t0).count();
      if (s > 0.02 || n > (1 << 24)) {
        *calls = n;
        return s / n;
      }
      n *= 2;
    }
  }
  const auto t0 = clock_type::now();
  for (int i = 0; i < *calls; i++) f();
  return std::chrono::duration<double>(clock_type::now() - t0).count() / *calls;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

EVP_CIPHER_CTX *evp_cipher(const EVP_CIPHER *c, const uint8_t *key, const uint8_t *iv, int enc) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr || EVP_CipherInit_ex(ctx, c, nullptr, key, iv, enc) != 1) abort();
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  return ctx;
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = 15;
  size_t size = 65536;
  const char *only = "";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--rounds") == 0) rounds = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--size") == 0) size = (size_t)strtoull(argv[i + 1], nullptr, 10);
    if (strcmp(argv[i], "--only") == 0) only = argv[i + 1];
  }
  if (rounds < 1 || size < 16 || size % 16 != 0) {
    fprintf(stderr, "usage: %s [--rounds N] [--size multiple-of-16] [--only TEXT]\n", argv[0]);
    return 2;
  }

  uint8_t key[16], iv[16], nonce[12], tag[16], md[64];
  for (int i = 0; i < 16; i++) key[i] = (uint8_t)(0x11 * i + 3), iv[i] = (uint8_t)(0xA0 + i);
  memcpy(nonce, iv, 12);
  std::vector<uint8_t> in(size), out(size);
  for (size_t i = 0; i < size; i++) in[i] = (uint8_t)(i * 31 + 7);
  const int len = (int)size;
  int outl = 0;

  aes_ctx_t aes;
  aes_set_key(&aes, key, 128);
  EVP_CIPHER_CTX *ecb = evp_cipher(EVP_aes_128_ecb(), key, nullptr, 1);
  EVP_CIPHER_CTX *cbc_e = evp_cipher(EVP_aes_128_cbc(), key, iv, 1);
  EVP_CIPHER_CTX *cbc_d = evp_cipher(EVP_aes_128_cbc(), key, iv, 0);
  EVP_CIPHER_CTX *ctr = evp_cipher(EVP_aes_128_ctr(), key, iv, 1);
  EVP_CIPHER_CTX *gcm = evp_cipher(EVP_aes_128_gcm(), key, nullptr, 1);
  EVP_CIPHER_CTX *ccm = evp_cipher(EVP_aes_128_ccm(), nullptr, nullptr, 1);
  EVP_CIPHER_CTX_ctrl(ccm, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr);
  EVP_CIPHER_CTX_ctrl(ccm, EVP_CTRL_AEAD_SET_TAG, 16, nullptr);
  EVP_MAC *cmac_alg = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  EVP_MAC_CTX *cmac = EVP_MAC_CTX_new(cmac_alg);
  OSSL_PARAM cmac_params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, (char *)"AES-128-CBC", 0),
      OSSL_PARAM_construct_end()};

  const op_fn ossl_cbc_encrypt = [&] {
    EVP_CipherInit_ex(cbc_e, nullptr, nullptr, nullptr, iv, 1);
    EVP_CipherUpdate(cbc_e, out.data(), &outl, in.data(), len);
  };
  const op_fn ours_cmac = [&] {
    cmac_ctx_t c;
    aes_cmac_init(&c, nullptr, &aes);
    aes_cmac_update(&c, nullptr, &aes, in.data(), size);
    aes_cmac_final(&c, nullptr, &aes, tag, 16);
  };
  const op_fn ours_ccm = [&] {
    ccm_ctx_t c;
    aes_ccm_init(&c, nullptr, &aes, nonce, 12, 0, size, 16);
    aes_ccm_encrypt(&c, nullptr, &aes, in.data(), size, out.data());
    aes_ccm_encrypt_final(&c, nullptr, &aes, tag, 16);
  };
  auto digest = [&](const EVP_MD *m) {
    return [&, m] { EVP_Digest(in.data(), size, md, nullptr, m, nullptr); };
  };

  std::vector<row_t> rows = {
      {"AES-128 ECB encrypt", "OpenSSL", ">= 0.8",
       [&] { aes_ecb_encrypt(nullptr, &aes, in.data(), size, out.data()); },
       [&] { EVP_CipherUpdate(ecb, out.data(), &outl, in.data(), len); }},
      {"AES-128 CBC encrypt", "OpenSSL", ">= 0.8",
       [&] {
         uint8_t v[16];
         memcpy(v, iv, 16);
         aes_cbc_encrypt(nullptr, &aes, v, in.data(), size, out.data());
       },
       ossl_cbc_encrypt},
      {"AES-128 CBC decrypt", "OpenSSL", ">= 0.8",
       [&] {
         uint8_t v[16];
         memcpy(v, iv, 16);
         aes_cbc_decrypt(nullptr, &aes, v, in.data(), size, out.data());
       },
       [&] {
         EVP_CipherInit_ex(cbc_d, nullptr, nullptr, nullptr, iv, 0);
         EVP_CipherUpdate(cbc_d, out.data(), &outl, in.data(), len);
       }},
      {"AES-128 CTR", "OpenSSL", ">= 0.8",
       [&] {
         stream_mode_ctx_t s;
         aes_ctr_init(&s, &aes, iv);
         aes_ctr_crypt(nullptr, &aes, &s, in.data(), size, out.data());
       },
       [&] {
         EVP_CipherInit_ex(ctr, nullptr, nullptr, nullptr, iv, 1);
         EVP_CipherUpdate(ctr, out.data(), &outl, in.data(), len);
       }},
      {"AES-128 GCM encrypt", "OpenSSL", ">= 0.35 (0.5 with VAES)",
       [&] {
         gcm_ctx_t g;
         aes_gcm_init(&g, nullptr, &aes, nonce, 12);
         aes_gcm_encrypt(&g, nullptr, &aes, in.data(), size, out.data());
         aes_gcm_encrypt_final(&g, nullptr, &aes, tag, 16);
       },
       [&] {
         EVP_CipherInit_ex(gcm, nullptr, nullptr, nullptr, nonce, 1);
         EVP_CipherUpdate(gcm, out.data(), &outl, in.data(), len);
         EVP_CipherFinal_ex(gcm, out.data(), &outl);
         EVP_CIPHER_CTX_ctrl(gcm, EVP_CTRL_AEAD_GET_TAG, 16, tag);
       }},
      {"AES-128 CMAC", "OpenSSL CBC encrypt", ">= 0.8",
       ours_cmac,
       ossl_cbc_encrypt},
      {"AES-128 CMAC", "OpenSSL CMAC", "(information)",
       ours_cmac,
       [&] {
         size_t n = 0;
         EVP_MAC_init(cmac, key, 16, cmac_params);
         EVP_MAC_update(cmac, in.data(), size);
         EVP_MAC_final(cmac, tag, &n, 16);
       }},
      {"AES-128 CCM encrypt", "OpenSSL CBC encrypt", ">= 0.8",
       ours_ccm,
       ossl_cbc_encrypt},
      {"AES-128 CCM encrypt", "OpenSSL CCM", "(information)",
       ours_ccm,
       [&] {
         EVP_CipherInit_ex(ccm, nullptr, nullptr, key, nonce, 1);
         EVP_CipherUpdate(ccm, nullptr, &outl, nullptr, len);
         EVP_CipherUpdate(ccm, out.data(), &outl, in.data(), len);
         EVP_CipherFinal_ex(ccm, out.data(), &outl);
         EVP_CIPHER_CTX_ctrl(ccm, EVP_CTRL_AEAD_GET_TAG, 16, tag);
       }},
      {"SHA-1", "OpenSSL", ">= 0.8", [&] { sha1_digest(in.data(), size, md); },
       digest(EVP_sha1())},
      {"SHA-256", "OpenSSL", ">= 0.8", [&] { sha256_digest(in.data(), size, md); },
       digest(EVP_sha256())},
      {"SHA-512", "OpenSSL", ">= 0.8", [&] { sha512_digest(in.data(), size, md); },
       digest(EVP_sha512())},
      {"GOST 34.311 (test S-box)", "nettle gosthash94", ">= 1.0",
       [&] {
         gost34311_ctx_t g;
         gost34311_init(&g, gost89_test_sbox);
         gost34311_update(&g, in.data(), size);
         gost34311_final(&g, md);
       },
       [&] {
         gosthash94_ctx g;
         gosthash94_init(&g);
         gosthash94_update(&g, size, in.data());
         gosthash94_digest(&g, GOSTHASH94_DIGEST_SIZE, md);
       }},
  };

  printf("%zu-byte messages, %d rounds, medians\n", size, rounds);
  printf("| operation | peer | tolvex MB/s | peer MB/s | ratio | goal |\n");
  printf("|---|---|---|---|---|---|\n");
  for (const row_t &r : rows) {
    if (strstr(r.name, only) == nullptr) continue;
    std::vector<double> ours, theirs, ratio;
    int n_ours = 0, n_theirs = 0;
    for (int k = 0; k < rounds; k++) {
      const double a = seconds_per_call(r.ours, &n_ours);
      const double b = seconds_per_call(r.theirs, &n_theirs);
      ours.push_back((double)size / a / 1e6);
      theirs.push_back((double)size / b / 1e6);
      ratio.push_back(b / a);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(md);
    printf("| %s | %s | %.0f | %.0f | %.2f | %s |\n", r.name, r.peer, median(ours), median(theirs),
           median(ratio), r.goal);
    fflush(stdout);
  }

  EVP_MAC_CTX_free(cmac);
  EVP_MAC_free(cmac_alg);
  for (EVP_CIPHER_CTX *c : {ecb, cbc_e, cbc_d, ctr, gcm, ccm}) EVP_CIPHER_CTX_free(c);
  return 0;
}
