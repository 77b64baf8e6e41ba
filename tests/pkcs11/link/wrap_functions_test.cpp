// C_WrapKey and C_UnwrapKey as a host calls them: the module loaded by
// path over an emulated device, the frame log as the witness of what
// reached it. Wrapped values come from implementations independent of the
// module: RFC 3394 and NIST CAVP (crypto/sym/vectors/aes_kw_vectors.h),
// python3-cryptography and Bouncy Castle (vectors/gen_wrap_vectors.py),
// the npm package gost89 (crypto/sym/vectors/gost_wrap_vectors.h) and
// OpenSSL's RSA, run here.
#include <gtest/gtest.h>
#include <openssl/rsa.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto/sym/vectors/aes_kw_vectors.h"
#include "crypto/sym/vectors/gost_wrap_vectors.h"
#include "emulator/ossl_checks.h"
#include "pkcs11/link/object_fixture.h"
#include "pkcs11/link/vectors/wrap_vectors.h"
#include "tolvex/pkcs11_vendor.h"

namespace {
namespace ossl = tolvex::test::ossl;
namespace cmd = tolvex::emu::cmd;

Bytes unhex(std::string_view h) { return tolvex::emu::test::hex(h); }
std::string hex(const Bytes &b) { return tolvex::emu::test::to_hex(b); }

CK_KEY_TYPE kalyna_type(unsigned block) {
  return block == 16 ? CKK_VENDOR_KALYNA_128 : block == 32 ? CKK_VENDOR_KALYNA_256 : CKK_VENDOR_KALYNA_512;
}

// A mechanism whose parameter lives in a heap copy of its exact size.
struct Mech {
  CK_MECHANISM m{};
  std::unique_ptr<uint8_t[]> p;
  explicit Mech(CK_MECHANISM_TYPE t, const void *param = nullptr, CK_ULONG len = 0) {
    m.mechanism = t;
    if (len != 0) {
      p.reset(new uint8_t[len]);
      memcpy(p.get(), param, len);
    }
    m.pParameter = p.get();
    m.ulParameterLen = len;
  }
};

class WrapFunctions : public ObjectFunctions {
 protected:
  CK_SESSION_HANDLE s = 0;

  void ready(const DeviceConfig &cfg = config()) {
    partition(cfg);
    s = open();
    login(s);
  }
  // A secret key of the session (or the token) holding value.
  CK_OBJECT_HANDLE key(CK_KEY_TYPE type, const Bytes &value, bool token = false, bool extractable = true,
                       CK_SESSION_HANDLE in = 0) {
    Tpl t;
    t.ul(CKA_CLASS, CKO_SECRET_KEY).ul(CKA_KEY_TYPE, type).b(CKA_TOKEN, token).b(CKA_SENSITIVE, false);
    t.b(CKA_EXTRACTABLE, extractable).bytes(CKA_VALUE, value);
    return made(in ? in : s, t);
  }
  // The wrapped key as a host takes it: the length first, then a heap
  // buffer of exactly that size.
  CK_RV wrap(const CK_MECHANISM &m, CK_OBJECT_HANDLE kek, CK_OBJECT_HANDLE k, Bytes *out,
             CK_SESSION_HANDLE in = 0) {
    CK_ULONG n = 0;
    CK_RV rv = f->C_WrapKey(in ? in : s, const_cast<CK_MECHANISM *>(&m), kek, k, nullptr, &n);
    if (rv != CKR_OK) return rv;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[n]);
    rv = f->C_WrapKey(in ? in : s, const_cast<CK_MECHANISM *>(&m), kek, k, buf.get(), &n);
    if (rv == CKR_OK) out->assign(buf.get(), buf.get() + n);
    return rv;
  }
  static Tpl unwrap_tpl(CK_KEY_TYPE type = CKK_GENERIC_SECRET) {
    return Tpl().ul(CKA_CLASS, CKO_SECRET_KEY).ul(CKA_KEY_TYPE, type).b(CKA_SENSITIVE, false).b(CKA_EXTRACTABLE, true);
  }
  CK_RV unwrap(const CK_MECHANISM &m, CK_OBJECT_HANDLE kek, const Bytes &wrapped, const Tpl &t, CK_OBJECT_HANDLE *h,
               CK_SESSION_HANDLE in = 0) {
    std::unique_ptr<uint8_t[]> w(new uint8_t[wrapped.size() ? wrapped.size() : 1]);
    if (!wrapped.empty()) memcpy(w.get(), wrapped.data(), wrapped.size());
    auto a = t.exact();
    return f->C_UnwrapKey(in ? in : s, const_cast<CK_MECHANISM *>(&m), kek, w.get(), wrapped.size(), a.get(),
                          t.size(), h);
  }
  // The value of an unwrapped key, which is then destroyed.
  Bytes unwrapped(const CK_MECHANISM &m, CK_OBJECT_HANDLE kek, const Bytes &wrapped,
                  CK_KEY_TYPE type = CKK_GENERIC_SECRET) {
    CK_OBJECT_HANDLE h = 0;
    EXPECT_CKR(CKR_OK, unwrap(m, kek, wrapped, unwrap_tpl(type), &h));
    if (h == 0) return {};
    Bytes v = attr(s, h, CKA_VALUE);
    EXPECT_EQ(Bytes{CK_TRUE}, attr(s, h, CKA_PRIVATE));
    drop(h);
    return v;
  }
  void drop(CK_OBJECT_HANDLE h) { EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, h)); }
  size_t object_count() { return find(s, Tpl()).size(); }
  std::vector<Bytes> request_payloads(uint8_t code) {
    std::vector<Bytes> out;
    for (auto &r : device->frame_log().snapshot()) {
      if (r.direction == tolvex::emu::Direction::Request && r.code == code) out.push_back(r.plain);
    }
    return out;
  }
  CK_ULONG device_error() {
    CK_SESSION_INFO info{};
    EXPECT_CKR(CKR_OK, f->C_GetSessionInfo(s, &info));
    return info.ulDeviceError;
  }
  // Both directions of one vector: the wrap gives the independent bytes,
  // their unwrap gives the key back.
  void both_ways(CK_MECHANISM_TYPE mech, CK_OBJECT_HANDLE kek, const Bytes &k, const Bytes &wrapped) {
    const CK_OBJECT_HANDLE h = key(CKK_GENERIC_SECRET, k);
    Mech m(mech);
    Bytes out;
    EXPECT_CKR(CKR_OK, wrap(m.m, kek, h, &out));
    EXPECT_EQ(hex(wrapped), hex(out));
    EXPECT_EQ(hex(k), hex(unwrapped(m.m, kek, wrapped)));
    drop(h);
  }
};

