/* Hands our keys and signatures to OpenSSL: with TOLVEX_RSA_EXPORT_DIR set,
 * writes generated keys as PKCS#1 DER and signatures made here, which
 * vectors/check_rsa_with_openssl.sh then checks with `openssl rsa -check`
 * and `openssl pkeyutl -verify`. Without the variable the test is skipped;
 * nothing here needs OpenSSL at run time. */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "crypto/pk/bn_mod.h"
#include "rsa_test_util.h"

using rsatest::Bytes;

namespace {

Bytes Tlv(uint8_t tag, const Bytes &v) {
  Bytes out{tag};
  size_t l = v.size();
  if (l < 0x80) {
    out.push_back((uint8_t)l);
  } else if (l < 0x100) {
    out.insert(out.end(), {0x81, (uint8_t)l});
  } else {
    out.insert(out.end(), {0x82, (uint8_t)(l >> 8), (uint8_t)l});
  }
  out.insert(out.end(), v.begin(), v.end());
  return out;
}

Bytes Int(const bn_limb_t *a, int32_t n) {
  Bytes b((size_t)n * BN_LIMB_BYTES);
  bn_to_bytes_be(b.data(), b.size(), a);
  size_t i = 0;
  while (i + 1 < b.size() && b[i] == 0) i++;
  Bytes v(b.begin() + (long)i, b.end());
  if (v[0] & 0x80) v.insert(v.begin(), 0);
  return Tlv(0x02, v);
}

void Write(const std::string &path, const Bytes &b) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
}

TEST(RsaOpensslExport, KeysAndSignatures) {
  const char *dir = getenv("TOLVEX_RSA_EXPORT_DIR");
  if (dir == nullptr) GTEST_SKIP() << "set TOLVEX_RSA_EXPORT_DIR to export";
  std::string d(dir);
  for (uint32_t bits : {1024u, 1088u, 2048u, 3072u}) {
    pktest::DetRng rng{bits};
    rsa_crt_key_t crt;
    ASSERT_EQ(rsa_keygen_crt(&crt, bits, pktest::DetRngFn, &rng, nullptr), CRYPTO_OK);
    pktest::DetRng rng2{bits};
    rsa_private_key_t plain;
    ASSERT_EQ(rsa_keygen(&plain, bits, pktest::DetRngFn, &rng2, nullptr), CRYPTO_OK);
    const int32_t F = RSA_FULL_LIMBS, H = RSA_HALF_LIMBS;
    rsa_public_key_t pub;
    rsa_public_from_crt(&pub, &crt);
    Bytes body = {0x02, 0x01, 0x00}; /* version 0 */
    for (const Bytes &part : {Int(pub.n, F), Int(crt.e, F), Int(plain.d, F), Int(crt.p, H),
                              Int(crt.q, H), Int(crt.dP, H), Int(crt.dQ, H), Int(crt.qInv, H)})
      body.insert(body.end(), part.begin(), part.end());
    std::string base = d + "/gen" + std::to_string(bits);
    Write(base + ".der", Tlv(0x30, body));
    /* Signatures with every hash over the digest of "tolvex". */
    rsa_key_object_t obj{&crt, rsa_private_op_crt, bits};
    uint64_t k = (bits + 7) / 8;
    for (hash_id_t id = 5; id <= 13; id++) {
      Bytes digest = rsatest::Digest(id, Bytes{'t', 'o', 'l', 'v', 'e', 'x'});
      Write(base + "." + rsatest::HashName(id) + ".dgst", digest);
      Bytes sig(k);
      if (k >= digest.size() + 19 + 11) {
        ASSERT_EQ(rsa_pkcs1v15_sign(&obj, id, digest.data(), digest.size(), sig.data()), CRYPTO_OK);
        Write(base + "." + rsatest::HashName(id) + ".v15", sig);
      }
      if (k >= 2 * digest.size()) {
        ASSERT_EQ(rsa_pss_sign(&obj, pktest::DetRngFn, &rng, id, id, digest.data(), digest.size(),
                               sig.data()),
                  CRYPTO_OK);
        Write(base + "." + rsatest::HashName(id) + ".pss", sig);
      }
    }
  }
}

}  // namespace
