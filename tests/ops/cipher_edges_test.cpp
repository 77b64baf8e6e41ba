// The engine's refusals and boundaries with host-held keys: parameter
// checks, unit buffering, the AEAD tag hold-back, key checks, and the GOST
// MAC chains of operations that share one key.
#include <gtest/gtest.h>

#include "objects/tables_fixture.h"
#include "ops/engine_harness.h"

namespace {

using namespace engine_test;

struct CipherEdges : Tables {
  Driver drv{dev, sess};
  CK_OBJECT_HANDLE aes = session_key(sess, OBJ_TYPE_AES, Bytes(16, 0x11));
  CK_OBJECT_HANDLE kalyna256 = session_key(sess, OBJ_TYPE_KALYNA_256, Bytes(32, 0x22));
  CK_OBJECT_HANDLE gost = session_key(sess, OBJ_TYPE_GOST28147, Bytes(32, 0x33));
  CK_OBJECT_HANDLE generic = session_key(sess, OBJ_TYPE_GENERIC_SECRET, Bytes(48, 0x44));

  CK_RV mac_init(const Mech &m, CK_OBJECT_HANDLE k) { return mac_op_init(dev, sess, &m.m, k, 0); }
};

TEST_F(CipherEdges, ParameterChecks) {
  const Bytes b16(16, 1), b32(32, 2);
  struct Case {
    const char *what;
    std::function<void(Mech &)> param;
    CK_MECHANISM_TYPE mech;
    CK_OBJECT_HANDLE CipherEdges::*key;
    CK_RV want;
  };
  const Case cases[] = {
      {"CBC IV short", [&](Mech &m) { m.with_iv(Bytes(15, 0)); }, CKM_AES_CBC, &CipherEdges::aes, CKR_MECHANISM_PARAM_INVALID},
      {"CBC no IV", [](Mech &) {}, CKM_AES_CBC, &CipherEdges::aes, CKR_MECHANISM_PARAM_INVALID},
      {"CTR 64 counter bits", [&](Mech &m) { m.with_ctr(b16, 64); }, CKM_AES_CTR, &CipherEdges::aes, CKR_MECHANISM_PARAM_INVALID},
      {"CTR 128 counter bits", [&](Mech &m) { m.with_ctr(b16, 128); }, CKM_AES_CTR, &CipherEdges::aes, CKR_OK},
      {"CCM nonce 6", [&](Mech &m) { m.with_ccm(10, Bytes(6, 0), {}, 8); }, CKM_AES_CCM, &CipherEdges::aes, CKR_MECHANISM_PARAM_INVALID},
      {"CCM nonce 7", [&](Mech &m) { m.with_ccm(10, Bytes(7, 0), {}, 8); }, CKM_AES_CCM, &CipherEdges::aes, CKR_OK},
      {"CCM odd MAC", [&](Mech &m) { m.with_ccm(10, Bytes(12, 0), {}, 9); }, CKM_AES_CCM, &CipherEdges::aes, CKR_MECHANISM_PARAM_INVALID},
      {"CCM data beyond q", [&](Mech &m) { m.with_ccm(0x10000, Bytes(13, 0), {}, 8); }, CKM_AES_CCM, &CipherEdges::aes, CKR_MECHANISM_PARAM_INVALID},
      {"GCM empty IV", [&](Mech &m) { m.with_gcm({}, {}, 16); }, CKM_AES_GCM, &CipherEdges::aes, CKR_MECHANISM_PARAM_INVALID},
      {"GCM tag 3", [&](Mech &m) { m.with_gcm(Bytes(12, 0), {}, 3); }, CKM_AES_GCM, &CipherEdges::aes, CKR_MECHANISM_PARAM_INVALID},
      {"GCM tag 4", [&](Mech &m) { m.with_gcm(Bytes(12, 0), {}, 4); }, CKM_AES_GCM, &CipherEdges::aes, CKR_OK},
      {"GCM tag 17", [&](Mech &m) { m.with_gcm(Bytes(12, 0), {}, 17); }, CKM_AES_GCM, &CipherEdges::aes, CKR_MECHANISM_PARAM_INVALID},
      {"GCM tag bits not whole bytes",
       [&](Mech &m) {
         m.with_gcm(Bytes(12, 0), {}, 16);
         m.gcm.ulTagBits = 100;
       },
       CKM_AES_GCM, &CipherEdges::aes, CKR_MECHANISM_PARAM_INVALID},
      {"GCM AAD length without AAD",
       [&](Mech &m) {
         m.with_gcm(Bytes(12, 0), {}, 16);
         m.gcm.ulAADLen = 4;
       },
       CKM_AES_GCM, &CipherEdges::aes, CKR_MECHANISM_PARAM_INVALID},
      {"Kalyna GCM IV not a block", [&](Mech &m) { m.with_gcm(b16, {}, 32); }, CKM_VENDOR_KALYNA_GCM, &CipherEdges::kalyna256, CKR_MECHANISM_PARAM_INVALID},
      {"Kalyna GCM tag 7", [&](Mech &m) { m.with_gcm(b32, {}, 7); }, CKM_VENDOR_KALYNA_GCM, &CipherEdges::kalyna256, CKR_MECHANISM_PARAM_INVALID},
      {"Kalyna CCM q 0", [&](Mech &m) { m.with_ccm(10, b32, {1}, 32, 0); m.ccm.q = 0; m.m.ulParameterLen += sizeof(CK_ULONG); }, CKM_VENDOR_KALYNA_CCM, &CipherEdges::kalyna256, CKR_MECHANISM_PARAM_INVALID},
      {"Kalyna CCM q = block", [&](Mech &m) { m.with_ccm(10, b32, {1}, 32, 32); }, CKM_VENDOR_KALYNA_CCM, &CipherEdges::kalyna256, CKR_MECHANISM_PARAM_INVALID},
      {"Kalyna CCM q 31", [&](Mech &m) { m.with_ccm(10, b32, {1}, 32, 31); }, CKM_VENDOR_KALYNA_CCM, &CipherEdges::kalyna256, CKR_OK},
      {"Kalyna CCM data beyond q", [&](Mech &m) { m.with_ccm(256, b32, {1}, 32, 1); }, CKM_VENDOR_KALYNA_CCM, &CipherEdges::kalyna256, CKR_MECHANISM_PARAM_INVALID},
      {"Kalyna CCM MAC 24", [&](Mech &m) { m.with_ccm(10, b32, {1}, 24); }, CKM_VENDOR_KALYNA_CCM, &CipherEdges::kalyna256, CKR_MECHANISM_PARAM_INVALID},
      {"Kalyna CCM nonce short", [&](Mech &m) { m.with_ccm(10, b16, {1}, 16); }, CKM_VENDOR_KALYNA_CCM, &CipherEdges::kalyna256, CKR_MECHANISM_PARAM_INVALID},
      {"Kalyna CFB IV", [&](Mech &m) { m.with_iv(b32); }, CKM_VENDOR_KALYNA_CFB, &CipherEdges::kalyna256, CKR_OK},
      {"GOST CTR IV 16", [&](Mech &m) { m.with_iv(b16); }, CKM_VENDOR_GOST28147_CTR, &CipherEdges::gost, CKR_MECHANISM_PARAM_INVALID},
      {"AES mechanism, GOST key", [&](Mech &m) { m.with_iv(b16); }, CKM_AES_CBC, &CipherEdges::gost, CKR_KEY_TYPE_INCONSISTENT},
      {"Kalyna mechanism, AES key", [](Mech &) {}, CKM_VENDOR_KALYNA_ECB, &CipherEdges::aes, CKR_KEY_TYPE_INCONSISTENT},
      {"generic key for a cipher", [](Mech &) {}, CKM_AES_ECB, &CipherEdges::generic, CKR_KEY_TYPE_INCONSISTENT},
  };
  for (const Case &c : cases) {
    Mech m(c.mech);
    c.param(m);
    EXPECT_EQ(c.want, drv.init(m, this->*c.key, true)) << c.what;
    if (c.want != CKR_OK) {
      EXPECT_EQ(0, sess->cipher_ctx.ready) << c.what << ": a failed init leaves the context wiped";
    }
  }
  // Key wraps are not the engine's.
  const mech_desc_t *kw = mech_desc_find(CKM_AES_KEY_WRAP);
  cipher_binding_t b;
  ASSERT_EQ(CKR_OK, cipher_key_check_and_bind(dev, sess, kw, aes, nullptr, &b));
  Mech m(CKM_AES_KEY_WRAP);
  EXPECT_EQ(CKR_MECHANISM_INVALID, cipher_op_init(dev, sess, kw, &b, &m.m));
}

TEST_F(CipherEdges, MacParameterAndKeyChecks) {
  Mech hmac_general(CKM_SHA256_HMAC_GENERAL);
  for (CK_ULONG n : {0ul, 33ul}) {
    hmac_general.with_general(n);
    EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, mac_init(hmac_general, generic)) << n;
  }
  hmac_general.with_general(32);
  EXPECT_EQ(CKR_OK, mac_init(hmac_general, generic));
  sess->op_kind = OP_NONE;
  Mech aes_mac_general(CKM_AES_MAC_GENERAL);
  aes_mac_general.with_general(17);
  EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, mac_init(aes_mac_general, aes)) << "a block at most";
  Mech gost_general(CKM_VENDOR_GOST28147_MAC_GENERAL);
  gost_general.with_general(5);
  EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, mac_init(gost_general, gost));
  Mech no_param(CKM_AES_CMAC_GENERAL);
  EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, mac_init(no_param, aes));
  EXPECT_EQ(CKR_KEY_SIZE_RANGE, mac_init(Mech(CKM_VENDOR_KUPYNA_256_MAC), generic)) << "48-byte key";
  EXPECT_EQ(CKR_MECHANISM_INVALID, mac_init(Mech(CKM_AES_GMAC), aes));
  EXPECT_EQ(CKR_MECHANISM_INVALID, mac_init(Mech(CKM_AES_CBC), aes)) << "a cipher, not a MAC";
  EXPECT_EQ(CKR_KEY_HANDLE_INVALID, mac_init(Mech(CKM_SHA256_HMAC), 0x8000 | 99));
  // Wrong class, a token keyed-hash key, an HMAC key of another hash, an empty value.
  object_t *o = nullptr;
  const CK_OBJECT_HANDLE pub = session_key(sess, OBJ_TYPE_AES, Bytes(16, 1));
  ASSERT_EQ(CKR_OK, obj_lookup(dev, sess, pub, &o));
  o->object_class = CKO_PUBLIC_KEY;
  EXPECT_EQ(CKR_KEY_TYPE_INCONSISTENT, mac_init(Mech(CKM_AES_CMAC), pub));
  const CK_OBJECT_HANDLE token_hmac = session_key(sess, OBJ_TYPE_GENERIC_SECRET, Bytes(32, 1));
  ASSERT_EQ(CKR_OK, obj_lookup(dev, sess, token_hmac, &o));
  o->token = 1;
  EXPECT_EQ(CKR_KEY_TYPE_INCONSISTENT, mac_init(Mech(CKM_SHA256_HMAC), token_hmac));
  obj_type_t sha1_type = OBJ_TYPE_NONE;
  ASSERT_TRUE(obj_hmac_type_from_ckk(CKK_SHA_1_HMAC, &sha1_type));
  const CK_OBJECT_HANDLE sha1_key = session_key(sess, sha1_type, Bytes(20, 1));
  EXPECT_EQ(CKR_KEY_TYPE_INCONSISTENT, mac_init(Mech(CKM_SHA256_HMAC), sha1_key));
  EXPECT_EQ(CKR_OK, mac_init(Mech(CKM_SHA_1_HMAC), sha1_key));
  sess->op_kind = OP_NONE;
  const CK_OBJECT_HANDLE empty = session_key(sess, OBJ_TYPE_GENERIC_SECRET, {});
  EXPECT_EQ(CKR_KEY_TYPE_INCONSISTENT, mac_init(Mech(CKM_SHA256_HMAC), empty));
  // Signing only with CKF_SIGN, verifying only with CKF_VERIFY: every MAC has both.
  Mech cmac(CKM_AES_CMAC);
  EXPECT_EQ(CKR_OK, mac_op_init(dev, sess, &cmac.m, aes, 1));
  EXPECT_EQ(OP_VERIFY, sess->op_kind);
  CK_ULONG len = 0;
  EXPECT_EQ(CKR_OK, mac_length(sess, &len));
  EXPECT_EQ(16u, len);
  EXPECT_EQ(CKR_SIGNATURE_LEN_RANGE, mac_verify_final(dev, sess, Bytes(15, 0).data(), 15));
}

