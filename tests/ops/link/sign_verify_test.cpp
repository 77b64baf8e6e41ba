// Signatures with device keys and verification with public-key objects,
// checked against OpenSSL (RSA and ECDSA, both directions) and Bouncy
// Castle (DSTU 4145 with the nonces of its vectors, and its signatures into
// C_Verify). A signature is one PRIVATE_OP frame; verification sends none.
#include <gtest/gtest.h>
#include <openssl/ecdsa.h>

#include <random>

#include "crypto/pk/ec_curves.h"
#include "crypto/pk/ec_test_util.h"
#include "crypto/pk/vectors/ec_vectors.h"
#include "crypto/sym/vectors/gost_vectors.h"
#include "crypto/sym/vectors/kalyna_bc_vectors.h"
#include "emulator/emu_test_util.h"
#include "ops/link/asym_keys.h"
#include "tolvex/pkcs11_vendor.h"

namespace {
using namespace asymtest;
using tolvex::emu::test::hex;

struct HashMechs {
  CK_MECHANISM_TYPE hash, pkcs1, pss, ecdsa;
};
const HashMechs kHashes[] = {
    {CKM_SHA_1, CKM_SHA1_RSA_PKCS, CKM_SHA1_RSA_PKCS_PSS, CKM_ECDSA_SHA1},
    {CKM_SHA224, CKM_SHA224_RSA_PKCS, CKM_SHA224_RSA_PKCS_PSS, CKM_ECDSA_SHA224},
    {CKM_SHA256, CKM_SHA256_RSA_PKCS, CKM_SHA256_RSA_PKCS_PSS, CKM_ECDSA_SHA256},
    {CKM_SHA384, CKM_SHA384_RSA_PKCS, CKM_SHA384_RSA_PKCS_PSS, CKM_ECDSA_SHA384},
    {CKM_SHA512, CKM_SHA512_RSA_PKCS, CKM_SHA512_RSA_PKCS_PSS, CKM_ECDSA_SHA512},
    {CKM_SHA3_224, CKM_SHA3_224_RSA_PKCS, CKM_SHA3_224_RSA_PKCS_PSS, CKM_ECDSA_SHA3_224},
    {CKM_SHA3_256, CKM_SHA3_256_RSA_PKCS, CKM_SHA3_256_RSA_PKCS_PSS, CKM_ECDSA_SHA3_256},
    {CKM_SHA3_384, CKM_SHA3_384_RSA_PKCS, CKM_SHA3_384_RSA_PKCS_PSS, CKM_ECDSA_SHA3_384},
    {CKM_SHA3_512, CKM_SHA3_512_RSA_PKCS, CKM_SHA3_512_RSA_PKCS_PSS, CKM_ECDSA_SHA3_512},
};

CK_RSA_PKCS_MGF_TYPE mgf_of(CK_MECHANISM_TYPE hash) {
  switch (hash) {
    case CKM_SHA_1: return CKG_MGF1_SHA1;
    case CKM_SHA224: return CKG_MGF1_SHA224;
    case CKM_SHA256: return CKG_MGF1_SHA256;
    case CKM_SHA384: return CKG_MGF1_SHA384;
    case CKM_SHA512: return CKG_MGF1_SHA512;
    case CKM_SHA3_224: return CKG_MGF1_SHA3_224;
    case CKM_SHA3_256: return CKG_MGF1_SHA3_256;
    case CKM_SHA3_384: return CKG_MGF1_SHA3_384;
    default: return CKG_MGF1_SHA3_512;
  }
}

// The DigestInfo inside OpenSSL's v1.5 signature: what CKM_RSA_PKCS signs.
Bytes digest_info(const RsaKey &k, const Bytes &sig) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k.pkey.get(), nullptr);
  Bytes out(600);
  size_t n = out.size();
  const bool ok = EVP_PKEY_verify_recover_init(ctx) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_verify_recover(ctx, out.data(), &n, sig.data(), sig.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  out.resize(ok ? n : 0);
  return out;
}

Bytes flip(Bytes b, size_t bit = 13) {
  b[bit / 8 % b.size()] ^= (uint8_t)(1u << (bit % 8));
  return b;
}

