// Keys that a host brings with C_CreateObject: an OpenSSL RSA key pair and
// P-256 key pair (the private halves onto the token, the public halves as
// session objects), and a certificate's RSA key, whose self-signature
// verifies through C_Verify. A key destroyed between init and use ends the
// operation.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "objects/cert_vectors.h"
#include "ops/link/asym_keys.h"

namespace {
using namespace asymtest;

class CreatedKeys : public AsymHost {
 protected:
  CK_OBJECT_HANDLE create(std::vector<CK_ATTRIBUTE> t) {
    CK_OBJECT_HANDLE h = 0;
    EXPECT_CKR(CKR_OK, f->C_CreateObject(session, t.data(), t.size(), &h));
    return h;
  }
};

CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
CK_OBJECT_CLASS priv_class = CKO_PRIVATE_KEY, pub_class = CKO_PUBLIC_KEY, cert_class = CKO_CERTIFICATE;
CK_KEY_TYPE rsa_type = CKK_RSA, ec_type = CKK_EC;
CK_CERTIFICATE_TYPE x509_type = CKC_X_509;

#define ATTR(t, v) CK_ATTRIBUTE{t, (void *)&(v), sizeof(v)}
#define BYTES(t, b) CK_ATTRIBUTE{t, (void *)(b).data(), (CK_ULONG)(b).size()}

Bytes bn_param(const RsaKey &k, const char *name) {
  BIGNUM *bn = nullptr;
  Bytes out;
  if (EVP_PKEY_get_bn_param(k.pkey.get(), name, &bn) == 1) {
    out.resize((size_t)BN_num_bytes(bn));
    BN_bn2bin(bn, out.data());
  }
  BN_clear_free(bn);
  return out;
}

TEST_F(CreatedKeys, RsaAndP256PairsSignAndVerifyThroughTheirObjects) {
  open();
  login();
  RsaKey k = rsa_key(2048);
  const Bytes id = {0x77};
  const Bytes n = k.parts.n, e = k.parts.e, d = k.parts.d;
  const Bytes p = bn_param(k, OSSL_PKEY_PARAM_RSA_FACTOR1), q = bn_param(k, OSSL_PKEY_PARAM_RSA_FACTOR2);
  const Bytes dp = bn_param(k, OSSL_PKEY_PARAM_RSA_EXPONENT1), dq = bn_param(k, OSSL_PKEY_PARAM_RSA_EXPONENT2);
  const Bytes qi = bn_param(k, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  const CK_OBJECT_HANDLE sk = create({ATTR(CKA_CLASS, priv_class), ATTR(CKA_KEY_TYPE, rsa_type), ATTR(CKA_TOKEN, yes),
                                      ATTR(CKA_PRIVATE, yes), ATTR(CKA_SIGN, yes), ATTR(CKA_DECRYPT, yes), BYTES(CKA_ID, id),
                                      BYTES(CKA_MODULUS, n), BYTES(CKA_PUBLIC_EXPONENT, e), BYTES(CKA_PRIVATE_EXPONENT, d),
                                      BYTES(CKA_PRIME_1, p), BYTES(CKA_PRIME_2, q), BYTES(CKA_EXPONENT_1, dp),
                                      BYTES(CKA_EXPONENT_2, dq), BYTES(CKA_COEFFICIENT, qi)});
  const CK_OBJECT_HANDLE pk = create({ATTR(CKA_CLASS, pub_class), ATTR(CKA_KEY_TYPE, rsa_type), ATTR(CKA_TOKEN, no),
                                      ATTR(CKA_VERIFY, yes), ATTR(CKA_ENCRYPT, yes), BYTES(CKA_MODULUS, n),
                                      BYTES(CKA_PUBLIC_EXPONENT, e)});
  ASSERT_NE(0u, sk);
  ASSERT_NE(0u, pk);
  const Bytes msg = pattern_message(64);
  const Bytes sig = sign({CKM_SHA256_RSA_PKCS, nullptr, 0}, sk, msg);
  EXPECT_EQ(ossl_sign(k, RSA_PKCS1_PADDING, EVP_sha256(), md_digest(EVP_sha256(), msg)), sig);
  EXPECT_CKR(CKR_OK, verify({CKM_SHA256_RSA_PKCS, nullptr, 0}, pk, msg, sig));
  Bytes c, back;
  ASSERT_CKR(CKR_OK, encrypt({CKM_RSA_PKCS, nullptr, 0}, pk, msg, &c));
  ASSERT_CKR(CKR_OK, decrypt({CKM_RSA_PKCS, nullptr, 0}, sk, c, &back));
  EXPECT_EQ(msg, back);

  ossl::Pkey ec = ossl::ec_generate(4);
  const Bytes params = tolvex::emu::test::hex("06082a8648ce3d030107");
  Bytes scalar = ossl::ec_private_le(ec, 32);
  std::reverse(scalar.begin(), scalar.end());
  Bytes point = {0x04, 0x41, 0x04};
  const Bytes xy = ossl::ec_public_xy(ec);
  point.insert(point.end(), xy.begin(), xy.end());
  const Bytes ec_id = {0x78};
  const CK_OBJECT_HANDLE esk = create({ATTR(CKA_CLASS, priv_class), ATTR(CKA_KEY_TYPE, ec_type), ATTR(CKA_TOKEN, yes),
                                       ATTR(CKA_PRIVATE, yes), ATTR(CKA_SIGN, yes), BYTES(CKA_ID, ec_id),
                                       BYTES(CKA_EC_PARAMS, params), BYTES(CKA_VALUE, scalar)});
  const CK_OBJECT_HANDLE epk = create({ATTR(CKA_CLASS, pub_class), ATTR(CKA_KEY_TYPE, ec_type), ATTR(CKA_TOKEN, no),
                                       ATTR(CKA_VERIFY, yes), BYTES(CKA_EC_PARAMS, params), BYTES(CKA_EC_POINT, point)});
  const Bytes d32 = md_digest(EVP_sha256(), msg);
  const Bytes esig = sign({CKM_ECDSA_SHA256, nullptr, 0}, esk, msg);
  EXPECT_TRUE(ossl::ecdsa_verify(4, xy, d32, esig));
  EXPECT_CKR(CKR_OK, verify({CKM_ECDSA_SHA256, nullptr, 0}, epk, msg, esig));

  // The key goes between init and use: the operation ends.
  CK_MECHANISM m = {CKM_ECDSA, nullptr, 0};
  ASSERT_CKR(CKR_OK, f->C_SignInit(session, &m, esk));
  ASSERT_CKR(CKR_OK, f->C_DestroyObject(session, esk));
  Bytes out(64);
  CK_ULONG len = out.size();
  EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, f->C_Sign(session, (CK_BYTE_PTR)d32.data(), 32, out.data(), &len));
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, f->C_Sign(session, (CK_BYTE_PTR)d32.data(), 32, out.data(), &len));
}