TEST_F(CipherEdges, UnitsAreBufferedAndLeftoversRefused) {
  Bytes out;
  Mech cbc(CKM_AES_CBC);
  cbc.with_iv(Bytes(16, 0));
  ASSERT_EQ(CKR_OK, drv.init(cbc, aes, true));
  ASSERT_EQ(CKR_OK, drv.update(Bytes(20, 7), &out));
  EXPECT_EQ(16u, out.size());
  EXPECT_EQ(4u, sess->cipher_ctx.buffered);
  EXPECT_EQ(CKR_DATA_LEN_RANGE, drv.final(&out));
  ASSERT_EQ(CKR_OK, drv.init(cbc, aes, false));
  out.clear();
  ASSERT_EQ(CKR_OK, drv.update(Bytes(20, 7), &out));
  EXPECT_EQ(CKR_ENCRYPTED_DATA_LEN_RANGE, drv.final(&out));

  // Kalyna CFB with 32-byte blocks: 40 bytes give one block, the final the rest.
  Mech cfb(CKM_VENDOR_KALYNA_CFB);
  cfb.with_iv(Bytes(32, 9));
  const Bytes pt(40, 0x5C);
  ASSERT_EQ(CKR_OK, drv.init(cfb, kalyna256, true));
  out.clear();
  ASSERT_EQ(CKR_OK, drv.update(pt, &out));
  EXPECT_EQ(32u, out.size());
  ASSERT_EQ(CKR_OK, drv.final(&out));
  EXPECT_EQ(40u, out.size());
  Bytes back;
  ASSERT_EQ(CKR_OK, drv.run(cfb, kalyna256, false, out, {7}, &back));
  EXPECT_EQ(pt, back);

  // Length answers process nothing.
  ASSERT_EQ(CKR_OK, drv.init(cbc, aes, true));
  uint8_t in[32] = {}, small[16];
  CK_ULONG n = 0;
  EXPECT_EQ(CKR_OK, cipher_update(dev, sess, drv.desc(), 1, in, 32, nullptr, &n));
  EXPECT_EQ(32u, n);
  n = 16;
  EXPECT_EQ(CKR_BUFFER_TOO_SMALL, cipher_update(dev, sess, drv.desc(), 1, in, 32, small, &n));
  EXPECT_EQ(32u, n);
  EXPECT_EQ(0u, sess->cipher_ctx.buffered);
  EXPECT_EQ(0, memcmp(sess->cipher_ctx.iv, in, 16)) << "the chaining value is untouched";
}