class SignVerify : public AsymHost {};

TEST_F(SignVerify, RsaPkcs1IsByteEqualToOpenSslAndTakesItsSignatures) {
  std::vector<RsaKey> keys;
  for (unsigned bits : {1024u, 2047u, 2048u, 3072u, 4096u}) keys.push_back(rsa_key(bits));
  open_with_keys([&] {
    for (size_t i = 0; i < keys.size(); i++) stage_rsa(keys[i], {(uint8_t)(0x10 + i)});
  });
  const Bytes msg = pattern_message(777);
  for (size_t i = 0; i < keys.size(); i++) {
    SCOPED_TRACE(testing::Message() << keys[i].parts.bits << " bits");
    const Bytes id = {(uint8_t)(0x10 + i)};
    const CK_OBJECT_HANDLE sk = priv(id), pk = pub(id);
    for (const HashMechs &h : kHashes) {
      // SHA-512 v1.5 needs 83 + 11 bytes: every key here has room.
      SCOPED_TRACE(testing::Message() << std::hex << "mechanism 0x" << h.pkcs1);
      const EVP_MD *md = md_of(h.hash);
      const Bytes want = ossl_sign(keys[i], RSA_PKCS1_PADDING, md, md_digest(md, msg));
      ASSERT_FALSE(want.empty());
      EXPECT_EQ(want, sign({h.pkcs1, nullptr, 0}, sk, msg));
      const Bytes di = digest_info(keys[i], want);
      ASSERT_EQ(md_digest(md, msg), Bytes(di.end() - EVP_MD_get_size(md), di.end()));
      EXPECT_EQ(want, sign({CKM_RSA_PKCS, nullptr, 0}, sk, di)) << "raw over the DigestInfo";
      EXPECT_CKR(CKR_OK, verify({h.pkcs1, nullptr, 0}, pk, msg, want));
      EXPECT_CKR(CKR_OK, verify({CKM_RSA_PKCS, nullptr, 0}, pk, di, want));
      EXPECT_CKR(CKR_SIGNATURE_INVALID, verify({h.pkcs1, nullptr, 0}, pk, msg, flip(want)));
      EXPECT_CKR(CKR_SIGNATURE_INVALID, verify({h.pkcs1, nullptr, 0}, pk, flip(msg), want));
    }
  }
}

TEST_F(SignVerify, OneFrameFromOo01FfForSha256On2048BitsAndNoneToVerify) {
  RsaKey k = rsa_key(2048);
  open_with_keys([&] { stage_rsa(k, {1}); });
  const CK_OBJECT_HANDLE sk = priv({1}), pk = pub({1});
  emu().frame_log().clear();
  const Bytes sig = sign({CKM_SHA256_RSA_PKCS, nullptr, 0}, sk, {'a', 'b', 'c'});
  ASSERT_EQ(256u, sig.size());
  std::vector<Bytes> ops;
  for (auto &r : emu().frame_log().snapshot()) {
    if (r.direction == tolvex::emu::Direction::Request && r.code == tolvex::emu::cmd::PRIVATE_OP) ops.push_back(r.plain);
  }
  ASSERT_EQ(1u, ops.size());
  ASSERT_EQ(2u + 256u, ops[0].size());
  EXPECT_EQ(0, ops[0][1]) << "256 goes out as its low byte";
  EXPECT_EQ((Bytes{0x00, 0x01, 0xFF, 0xFF}), Bytes(ops[0].begin() + 2, ops[0].begin() + 6));
  emu().frame_log().clear();
  EXPECT_CKR(CKR_OK, verify({CKM_SHA256_RSA_PKCS, nullptr, 0}, pk, {'a', 'b', 'c'}, sig));
  EXPECT_EQ(0u, requests(tolvex::emu::cmd::PRIVATE_OP));
}