// ---- the symmetric wraps against their independent values ----

TEST_F(WrapFunctions, AesKeyWrapMatchesRfc3394CavpAndPythonCryptography) {
  ready();
  const size_t before = object_count();
  size_t rows = 0;
  for (const aes_kw_rfc &v : kAesKwRfc3394) {
    SCOPED_TRACE(v.kek);
    const Bytes kek = unhex(v.kek);
    // A host KEK, and a token KEK of the same value whose blocks the
    // device enciphers.
    for (bool token : {false, true}) {
      const CK_OBJECT_HANDLE h = key(CKK_AES, kek, token);
      clear_log();
      both_ways(CKM_AES_KEY_WRAP, h, unhex(v.key), unhex(v.wrapped));
      EXPECT_EQ(token, request_count() > 0);
      drop(h);
    }
    rows++;
  }
  Mech m(CKM_AES_KEY_WRAP);
  for (const aes_kw_cavp &v : kAesKwCavp) {
    SCOPED_TRACE(testing::Message() << v.kek << " " << v.ct);
    const CK_OBJECT_HANDLE kek = key(CKK_AES, unhex(v.kek));
    if (v.encrypt) {
      both_ways(CKM_AES_KEY_WRAP, kek, unhex(v.pt), unhex(v.ct));
    } else if (v.fail == 0) {
      EXPECT_EQ(hex(unhex(v.pt)), hex(unwrapped(m.m, kek, unhex(v.ct))));
    } else {
      CK_OBJECT_HANDLE h = 0x66;
      EXPECT_CKR(v.fail == 2 ? CKR_WRAPPED_KEY_LEN_RANGE : CKR_WRAPPED_KEY_INVALID,
                 unwrap(m.m, kek, unhex(v.ct), unwrap_tpl(), &h));
      EXPECT_EQ(0u, h);
    }
    drop(kek);
    rows++;
  }
  for (const wrap_vector &v : kAesKwLong) {
    const CK_OBJECT_HANDLE kek = key(CKK_AES, unhex(v.kek));
    both_ways(CKM_AES_KEY_WRAP, kek, unhex(v.key), unhex(v.wrapped));
    drop(kek);
    rows++;
  }
  EXPECT_GT(rows, 150u);
  EXPECT_EQ(before, object_count());
}

TEST_F(WrapFunctions, KalynaKwAndKwPadMatchBouncyCastle) {
  ready();
  for (const auto &[mech, table, count] :
       {std::tuple{CKM_VENDOR_KALYNA_KW, kKalynaKw, std::size(kKalynaKw)},
        std::tuple{CKM_VENDOR_KALYNA_KW_PAD, kKalynaKwPad, std::size(kKalynaKwPad)}}) {
    for (size_t i = 0; i < count; i++) {
      const wrap_vector &v = table[i];
      SCOPED_TRACE(testing::Message() << std::hex << mech << std::dec << " block " << v.block << " key "
                                      << strlen(v.key) / 2);
      const CK_OBJECT_HANDLE kek = key(kalyna_type(v.block), unhex(v.kek));
      both_ways(mech, kek, unhex(v.key), unhex(v.wrapped));
      drop(kek);
    }
  }
  // The padded lengths with a 128-bit block: 24 and 32 bytes into 64, one
  // byte into 32.
  const CK_OBJECT_HANDLE kek = key(CKK_VENDOR_KALYNA_128, pattern(16));
  Mech pad(CKM_VENDOR_KALYNA_KW_PAD);
  for (auto [in, out] : {std::pair{24, 64}, std::pair{32, 64}, std::pair{1, 32}}) {
    CK_ULONG n = 0;
    EXPECT_CKR(CKR_OK, f->C_WrapKey(s, &pad.m, kek, key(CKK_GENERIC_SECRET, pattern(in)), nullptr, &n));
    EXPECT_EQ((CK_ULONG)out, n) << in;
  }
  // A changed byte anywhere fails the integrity check of either form.
  for (CK_MECHANISM_TYPE t : {CKM_VENDOR_KALYNA_KW, CKM_VENDOR_KALYNA_KW_PAD}) {
    Mech m(t);
    Bytes w;
    ASSERT_CKR(CKR_OK, wrap(m.m, kek, key(CKK_GENERIC_SECRET, pattern(32)), &w));
    for (size_t i : {(size_t)0, w.size() / 2, w.size() - 1}) {
      Bytes bad = w;
      bad[i] ^= 1;
      CK_OBJECT_HANDLE h = 0;
      EXPECT_CKR(CKR_WRAPPED_KEY_INVALID, unwrap(m.m, kek, bad, unwrap_tpl(), &h)) << i;
    }
  }
}

