// Symmetric encryption, decryption and MACs as a host reaches them: the
// module loaded by path, session keys made with C_CreateObject, the
// committed engine vectors (python3-cryptography, Python's hmac, openssl
// enc; see ops/vectors/gen_engine_vectors.py) through C_Encrypt, C_Decrypt,
// C_Sign, C_Verify and their multi-part forms.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "crypto/sym/vectors/gost_vectors.h"
#include "crypto/sym/vectors/kalyna_bc_vectors.h"
#include "ops/engine_harness.h"
#include "ops/vectors/engine_bc_vectors.inc"
#include "ops/vectors/engine_vectors.inc"
#include "pkcs11/link/object_fixture.h"

namespace {

using engine_test::gost_stream_row;
using engine_test::hex;
using engine_test::kalyna_mech;
using engine_test::kSplits;
using engine_test::Mech;
using engine_test::unhex;
using engine_test::vector_row;

const vector_row kRows[] = {ENGINE_VECTOR_ROWS};


class CipherFunctions : public ObjectFunctions {
 protected:
  CK_SESSION_HANDLE s = 0;

  void SetUp() override {
    ObjectFunctions::SetUp();
    if (HasFatalFailure()) return;
    partition();
    if (HasFatalFailure()) return;
    s = open();
    login(s);
  }

  CK_OBJECT_HANDLE key(CK_KEY_TYPE type, const Bytes &value, bool token = false) {
    Tpl t;
    t.ul(CKA_CLASS, CKO_SECRET_KEY).ul(CKA_KEY_TYPE, type).b(CKA_TOKEN, token).b(CKA_PRIVATE, true);
    t.b(CKA_ENCRYPT, true).b(CKA_DECRYPT, true).b(CKA_SIGN, true).b(CKA_VERIFY, true);
    t.bytes(CKA_VALUE, value);
    return made(s, t);
  }

    // Encryption and decryption under every split, also in place.
  void cipher_case(const CK_MECHANISM *m, CK_OBJECT_HANDLE k, const Bytes &pt, const Bytes &ct) {
    for (const auto &split : kSplits) {
      for (bool in_place : {false, true}) {
        SCOPED_TRACE(testing::Message() << "split " << split.size() << (in_place ? " in place" : ""));
        Bytes got;
        ASSERT_CKR(CKR_OK, crypt(m, k, true, pt, split, in_place, &got));
        EXPECT_EQ(hex(ct), hex(got));
        ASSERT_CKR(CKR_OK, crypt(m, k, false, ct, split, in_place, &got));
        EXPECT_EQ(hex(pt), hex(got));
      }
    }
  }
  // C_Sign under every split, C_Verify of the MAC and of a changed one.
  void mac_case(const CK_MECHANISM *m, CK_OBJECT_HANDLE k, const Bytes &msg, const Bytes &want) {
    for (const auto &split : kSplits) {
      Bytes got;
      ASSERT_CKR(CKR_OK, mac(m, k, msg, split, &got));
      EXPECT_EQ(hex(want), hex(got));
    }
    EXPECT_CKR(CKR_OK, verify(m, k, msg, want));
    Bytes bad = want;
    bad.back() ^= 1;
    EXPECT_CKR(CKR_SIGNATURE_INVALID, verify(m, k, msg, bad));
  }

  // C_Encrypt or C_Decrypt in one call, or in parts of the given sizes
  // (repeated), optionally in place. Returns the result of the last call.
  CK_RV crypt(const CK_MECHANISM *m, CK_OBJECT_HANDLE k, bool enc, const Bytes &in,
              const std::vector<size_t> &split, bool in_place, Bytes *out) {
    CK_RV rv = enc ? f->C_EncryptInit(s, (CK_MECHANISM_PTR)m, k) : f->C_DecryptInit(s, (CK_MECHANISM_PTR)m, k);
    if (rv != CKR_OK) return rv;
    Bytes buf = in;
    buf.resize(in.size() + 64);
    Bytes sep(in.size() + 64);
    uint8_t *dst = in_place ? buf.data() : sep.data();
    if (split.empty()) {
      CK_ULONG n = 0;
      rv = enc ? f->C_Encrypt(s, buf.data(), in.size(), nullptr, &n) : f->C_Decrypt(s, buf.data(), in.size(), nullptr, &n);
      if (rv != CKR_OK) return rv;
      rv = enc ? f->C_Encrypt(s, buf.data(), in.size(), dst, &n) : f->C_Decrypt(s, buf.data(), in.size(), dst, &n);
      out->assign(dst, dst + (rv == CKR_OK ? n : 0));
      return rv;
    }
    size_t off = 0, written = 0, i = 0;
    while (off < in.size()) {
      const size_t part = std::min(split[i++ % split.size()], in.size() - off);
      CK_ULONG n = buf.size() - written;
      rv = enc ? f->C_EncryptUpdate(s, buf.data() + off, part, dst + written, &n)
               : f->C_DecryptUpdate(s, buf.data() + off, part, dst + written, &n);
      if (rv != CKR_OK) return rv;
      off += part;
      written += n;
      if (in_place && written > off) return CKR_GENERAL_ERROR;  // would overrun unread input
    }
    CK_ULONG n = buf.size() - written;
    rv = enc ? f->C_EncryptFinal(s, dst + written, &n) : f->C_DecryptFinal(s, dst + written, &n);
    if (rv != CKR_OK) return rv;
    out->assign(dst, dst + written + n);
    return CKR_OK;
  }

