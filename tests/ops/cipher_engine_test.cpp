// The cipher and MAC engine with host-held keys, through its own functions
// as the operation bodies call it. Expected values come from outside the
// module: python3-cryptography, Python's hmac and openssl enc
// (vectors/gen_engine_vectors.py), Bouncy Castle (vectors/GenEngineVectors
// .java and the generators of the crypto tests).
#include <gtest/gtest.h>

#include <functional>

#include "crypto/sym/vectors/gost_vectors.h"
#include "crypto/sym/vectors/kalyna_bc_vectors.h"
#include "objects/attributes.h"
#include "objects/tables_fixture.h"
#include "ops/engine_harness.h"
#include "ops/vectors/engine_bc_vectors.inc"
#include "ops/vectors/engine_vectors.inc"

namespace {

using namespace engine_test;

const vector_row kRows[] = {ENGINE_VECTOR_ROWS};

struct check_row {
  unsigned type;
  const char *key, *check;
};
const check_row kChecks[] = {AES_CHECK_VALUE_ROWS BC_CHECK_VALUE_ROWS};

const gost_stream_row kGostStream[] = {BC_GOST_STREAM_ROWS};


struct Engine : Tables {
  Driver drv{dev, sess};

  // Encrypts and decrypts under every split, also in place, and compares
  // with the expected output.
  void cipher_case(const std::function<void(Mech &)> &param, CK_MECHANISM_TYPE t,
                   CK_OBJECT_HANDLE key, const Bytes &pt, const Bytes &ct) {
    for (const auto &split : kSplits) {
      for (bool in_place : {false, true}) {
        SCOPED_TRACE(testing::Message() << "split " << split.size() << (in_place ? " in place" : ""));
        Mech m(t);
        param(m);
        Bytes out;
        ASSERT_EQ(CKR_OK, drv.run(m, key, true, pt, split, &out, in_place));
        EXPECT_EQ(hex(ct), hex(out));
        Mech d(t);
        param(d);
        ASSERT_EQ(CKR_OK, drv.run(d, key, false, ct, split, &out, in_place));
        EXPECT_EQ(hex(pt), hex(out));
      }
    }
  }
  void mac_case(const Mech &m, CK_OBJECT_HANDLE key, const Bytes &msg, const Bytes &want) {
    for (const auto &split : kSplits) {
      Bytes mac;
      ASSERT_EQ(CKR_OK, drv.mac(m, key, msg, split, &mac));
      EXPECT_EQ(hex(want), hex(mac));
    }
    EXPECT_EQ(CKR_OK, drv.verify(m, key, msg, want));
    Bytes bad = want;
    bad.back() ^= 1;
    EXPECT_EQ(CKR_SIGNATURE_INVALID, drv.verify(m, key, msg, bad));
  }
  // A MAC mechanism and its general form asking for the first n bytes.
  void mac_pair(CK_MECHANISM_TYPE full, CK_MECHANISM_TYPE general, CK_OBJECT_HANDLE key,
                const Bytes &msg, const Bytes &want, CK_ULONG n) {
    mac_case(Mech(full), key, msg, want);
    Mech g(general);
    g.with_general(n);
    mac_case(g, key, msg, Bytes(want.begin(), want.begin() + (long)n));
  }
};

TEST_F(Engine, AesModesAndHmacAgainstPythonCryptography) {
  int ciphers = 0, macs = 0;
  for (const vector_row &r : kRows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.mech << " key " << r.key << " pt " << r.pt);
    const mech_desc_t *d = mech_desc_find(r.mech);
    ASSERT_NE(nullptr, d);
    const Bytes key = unhex(r.key), iv = unhex(r.iv), aad = unhex(r.aad), pt = unhex(r.pt),
                out = unhex(r.out);
    const bool keyed = d->family == MECH_FAMILY_KEYED_HASH;
    const CK_OBJECT_HANDLE h = session_key(sess, keyed ? OBJ_TYPE_GENERIC_SECRET : OBJ_TYPE_AES, key);
    if (mech_is_mac(r.mech)) {
      Mech m(r.mech);
      if (d->general) m.with_general(r.tag_len);
      mac_case(m, h, pt, out);
      ++macs;
    } else {
      cipher_case(
          [&](Mech &m) {
            switch (d->mode) {
              case MECH_MODE_ECB:
                break;
              case MECH_MODE_CTR:
                m.with_ctr(iv);
                break;
              case MECH_MODE_GCM:
                m.with_gcm(iv, aad, r.tag_len);
                break;
              case MECH_MODE_CCM:
                m.with_ccm(pt.size(), iv, aad, r.tag_len);
                break;
              default:
                m.with_iv(iv);
            }
          },
          r.mech, h, pt, out);
      ++ciphers;
    }
    obj_free_by_handle(dev, sess, h);
  }
  EXPECT_EQ(102, ciphers);
  EXPECT_EQ(100, macs);
}