// With the device's random answer fixed to the IV of the npm package's
// vector, the module's wrap is byte for byte the package's; every
// package-made wrap unwraps to its key, under a host or a token KEK.
TEST_F(WrapFunctions, GostTwoPassWrapIsTheGost89PackagesUnderTheDevicesIv) {
  DeviceConfig cfg = config();
  cfg.random_answer = unhex(kGostWrap[0].iv);
  ready(cfg);
  Mech m(CKM_VENDOR_GOST28147_KEY_WRAP);
  for (bool token : {false, true}) {
    SCOPED_TRACE(token ? "token KEK" : "host KEK");
    const CK_OBJECT_HANDLE kek = key(CKK_VENDOR_GOST28147, unhex(kGostWrap[0].kek), token);
    const CK_OBJECT_HANDLE k = key(CKK_VENDOR_GOST28147, unhex(kGostWrap[0].cek));
    clear_log();
    Bytes w;
    ASSERT_CKR(CKR_OK, wrap(m.m, kek, k, &w));
    EXPECT_EQ(kGostWrap[0].wrapped, hex(w));
    EXPECT_EQ(std::vector<Bytes>{Bytes{8}}, request_payloads(cmd::GET_RANDOM));
    for (const gost_wrap_vector &v : kGostWrap) {
      const CK_OBJECT_HANDLE other = key(CKK_VENDOR_GOST28147, unhex(v.kek), token);
      EXPECT_EQ(v.cek, hex(unwrapped(m.m, other, unhex(v.wrapped), CKK_VENDOR_GOST28147)));
      drop(other);
    }
  }
}

TEST_F(WrapFunctions, TwoPassWrapsTakeAFreshIvEachTime) {
  ready();
  const struct {
    CK_MECHANISM_TYPE mech;
    CK_KEY_TYPE kek_type;
    size_t iv, wrapped;
  } cases[] = {{CKM_VENDOR_GOST28147_KEY_WRAP, CKK_VENDOR_GOST28147, 8, 44},
               {CKM_VENDOR_KALYNA_KEY_WRAP, CKK_VENDOR_KALYNA_256, 32, 96}};
  for (auto &c : cases) {
    for (bool token : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.mech << (token ? " token KEK" : " host KEK"));
      Mech m(c.mech);
      const CK_OBJECT_HANDLE kek = key(c.kek_type, pattern(32), token);
      const Bytes value = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
      const CK_OBJECT_HANDLE k = key(CKK_GENERIC_SECRET, value);
      clear_log();
      Bytes a, b;
      ASSERT_CKR(CKR_OK, wrap(m.m, kek, k, &a));
      ASSERT_CKR(CKR_OK, wrap(m.m, kek, k, &b));
      EXPECT_EQ(c.wrapped, a.size());
      EXPECT_NE(hex(a), hex(b));
      EXPECT_EQ(std::vector<Bytes>(2, Bytes{(uint8_t)c.iv}), request_payloads(cmd::GET_RANDOM));
      EXPECT_EQ(hex(value), hex(unwrapped(m.m, kek, a)));
      EXPECT_EQ(hex(value), hex(unwrapped(m.m, kek, b)));
    }
  }
}

// The two-pass GOST wrap runs a GOST MAC; with a token KEK that MAC is the
// device's one chain, which another session's device MAC may hold.
TEST_F(WrapFunctions, DeviceGostKekWaitsForAnotherSessionsDeviceMac) {
  ready();
  Mech wrap_mech(CKM_VENDOR_GOST28147_KEY_WRAP);
  Mech mac(CKM_VENDOR_GOST28147_MAC);
  const CK_OBJECT_HANDLE device_kek = key(CKK_VENDOR_GOST28147, pattern(32), true);
  const CK_OBJECT_HANDLE host_kek = key(CKK_VENDOR_GOST28147, pattern(32));
  const CK_OBJECT_HANDLE k = key(CKK_GENERIC_SECRET, pattern(32));
  Bytes w;
  ASSERT_CKR(CKR_OK, wrap(wrap_mech.m, device_kek, k, &w));
  const CK_SESSION_HANDLE other = open();
  ASSERT_CKR(CKR_OK, f->C_SignInit(other, &mac.m, device_kek));
  Bytes data = pattern(16);
  ASSERT_CKR(CKR_OK, f->C_SignUpdate(other, data.data(), data.size()));
  const size_t before = object_count();
  clear_log();
  Bytes out(44);
  CK_ULONG n = out.size();
  EXPECT_CKR(CKR_OPERATION_ACTIVE, f->C_WrapKey(s, &wrap_mech.m, device_kek, k, out.data(), &n));
  CK_OBJECT_HANDLE h = 0;
  EXPECT_CKR(CKR_OPERATION_ACTIVE, unwrap(wrap_mech.m, device_kek, w, unwrap_tpl(), &h));
  EXPECT_EQ(0, request_count());
  EXPECT_EQ(before, object_count());
  // A host KEK runs its MAC in the library.
  Bytes host;
  EXPECT_CKR(CKR_OK, wrap(wrap_mech.m, host_kek, k, &host));
  // The other session's MAC went on undisturbed and gives the library's.
  Bytes tag(4), host_tag(4);
  CK_ULONG tn = tag.size();
  ASSERT_CKR(CKR_OK, f->C_SignFinal(other, tag.data(), &tn));
  ASSERT_CKR(CKR_OK, f->C_SignInit(s, &mac.m, host_kek));
  tn = host_tag.size();
  ASSERT_CKR(CKR_OK, f->C_Sign(s, data.data(), data.size(), host_tag.data(), &tn));
  EXPECT_EQ(hex(host_tag), hex(tag));
  // Free again.
  EXPECT_CKR(CKR_OK, wrap(wrap_mech.m, device_kek, k, &out));
  EXPECT_EQ(hex(pattern(32)), hex(unwrapped(wrap_mech.m, device_kek, w)));
}