TEST_F(SignVerify, RsaPssVerifiesInOpenSslAndTakesItsSaltsBothWays) {
  RsaKey k = rsa_key(2048);
  open_with_keys([&] { stage_rsa(k, {2}); });
  const CK_OBJECT_HANDLE sk = priv({2}), pk = pub({2});
  const Bytes msg = pattern_message(300);
  for (const HashMechs &h : kHashes) {
    SCOPED_TRACE(testing::Message() << std::hex << "mechanism 0x" << h.pss);
    const EVP_MD *md = md_of(h.hash);
    const Bytes d = md_digest(md, msg);
    CK_RSA_PKCS_PSS_PARAMS p = {h.hash, mgf_of(h.hash), d.size()};
    const CK_MECHANISM hashed = {h.pss, &p, sizeof p}, raw = {CKM_RSA_PKCS_PSS, &p, sizeof p};
    const Bytes s1 = sign(hashed, sk, msg), s2 = sign(raw, sk, d);
    EXPECT_TRUE(ossl_verify_pss(k, md, d, s1, (int)d.size()));
    EXPECT_TRUE(ossl_verify_pss(k, md, d, s2, (int)d.size()));
    EXPECT_NE(s1, s2) << "fresh salts";
    for (int salt : {0, 20, (int)d.size(), 100}) {
      const Bytes theirs = ossl_sign(k, RSA_PKCS1_PSS_PADDING, md, d, salt);
      ASSERT_FALSE(theirs.empty()) << salt;
      EXPECT_CKR(CKR_OK, verify(hashed, pk, msg, theirs)) << "salt " << salt;
      EXPECT_CKR(CKR_OK, verify(raw, pk, d, theirs)) << "salt " << salt;
    }
    EXPECT_CKR(CKR_SIGNATURE_INVALID, verify(hashed, pk, msg, flip(s1)));
  }
}

TEST_F(SignVerify, RsaX509IsRawBothWays) {
  RsaKey k = rsa_key(2048);
  open_with_keys([&] { stage_rsa(k, {3}); });
  const CK_OBJECT_HANDLE sk = priv({3}), pk = pub({3});
  const CK_MECHANISM x509 = {CKM_RSA_X_509, nullptr, 0};
  for (size_t n : {1u, 20u, 255u, 256u}) {
    Bytes in = pattern_message(n);
    if (n == 256) in[0] = 0x01;  // below the modulus
    Bytes padded(256 - n, 0);
    padded.insert(padded.end(), in.begin(), in.end());
    const Bytes want = ossl_sign(k, RSA_NO_PADDING, nullptr, padded);
    ASSERT_EQ(256u, want.size());
    EXPECT_EQ(want, sign(x509, sk, in)) << n << " bytes, zero-padded on the left";
    EXPECT_CKR(CKR_OK, verify(x509, pk, in, want)) << n;
    EXPECT_CKR(CKR_SIGNATURE_INVALID, verify(x509, pk, in, flip(want))) << n;
    Bytes c;
    ASSERT_CKR(CKR_OK, encrypt(x509, pk, padded, &c));
    EXPECT_EQ(padded, ossl_crypt(k, false, RSA_NO_PADDING, c));
    Bytes back;
    ASSERT_CKR(CKR_OK, decrypt(x509, sk, c, &back));
    EXPECT_EQ(padded, back);
  }
  CK_RV rv = CKR_OK;
  sign(x509, sk, pattern_message(257), &rv);
  EXPECT_CKR(CKR_DATA_LEN_RANGE, rv);
}

// r || s of OpenSSL's DER signature, each n bytes.
Bytes ecdsa_raw(const Bytes &der, size_t n) {
  const unsigned char *p = der.data();
  ECDSA_SIG *s = d2i_ECDSA_SIG(nullptr, &p, (long)der.size());
  Bytes out(2 * n);
  BN_bn2binpad(ECDSA_SIG_get0_r(s), out.data(), (int)n);
  BN_bn2binpad(ECDSA_SIG_get0_s(s), out.data() + n, (int)n);
  ECDSA_SIG_free(s);
  return out;
}