TEST_F(CreatedKeys, ACertificatesRsaKeyVerifiesItsSelfSignature) {
  open();
  login();
  const Bytes &der = tolvex::test::cert_vector("rsa2048");
  const Bytes id = {0x79};
  create({ATTR(CKA_CLASS, cert_class), ATTR(CKA_CERTIFICATE_TYPE, x509_type), ATTR(CKA_TOKEN, yes), BYTES(CKA_ID, id),
          BYTES(CKA_VALUE, der)});
  const CK_OBJECT_HANDLE pk = pub(id);
  ASSERT_NE(0u, pk);
  const unsigned char *p = der.data();
  X509 *x = d2i_X509(nullptr, &p, (long)der.size());
  ASSERT_NE(nullptr, x);
  unsigned char *tbs = nullptr;
  const int tbs_len = i2d_re_X509_tbs(x, &tbs);
  const ASN1_BIT_STRING *bits = nullptr;
  X509_get0_signature(&bits, nullptr, x);
  const Bytes t(tbs, tbs + tbs_len), sig(bits->data, bits->data + bits->length);
  OPENSSL_free(tbs);
  X509_free(x);
  EXPECT_CKR(CKR_OK, verify({CKM_SHA256_RSA_PKCS, nullptr, 0}, pk, t, sig));
  EXPECT_CKR(CKR_SIGNATURE_INVALID, verify({CKM_SHA256_RSA_PKCS, nullptr, 0}, pk, pattern_message(9), sig));
  Bytes c;
  ASSERT_CKR(CKR_OK, encrypt({CKM_RSA_PKCS, nullptr, 0}, pk, pattern_message(9), &c));
  EXPECT_EQ(256u, c.size());
}

}  // namespace