TEST_F(WrapFunctions, TwoPassIvFailureIsADeviceErrorWithItsStatus) {
  const struct {
    tolvex::emu::FaultKind kind;
    uint8_t status;
    CK_ULONG device_error;
  } cases[] = {{tolvex::emu::FaultKind::Status, tolvex::emu::st::BAD_ARGUMENT, tolvex::emu::st::BAD_ARGUMENT},
               {tolvex::emu::FaultKind::Status, tolvex::emu::st::CANCELLED, tolvex::emu::st::CANCELLED},
               {tolvex::emu::FaultKind::CutData, 0, 8}};
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << (int)c.status);
    DeviceConfig cfg = config();
    tolvex::emu::Fault fault;
    fault.kind = c.kind;
    fault.command = cmd::GET_RANDOM;
    fault.status = c.status;
    fault.bytes = 4;
    cfg.faults.push_back(fault);
    ready(cfg);
    Mech m(CKM_VENDOR_GOST28147_KEY_WRAP);
    const CK_OBJECT_HANDLE kek = key(CKK_VENDOR_GOST28147, pattern(32));
    Bytes out(44, 0xEE);
    CK_ULONG n = out.size();
    EXPECT_CKR(CKR_DEVICE_ERROR, f->C_WrapKey(s, &m.m, kek, key(CKK_GENERIC_SECRET, pattern(32)), out.data(), &n));
    EXPECT_EQ(c.device_error, device_error());
    EXPECT_EQ(Bytes(44, 0xEE), out);
    stop_all();
  }
}

// ---- RSA ----

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};

// OpenSSL's RSA encryption (encrypt) or decryption with the test's key;
// oaep: SHA-256 with the label.
Bytes ossl_rsa(EVP_PKEY *key, bool encrypt, bool oaep, const Bytes &label, const Bytes &in) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> c(EVP_PKEY_CTX_new(key, nullptr));
  if (!c || (encrypt ? EVP_PKEY_encrypt_init(c.get()) : EVP_PKEY_decrypt_init(c.get())) != 1) return {};
  if (oaep) {
    EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md(c.get(), EVP_sha256());
    EVP_PKEY_CTX_set_rsa_mgf1_md(c.get(), EVP_sha256());
    if (!label.empty()) {
      void *l = OPENSSL_memdup(label.data(), label.size());
      EVP_PKEY_CTX_set0_rsa_oaep_label(c.get(), l, (int)label.size());
    }
  } else {
    EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_PADDING);
  }
  size_t n = 0;
  auto run = [&](uint8_t *out) {
    return encrypt ? EVP_PKEY_encrypt(c.get(), out, &n, in.data(), in.size())
                   : EVP_PKEY_decrypt(c.get(), out, &n, in.data(), in.size());
  };
  if (run(nullptr) != 1) return {};
  Bytes out(n);
  if (run(out.data()) != 1) return {};
  out.resize(n);
  return out;
}

class RsaWrap : public WrapFunctions {
 protected:
  ossl::Pkey rsa;
  CK_OBJECT_HANDLE pub = 0, priv = 0;