  CK_RV mac(const CK_MECHANISM *m, CK_OBJECT_HANDLE k, const Bytes &msg, const std::vector<size_t> &split,
            Bytes *out) {
    CK_RV rv = f->C_SignInit(s, (CK_MECHANISM_PTR)m, k);
    if (rv != CKR_OK) return rv;
    Bytes sig(64);
    CK_ULONG n = sig.size();
    if (split.empty()) {
      rv = f->C_Sign(s, (CK_BYTE_PTR)msg.data(), msg.size(), sig.data(), &n);
    } else {
      size_t off = 0, i = 0;
      while (off < msg.size() && rv == CKR_OK) {
        const size_t part = std::min(split[i++ % split.size()], msg.size() - off);
        rv = f->C_SignUpdate(s, (CK_BYTE_PTR)msg.data() + off, part);
        off += part;
      }
      if (rv == CKR_OK) rv = f->C_SignFinal(s, sig.data(), &n);
    }
    sig.resize(rv == CKR_OK ? n : 0);
    *out = sig;
    return rv;
  }

  CK_RV verify(const CK_MECHANISM *m, CK_OBJECT_HANDLE k, const Bytes &msg, const Bytes &sig) {
    CK_RV rv = f->C_VerifyInit(s, (CK_MECHANISM_PTR)m, k);
    if (rv != CKR_OK) return rv;
    return f->C_Verify(s, (CK_BYTE_PTR)msg.data(), msg.size(), (CK_BYTE_PTR)sig.data(), sig.size());
  }
};

void set_param(Mech &m, CK_MECHANISM_TYPE t, const vector_row &r) {
  const Bytes iv = unhex(r.iv), aad = unhex(r.aad);
  switch (t) {
    case CKM_AES_ECB:
      break;
    case CKM_AES_CTR:
      m.with_ctr(iv);
      break;
    case CKM_AES_GCM:
      m.with_gcm(iv, aad, r.tag_len);
      break;
    case CKM_AES_CCM:
      m.with_ccm(unhex(r.pt).size(), iv, aad, r.tag_len);
      break;
    default:
      m.with_iv(iv);
  }
}

TEST_F(CipherFunctions, EngineVectorsThroughTheEntries) {
  int ciphers = 0, macs = 0;
  for (const vector_row &r : kRows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.mech << " key " << r.key << " pt " << r.pt);
    const mech_desc_t *d = mech_desc_find(r.mech);
    ASSERT_NE(nullptr, d);
    const bool keyed = d->family == MECH_FAMILY_KEYED_HASH;
    const CK_OBJECT_HANDLE k = key(keyed ? CKK_GENERIC_SECRET : CKK_AES, unhex(r.key));
    ASSERT_NE(0u, k);
    const Bytes pt = unhex(r.pt), want = unhex(r.out);
    Mech m(r.mech);
    if (mech_is_mac(r.mech)) {
      if (d->general) m.with_general(r.tag_len);
      mac_case(&m.m, k, pt, want);
      ++macs;
    } else {
      set_param(m, r.mech, r);
      cipher_case(&m.m, k, pt, want);
      ++ciphers;
    }
    EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, k));
  }
  EXPECT_EQ(102, ciphers);
  EXPECT_EQ(100, macs);
}

CK_KEY_TYPE kalyna_key_type(unsigned block) {
  return block == 16 ? CKK_VENDOR_KALYNA_128 : block == 32 ? CKK_VENDOR_KALYNA_256 : CKK_VENDOR_KALYNA_512;
}