TEST_F(CipherEdges, AeadDecryptionHoldsTheTagBack) {
  Mech gcm(CKM_AES_GCM);
  gcm.with_gcm(Bytes(12, 3), Bytes(5, 4), 16);
  const Bytes pt(30, 0xA7);
  Bytes ct;
  ASSERT_EQ(CKR_OK, drv.run(gcm, aes, true, pt, {}, &ct));
  ASSERT_EQ(46u, ct.size());
  Bytes out;
  ASSERT_EQ(CKR_OK, drv.init(gcm, aes, false));
  ASSERT_EQ(CKR_OK, drv.update(Bytes(ct.begin(), ct.begin() + 10), &out));
  EXPECT_EQ(0u, out.size()) << "10 bytes may all be tag";
  ASSERT_EQ(CKR_OK, drv.update(Bytes(ct.begin() + 10, ct.begin() + 20), &out));
  EXPECT_EQ(4u, out.size());
  EXPECT_EQ(CKR_ENCRYPTED_DATA_INVALID, drv.final(&out)) << "the last 16 bytes seen are the tag";
  EXPECT_EQ(CKR_ENCRYPTED_DATA_LEN_RANGE, [&] {
    Bytes o;
    EXPECT_EQ(CKR_OK, drv.init(gcm, aes, false));
    EXPECT_EQ(CKR_OK, drv.update(Bytes(ct.begin(), ct.begin() + 10), &o));
    return drv.final(&o);
  }()) << "fewer bytes than the tag";
  for (size_t at : {0ul, 29ul, 30ul, 45ul}) {
    Bytes forged = ct;
    forged[at] ^= 0x80;
    out.clear();
    EXPECT_EQ(CKR_ENCRYPTED_DATA_INVALID, drv.run(gcm, aes, false, forged, {7}, &out)) << at;
  }
  Mech ccm(CKM_AES_CCM);
  ccm.with_ccm(pt.size(), Bytes(12, 5), {}, 8);
  ASSERT_EQ(CKR_OK, drv.run(ccm, aes, true, pt, {}, &ct));
  ct.back() ^= 1;
  EXPECT_EQ(CKR_ENCRYPTED_DATA_INVALID, drv.run(ccm, aes, false, ct, {}, &out));
}