  void SetUp() override {
    WrapFunctions::SetUp();
    ready();
    rsa.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", (size_t)2048));
    ASSERT_TRUE(rsa);
    EVP_PKEY *k = rsa.get();
    Tpl p;
    p.ul(CKA_CLASS, CKO_PUBLIC_KEY).ul(CKA_KEY_TYPE, CKK_RSA).b(CKA_TOKEN, false).b(CKA_WRAP, true);
    p.bytes(CKA_MODULUS, ossl::pkey_bn(k, OSSL_PKEY_PARAM_RSA_N)).bytes(CKA_PUBLIC_EXPONENT, ossl::pkey_bn(k, OSSL_PKEY_PARAM_RSA_E));
    pub = made(s, p);
    Tpl q;
    q.ul(CKA_CLASS, CKO_PRIVATE_KEY).ul(CKA_KEY_TYPE, CKK_RSA).b(CKA_TOKEN, true).b(CKA_PRIVATE, true);
    q.b(CKA_UNWRAP, true).b(CKA_DECRYPT, true).s(CKA_LABEL, "unwrap");
    q.bytes(CKA_MODULUS, ossl::pkey_bn(k, OSSL_PKEY_PARAM_RSA_N)).bytes(CKA_PUBLIC_EXPONENT, ossl::pkey_bn(k, OSSL_PKEY_PARAM_RSA_E));
    q.bytes(CKA_PRIVATE_EXPONENT, ossl::pkey_bn(k, OSSL_PKEY_PARAM_RSA_D));
    q.bytes(CKA_PRIME_1, ossl::pkey_bn(k, OSSL_PKEY_PARAM_RSA_FACTOR1)).bytes(CKA_PRIME_2, ossl::pkey_bn(k, OSSL_PKEY_PARAM_RSA_FACTOR2));
    q.bytes(CKA_EXPONENT_1, ossl::pkey_bn(k, OSSL_PKEY_PARAM_RSA_EXPONENT1));
    q.bytes(CKA_EXPONENT_2, ossl::pkey_bn(k, OSSL_PKEY_PARAM_RSA_EXPONENT2));
    q.bytes(CKA_COEFFICIENT, ossl::pkey_bn(k, OSSL_PKEY_PARAM_RSA_COEFFICIENT1));
    priv = made(s, q);
  }
};

TEST_F(RsaWrap, WrapsOpenWithOpenSslAndOpenSslBlobsUnwrapWithOnePrivateOp) {
  const Bytes label = {'w', 'r', 'a', 'p'};
  CK_RSA_PKCS_OAEP_PARAMS op{CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, (CK_VOID_PTR)label.data(), label.size()};
  for (bool oaep : {false, true}) {
    SCOPED_TRACE(oaep ? "OAEP" : "PKCS#1 v1.5");
    Mech m = oaep ? Mech(CKM_RSA_PKCS_OAEP, &op, sizeof op) : Mech(CKM_RSA_PKCS);
    for (size_t len : {16, 32, 190}) {
      const Bytes value = pattern(len);
      const CK_OBJECT_HANDLE k = key(CKK_GENERIC_SECRET, value);
      clear_log();
      Bytes w;
      ASSERT_CKR(CKR_OK, wrap(m.m, pub, k, &w));
      EXPECT_EQ(256u, w.size());
      EXPECT_EQ(0, request_count());
      EXPECT_EQ(hex(value), hex(ossl_rsa(rsa.get(), false, oaep, label, w)));
      const Bytes blob = ossl_rsa(rsa.get(), true, oaep, label, value);
      clear_log();
      EXPECT_EQ(hex(value), hex(unwrapped(m.m, priv, blob)));
      EXPECT_EQ(1u, request_payloads(cmd::PRIVATE_OP).size());
      drop(k);
    }
    // A blob whose padding does not decode, and one of the wrong length.
    Bytes junk(256, 0x5A), w;
    CK_OBJECT_HANDLE h = 0;
    const size_t before = object_count();
    EXPECT_CKR(CKR_WRAPPED_KEY_INVALID, unwrap(m.m, priv, junk, unwrap_tpl(), &h));
    EXPECT_CKR(CKR_WRAPPED_KEY_LEN_RANGE, unwrap(m.m, priv, Bytes(255, 1), unwrap_tpl(), &h));
    // 300 bytes fit no 2048-bit padding.
    EXPECT_CKR(CKR_KEY_SIZE_RANGE, wrap(m.m, pub, key(CKK_GENERIC_SECRET, pattern(300)), &w));
    EXPECT_EQ(0u, h);
    EXPECT_EQ(before + 1, object_count());
  }
  // An unwrapped AES key must have an AES length.
  const Bytes blob = ossl_rsa(rsa.get(), true, false, {}, pattern(20));
  Mech pkcs(CKM_RSA_PKCS);
  CK_OBJECT_HANDLE h = 0;
  EXPECT_CKR(CKR_WRAPPED_KEY_INVALID, unwrap(pkcs.m, priv, blob, unwrap_tpl(CKK_AES), &h));
}

// ---- refusals ----