// The Bouncy Castle values of the engine's own tests, through the entries.
TEST_F(CipherFunctions, KalynaVectorsThroughTheEntries) {
  int n = 0;
  for (const kalyna_mode_vector &v : kKalynaModes) {
    SCOPED_TRACE(testing::Message() << v.mode << " block " << v.block << " key " << v.key);
    const std::string mode = v.mode;
    const Bytes iv = unhex(v.iv), aad = unhex(v.aad), pt = unhex(v.pt), ct = unhex(v.ct);
    const CK_OBJECT_HANDLE k = key(kalyna_key_type(v.block), unhex(v.key));
    ASSERT_NE(0u, k);
    Mech m(kalyna_mech(mode));
    if (mode == "cmac") {
      mac_case(&m.m, k, pt, ct);
      Mech g(CKM_VENDOR_KALYNA_CMAC_GENERAL);
      g.with_general(v.block / 2);
      mac_case(&g.m, k, pt, Bytes(ct.begin(), ct.begin() + v.block / 2));
    } else if (mode == "gmac") {
      m.with_gcm(iv, {}, v.param);
      mac_case(&m.m, k, aad, ct);
    } else {
      if (mode == "gcm") {
        m.with_gcm(iv, aad, v.param);
      } else if (mode == "ccm") {
        m.with_ccm(pt.size(), iv, aad, v.block, v.param == 4 ? 0 : v.param);
      } else if (mode != "ecb") {
        m.with_iv(iv);
      }
      cipher_case(&m.m, k, pt, ct);
    }
    EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, k));
    ++n;
  }
  EXPECT_EQ(90, n);
}

const gost_stream_row kGostStream[] = {BC_GOST_STREAM_ROWS};

TEST_F(CipherFunctions, GostAndKeyedHashVectorsThroughTheEntries) {
  int n = 0;
  for (const gost_ecb_vector &v : kGostEcb) {
    if (v.sbox != 0) continue;  // keys always use DKE No.1
    const CK_OBJECT_HANDLE k = key(CKK_VENDOR_GOST28147, unhex(v.key));
    Mech m(CKM_VENDOR_GOST28147_ECB);
    cipher_case(&m.m, k, unhex(v.pt), unhex(v.ct));
    ++n;
  }
  for (const gost_stream_row &v : kGostStream) {
    SCOPED_TRACE(testing::Message() << v.mode << " " << v.pt);
    const CK_OBJECT_HANDLE k = key(CKK_VENDOR_GOST28147, unhex(v.key));
    Mech m(std::string(v.mode) == "cfb" ? CKM_VENDOR_GOST28147_CFB : CKM_VENDOR_GOST28147_CTR);
    m.with_iv(unhex(v.iv));
    cipher_case(&m.m, k, unhex(v.pt), unhex(v.ct));
    ++n;
  }
  auto pair = [&](CK_MECHANISM_TYPE full, CK_MECHANISM_TYPE general, CK_OBJECT_HANDLE k, const Bytes &msg,
                  const Bytes &want, CK_ULONG cut) {
    Mech m(full);
    mac_case(&m.m, k, msg, want);
    Mech g(general);
    g.with_general(cut);
    mac_case(&g.m, k, msg, Bytes(want.begin(), want.begin() + (long)cut));
  };
  for (const gost_mac_vector &v : kGostMac) {
    if (v.sbox != 0) continue;
    SCOPED_TRACE(v.msg);
    const CK_OBJECT_HANDLE k = key(CKK_VENDOR_GOST28147, unhex(v.key));
    pair(CKM_VENDOR_GOST28147_MAC, CKM_VENDOR_GOST28147_MAC_GENERAL, k, unhex(v.msg), unhex(v.mac), 3);
    ++n;
  }
  for (const gost_hmac_vector &v : kGostHmac) {
    if (*v.key == 0) continue;  // keys are never empty
    const CK_OBJECT_HANDLE k = key(CKK_GENERIC_SECRET, unhex(v.key));
    pair(CKM_VENDOR_GOST34311_HMAC, CKM_VENDOR_GOST34311_HMAC_GENERAL, k, unhex(v.msg), unhex(v.mac), 16);
    ++n;
  }
  for (const kupyna_mac_vector &v : kKupynaMac) {
    const Bytes kv = unhex(v.key), want = unhex(v.mac);
    const CK_MECHANISM_TYPE t = kv.size() == 32   ? CKM_VENDOR_KUPYNA_256_MAC
                                : kv.size() == 48 ? CKM_VENDOR_KUPYNA_384_MAC
                                                  : CKM_VENDOR_KUPYNA_512_MAC;
    const CK_OBJECT_HANDLE k = key(CKK_GENERIC_SECRET, kv);
    pair(t, t + 1, k, unhex(v.msg), want, 9);
    ++n;
  }
  EXPECT_LT(30, n);
}

