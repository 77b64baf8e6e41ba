#include <gtest/gtest.h>

#include <string.h>

#include "crypto/pk/dstu4145.h"
#include "ec_test_util.h"
#include "vectors/ec_vectors.h"

using ectest::Bytes;
using ectest::HexOf;
using ectest::Limbs;
using ectest::Num;
using ectest::Row;
using ectest::RowName;
using ectest::Small;

namespace {

crypto_status_t Verify(const ec_curve_t *c, const std::vector<uint8_t> &pub, const std::vector<uint8_t> &hash,
                       const std::vector<uint8_t> &sig) {
  return dstu4145_verify(pub.data(), pub.size(), hash.data(), hash.size(), sig.data(), sig.size(), c);
}

TEST(Dstu4145Vectors, BouncyCastleSignaturesVerify) {
  int n = 0;
  for (const auto &v : ecvec::kDstu) {
    const ec_curve_t *c = Row(v.row);
    std::vector<uint8_t> pub = Bytes(v.pub), hash = Bytes(v.hash), sig = Bytes(v.sig);
    EXPECT_EQ(Verify(c, pub, hash, sig), CRYPTO_OK) << RowName(v.row) << " d = " << v.d;
    /* The public key from the private key. */
    Limbs d = Num(v.d);
    uint8_t out[EC_MAX_BYTES];
    uint64_t len = 0;
    ASSERT_EQ(dstu4145_public_key(out, &len, d.data(), c), CRYPTO_OK);
    EXPECT_EQ(HexOf(out, len), v.pub) << RowName(v.row) << " d = " << v.d;
    /* A changed byte of the hash or of the signature fails. */
    std::vector<uint8_t> h2 = hash;
    h2[0] ^= 0x02;
    EXPECT_NE(Verify(c, pub, h2, sig), CRYPTO_OK) << RowName(v.row);
    std::vector<uint8_t> s2 = sig;
    s2[1] ^= 0x40;
    EXPECT_NE(Verify(c, pub, hash, s2), CRYPTO_OK) << RowName(v.row);
    n++;
  }
  EXPECT_GT(n, 50);
}

TEST(Dstu4145Vectors, SignaturesWithAGivenNonceAreBitExact) {
  for (const auto &v : ecvec::kDstu) {
    if (v.kind == 0) continue;
    const ec_curve_t *c = Row(v.row);
    Limbs d = Num(v.d), e = Num(v.e);
    std::vector<uint8_t> hash = Bytes(v.hash);
    uint8_t sig[2 * EC_MAX_BYTES];
    uint64_t len = 0;
    ASSERT_EQ(dstu4145_sign_with_nonce(sig, &len, d.data(), e.data(), hash.data(), hash.size(), c), CRYPTO_OK);
    EXPECT_EQ(HexOf(sig, len), v.sig) << RowName(v.row) << " e = " << v.e;
  }
}

TEST(Dstu4145SelfTest, ReproducesTheWorkedExample) { EXPECT_EQ(dstu4145_self_test(), CRYPTO_OK); }

class Dstu4145Row3 : public ::testing::Test {
 protected:
  void SetUp() override {
    c = Row(EC_ROW_DSTU257);
    for (const auto &v : ecvec::kDstu)
      if (v.row == EC_ROW_DSTU257 && v.kind == 0) {
        pub = Bytes(v.pub);
        hash = Bytes(v.hash);
        sig = Bytes(v.sig);
        d = Num(v.d);
        break;
      }
    ASSERT_EQ(Verify(c, pub, hash, sig), CRYPTO_OK);
  }
  const ec_curve_t *c = nullptr;
  std::vector<uint8_t> pub, hash, sig;
  Limbs d;
};

TEST_F(Dstu4145Row3, SignatureLengthAndRangeChecks) {
  const size_t nb = ec_order_bytes(c);
  for (size_t len : {2 * nb - 1, 2 * nb + 1, (size_t)0}) {
    std::vector<uint8_t> s = sig;
    s.resize(len, 0);
    EXPECT_EQ(Verify(c, pub, hash, s), CRYPTO_ERR_VERIFY) << len;
  }
  std::vector<uint8_t> n(nb);
  memcpy(n.data(), c->n, nb);
  for (int part = 0; part < 2; part++) {
    std::vector<uint8_t> s = sig;
    std::fill(s.begin() + part * nb, s.begin() + (part + 1) * nb, 0);
    EXPECT_EQ(Verify(c, pub, hash, s), CRYPTO_ERR_VERIFY) << "zero, part " << part;
    std::copy(n.begin(), n.end(), s.begin() + part * nb);
    EXPECT_EQ(Verify(c, pub, hash, s), CRYPTO_ERR_VERIFY) << "n, part " << part;
  }
}

TEST_F(Dstu4145Row3, PublicKeyLengthAndPointChecks) {
  for (size_t len : {pub.size() - 1, pub.size() + 1}) {
    std::vector<uint8_t> p = pub;
    p.resize(len, 0);
    EXPECT_EQ(Verify(c, p, hash, sig), CRYPTO_ERR_KEY_FORMAT) << len;
  }
  /* A bit above m. */
  std::vector<uint8_t> p = pub;
  p[32] |= 0x02;
  EXPECT_EQ(Verify(c, p, hash, sig), CRYPTO_ERR_POINT);
  /* An x for which no point exists: the decompression fails. Some x in a
   * short run of candidates has no root. */
  int refused = 0;
  for (int i = 0; i < 8; i++) {
    std::vector<uint8_t> q = pub;
    q[3] ^= (uint8_t)(1 + i);
    crypto_status_t st = Verify(c, q, hash, sig);
    EXPECT_NE(st, CRYPTO_OK);
    if (st == CRYPTO_ERR_NOT_INVERTIBLE || st == CRYPTO_ERR_BAD_ARG) refused++;
  }
  EXPECT_GT(refused, 0);
}

TEST_F(Dstu4145Row3, HashRules) {
  uint8_t s[64];
  uint64_t len = 0;
  uint8_t pk[33];
  uint64_t pk_len = 0;
  ASSERT_EQ(dstu4145_public_key(pk, &pk_len, d.data(), c), CRYPTO_OK);
  std::vector<uint8_t> p(pk, pk + pk_len);
  Limbs e = Small(0x123456789ull);
  /* All-zero hash signs and verifies as h = 1. */
  std::vector<uint8_t> zero(32, 0), one(1, 1);
  ASSERT_EQ(dstu4145_sign_with_nonce(s, &len, d.data(), e.data(), zero.data(), zero.size(), c), CRYPTO_OK);
  std::vector<uint8_t> sv(s, s + len);
  EXPECT_EQ(Verify(c, p, zero, sv), CRYPTO_OK);
  EXPECT_EQ(Verify(c, p, one, sv), CRYPTO_OK);
  /* A 33-byte hash on m = 257 keeps only bit 0 of byte 32. */
  std::vector<uint8_t> h33(33);
  for (int i = 0; i < 33; i++) h33[i] = (uint8_t)(i * 29 + 1);
  h33[32] = 0xFF;
  ASSERT_EQ(dstu4145_sign_with_nonce(s, &len, d.data(), e.data(), h33.data(), h33.size(), c), CRYPTO_OK);
  sv.assign(s, s + len);
  std::vector<uint8_t> h33b = h33;
  h33b[32] = 0x01;
  EXPECT_EQ(Verify(c, p, h33b, sv), CRYPTO_OK);
  h33b.push_back(0x77); /* bytes beyond nf are not read */
  EXPECT_EQ(Verify(c, p, h33b, sv), CRYPTO_OK);
  h33b[32] = 0x00;
  EXPECT_EQ(Verify(c, p, h33b, sv), CRYPTO_ERR_VERIFY);
}

TEST(Dstu4145Keys, PublicKeyRangeAndTheBasePoint) {
  for (int row : {EC_ROW_DSTU163, EC_ROW_DSTU233, EC_ROW_DSTU257, EC_ROW_DSTU307, EC_ROW_DSTU367,
                  EC_ROW_DSTU431}) {
    const ec_curve_t *c = Row(row);
    uint8_t pub[EC_MAX_BYTES];
    uint64_t len = 3;
    Limbs zero = Small(0), n(c->n, c->n + EC_MAX_LIMBS), one = Small(1);
    EXPECT_EQ(dstu4145_public_key(pub, &len, zero.data(), c), CRYPTO_ERR_PRIVATE_KEY);
    EXPECT_EQ(dstu4145_public_key(pub, &len, n.data(), c), CRYPTO_ERR_PRIVATE_KEY);
    EXPECT_EQ(len, 3u);
    ASSERT_EQ(dstu4145_public_key(pub, &len, one.data(), c), CRYPTO_OK);
    ASSERT_EQ(len, ec_field_bytes(c));
    /* G compressed, with the trace bit inverted (the key is -G). */
    Limbs gx(c->Gx, c->Gx + EC_MAX_LIMBS);
    ASSERT_EQ(ec_point_compress(gx.data(), c->Gy, c), CRYPTO_OK);
    gx[0] ^= 1;
    EXPECT_EQ(HexOf(pub, len), HexOf((const uint8_t *)gx.data(), len)) << RowName(row);
  }
}

TEST(Dstu4145Sign, KeygenSignVerifyOnEveryDstuRow) {
  for (int row : {EC_ROW_DSTU233, EC_ROW_DSTU257, EC_ROW_DSTU307, EC_ROW_DSTU367, EC_ROW_DSTU431}) {
    const ec_curve_t *c = Row(row);
    pktest::DetRng rng{0x4145ull + (uint64_t)row};
    Limbs d(EC_MAX_LIMBS, 0);
    uint8_t pub[EC_MAX_BYTES], sig[2 * EC_MAX_BYTES], hash[32];
    for (int i = 0; i < 32; i++) hash[i] = (uint8_t)(i + row);
    uint64_t pl = 0, sl = 0;
    ASSERT_EQ(dstu4145_keygen(d.data(), pub, &pl, c, pktest::DetRngFn, &rng), CRYPTO_OK);
    EXPECT_LT(bn_bit_length(d.data(), EC_MAX_LIMBS), (int32_t)c->n_bits);
    ASSERT_EQ(dstu4145_sign(sig, &sl, d.data(), hash, 32, c, pktest::DetRngFn, &rng), CRYPTO_OK);
    EXPECT_EQ(sl, 2 * ec_order_bytes(c));
    EXPECT_EQ(dstu4145_verify(pub, pl, hash, 32, sig, sl, c), CRYPTO_OK) << RowName(row);
    /* Presign, then the core. */
    Limbs e(EC_MAX_LIMBS, 0), fe(EC_MAX_LIMBS, 0);
    ASSERT_EQ(dstu4145_presign(e.data(), fe.data(), c, pktest::DetRngFn, &rng), CRYPTO_OK);
    ASSERT_EQ(dstu4145_sign_core(sig, &sl, d.data(), e.data(), fe.data(), hash, 32, c), CRYPTO_OK);
    EXPECT_EQ(dstu4145_verify(pub, pl, hash, 32, sig, sl, c), CRYPTO_OK) << RowName(row);
  }
}

TEST(Dstu4145Sign, SourceErrorsAndArguments) {
  const ec_curve_t *c = Row(EC_ROW_DSTU257);
  pktest::ScriptRng bad;
  bad.draws = {pktest::LeBytes(1)};
  bad.fail_with = CRYPTO_ERR_ENTROPY;
  Limbs d = Small(12345), e(EC_MAX_LIMBS), fe(EC_MAX_LIMBS), zero = Small(0);
  uint8_t sig[64], pub[33], hash[32] = {1};
  uint64_t len = 0;
  EXPECT_EQ(dstu4145_sign(sig, &len, d.data(), hash, 32, c, pktest::ScriptRngFn, &bad), CRYPTO_ERR_ENTROPY);
  Limbs d2(EC_MAX_LIMBS);
  EXPECT_EQ(dstu4145_keygen(d2.data(), pub, &len, c, pktest::ScriptRngFn, &bad), CRYPTO_ERR_ENTROPY);
  EXPECT_EQ(dstu4145_presign(e.data(), fe.data(), c, pktest::ScriptRngFn, &bad), CRYPTO_ERR_ENTROPY);
  EXPECT_EQ(dstu4145_sign_with_nonce(sig, &len, zero.data(), d.data(), hash, 32, c), CRYPTO_ERR_PRIVATE_KEY);
  EXPECT_EQ(dstu4145_sign_with_nonce(sig, &len, d.data(), zero.data(), hash, 32, c), CRYPTO_ERR_BAD_ARG);
  /* Prime rows have no DSTU 4145. */
  EXPECT_EQ(dstu4145_public_key(pub, &len, d.data(), Row(EC_ROW_P256)), CRYPTO_ERR_BAD_ARG);
}

}  // namespace