TEST_F(RsaWrap, RefusalsOfBothFunctionsLeaveNoObjectAndSendNothing) {
  const CK_OBJECT_HANDLE aes = key(CKK_AES, pattern(32));
  const CK_OBJECT_HANDLE k32 = key(CKK_GENERIC_SECRET, pattern(32));
  const CK_OBJECT_HANDLE k20 = key(CKK_GENERIC_SECRET, pattern(20));
  const CK_OBJECT_HANDLE k300 = key(CKK_GENERIC_SECRET, pattern(300));
  const CK_OBJECT_HANDLE k16 = key(CKK_GENERIC_SECRET, pattern(16));
  const CK_OBJECT_HANDLE k24 = key(CKK_GENERIC_SECRET, pattern(24));
  const CK_OBJECT_HANDLE sealed = key(CKK_GENERIC_SECRET, pattern(32), false, false);
  const CK_OBJECT_HANDLE on_token = key(CKK_AES, pattern(32), true);
  const CK_OBJECT_HANDLE gost = key(CKK_VENDOR_GOST28147, pattern(32));
  const CK_OBJECT_HANDLE k128 = key(CKK_VENDOR_KALYNA_128, pattern(16));
  const CK_OBJECT_HANDLE k128_32 = key(CKK_VENDOR_KALYNA_128, pattern(32));
  const CK_OBJECT_HANDLE k256_64 = key(CKK_VENDOR_KALYNA_256, pattern(64));
  const Bytes sbox = attr(s, gost, CKA_VENDOR_GOST28147_SBOX);
  ASSERT_EQ(64u, sbox.size());
  Bytes other_sbox = sbox;
  other_sbox[5] ^= 0x11;
  const Bytes default_iv(8, 0xA6), other_iv(8, 0xA7);
  Bytes kw32;
  Mech kw(CKM_AES_KEY_WRAP);
  ASSERT_CKR(CKR_OK, wrap(kw.m, aes, k32, &kw32));
  Bytes kw40;
  ASSERT_CKR(CKR_OK, wrap(kw.m, aes, key(CKK_GENERIC_SECRET, pattern(40)), &kw40));
  Bytes changed = kw32;
  changed[9] ^= 0x80;

  const CK_OBJECT_HANDLE bogus = 0x7777;
  CK_RSA_PKCS_OAEP_PARAMS bad_oaep{CKM_SHA256, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED, nullptr, 0};
  struct wrap_case {
    const char *name;
    Mech m;
    CK_OBJECT_HANDLE kek, k;
    CK_RV rv;
  };
  wrap_case wraps[] = {
      {"no CKF_WRAP", Mech(CKM_AES_CBC), aes, k32, CKR_MECHANISM_INVALID},
      {"a digest", Mech(CKM_SHA256), aes, k32, CKR_MECHANISM_INVALID},
      {"AES KW other IV", Mech(CKM_AES_KEY_WRAP, other_iv.data(), 8), aes, k32, CKR_MECHANISM_PARAM_INVALID},
      {"AES KW IV of 4", Mech(CKM_AES_KEY_WRAP, default_iv.data(), 4), aes, k32, CKR_MECHANISM_PARAM_INVALID},
      {"Kalyna KW with IV", Mech(CKM_VENDOR_KALYNA_KW, default_iv.data(), 8), k128, k32, CKR_MECHANISM_PARAM_INVALID},
      {"GOST other S-box", Mech(CKM_VENDOR_GOST28147_KEY_WRAP, other_sbox.data(), 64), gost, k32,
       CKR_MECHANISM_PARAM_INVALID},
      {"unknown KEK", Mech(CKM_AES_KEY_WRAP), bogus, k32, CKR_WRAPPING_KEY_HANDLE_INVALID},
      {"Kalyna KEK for AES KW", Mech(CKM_AES_KEY_WRAP), k128, k32, CKR_WRAPPING_KEY_TYPE_INCONSISTENT},
      {"public KEK for AES KW", Mech(CKM_AES_KEY_WRAP), pub, k32, CKR_WRAPPING_KEY_TYPE_INCONSISTENT},
      {"unknown key", Mech(CKM_AES_KEY_WRAP), aes, bogus, CKR_KEY_HANDLE_INVALID},
      {"a public key", Mech(CKM_AES_KEY_WRAP), aes, pub, CKR_KEY_NOT_WRAPPABLE},
      {"not extractable", Mech(CKM_AES_KEY_WRAP), aes, sealed, CKR_KEY_UNEXTRACTABLE},
      {"on the token", Mech(CKM_AES_KEY_WRAP), aes, on_token, CKR_KEY_NOT_WRAPPABLE},
      {"AES KW 20 bytes", Mech(CKM_AES_KEY_WRAP), aes, k20, CKR_KEY_SIZE_RANGE},
      {"AES KW 300 bytes", Mech(CKM_AES_KEY_WRAP), aes, k300, CKR_KEY_SIZE_RANGE},
      {"Kalyna KW 24 bytes", Mech(CKM_VENDOR_KALYNA_KW), k128, k24, CKR_KEY_SIZE_RANGE},
      {"KW_PAD 300 bytes", Mech(CKM_VENDOR_KALYNA_KW_PAD), k128, k300, CKR_KEY_SIZE_RANGE},
      {"GOST 16 bytes", Mech(CKM_VENDOR_GOST28147_KEY_WRAP), gost, k16, CKR_KEY_SIZE_RANGE},
      {"Kalyna two-pass 128-bit block", Mech(CKM_VENDOR_KALYNA_KEY_WRAP), k128_32, k32,
       CKR_WRAPPING_KEY_TYPE_INCONSISTENT},
      {"Kalyna two-pass 64-byte KEK", Mech(CKM_VENDOR_KALYNA_KEY_WRAP), k256_64, k32, CKR_WRAPPING_KEY_SIZE_RANGE},
      {"Kalyna two-pass 16-byte key", Mech(CKM_VENDOR_KALYNA_KEY_WRAP), key(CKK_VENDOR_KALYNA_256, pattern(32)), k16,
       CKR_KEY_SIZE_RANGE},
      {"RSA PKCS with a parameter", Mech(CKM_RSA_PKCS, default_iv.data(), 8), pub, k32, CKR_MECHANISM_PARAM_INVALID},
      {"RSA OAEP hashes disagree", Mech(CKM_RSA_PKCS_OAEP, &bad_oaep, sizeof bad_oaep), pub, k32,
       CKR_MECHANISM_PARAM_INVALID},
      {"RSA private KEK", Mech(CKM_RSA_PKCS), priv, k32, CKR_WRAPPING_KEY_TYPE_INCONSISTENT},
      {"RSA with an AES KEK", Mech(CKM_RSA_PKCS), aes, k32, CKR_WRAPPING_KEY_TYPE_INCONSISTENT},
      {"RSA unknown KEK", Mech(CKM_RSA_PKCS), bogus, k32, CKR_WRAPPING_KEY_HANDLE_INVALID},
      {"RSA not extractable", Mech(CKM_RSA_PKCS), pub, sealed, CKR_KEY_UNEXTRACTABLE},
  };
  struct unwrap_case {
    const char *name;
    Mech m;
    CK_OBJECT_HANDLE kek;
    Bytes wrapped;
    Tpl t;
    CK_RV rv;
  };
  unwrap_case unwraps[] = {
      {"no CKF_UNWRAP", Mech(CKM_AES_ECB), aes, kw32, unwrap_tpl(), CKR_MECHANISM_INVALID},
      {"AES KW other IV", Mech(CKM_AES_KEY_WRAP, other_iv.data(), 8), aes, kw32, unwrap_tpl(),
       CKR_MECHANISM_PARAM_INVALID},
      {"unknown KEK", Mech(CKM_AES_KEY_WRAP), bogus, kw32, unwrap_tpl(), CKR_UNWRAPPING_KEY_HANDLE_INVALID},
      {"GOST KEK for AES KW", Mech(CKM_AES_KEY_WRAP), gost, kw32, unwrap_tpl(), CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT},
      {"AES KW 20 bytes", Mech(CKM_AES_KEY_WRAP), aes, Bytes(20, 1), unwrap_tpl(), CKR_WRAPPED_KEY_LEN_RANGE},
      {"AES KW 272 bytes", Mech(CKM_AES_KEY_WRAP), aes, Bytes(272, 1), unwrap_tpl(), CKR_WRAPPED_KEY_LEN_RANGE},
      {"Kalyna KW 40 bytes", Mech(CKM_VENDOR_KALYNA_KW), k128, Bytes(40, 1), unwrap_tpl(), CKR_WRAPPED_KEY_LEN_RANGE},
      {"GOST 43 bytes", Mech(CKM_VENDOR_GOST28147_KEY_WRAP), gost, Bytes(43, 1), unwrap_tpl(),
       CKR_WRAPPED_KEY_LEN_RANGE},
      {"Kalyna two-pass 64-byte KEK", Mech(CKM_VENDOR_KALYNA_KEY_WRAP), k256_64, Bytes(96, 1), unwrap_tpl(),
       CKR_UNWRAPPING_KEY_SIZE_RANGE},
      {"Kalyna two-pass 128-bit block", Mech(CKM_VENDOR_KALYNA_KEY_WRAP), k128_32, Bytes(96, 1), unwrap_tpl(),
       CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT},
      {"a changed byte", Mech(CKM_AES_KEY_WRAP), aes, changed, unwrap_tpl(), CKR_WRAPPED_KEY_INVALID},
      {"GOST forged", Mech(CKM_VENDOR_GOST28147_KEY_WRAP), gost, Bytes(44, 1), unwrap_tpl(), CKR_WRAPPED_KEY_INVALID},
      {"CKA_VALUE_LEN 16 for 32", Mech(CKM_AES_KEY_WRAP), aes, kw32, unwrap_tpl().ul(CKA_VALUE_LEN, 16),
       CKR_TEMPLATE_INCONSISTENT},
      // 296 = 0x128: its low byte is the 40 of the unwrapped key.
      {"CKA_VALUE_LEN 296 for 40", Mech(CKM_AES_KEY_WRAP), aes, kw40, unwrap_tpl().ul(CKA_VALUE_LEN, 296),
       CKR_TEMPLATE_INCONSISTENT},
      {"no key type", Mech(CKM_AES_KEY_WRAP), aes, kw32, Tpl().ul(CKA_CLASS, CKO_SECRET_KEY), CKR_TEMPLATE_INCOMPLETE},
      {"AES type for 40 bytes", Mech(CKM_AES_KEY_WRAP), aes, kw40, unwrap_tpl(CKK_AES), CKR_WRAPPED_KEY_INVALID},
      {"RSA public KEK", Mech(CKM_RSA_PKCS), pub, Bytes(256, 1), unwrap_tpl(), CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT},
      {"RSA unknown KEK", Mech(CKM_RSA_PKCS), bogus, Bytes(256, 1), unwrap_tpl(), CKR_UNWRAPPING_KEY_HANDLE_INVALID},
      {"RSA with an AES KEK", Mech(CKM_RSA_PKCS), aes, Bytes(256, 1), unwrap_tpl(),
       CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT},
      {"RSA PKCS with a parameter", Mech(CKM_RSA_PKCS, default_iv.data(), 8), priv, Bytes(256, 1), unwrap_tpl(),
       CKR_MECHANISM_PARAM_INVALID},
      {"RSA 255 bytes", Mech(CKM_RSA_PKCS), priv, Bytes(255, 1), unwrap_tpl(), CKR_WRAPPED_KEY_LEN_RANGE},
  };
  const size_t before = object_count();
  clear_log();
  for (auto &c : wraps) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<uint8_t[]> out(new uint8_t[512]);
    CK_ULONG n = 512;
    EXPECT_CKR(c.rv, f->C_WrapKey(s, &c.m.m, c.kek, c.k, out.get(), &n));
    n = 0;
    EXPECT_CKR(c.rv, f->C_WrapKey(s, &c.m.m, c.kek, c.k, nullptr, &n));
  }
  for (auto &c : unwraps) {
    SCOPED_TRACE(c.name);
    CK_OBJECT_HANDLE h = 0x55;
    EXPECT_CKR(c.rv, unwrap(c.m.m, c.kek, c.wrapped, c.t, &h));
    EXPECT_EQ(0u, h);
  }
  // Missing arguments.
  CK_ULONG n = 0;
  CK_OBJECT_HANDLE h = 0x55;
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_WrapKey(s, nullptr, aes, k32, nullptr, &n));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_WrapKey(s, &kw.m, aes, k32, nullptr, nullptr));
  auto t = unwrap_tpl();
  auto a = t.exact();
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_UnwrapKey(s, nullptr, aes, kw32.data(), kw32.size(), a.get(), t.size(), &h));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_UnwrapKey(s, &kw.m, aes, nullptr, kw32.size(), a.get(), t.size(), &h));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_UnwrapKey(s, &kw.m, aes, kw32.data(), kw32.size(), a.get(), t.size(), nullptr));
  // Only the forged unwraps under the token... none: every refusal above
  // is decided in the library.
  EXPECT_EQ(0, request_count());
  EXPECT_EQ(before, object_count());
}