// The boundaries a host sees through the entries beyond the engine's own
// parameter checks.
TEST_F(CipherFunctions, EntryEdges) {
  Bytes out(128);
  CK_ULONG n = out.size();
  // Kalyna CFB passes whole blocks on and keeps the tail for the final.
  const CK_OBJECT_HANDLE k256 = key(CKK_VENDOR_KALYNA_256, pattern(32));
  Mech cfb(CKM_VENDOR_KALYNA_CFB);
  cfb.with_iv(Bytes(32, 4));
  const Bytes data = pattern(40);
  ASSERT_CKR(CKR_OK, f->C_EncryptInit(s, &cfb.m, k256));
  EXPECT_CKR(CKR_OK, f->C_EncryptUpdate(s, (CK_BYTE_PTR)data.data(), 40, out.data(), &n));
  EXPECT_EQ(32u, n);
  CK_ULONG tail = out.size() - n;
  EXPECT_CKR(CKR_OK, f->C_EncryptFinal(s, out.data() + n, &tail));
  EXPECT_EQ(8u, tail);
  Bytes whole;
  ASSERT_CKR(CKR_OK, crypt(&cfb.m, k256, true, data, {}, false, &whole));
  EXPECT_EQ(hex(whole), hex(Bytes(out.begin(), out.begin() + 40)));
  // Kalyna GMAC without a parameter: a whole-block MAC, the same as with
  // any one-block IV.
  Mech gmac(CKM_VENDOR_KALYNA_GMAC);
  Bytes plain, with_iv;
  ASSERT_CKR(CKR_OK, mac(&gmac.m, k256, data, {}, &plain));
  EXPECT_EQ(32u, plain.size());
  Mech gmac_iv(CKM_VENDOR_KALYNA_GMAC);
  gmac_iv.with_gcm(Bytes(32, 9), {}, 32);
  ASSERT_CKR(CKR_OK, mac(&gmac_iv.m, k256, data, {}, &with_iv));
  EXPECT_EQ(hex(plain), hex(with_iv));
  // Keyed hashes: a Kupyna-256 MAC wants a 32-byte key; a cipher key of
  // the token is no HMAC key.
  Mech kupyna(CKM_VENDOR_KUPYNA_256_MAC);
  EXPECT_CKR(CKR_KEY_SIZE_RANGE, f->C_SignInit(s, &kupyna.m, key(CKK_GENERIC_SECRET, pattern(48))));
  Mech h(CKM_SHA256_HMAC);
  EXPECT_CKR(CKR_KEY_TYPE_INCONSISTENT, f->C_SignInit(s, &h.m, key(CKK_AES, pattern(32), true)));
  // Multi-part calls in an RSA encryption.
  Bytes modulus(128, 0xC5);
  modulus.back() |= 1;
  const Bytes exponent = {1, 0, 1};
  Tpl t;
  t.ul(CKA_CLASS, CKO_PUBLIC_KEY).ul(CKA_KEY_TYPE, CKK_RSA).b(CKA_TOKEN, false).b(CKA_ENCRYPT, true);
  t.bytes(CKA_MODULUS, modulus).bytes(CKA_PUBLIC_EXPONENT, exponent);
  const CK_OBJECT_HANDLE rsa = made(s, t);
  CK_MECHANISM pkcs = {CKM_RSA_PKCS, nullptr, 0};
  ASSERT_CKR(CKR_OK, f->C_EncryptInit(s, &pkcs, rsa));
  n = out.size();
  EXPECT_CKR(CKR_FUNCTION_NOT_SUPPORTED, f->C_EncryptUpdate(s, out.data(), 16, out.data(), &n));
  EXPECT_CKR(CKR_FUNCTION_NOT_SUPPORTED, f->C_EncryptFinal(s, out.data(), &n));
  n = out.size();
  EXPECT_CKR(CKR_OK, f->C_Encrypt(s, (CK_BYTE_PTR)data.data(), 16, out.data(), &n));
  EXPECT_EQ(128u, n);
}

// A single-part GCM or CCM decryption whose tag does not check leaves no
// plaintext behind: the output holds zeros and the length reads 0.
TEST_F(CipherFunctions, ForgedAeadDecryptReleasesNothing) {
  const Bytes kv = unhex("45f94d4819e6e228b0a5f27ca38a9da5");
  const CK_OBJECT_HANDLE k = key(CKK_AES, kv);
  const Bytes pt = pattern(40);
  for (CK_MECHANISM_TYPE t : {CKM_AES_GCM, CKM_AES_CCM}) {
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << t << (in_place ? " in place" : ""));
      Mech m(t);
      if (t == CKM_AES_GCM) {
        m.with_gcm(unhex("000102030405060708090a0b"), {}, 16);
      } else {
        m.with_ccm(pt.size(), unhex("000102030405060708090a0b"), {}, 16);
      }
      Bytes ct;
      ASSERT_CKR(CKR_OK, crypt(&m.m, k, true, pt, {}, false, &ct));
      ct[3] ^= 0x40;  // a changed ciphertext byte, so the tag fails
      ASSERT_CKR(CKR_OK, f->C_DecryptInit(s, &m.m, k));
      Bytes in = ct, out(ct.size(), 0xAA);
      uint8_t *dst = in_place ? in.data() : out.data();
      CK_ULONG n = ct.size();
      EXPECT_CKR(CKR_ENCRYPTED_DATA_INVALID, f->C_Decrypt(s, in.data(), in.size(), dst, &n));
      EXPECT_EQ(0u, n);
      EXPECT_EQ(hex(Bytes(pt.size(), 0)), hex(Bytes(dst, dst + pt.size())));
      // The operation ended.
      EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, f->C_Decrypt(s, in.data(), in.size(), dst, &n));
    }
  }
}