TEST_F(SignVerify, EcdsaOnThreeCurvesBothWays) {
  const uint16_t codes[] = {4, 8, 16};
  std::vector<ossl::Pkey> keys;
  for (uint16_t c : codes) keys.push_back(ossl::ec_generate(c));
  open_with_keys([&] {
    for (size_t i = 0; i < 3; i++) {
      stage(1, codes[i], ossl::ec_private_le(keys[i], ossl::curve_len(codes[i])), {(uint8_t)(0x20 + i)});
    }
  });
  const Bytes msg = pattern_message(500);
  for (size_t i = 0; i < 3; i++) {
    const uint16_t code = codes[i];
    const size_t n = ossl::curve_len(code);
    SCOPED_TRACE(testing::Message() << "curve code " << code);
    const Bytes id = {(uint8_t)(0x20 + i)};
    const CK_OBJECT_HANDLE sk = priv(id), pk = pub(id);
    const Bytes xy = ossl::ec_public_xy(keys[i]);
    for (const HashMechs &h : kHashes) {
      const Bytes d = md_digest(md_of(h.hash), msg);
      const Bytes s1 = sign({h.ecdsa, nullptr, 0}, sk, msg);
      ASSERT_EQ(2 * n, s1.size());
      EXPECT_TRUE(ossl::ecdsa_verify(code, xy, d, s1)) << std::hex << h.ecdsa;
      const Bytes s2 = sign({CKM_ECDSA, nullptr, 0}, sk, d);
      EXPECT_TRUE(ossl::ecdsa_verify(code, xy, d, s2)) << "raw over the digest";
      // OpenSSL's signature over the same digest, into both forms.
      EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(keys[i].get(), nullptr);
      Bytes der(256);
      size_t dl = der.size();
      ASSERT_EQ(1, EVP_PKEY_sign_init(ctx));
      ASSERT_EQ(1, EVP_PKEY_sign(ctx, der.data(), &dl, d.data(), d.size()));
      EVP_PKEY_CTX_free(ctx);
      der.resize(dl);
      const Bytes theirs = ecdsa_raw(der, n);
      EXPECT_CKR(CKR_OK, verify({h.ecdsa, nullptr, 0}, pk, msg, theirs));
      EXPECT_CKR(CKR_OK, verify({CKM_ECDSA, nullptr, 0}, pk, d, theirs));
      EXPECT_CKR(CKR_SIGNATURE_INVALID, verify({h.ecdsa, nullptr, 0}, pk, msg, flip(theirs)));
    }
  }
}