TEST_F(WrapFunctions, LengthsAreAnsweredWithoutTheDevice) {
  ready();
  const CK_OBJECT_HANDLE k32 = key(CKK_GENERIC_SECRET, pattern(32));
  const struct {
    CK_MECHANISM_TYPE mech;
    CK_KEY_TYPE kek_type;
    size_t kek_len;
    CK_ULONG wrapped;
  } cases[] = {{CKM_AES_KEY_WRAP, CKK_AES, 32, 40},
               {CKM_VENDOR_KALYNA_KW, CKK_VENDOR_KALYNA_256, 32, 64},
               {CKM_VENDOR_KALYNA_KW_PAD, CKK_VENDOR_KALYNA_512, 64, 192},
               {CKM_VENDOR_GOST28147_KEY_WRAP, CKK_VENDOR_GOST28147, 32, 44},
               {CKM_VENDOR_KALYNA_KEY_WRAP, CKK_VENDOR_KALYNA_256, 32, 96}};
  for (auto &c : cases) {
    for (bool token : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.mech << (token ? " token KEK" : ""));
      const CK_OBJECT_HANDLE kek = key(c.kek_type, pattern(c.kek_len), token);
      Mech m(c.mech);
      clear_log();
      CK_ULONG n = 0;
      EXPECT_CKR(CKR_OK, f->C_WrapKey(s, &m.m, kek, k32, nullptr, &n));
      EXPECT_EQ(c.wrapped, n);
      Bytes out(c.wrapped - 1, 0xEE);
      n = out.size();
      EXPECT_CKR(CKR_BUFFER_TOO_SMALL, f->C_WrapKey(s, &m.m, kek, k32, out.data(), &n));
      EXPECT_EQ(c.wrapped, n);
      EXPECT_EQ(Bytes(c.wrapped - 1, 0xEE), out);
      EXPECT_EQ(0, request_count());
    }
  }
}