TEST_F(CipherFunctions, OperationRules) {
  const CK_OBJECT_HANDLE k = key(CKK_AES, unhex("45f94d4819e6e228b0a5f27ca38a9da5"));
  Bytes iv(16, 7), buf(64, 1), out(64);
  Mech cbc(CKM_AES_CBC);
  cbc.with_iv(iv);
  CK_ULONG n = out.size();
  // CBC update of 20 bytes gives 16; 4 left over fail the final.
  ASSERT_CKR(CKR_OK, f->C_EncryptInit(s, &cbc.m, k));
  EXPECT_CKR(CKR_OK, f->C_EncryptUpdate(s, buf.data(), 20, out.data(), &n));
  EXPECT_EQ(16u, n);
  // The one-shot call after an update.
  n = out.size();
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, f->C_Encrypt(s, buf.data(), 16, out.data(), &n));
  ASSERT_CKR(CKR_OK, f->C_EncryptInit(s, &cbc.m, k));
  EXPECT_CKR(CKR_OK, f->C_EncryptUpdate(s, buf.data(), 20, out.data(), &n));
  n = out.size();
  EXPECT_CKR(CKR_DATA_LEN_RANGE, f->C_EncryptFinal(s, out.data(), &n));
  // 17 bytes in one call; the operation ends.
  ASSERT_CKR(CKR_OK, f->C_EncryptInit(s, &cbc.m, k));
  n = out.size();
  EXPECT_CKR(CKR_DATA_LEN_RANGE, f->C_Encrypt(s, buf.data(), 17, out.data(), &n));
  EXPECT_CKR(CKR_OK, f->C_EncryptInit(s, &cbc.m, k));
  // A short buffer keeps the operation.
  n = 8;
  EXPECT_CKR(CKR_BUFFER_TOO_SMALL, f->C_Encrypt(s, buf.data(), 32, out.data(), &n));
  EXPECT_EQ(32u, n);
  n = out.size();
  EXPECT_CKR(CKR_OK, f->C_Encrypt(s, buf.data(), 32, out.data(), &n));
  // GCM decryption holds the tag back; a short final and a changed tag.
  Mech gcm(CKM_AES_GCM);
  gcm.with_gcm(Bytes(12, 3), {}, 16);
  ASSERT_CKR(CKR_OK, f->C_DecryptInit(s, &gcm.m, k));
  n = out.size();
  EXPECT_CKR(CKR_OK, f->C_DecryptUpdate(s, buf.data(), 10, out.data(), &n));
  EXPECT_EQ(0u, n);
  n = out.size();
  EXPECT_CKR(CKR_ENCRYPTED_DATA_LEN_RANGE, f->C_DecryptFinal(s, out.data(), &n));
  ASSERT_CKR(CKR_OK, f->C_DecryptInit(s, &gcm.m, k));
  n = out.size();
  EXPECT_CKR(CKR_OK, f->C_DecryptUpdate(s, buf.data(), 20, out.data(), &n));
  EXPECT_EQ(4u, n);
  n = out.size();
  EXPECT_CKR(CKR_ENCRYPTED_DATA_INVALID, f->C_DecryptFinal(s, out.data(), &n));
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, f->C_DecryptFinal(s, out.data(), &n));
  // Mechanisms the entries refuse, parameters out of range.
  struct refused {
    CK_MECHANISM_TYPE t;
    bool sign;
    CK_ULONG general;  // 0: no parameter
    CK_RV rv;
  } const cases[] = {
      {CKM_AES_GMAC, false, 0, CKR_MECHANISM_INVALID},
      {CKM_AES_KEY_WRAP, false, 0, CKR_MECHANISM_INVALID},
      {CKM_AES_CMAC, false, 0, CKR_MECHANISM_INVALID},
      {CKM_AES_CBC, true, 0, CKR_MECHANISM_INVALID},
      {CKM_AES_CMAC_GENERAL, true, 17, CKR_MECHANISM_PARAM_INVALID},
      {CKM_SHA256_HMAC, true, 0, CKR_KEY_TYPE_INCONSISTENT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.t);
    Mech m(c.t);
    if (c.general) m.with_general(c.general);
    EXPECT_CKR(c.rv, c.sign ? f->C_SignInit(s, &m.m, k) : f->C_EncryptInit(s, &m.m, k));
    // Nothing stays active after a refused init.
    EXPECT_CKR(CKR_OK, f->C_EncryptInit(s, &cbc.m, k));
    n = out.size();
    EXPECT_CKR(CKR_OK, f->C_EncryptFinal(s, out.data(), &n));
  }
  const CK_OBJECT_HANDLE hk = key(CKK_GENERIC_SECRET, pattern(32));
  for (CK_ULONG len : {0ul, 33ul}) {
    Mech m(CKM_SHA256_HMAC_GENERAL);
    m.with_general(len);
    EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, f->C_SignInit(s, &m.m, hk));
  }
  Mech g16(CKM_SHA256_HMAC_GENERAL);
  g16.with_general(16);
  Bytes full, cut;
  Mech h(CKM_SHA256_HMAC);
  ASSERT_CKR(CKR_OK, mac(&h.m, hk, buf, {}, &full));
  ASSERT_CKR(CKR_OK, mac(&g16.m, hk, buf, {}, &cut));
  EXPECT_EQ(hex(Bytes(full.begin(), full.begin() + 16)), hex(cut));
  // C_Sign answers the MAC length and keeps the operation; after an update
  // it would MAC the update's data too, so it refuses and ends it.
  ASSERT_CKR(CKR_OK, f->C_SignInit(s, &h.m, hk));
  n = 0;
  EXPECT_CKR(CKR_OK, f->C_Sign(s, buf.data(), 16, nullptr, &n));
  EXPECT_EQ(32u, n);
  n = 8;
  EXPECT_CKR(CKR_BUFFER_TOO_SMALL, f->C_Sign(s, buf.data(), 16, out.data(), &n));
  EXPECT_CKR(CKR_OK, f->C_SignUpdate(s, buf.data(), 16));
  n = out.size();
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, f->C_Sign(s, buf.data(), 16, out.data(), &n));
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, f->C_SignFinal(s, out.data(), &n));
  // The key destroyed during the operation.
  ASSERT_CKR(CKR_OK, f->C_EncryptInit(s, &cbc.m, k));
  n = out.size();
  EXPECT_CKR(CKR_OK, f->C_EncryptUpdate(s, buf.data(), 16, out.data(), &n));
  ASSERT_CKR(CKR_OK, f->C_DestroyObject(s, k));
  n = out.size();
  EXPECT_CKR(CKR_KEY_HANDLE_INVALID, f->C_EncryptUpdate(s, buf.data(), 16, out.data(), &n));
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, f->C_EncryptFinal(s, out.data(), &n));
  ASSERT_CKR(CKR_OK, f->C_SignInit(s, &h.m, hk));
  ASSERT_CKR(CKR_OK, f->C_DestroyObject(s, hk));
  n = out.size();
  EXPECT_CKR(CKR_KEY_HANDLE_INVALID, f->C_Sign(s, buf.data(), 16, out.data(), &n));
}