// Little-endian bytes of a big-endian hex number, len bytes.
TEST_F(SignVerify, Dstu4145IsByteEqualToBouncyCastleAndTakesItsSignatures) {
  // Rows 2..6 of the curve table are the curve codes 32..36.
  struct Row {
    const ecvec::DstuRow *v;
    uint16_t code;
    Bytes id;
  };
  std::vector<Row> rows;
  for (const auto &v : ecvec::kDstu) {
    if (v.row < EC_ROW_DSTU233 || v.row > EC_ROW_DSTU431 || v.kind == 2) continue;
    const size_t h = strlen(v.hash) / 2;
    if (h != 20 && h != 28 && h != 32 && h != 48 && h != 64) continue;
    rows.push_back({&v, (uint16_t)(32 + v.row - EC_ROW_DSTU233), {0x40, (uint8_t)rows.size()}});
  }
  ASSERT_GE(rows.size(), 20u);
  open_with_keys([&] {
    for (const Row &r : rows) {
      const size_t olen = (size_t)ec_order_bytes(ec_curve_by_code(r.code));
      stage(3, r.code, le_of(r.v->d, olen), r.id);
    }
  });
  int exact = 0;
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "curve code " << r.code << " d = " << r.v->d);
    const Bytes hash = hex(r.v->hash), theirs = hex(r.v->sig);
    const CK_OBJECT_HANDLE sk = priv(r.id), pk = pub(r.id);
    const CK_MECHANISM raw = {CKM_VENDOR_DSTU4145, nullptr, 0};
    EXPECT_CKR(CKR_OK, verify(raw, pk, hash, theirs));
    EXPECT_CKR(CKR_SIGNATURE_INVALID, verify(raw, pk, hash, flip(theirs)));
    if (r.v->kind == 1) {
      const size_t olen = (size_t)ec_order_bytes(ec_curve_by_code(r.code));
      emu().set_dstu_nonce(le_of(r.v->e, olen));
      EXPECT_EQ(theirs, sign(raw, sk, hash));
      emu().set_dstu_nonce(std::nullopt);
      exact++;
    }
    const Bytes fresh = sign(raw, sk, hash);
    EXPECT_CKR(CKR_OK, verify(raw, pk, hash, fresh));
  }
  EXPECT_GE(exact, 10);

  // The hashing mechanisms sign the digest of the data: with the nonce of a
  // vector row, what the raw mechanism gives over Bouncy Castle's digest of
  // the same data (GOST 34.311-95 and Kupyna vectors), and it verifies.
  const Row *first = nullptr;
  for (const Row &x : rows) {
    if (first == nullptr && x.v->kind == 1) first = &x;
  }
  ASSERT_NE(nullptr, first);
  const Row &r = *first;
  const CK_OBJECT_HANDLE sk = priv(r.id), pk = pub(r.id);
  const size_t olen = (size_t)ec_order_bytes(ec_curve_by_code(r.code));
  struct Hashed {
    CK_MECHANISM_TYPE mech;
    Bytes msg, digest;
  };
  std::vector<Hashed> hashed;
  for (const gost_hash_vector &v : kGostHash) {
    if (v.sbox == 0 && hashed.empty()) hashed.push_back({CKM_VENDOR_DSTU4145_GOST34311, hex(v.msg), hex(v.digest)});
  }
  for (const kupyna_vector &v : kKupyna) {
    const CK_MECHANISM_TYPE m = v.out_len == 32   ? CKM_VENDOR_DSTU4145_KUPYNA_256
                                : v.out_len == 48 ? CKM_VENDOR_DSTU4145_KUPYNA_384
                                                  : CKM_VENDOR_DSTU4145_KUPYNA_512;
    bool have = false;
    for (const Hashed &h : hashed) have = have || h.mech == m;
    if (!have) hashed.push_back({m, hex(v.msg), hex(v.digest)});
  }
  ASSERT_EQ(4u, hashed.size());
  emu().set_dstu_nonce(le_of(r.v->e, olen));
  for (const Hashed &h : hashed) {
    SCOPED_TRACE(testing::Message() << std::hex << "mechanism 0x" << h.mech);
    const Bytes sig = sign({h.mech, nullptr, 0}, sk, h.msg);
    EXPECT_EQ(sign({CKM_VENDOR_DSTU4145, nullptr, 0}, sk, h.digest), sig);
    EXPECT_CKR(CKR_OK, verify({h.mech, nullptr, 0}, pk, h.msg, sig));
    EXPECT_CKR(CKR_SIGNATURE_INVALID, verify({h.mech, nullptr, 0}, pk, h.msg, flip(sig)));
  }
  emu().set_dstu_nonce(std::nullopt);
}

}  // namespace

namespace {

// At 8n + 1 bits the PSS encoding is a byte shorter than the modulus: with
// SHA-512 on 1025 bits it has room for a 62-byte salt, not 63, and the
// parameter must name the salt the signer uses.
TEST_F(SignVerify, PssSaltFollowsTheEncodingAt8nPlus1Bits) {
  RsaKey k = rsa_key(1025);
  open_with_keys([&] { stage_rsa(k, {9}); });
  const CK_OBJECT_HANDLE sk = priv({9}), pk = pub({9});
  const Bytes msg = pattern_message(40), d = md_digest(EVP_sha512(), msg);
  CK_RSA_PKCS_PSS_PARAMS p62 = {CKM_SHA512, CKG_MGF1_SHA512, 62}, p63 = {CKM_SHA512, CKG_MGF1_SHA512, 63};
  const Bytes sig = sign({CKM_SHA512_RSA_PKCS_PSS, &p62, sizeof p62}, sk, msg);
  ASSERT_EQ(129u, sig.size());
  EXPECT_TRUE(ossl_verify_pss(k, EVP_sha512(), d, sig, 62));
  EXPECT_CKR(CKR_OK, verify({CKM_SHA512_RSA_PKCS_PSS, &p62, sizeof p62}, pk, msg, sig));
  CK_RV rv = CKR_OK;
  sign({CKM_SHA512_RSA_PKCS_PSS, &p63, sizeof p63}, sk, msg, &rv);
  EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, rv);
}

}  // namespace