TEST_F(CipherEdges, KalynaGmacTagDoesNotDependOnTheIv) {
  const Bytes msg(70, 0x31);
  Bytes without, with;
  ASSERT_EQ(CKR_OK, drv.mac(Mech(CKM_VENDOR_KALYNA_GMAC), kalyna256, msg, {}, &without));
  EXPECT_EQ(32u, without.size());
  Mech m(CKM_VENDOR_KALYNA_GMAC);
  m.with_gcm(Bytes(32, 0xEE), {}, 32);
  ASSERT_EQ(CKR_OK, drv.mac(m, kalyna256, msg, {}, &with));
  EXPECT_EQ(hex(without), hex(with));
}

TEST_F(CipherEdges, DestroyedKeyEndsTheNextCall) {
  const CK_OBJECT_HANDLE k = session_key(sess, OBJ_TYPE_AES, Bytes(32, 8));
  Mech ecb(CKM_AES_ECB);
  ASSERT_EQ(CKR_OK, drv.init(ecb, k, true));
  Bytes out;
  ASSERT_EQ(CKR_OK, drv.update(Bytes(16, 1), &out));
  ASSERT_EQ(CKR_OK, obj_free_by_handle(dev, sess, k));
  EXPECT_EQ(CKR_KEY_HANDLE_INVALID, drv.update(Bytes(16, 1), &out));
  ASSERT_EQ(CKR_OK, mac_init(Mech(CKM_AES_CMAC), aes));
  ASSERT_EQ(CKR_OK, obj_free_by_handle(dev, sess, aes));
  const uint8_t data[3] = {1, 2, 3};
  EXPECT_EQ(CKR_KEY_HANDLE_INVALID, mac_op_update(dev, sess, data, 3));
}