// Token secret keys run on the device, one block command per block, and
// give what the same value gives as a session key.
TEST_F(CipherFunctions, DeviceKeysMatchSessionKeys) {
  struct row {
    CK_KEY_TYPE type;
    size_t key_len;
    CK_MECHANISM_TYPE mech;
    size_t iv_len;
  } const rows[] = {
      {CKK_AES, 16, CKM_AES_ECB, 0},
      {CKK_AES, 32, CKM_AES_CBC, 16},
      {CKK_AES, 16, CKM_AES_OFB, 16},
      {CKK_VENDOR_KALYNA_256, 32, CKM_VENDOR_KALYNA_CBC, 32},
      {CKK_VENDOR_GOST28147, 32, CKM_VENDOR_GOST28147_ECB, 0},
  };
  const Bytes data = pattern(64);
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.mech);
    const Bytes value = pattern(r.key_len);
    const CK_OBJECT_HANDLE hs = key(r.type, value), ht = key(r.type, value, true);
    ASSERT_NE(0u, ht);
    Mech m(r.mech);
    if (r.iv_len) m.with_iv(Bytes(r.iv_len, 0x21));
    for (const auto &split : kSplits) {
      Bytes want, got, back;
      ASSERT_CKR(CKR_OK, crypt(&m.m, hs, true, data, split, false, &want));
      ASSERT_CKR(CKR_OK, crypt(&m.m, ht, true, data, split, false, &got));
      EXPECT_EQ(hex(want), hex(got));
      ASSERT_CKR(CKR_OK, crypt(&m.m, ht, false, got, split, true, &back));
      EXPECT_EQ(hex(data), hex(back));
    }
    EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, ht));
  }
  // AES-CBC of 48 bytes: three block commands and nothing else.
  const CK_OBJECT_HANDLE ht = key(CKK_AES, pattern(16), true);
  Mech cbc(CKM_AES_CBC);
  cbc.with_iv(Bytes(16, 1));
  device->frame_log().clear();
  Bytes out;
  ASSERT_CKR(CKR_OK, crypt(&cbc.m, ht, true, pattern(48), {}, false, &out));
  std::vector<uint8_t> codes;
  for (auto &f : device->frame_log().snapshot()) {
    if (f.direction == tolvex::emu::Direction::Request) codes.push_back(f.code);
  }
  EXPECT_EQ((std::vector<uint8_t>{0x70, 0x70, 0x70}), codes);
}