// C_CreateObject refuses a token object in a read-only session; an unwrap
// that would make one is refused the same way, before the device is asked.
TEST_F(WrapFunctions, TokenTemplateInAReadOnlySessionIsRefused) {
  ready();
  const CK_SESSION_HANDLE ro = open(false);
  // A token KEK, which the read-only session sees too.
  const CK_OBJECT_HANDLE kek = key(CKK_VENDOR_GOST28147, pattern(32), true);
  const CK_OBJECT_HANDLE k = key(CKK_VENDOR_GOST28147, pattern(32));
  Mech m(CKM_VENDOR_GOST28147_KEY_WRAP);
  Bytes w;
  ASSERT_CKR(CKR_OK, wrap(m.m, kek, k, &w));
  const size_t before = object_count();
  clear_log();
  CK_OBJECT_HANDLE h = 0x55;
  EXPECT_CKR(CKR_SESSION_READ_ONLY, unwrap(m.m, kek, w, unwrap_tpl(CKK_VENDOR_GOST28147).b(CKA_TOKEN, true), &h, ro));
  EXPECT_EQ(0u, h);
  EXPECT_EQ(0, request_count());
  EXPECT_EQ(before, object_count());
  // A session key is fine there, and a token key from a read-write session.
  EXPECT_CKR(CKR_OK, unwrap(m.m, kek, w, unwrap_tpl(CKK_VENDOR_GOST28147), &h, ro));
  ASSERT_CKR(CKR_OK, unwrap(m.m, kek, w, unwrap_tpl(CKK_VENDOR_GOST28147).b(CKA_TOKEN, true), &h));
  EXPECT_EQ(Bytes{CK_TRUE}, attr(s, h, CKA_TOKEN));
  EXPECT_EQ(Bytes{CK_TRUE}, attr(s, h, CKA_PRIVATE));
  // The token key's value lives on the device: it is not wrapped.
  Bytes again;
  EXPECT_CKR(CKR_KEY_NOT_WRAPPABLE, wrap(m.m, kek, h, &again));
}

}  // namespace