// A GCM key bound once stays bound while its handle names the same object;
// any other object is refused, also one that a reused allocation puts at
// the same address (only its creation stamp differs).
TEST_F(CipherEdges, GcmKeyBindingHoldsOnlyForTheObjectItWasMadeFrom) {
  const mech_desc_t *gcm = mech_desc_find(CKM_AES_GCM);
  ASSERT_NE(nullptr, gcm);
  cipher_gcm_key_t k;
  ASSERT_EQ(CKR_OK, cipher_gcm_key_bind(dev, sess, gcm, aes, &k));
  object_t *obj = nullptr;
  ASSERT_EQ(CKR_OK, obj_lookup(dev, sess, aes, &obj));
  EXPECT_EQ(obj->aux, k.b.ctx);
  k.gcm_made = 1;  // stands for a hash key made under this binding
  EXPECT_EQ(CKR_OK, cipher_gcm_key_check(dev, sess, gcm, aes, &k));
  EXPECT_EQ(1u, k.gcm_made) << "the same object keeps its binding";
  obj->created_nsec += 100;
  EXPECT_EQ(CKR_KEY_HANDLE_INVALID, cipher_gcm_key_check(dev, sess, gcm, aes, &k))
      << "another object at the same address";
  obj->created_nsec -= 100;
  EXPECT_EQ(CKR_OK, cipher_gcm_key_check(dev, sess, gcm, aes, &k));
  EXPECT_EQ(1u, k.gcm_made);
  EXPECT_EQ(CKR_KEY_HANDLE_INVALID, cipher_gcm_key_check(dev, sess, gcm, gost, &k)) << "another handle's object";
  ASSERT_EQ(CKR_OK, obj_free_by_handle(dev, sess, aes));
  EXPECT_EQ(CKR_KEY_HANDLE_INVALID, cipher_gcm_key_check(dev, sess, gcm, aes, &k));
}