TEST_F(Engine, KalynaEveryModeEveryBlockAgainstBouncyCastle) {
  int n = 0;
  for (const kalyna_mode_vector &v : kKalynaModes) {
    SCOPED_TRACE(testing::Message() << v.mode << " block " << v.block << " key " << v.key);
    const std::string mode = v.mode;
    const Bytes key = unhex(v.key), iv = unhex(v.iv), aad = unhex(v.aad), pt = unhex(v.pt), ct = unhex(v.ct);
    const CK_OBJECT_HANDLE h = session_key(sess, kalyna_type(v.block), key);
    const CK_MECHANISM_TYPE t = kalyna_mech(mode);
    if (mode == "cmac") {
      mac_case(Mech(t), h, pt, ct);
      Mech g(CKM_VENDOR_KALYNA_CMAC_GENERAL);
      g.with_general(v.block / 2);
      mac_case(g, h, pt, Bytes(ct.begin(), ct.begin() + v.block / 2));
    } else if (mode == "gmac") {
      Mech m(t);
      m.with_gcm(iv, {}, v.param);
      mac_case(m, h, aad, ct);
    } else {
      cipher_case(
          [&](Mech &m) {
            if (mode == "gcm") {
              m.with_gcm(iv, aad, v.param);
            } else if (mode == "ccm") {
              m.with_ccm(pt.size(), iv, aad, v.block, v.param == 4 ? 0 : v.param);
            } else if (mode != "ecb") {
              m.with_iv(iv);
            }
          },
          t, h, pt, ct);
    }
    obj_free_by_handle(dev, sess, h);
    ++n;
  }
  EXPECT_EQ(90, n);
}

TEST_F(Engine, GostModesAndMacsAgainstBouncyCastle) {
  int n = 0;
  for (const gost_ecb_vector &v : kGostEcb) {
    if (v.sbox != 0) continue;  // keys always use DKE No.1
    const CK_OBJECT_HANDLE h = session_key(sess, OBJ_TYPE_GOST28147, unhex(v.key));
    cipher_case([](Mech &) {}, CKM_VENDOR_GOST28147_ECB, h, unhex(v.pt), unhex(v.ct));
    ++n;
  }
  for (const gost_stream_row &v : kGostStream) {
    SCOPED_TRACE(testing::Message() << v.mode << " " << v.pt);
    const CK_OBJECT_HANDLE h = session_key(sess, OBJ_TYPE_GOST28147, unhex(v.key));
    const Bytes iv = unhex(v.iv);
    cipher_case([&](Mech &m) { m.with_iv(iv); },
                std::string(v.mode) == "cfb" ? CKM_VENDOR_GOST28147_CFB : CKM_VENDOR_GOST28147_CTR, h,
                unhex(v.pt), unhex(v.ct));
    ++n;
  }
  for (const gost_mac_vector &v : kGostMac) {
    if (v.sbox != 0) continue;
    SCOPED_TRACE(v.msg);
    const CK_OBJECT_HANDLE h = session_key(sess, OBJ_TYPE_GOST28147, unhex(v.key));
    mac_pair(CKM_VENDOR_GOST28147_MAC, CKM_VENDOR_GOST28147_MAC_GENERAL, h, unhex(v.msg), unhex(v.mac), 3);
    ++n;
  }
  for (const gost_hmac_vector &v : kGostHmac) {
    if (*v.key == 0) continue;  // keys are never empty
    const CK_OBJECT_HANDLE h = session_key(sess, OBJ_TYPE_GENERIC_SECRET, unhex(v.key));
    mac_pair(CKM_VENDOR_GOST34311_HMAC, CKM_VENDOR_GOST34311_HMAC_GENERAL, h, unhex(v.msg), unhex(v.mac), 16);
    ++n;
  }
  for (const kupyna_mac_vector &v : kKupynaMac) {
    const Bytes key = unhex(v.key), mac = unhex(v.mac);
    const CK_MECHANISM_TYPE t = key.size() == 32   ? CKM_VENDOR_KUPYNA_256_MAC
                                : key.size() == 48 ? CKM_VENDOR_KUPYNA_384_MAC
                                                   : CKM_VENDOR_KUPYNA_512_MAC;
    const CK_OBJECT_HANDLE h = session_key(sess, OBJ_TYPE_GENERIC_SECRET, key);
    mac_pair(t, t + 1, h, unhex(v.msg), mac, 9);  // the general form follows each Kupyna MAC
    ++n;
  }
  EXPECT_LT(30, n);
}

TEST_F(Engine, CheckValuesAgainstOpensslAndBouncyCastle) {
  for (const check_row &c : kChecks) {
    const CK_OBJECT_HANDLE h = session_key(sess, (obj_type_t)c.type, unhex(c.key));
    object_t *o = nullptr;
    ASSERT_EQ(CKR_OK, obj_lookup(dev, sess, h, &o));
    o->object_class = CKO_SECRET_KEY;
    uint8_t v[3] = {};
    CK_ATTRIBUTE a = {CKA_CHECK_VALUE, nullptr, 0};
    ASSERT_EQ(CKR_OK, obj_get_attribute(dev, sess, h, &a));
    EXPECT_EQ(3u, a.ulValueLen);
    a.pValue = v;
    a.ulValueLen = 2;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, obj_get_attribute(dev, sess, h, &a));
    a.ulValueLen = 3;
    ASSERT_EQ(CKR_OK, obj_get_attribute(dev, sess, h, &a));
    EXPECT_EQ(c.check, hex(Bytes(v, v + 3))) << c.key;
  }
  // Keyed-hash keys have none.
  const CK_OBJECT_HANDLE h = session_key(sess, OBJ_TYPE_GENERIC_SECRET, Bytes(16, 1));
  CK_ATTRIBUTE a = {CKA_CHECK_VALUE, nullptr, 0};
  EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, obj_get_attribute(dev, sess, h, &a));
}

}  // namespace