// A device failure ends the operation and leaves its status in the
// session information; a dropped link reads as a removed device.
TEST_F(CipherFunctions, DeviceFailuresEndTheOperation) {
  const CK_OBJECT_HANDLE k = key(CKK_AES, pattern(16), true);
  Mech cbc(CKM_AES_CBC);
  cbc.with_iv(Bytes(16, 0));
  Bytes in(48, 9), out(48);
  tolvex::emu::Fault refuse;
  refuse.kind = tolvex::emu::FaultKind::Status;
  refuse.command = 0x70;
  refuse.status = 0x21;
  refuse.skip = 2;
  device->add_fault(refuse);
  ASSERT_CKR(CKR_OK, f->C_EncryptInit(s, &cbc.m, k));
  CK_ULONG n = out.size();
  EXPECT_CKR(CKR_DEVICE_ERROR, f->C_Encrypt(s, in.data(), in.size(), out.data(), &n));
  CK_SESSION_INFO info{};
  ASSERT_CKR(CKR_OK, f->C_GetSessionInfo(s, &info));
  EXPECT_EQ(0x21u, info.ulDeviceError);
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, f->C_Encrypt(s, in.data(), in.size(), out.data(), &n));
  tolvex::emu::Fault cut;
  cut.kind = tolvex::emu::FaultKind::CutData;
  cut.command = 0x71;  // the decryption block command
  cut.bytes = 8;
  device->add_fault(cut);
  ASSERT_CKR(CKR_OK, f->C_DecryptInit(s, &cbc.m, k));
  n = out.size();
  EXPECT_CKR(CKR_DEVICE_ERROR, f->C_DecryptUpdate(s, in.data(), 16, out.data(), &n));
  ASSERT_CKR(CKR_OK, f->C_GetSessionInfo(s, &info));
  EXPECT_EQ((CK_ULONG)DEV_ERR_SIZE, info.ulDeviceError);
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, f->C_DecryptFinal(s, out.data(), &n));
  tolvex::emu::Fault drop;
  drop.kind = tolvex::emu::FaultKind::Drop;
  drop.command = 0x70;
  device->add_fault(drop);
  ASSERT_CKR(CKR_OK, f->C_EncryptInit(s, &cbc.m, k));
  n = out.size();
  EXPECT_CKR(CKR_DEVICE_REMOVED, f->C_Encrypt(s, in.data(), 16, out.data(), &n));
}

// A GOST MAC with a token key holds the device's one chaining value: a
// second such MAC waits until the first ends, also by its session closing.
TEST_F(CipherFunctions, GostMacChains) {
  const Bytes value = pattern(32), msg = pattern(24);
  Mech m(CKM_VENDOR_GOST28147_MAC);
  const CK_OBJECT_HANDLE hs = key(CKK_VENDOR_GOST28147, value), ht = key(CKK_VENDOR_GOST28147, value, true);
  Bytes want;
  ASSERT_CKR(CKR_OK, mac(&m.m, hs, msg, {}, &want));
  ASSERT_EQ(4u, want.size());
  Bytes got;
  device->frame_log().clear();
  ASSERT_CKR(CKR_OK, mac(&m.m, ht, msg, {}, &got));
  EXPECT_EQ(hex(want), hex(got));
  std::vector<uint8_t> codes;
  for (auto &f : device->frame_log().snapshot()) {
    if (f.direction == tolvex::emu::Direction::Request) codes.push_back(f.code);
  }
  EXPECT_EQ((std::vector<uint8_t>{0x7B, 0x7A, 0x7A, 0x7A}), codes);

  // Session objects belong to one session, so only a token key can be
  // shared by two operations here.
  const CK_SESSION_HANDLE s2 = open();
  ASSERT_CKR(CKR_OK, f->C_SignInit(s, &m.m, ht));
  ASSERT_CKR(CKR_OK, f->C_SignUpdate(s, (CK_BYTE_PTR)msg.data(), 8));
  EXPECT_CKR(CKR_OPERATION_ACTIVE, f->C_SignInit(s2, &m.m, ht));
  ASSERT_CKR(CKR_OK, f->C_CloseSession(s2));
  const CK_SESSION_HANDLE s3 = open();
  EXPECT_CKR(CKR_OPERATION_ACTIVE, f->C_VerifyInit(s3, &m.m, ht));
  // The first MAC ends: the chain is free again, and its MAC is whole.
  Bytes mac1(4);
  CK_ULONG n = 4;
  ASSERT_CKR(CKR_OK, f->C_SignUpdate(s, (CK_BYTE_PTR)msg.data() + 8, 16));
  ASSERT_CKR(CKR_OK, f->C_SignFinal(s, mac1.data(), &n));
  EXPECT_EQ(hex(want), hex(mac1));
  ASSERT_CKR(CKR_OK, f->C_VerifyInit(s3, &m.m, ht));
  EXPECT_CKR(CKR_OK, f->C_Verify(s3, (CK_BYTE_PTR)msg.data(), msg.size(), want.data(), want.size()));
  // A holder whose session closes gives the chain back.
  const CK_SESSION_HANDLE s4 = open();
  ASSERT_CKR(CKR_OK, f->C_SignInit(s4, &m.m, ht));
  EXPECT_CKR(CKR_OPERATION_ACTIVE, f->C_SignInit(s3, &m.m, ht));
  ASSERT_CKR(CKR_OK, f->C_CloseSession(s4));
  EXPECT_CKR(CKR_OK, f->C_SignInit(s3, &m.m, ht));
  f->C_CloseSession(s3);
}