// Two GOST MACs under one key object, interleaved block by block in two
// sessions, give what each gives alone: each runs on its own schedule copy.
TEST_F(CipherEdges, InterleavedGostMacsOnOneKeyEqualSequentialOnes) {
  session_t *other = (session_t *)calloc(1, sizeof(session_t));
  const Bytes a(40, 0x0A), b(33, 0x0B);
  Bytes mac_a, mac_b;
  ASSERT_EQ(CKR_OK, drv.mac(Mech(CKM_VENDOR_GOST28147_MAC), gost, a, {}, &mac_a));
  ASSERT_EQ(CKR_OK, drv.mac(Mech(CKM_VENDOR_GOST28147_MAC), gost, b, {}, &mac_b));
  // The second session reaches the same key object by handle through the
  // first session's table, as two operations on one token key would.
  Mech m(CKM_VENDOR_GOST28147_MAC);
  ASSERT_EQ(CKR_OK, mac_op_init(dev, sess, &m.m, gost, 0));
  memcpy(other->objects, sess->objects, sizeof other->objects);
  ASSERT_EQ(CKR_OK, mac_op_init(dev, other, &m.m, gost, 0));
  for (size_t i = 0; i < 40; i += 8) {
    ASSERT_EQ(CKR_OK, mac_op_update(dev, sess, a.data() + i, 8));
    if (i < 33) {
      ASSERT_EQ(CKR_OK, mac_op_update(dev, other, b.data() + i, std::min<size_t>(8, 33 - i)));
    }
  }
  Bytes x(4), y(4);
  CK_ULONG n = 4;
  ASSERT_EQ(CKR_OK, mac_sign_final(dev, sess, x.data(), &n));
  ASSERT_EQ(CKR_OK, mac_sign_final(dev, other, y.data(), &n));
  EXPECT_EQ(hex(mac_a), hex(x));
  EXPECT_EQ(hex(mac_b), hex(y));
  memset(other->objects, 0, sizeof other->objects);
  free(other);
}

}  // namespace
