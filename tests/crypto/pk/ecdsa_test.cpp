#include <gtest/gtest.h>

#include <string.h>

#include <tuple>
#include <utility>

#include "crypto/pk/bn_mod.h"
#include "crypto/pk/ecdh.h"
#include "crypto/pk/ecdsa.h"
#include "ec_test_util.h"
#include "vectors/ec_vectors.h"

using ectest::BeBytes;
using ectest::BothPaths;
using ectest::Bytes;
using ectest::Hex;
using ectest::HexOf;
using ectest::Limbs;
using ectest::Num;
using ectest::OrderMinus;
using ectest::PathName;
using ectest::Row;
using ectest::RowName;
using ectest::Small;
using pktest::Canon;

namespace {

std::vector<uint8_t> PubBytes(const ec_curve_t *c, const char *qx, const char *qy) {
  uint64_t nf = ec_field_bytes(c);
  std::vector<uint8_t> p = BeBytes(qx, nf), y = BeBytes(qy, nf);
  p.insert(p.end(), y.begin(), y.end());
  return p;
}

std::vector<uint8_t> SigBytes(const ec_curve_t *c, const char *r, const char *s) {
  uint64_t nb = ec_order_bytes(c);
  std::vector<uint8_t> out = BeBytes(r, nb), t = BeBytes(s, nb);
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

/* ---- CAVP ---- */

/* The digest length tells the CAVP hashes apart. */
std::pair<int, size_t> CurveAndHash(const ecvec::SigGenRow &v) { return {v.row, strlen(v.hash)}; }
std::tuple<int, size_t, int> CurveHashAndVerdict(const ecvec::SigVerRow &v) {
  return {v.row, strlen(v.hash), v.ok};
}

TEST(EcdsaCavp, SigVerVerdictsMatch) {
  int passed = 0;
  for (size_t i : pktest::PickRows(ecvec::kSigVer, CurveHashAndVerdict)) {
    const ecvec::SigVerRow &v = ecvec::kSigVer[i];
    for (const ec_curve_t *c : BothPaths(v.row)) {
      std::vector<uint8_t> pub = PubBytes(c, v.qx, v.qy), sig = SigBytes(c, v.r, v.s),
                           hash = Bytes(v.hash);
      crypto_status_t st = ecdsa_verify(pub.data(), pub.size(), hash.data(), hash.size(), sig.data(),
                                        sig.size(), c);
      if (v.ok) {
        EXPECT_EQ(st, CRYPTO_OK) << RowName(v.row) << PathName(c) << " Qx = " << v.qx;
        passed++;
      } else {
        EXPECT_NE(st, CRYPTO_OK) << RowName(v.row) << PathName(c) << " Qx = " << v.qx;
      }
    }
  }
  EXPECT_GT(passed, pktest::PickedAtLeast(100));
}

TEST(EcdsaCavp, SigGenPublicKeyAndSignatureWithTheGivenNonce) {
  for (size_t i : pktest::PickRows(ecvec::kSigGen, CurveAndHash)) {
    const ecvec::SigGenRow &v = ecvec::kSigGen[i];
    for (const ec_curve_t *c : BothPaths(v.row)) {
      Limbs d = Num(v.d), k = Num(v.k);
      uint8_t pub[2 * EC_MAX_BYTES], sig[2 * EC_MAX_BYTES];
      uint64_t pub_len = 0, sig_len = 0;
      ASSERT_EQ(ecdsa_public_key(pub, &pub_len, d.data(), c), CRYPTO_OK) << RowName(v.row) << PathName(c);
      EXPECT_EQ(HexOf(pub, pub_len), HexOf(PubBytes(c, v.qx, v.qy)))
          << RowName(v.row) << PathName(c) << " d = " << v.d;
      std::vector<uint8_t> hash = Bytes(v.hash);
      ASSERT_EQ(ecdsa_sign_with_nonce(sig, &sig_len, d.data(), k.data(), hash.data(), hash.size(), c),
                CRYPTO_OK);
      EXPECT_EQ(HexOf(sig, sig_len), HexOf(SigBytes(c, v.r, v.s)))
          << RowName(v.row) << PathName(c) << " d = " << v.d;
      EXPECT_EQ(ecdsa_verify(pub, pub_len, hash.data(), hash.size(), sig, sig_len, c), CRYPTO_OK);
    }
  }
}

/* ---- hash to integer ---- */

struct HashToIntCase {
  int row;
  size_t hash_len;
  const char *what;
};

TEST(EcdsaHashToInt, KeepsTheLeftmostOrderBits) {
  std::vector<uint8_t> h(66);
  for (size_t i = 0; i < h.size(); i++) h[i] = (uint8_t)(0x11 * (i + 1) + 3);
  h[0] = 0x7F; /* below n for every row */
  const HashToIntCase cases[] = {
      {EC_ROW_P256, 32, "whole"},   {EC_ROW_P256, 64, "first 32 bytes"},
      {EC_ROW_P521, 64, "unshifted"}, {EC_ROW_B283, 48, "first 36 bytes >> 6"},
      {EC_ROW_P384, 20, "short hash"},
  };
  for (const auto &tc : cases) {
    const ec_curve_t *c = Row(tc.row);
    const int32_t nl = ec_scalar_limbs(c);
    Limbs e(EC_MAX_LIMBS, 0x77);
    ecdsa_hash_to_int(e.data(), h.data(), tc.hash_len, c);
    /* Reference: the hash as one big number, cut to its leftmost bits. */
    uint64_t nb = ec_order_bytes(c), L = tc.hash_len < nb ? tc.hash_len : nb;
    Limbs want(EC_MAX_LIMBS + 1, 0);
    bn_from_bytes_be(want.data(), h.data(), L);
    if (8 * L > c->n_bits) bn_shr(want.data(), want.data(), EC_MAX_LIMBS, (int32_t)(8 * L - c->n_bits));
    EXPECT_EQ(Hex(e.data(), nl), Hex(want.data(), nl)) << RowName(tc.row) << " " << tc.what;
  }
}

TEST(EcdsaHashToInt, AValueAboveTheOrderLosesOneOrder) {
  const ec_curve_t *c = Row(EC_ROW_P256);
  std::vector<uint8_t> h(32, 0xFF);
  Limbs e(EC_MAX_LIMBS, 0);
  ecdsa_hash_to_int(e.data(), h.data(), h.size(), c);
  /* 2^256 - 1 - n */
  Limbs all = Num("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"), want(EC_MAX_LIMBS, 0);
  bn_sub(want.data(), all.data(), c->n, ec_scalar_limbs(c));
  EXPECT_EQ(Hex(e.data(), 4 * 64 / BN_LIMB_BITS), Hex(want.data(), 4 * 64 / BN_LIMB_BITS));
}

/* ---- verification arguments ---- */

class EcdsaP256 : public ::testing::Test {
 protected:
  void SetUp() override {
    c = Row(EC_ROW_P256);
    for (const auto &v : ecvec::kSigGen)
      if (v.row == EC_ROW_P256) {
        pub = PubBytes(c, v.qx, v.qy);
        sig = SigBytes(c, v.r, v.s);
        hash = Bytes(v.hash);
        d = Num(v.d);
        break;
      }
    ASSERT_EQ(Verify(pub, hash, sig), CRYPTO_OK);
  }
  crypto_status_t Verify(const std::vector<uint8_t> &p, const std::vector<uint8_t> &h,
                         const std::vector<uint8_t> &s) {
    return ecdsa_verify(p.data(), p.size(), h.data(), h.size(), s.data(), s.size(), c);
  }
  const ec_curve_t *c = nullptr;
  std::vector<uint8_t> pub, sig, hash;
  Limbs d;
};

TEST_F(EcdsaP256, SignatureLengthOtherThan64Fails) {
  for (size_t len : {0, 63, 65}) {
    std::vector<uint8_t> s(sig);
    s.resize(len, 0);
    EXPECT_EQ(Verify(pub, hash, s), CRYPTO_ERR_VERIFY) << len;
  }
}

TEST_F(EcdsaP256, RAndSOutsideTheOrderFail) {
  std::vector<uint8_t> zero(32, 0), n(32);
  bn_to_bytes_be(n.data(), 32, c->n);
  for (int part = 0; part < 2; part++)
    for (const auto *val : {&zero, &n}) {
      std::vector<uint8_t> s(sig);
      std::copy(val->begin(), val->end(), s.begin() + 32 * part);
      EXPECT_EQ(Verify(pub, hash, s), CRYPTO_ERR_VERIFY) << "part " << part;
    }
}

TEST_F(EcdsaP256, AFlippedHashBitFails) {
  for (size_t bit : {(size_t)0, (size_t)7, (size_t)100, 8 * hash.size() - 1}) {
    std::vector<uint8_t> h(hash);
    h[bit / 8] ^= (uint8_t)(1 << (bit % 8));
    EXPECT_EQ(Verify(pub, h, sig), CRYPTO_ERR_VERIFY) << bit;
  }
}

TEST_F(EcdsaP256, PublicKeyOfTheWrongLengthIsRefused) {
  for (size_t len : {0, 63, 65, 128}) {
    std::vector<uint8_t> p(pub);
    p.resize(len, 0);
    EXPECT_EQ(Verify(p, hash, sig), CRYPTO_ERR_KEY_FORMAT) << len;
  }
  /* 04 || x || y is not the key format here. */
  std::vector<uint8_t> p(pub);
  p.insert(p.begin(), 0x04);
  EXPECT_EQ(Verify(p, hash, sig), CRYPTO_ERR_KEY_FORMAT);
}

TEST_F(EcdsaP256, PublicKeyOffTheCurveIsRefused) {
  std::vector<uint8_t> p(pub);
  p[63] ^= 1;
  EXPECT_EQ(Verify(p, hash, sig), CRYPTO_ERR_POINT);
  std::vector<uint8_t> pz(64, 0);
  EXPECT_EQ(Verify(pz, hash, sig), CRYPTO_ERR_POINT);
}

TEST_F(EcdsaP256, SignatureOfAHashThatIsZeroModN) {
  /* e = 0 makes u1 = 0: the check rests on u2 Q alone. */
  std::vector<uint8_t> h0(32, 0);
  Limbs k = Small(0x1234567);
  uint8_t s[64];
  uint64_t sl = 0;
  ASSERT_EQ(ecdsa_sign_with_nonce(s, &sl, d.data(), k.data(), h0.data(), h0.size(), c), CRYPTO_OK);
  std::vector<uint8_t> sv(s, s + sl);
  EXPECT_EQ(Verify(pub, h0, sv), CRYPTO_OK);
  std::vector<uint8_t> hn(32);
  bn_to_bytes_be(hn.data(), 32, c->n);
  EXPECT_EQ(Verify(pub, hn, sv), CRYPTO_OK);
}

TEST(EcdsaVerify, EqualPartialPointsAreDoubled) {
  /* With Q = G (d = 1) and a hash equal to r, u1 = u2: u1 G and u2 Q are
   * the same point and their sum is a doubling. */
  for (int row : {EC_ROW_P256, EC_ROW_B283}) {
    const ec_curve_t *c = Row(row);
    const uint64_t nb = ec_order_bytes(c);
    Limbs d = Small(1), k = Small(0xC0FFEE), x(EC_MAX_LIMBS, 0);
    ASSERT_EQ(ec_point_mul(x.data(), nullptr, k.data(), nullptr, nullptr, nullptr, c), CRYPTO_OK);
    c->reduce_order(x.data());
    /* The hash is r itself, in nb bytes, shifted so that its leftmost
     * n_bits bits are r. */
    Limbs hv(EC_MAX_LIMBS + 1, 0);
    bn_shl(hv.data(), x.data(), EC_MAX_LIMBS, (int32_t)(8 * nb - c->n_bits));
    std::vector<uint8_t> hash(nb);
    bn_to_bytes_be(hash.data(), nb, hv.data());
    uint8_t pub[2 * EC_MAX_BYTES], sig[2 * EC_MAX_BYTES];
    uint64_t pl = 0, sl = 0;
    ASSERT_EQ(ecdsa_public_key(pub, &pl, d.data(), c), CRYPTO_OK);
    ASSERT_EQ(ecdsa_sign_with_nonce(sig, &sl, d.data(), k.data(), hash.data(), hash.size(), c), CRYPTO_OK);
    EXPECT_EQ(ecdsa_verify(pub, pl, hash.data(), hash.size(), sig, sl, c), CRYPTO_OK) << RowName(row);
  }
}

/* ---- keys and signing ---- */

TEST(EcdsaPublicKey, RangeAndEdgeKeysOnEveryRow) {
  for (int row = 0; row < EC_CURVE_COUNT; row++) {
    const ec_curve_t *c = Row(row);
    const uint64_t nf = ec_field_bytes(c);
    uint8_t pub[2 * EC_MAX_BYTES];
    uint64_t len = 7;
    Limbs zero = Small(0);
    EXPECT_EQ(ecdsa_public_key(pub, &len, zero.data(), c), CRYPTO_ERR_PRIVATE_KEY) << RowName(row);
    Limbs n(c->n, c->n + EC_MAX_LIMBS);
    EXPECT_EQ(ecdsa_public_key(pub, &len, n.data(), c), CRYPTO_ERR_PRIVATE_KEY) << RowName(row);
    EXPECT_EQ(len, 7u);
    Limbs one = Small(1);
    ASSERT_EQ(ecdsa_public_key(pub, &len, one.data(), c), CRYPTO_OK) << RowName(row);
    ASSERT_EQ(len, 2 * nf);
    std::vector<uint8_t> gx(nf), gy(nf);
    bn_to_bytes_be(gx.data(), nf, c->Gx);
    bn_to_bytes_be(gy.data(), nf, c->Gy);
    EXPECT_EQ(HexOf(pub, nf), HexOf(gx)) << RowName(row);
    EXPECT_EQ(HexOf(pub + nf, nf), HexOf(gy)) << RowName(row);
    /* n - 1 gives -G: y = p - Gy on prime rows, Gx + Gy on binary rows. */
    Limbs nm1 = OrderMinus(row, 1);
    ASSERT_EQ(ecdsa_public_key(pub, &len, nm1.data(), c), CRYPTO_OK) << RowName(row);
    Limbs ny(EC_MAX_LIMBS, 0);
    if (c->kind == EC_CURVE_PRIME)
      bn_sub(ny.data(), c->field.p, c->Gy, ec_field_limbs(c));
    else
      gf2m_add(ny.data(), c->Gx, c->Gy, ec_field_limbs(c));
    std::vector<uint8_t> nyb(nf);
    bn_to_bytes_be(nyb.data(), nf, ny.data());
    EXPECT_EQ(HexOf(pub, nf), HexOf(gx)) << RowName(row);
    EXPECT_EQ(HexOf(pub + nf, nf), HexOf(nyb)) << RowName(row);
  }
}

TEST(EcdsaSign, KeygenSignVerifyOnEveryRow) {
  for (int row = 0; row < EC_CURVE_COUNT; row++) {
    const ec_curve_t *c = Row(row);
    pktest::DetRng rng{0xEC0000ull + (uint64_t)row};
    Limbs d(EC_MAX_LIMBS, 0);
    uint8_t pub[2 * EC_MAX_BYTES], sig[2 * EC_MAX_BYTES];
    uint64_t pub_len = 0, sig_len = 0;
    ASSERT_EQ(ecdsa_keygen(d.data(), pub, &pub_len, c, pktest::DetRngFn, &rng), CRYPTO_OK);
    uint8_t hash[48];
    for (int i = 0; i < 48; i++) hash[i] = (uint8_t)(i * 7 + row);
    ASSERT_EQ(ecdsa_sign(sig, &sig_len, d.data(), hash, sizeof hash, c, pktest::DetRngFn, &rng), CRYPTO_OK);
    EXPECT_EQ(sig_len, 2 * ec_order_bytes(c));
    EXPECT_EQ(ecdsa_verify(pub, pub_len, hash, sizeof hash, sig, sig_len, c), CRYPTO_OK) << RowName(row);
    hash[5] ^= 0x10;
    EXPECT_EQ(ecdsa_verify(pub, pub_len, hash, sizeof hash, sig, sig_len, c), CRYPTO_ERR_VERIFY) << RowName(row);
  }
}

TEST(EcdsaSign, SetupAndCoreGiveAVerifyingSignature) {
  const ec_curve_t *c = Row(EC_ROW_P384);
  pktest::DetRng rng{99};
  Limbs d(EC_MAX_LIMBS, 0), kinv(EC_MAX_LIMBS, 0), r(EC_MAX_LIMBS, 0);
  uint8_t pub[96], sig[96], hash[48] = {1, 2, 3};
  uint64_t pub_len = 0, sig_len = 0;
  ASSERT_EQ(ecdsa_keygen(d.data(), pub, &pub_len, c, pktest::DetRngFn, &rng), CRYPTO_OK);
  ASSERT_EQ(ecdsa_sign_setup(kinv.data(), r.data(), c, pktest::DetRngFn, &rng), CRYPTO_OK);
  ASSERT_EQ(ecdsa_sign_core(sig, &sig_len, d.data(), kinv.data(), r.data(), hash, sizeof hash, c), CRYPTO_OK);
  EXPECT_EQ(ecdsa_verify(pub, pub_len, hash, sizeof hash, sig, sig_len, c), CRYPTO_OK);
}

TEST(EcdsaSign, SourceErrorsAndBadKeysComeBackUnchanged) {
  const ec_curve_t *c = Row(EC_ROW_P256);
  pktest::ScriptRng bad;
  bad.draws = {pktest::LeBytes(1)};
  bad.fail_with = CRYPTO_ERR_ENTROPY;
  Limbs d = Small(5), kinv(EC_MAX_LIMBS), r(EC_MAX_LIMBS);
  uint8_t sig[64], pub[64], hash[32] = {0};
  uint64_t len = 0;
  EXPECT_EQ(ecdsa_sign(sig, &len, d.data(), hash, 32, c, pktest::ScriptRngFn, &bad), CRYPTO_ERR_ENTROPY);
  Limbs d_new(EC_MAX_LIMBS, 0);
  EXPECT_EQ(ecdsa_keygen(d_new.data(), pub, &len, c, pktest::ScriptRngFn, &bad), CRYPTO_ERR_ENTROPY);
  EXPECT_EQ(ecdsa_sign_setup(kinv.data(), r.data(), c, pktest::ScriptRngFn, &bad), CRYPTO_ERR_ENTROPY);
  Limbs zero = Small(0), n(c->n, c->n + EC_MAX_LIMBS), k = Small(3);
  EXPECT_EQ(ecdsa_sign_with_nonce(sig, &len, zero.data(), k.data(), hash, 32, c), CRYPTO_ERR_PRIVATE_KEY);
  EXPECT_EQ(ecdsa_sign_with_nonce(sig, &len, d.data(), zero.data(), hash, 32, c), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(ecdsa_sign_with_nonce(sig, &len, d.data(), n.data(), hash, 32, c), CRYPTO_ERR_BAD_ARG);
}

TEST(EcdsaSign, ZeroSIsRetried) {
  /* With e = -d r mod n, s = (e + d r) / k = 0 for every nonce. Pick d = 1
   * and a nonce k; r = x(kG) mod n is then known, and e = n - r. */
  const ec_curve_t *c = Row(EC_ROW_P256);
  Limbs k = Small(7), x(EC_MAX_LIMBS, 0);
  ASSERT_EQ(ec_point_mul(x.data(), nullptr, k.data(), nullptr, nullptr, nullptr, c), CRYPTO_OK);
  c->reduce_order(x.data());
  Limbs e(EC_MAX_LIMBS, 0);
  bn_sub(e.data(), c->n, x.data(), ec_scalar_limbs(c));
  uint8_t hash[32];
  bn_to_bytes_be(hash, 32, e.data());
  Limbs d = Small(1);
  uint8_t sig[64];
  uint64_t len = 0;
  EXPECT_EQ(ecdsa_sign_with_nonce(sig, &len, d.data(), k.data(), hash, 32, c), CRYPTO_ERR_SIGN_RETRY);
  EXPECT_EQ(len, 0u);
  /* The same nonce ten times over: ten retries, then 251. */
  pktest::ScriptRng same;
  same.draws = {pktest::LeBytes(7, 32)};
  EXPECT_EQ(ecdsa_sign(sig, &len, d.data(), hash, 32, c, pktest::ScriptRngFn, &same), CRYPTO_ERR_SIGN_RETRY);
  EXPECT_EQ(same.calls, 10u);
}

TEST(EcdsaSelfTest, Passes) { EXPECT_EQ(ecdsa_self_test(), CRYPTO_OK); }

/* ---- ECDH ---- */

TEST(EcdhVectors, SharedSecretsMatchCavpAndOpenSsl) {
  for (const auto &v : ecvec::kEcdh) {
    for (const ec_curve_t *c : BothPaths(v.row)) {
      Limbs d = Num(v.d);
      std::vector<uint8_t> peer = PubBytes(c, v.px, v.py);
      uint8_t z[EC_MAX_BYTES];
      uint64_t zl = 99;
      crypto_status_t st = ecdh_compute_shared(z, &zl, d.data(), peer.data(), peer.size(), v.cofactor, c);
      std::string where = std::string(RowName(v.row)) + PathName(c) + " d = " + v.d + " cofactor " +
                          std::to_string(v.cofactor);
      switch (v.expect) {
        case 0:
          ASSERT_EQ(st, CRYPTO_OK) << where;
          EXPECT_EQ(HexOf(z, zl), HexOf(BeBytes(v.z, ec_field_bytes(c)))) << where;
          break;
        case 1:
          /* A changed z, or a changed private key that may now be refused. */
          if (st == CRYPTO_OK)
            EXPECT_NE(HexOf(z, zl), HexOf(BeBytes(v.z, ec_field_bytes(c)))) << where;
          else
            EXPECT_EQ(st, CRYPTO_ERR_PRIVATE_KEY) << where;
          break;
        default:
          EXPECT_EQ(st, CRYPTO_ERR_POINT) << where;
          EXPECT_EQ(zl, 0u) << where;
      }
    }
  }
}

TEST(EcdhArguments, LengthPointAndKeyChecks) {
  const ec_curve_t *c = Row(EC_ROW_P256);
  Limbs d = Small(0x1234), zero = Small(0), n(c->n, c->n + EC_MAX_LIMBS);
  uint8_t peer[66], z[32];
  uint64_t zl = 5;
  bn_to_bytes_be(peer, 32, c->Gx);
  bn_to_bytes_be(peer + 32, 32, c->Gy);
  for (uint64_t len : {63, 65, 0}) {
    zl = 5;
    EXPECT_EQ(ecdh_compute_shared(z, &zl, d.data(), peer, len, 0, c), CRYPTO_ERR_KEY_FORMAT) << len;
    EXPECT_EQ(zl, 0u);
  }
  uint8_t off[64];
  memcpy(off, peer, 64);
  off[63] ^= 1; /* (x, y + 1) */
  EXPECT_EQ(ecdh_compute_shared(z, &zl, d.data(), off, 64, 0, c), CRYPTO_ERR_POINT);
  /* A coordinate equal to p is out of range. */
  bn_to_bytes_be(off, 32, c->field.p);
  EXPECT_EQ(ecdh_compute_shared(z, &zl, d.data(), off, 64, 0, c), CRYPTO_ERR_POINT);
  EXPECT_EQ(ecdh_compute_shared(z, &zl, n.data(), peer, 64, 0, c), CRYPTO_ERR_PRIVATE_KEY);
  EXPECT_EQ(ecdh_compute_shared(z, &zl, zero.data(), peer, 64, 0, c), CRYPTO_ERR_PRIVATE_KEY);
  /* The point check comes first. */
  EXPECT_EQ(ecdh_compute_shared(z, &zl, n.data(), off, 64, 0, c), CRYPTO_ERR_POINT);
}

TEST(EcdhAgreement, BothSidesAgreeOnEveryRow) {
  for (int row = 0; row < EC_CURVE_COUNT; row++) {
    const ec_curve_t *c = Row(row);
    pktest::DetRng rng{0xD400ull + (uint64_t)row};
    Limbs da(EC_MAX_LIMBS, 0), db(EC_MAX_LIMBS, 0);
    uint8_t pa[2 * EC_MAX_BYTES], pb[2 * EC_MAX_BYTES], za[EC_MAX_BYTES], zb[EC_MAX_BYTES];
    uint64_t la = 0, lb = 0, zla = 0, zlb = 0;
    ASSERT_EQ(ecdsa_keygen(da.data(), pa, &la, c, pktest::DetRngFn, &rng), CRYPTO_OK);
    ASSERT_EQ(ecdsa_keygen(db.data(), pb, &lb, c, pktest::DetRngFn, &rng), CRYPTO_OK);
    for (int cof = 0; cof < 2; cof++) {
      ASSERT_EQ(ecdh_compute_shared(za, &zla, da.data(), pb, lb, cof, c), CRYPTO_OK) << RowName(row);
      ASSERT_EQ(ecdh_compute_shared(zb, &zlb, db.data(), pa, la, cof, c), CRYPTO_OK) << RowName(row);
      ASSERT_EQ(zla, ec_field_bytes(c));
      EXPECT_EQ(HexOf(za, zla), HexOf(zb, zlb)) << RowName(row) << " cofactor " << cof;
    }
  }
}

TEST(EcdhAgreement, CofactorFlagEqualsThePrivateKeyTimesTheCofactor) {
  for (int row = 0; row < EC_ROW_P192; row++) {
    const ec_curve_t *c = Row(row);
    const int32_t nl = ec_scalar_limbs(c);
    Limbs d = Small(0xABCDEF1234ull + (uint64_t)row), hd(EC_MAX_LIMBS, 0), h = Small(c->A ? 2 : 4);
    bn_mod_mul(hd.data(), d.data(), h.data(), c->n, nl);
    uint8_t peer[2 * EC_MAX_BYTES], z1[EC_MAX_BYTES], z2[EC_MAX_BYTES];
    uint64_t nf = ec_field_bytes(c), l1 = 0, l2 = 0;
    bn_to_bytes_be(peer, nf, c->Gx);
    bn_to_bytes_be(peer + nf, nf, c->Gy);
    ASSERT_EQ(ecdh_compute_shared(z1, &l1, d.data(), peer, 2 * nf, 1, c), CRYPTO_OK) << RowName(row);
    ASSERT_EQ(ecdh_compute_shared(z2, &l2, hd.data(), peer, 2 * nf, 0, c), CRYPTO_OK) << RowName(row);
    EXPECT_EQ(HexOf(z1, l1), HexOf(z2, l2)) << RowName(row);
  }
  /* Prime rows ignore the flag. */
  const ec_curve_t *p = Row(EC_ROW_P256);
  Limbs d = Small(77);
  uint8_t peer[64], z1[32], z2[32];
  uint64_t l1, l2;
  bn_to_bytes_be(peer, 32, p->Gx);
  bn_to_bytes_be(peer + 32, 32, p->Gy);
  ASSERT_EQ(ecdh_compute_shared(z1, &l1, d.data(), peer, 64, 1, p), CRYPTO_OK);
  ASSERT_EQ(ecdh_compute_shared(z2, &l2, d.data(), peer, 64, 0, p), CRYPTO_OK);
  EXPECT_EQ(HexOf(z1, 32), HexOf(z2, 32));
}

TEST(EcdhSelfTest, Passes) { EXPECT_EQ(ecdh_self_test(), CRYPTO_OK); }

}  // namespace