// C_EncryptUpdate in a loop while other threads log out and in and destroy
// keys: every call holds the slot lock, so none frees a key schedule under
// a running update (ASan and TSan watch).
class CipherThreads : public CipherFunctions {
 protected:
  void SetUp() override {
    ObjectFunctions::SetUp();
    if (HasFatalFailure()) return;
    start_partitions(config(), 1);
    device = &partitions[0]->device();
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    load(1, &args);
    if (HasFatalFailure()) return;
    s = open();
    login(s);
  }
};

TEST_F(CipherThreads, EncryptUpdateAgainstLogoutAndDestroy) {
  const Bytes kv = pattern(16);
  CK_OBJECT_HANDLE k = key(CKK_AES, kv);
  Bytes iv(16, 9);
  Mech cbc(CKM_AES_CBC);
  cbc.with_iv(iv);
  std::atomic<bool> stop{false};
  std::atomic<int> updates{0}, destroyed{0};
  std::atomic<CK_OBJECT_HANDLE> current{k};
  std::thread enc([&] {
    // The main session, shared with the thread that makes and destroys keys.
    const CK_SESSION_HANDLE me = s;
    Bytes in(16, 5), out(16);
    // Runs while the others do, then a few rounds more on the last key.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int after = 0; after < 20 && std::chrono::steady_clock::now() < deadline;) {
      if (stop) after++;
      if (f->C_EncryptInit(me, &cbc.m, current.load()) != CKR_OK) continue;
      for (int j = 0; j < 20; j++) {
        CK_ULONG n = out.size();
        if (f->C_EncryptUpdate(me, in.data(), in.size(), out.data(), &n) != CKR_OK) break;
        updates++;
      }
      CK_ULONG n = out.size();
      f->C_EncryptFinal(me, out.data(), &n);
      std::this_thread::yield();
    }
  });
  std::thread logins([&] {
    CK_SESSION_HANDLE me = open();
    std::string pin = "123456";
    for (int i = 0; i < 60; i++) {
      f->C_Logout(me);
      f->C_Login(me, CKU_USER, (CK_UTF8CHAR_PTR)pin.data(), pin.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    f->C_CloseSession(me);
  });
  std::thread destroy([&] {
    // Keys live in the main session, so that they outlast this thread.
    const CK_SESSION_HANDLE me = s;
    // A destroy succeeds only when no logout came since the key was made,
    // and refused creations are quick: the rounds could all fall while
    // logged out. So this goes on, past the logins, until one succeeded.
    const auto deadline = std::chrono::steady_clock::now() + kEventBound;
    for (int i = 0; (i < 1500 || destroyed == 0) && std::chrono::steady_clock::now() < deadline; i++) {
      Tpl t;
      t.ul(CKA_CLASS, CKO_SECRET_KEY).ul(CKA_KEY_TYPE, CKK_AES).b(CKA_TOKEN, false).b(CKA_PRIVATE, true);
      t.b(CKA_ENCRYPT, true).bytes(CKA_VALUE, kv);
      CK_OBJECT_HANDLE h = 0;
      if (create(me, t, &h) != CKR_OK) continue;
      // The old key goes while the encrypting thread may still be using it.
      const CK_OBJECT_HANDLE old = current.exchange(h);
      std::this_thread::yield();
      if (f->C_DestroyObject(me, old) == CKR_OK) destroyed++;
    }
  });
  logins.join();
  destroy.join();
  // A logout after the last key was made took it: one more, for the rounds
  // the encrypting thread runs after the others.
  current = key(CKK_AES, kv);
  stop = true;
  enc.join();
  EXPECT_GT(updates.load(), 0);
  EXPECT_GT(destroyed.load(), 0);
}

}  // namespace
