// Keys, derivation, wrapping, messages and a saved cipher state through the
// Windows DLL under wine, on the launcher's network partition. Every
// mechanism parameter is laid out here byte by byte in the packed Windows
// form and passed with its Windows length as a number, so that a header
// that lays a structure out otherwise shows as a refusal or a wrong value
// rather than agreeing with itself. Expected values are RFC 5869 and
// RFC 3394 examples or come from the launcher's python3-cryptography.
#include <string.h>

#include <sstream>
#include <string>

#include "host/p11_session.h"
#include "objects/host_tpl.h"
#include "windows/win_test_util.h"

namespace {
using namespace wintest;
using tolvex::test::HostTpl;
using tolvex::test::Tpl;

Bytes ul(CK_ULONG v) {
  Bytes r(sizeof v);
  memcpy(r.data(), &v, sizeof v);
  return r;
}
Bytes yes() { return Bytes{CK_TRUE}; }
Bytes no() { return Bytes{CK_FALSE}; }
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A parameter structure as the Windows convention packs it: no padding,
// 4-byte CK_ULONG and CK_FLAGS, 8-byte pointers, little-endian.
class Packed {
 public:
  Packed &u8(uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  Packed &u32(uint32_t v) {
    for (int i = 0; i < 4; i++) b_.push_back((uint8_t)(v >> (8 * i)));
    return *this;
  }
  Packed &ptr(const void *p) {
    const uint64_t v = (uint64_t)(uintptr_t)p;
    for (int i = 0; i < 8; i++) b_.push_back((uint8_t)(v >> (8 * i)));
    return *this;
  }
  Packed &raw(const Bytes &v) {
    b_.insert(b_.end(), v.begin(), v.end());
    return *this;
  }
  void *data() { return b_.data(); }
  size_t size() const { return b_.size(); }

 private:
  Bytes b_;
};

const void *or_null(const Bytes &b) { return b.empty() ? nullptr : b.data(); }

// One reference computation of the launcher: its results, or nothing with
// a test failure.
std::vector<Bytes> reference(const std::string &command) {
  const std::string answer = control(command);
  std::istringstream words(answer);
  std::string word;
  words >> word;
  EXPECT_EQ("ok", word) << command.substr(0, 40) << ": " << answer;
  std::vector<Bytes> out;
  if (word != "ok") return out;
  while (words >> word) out.push_back(unhex(word));
  return out;
}
std::string arg(const Bytes &b) { return b.empty() ? " -" : " " + hex(b); }

class WinKeys : public LaunchedModule {
 protected:
  CK_FUNCTION_LIST_3_0 *f3 = nullptr;
  CK_SESSION_HANDLE s = 0;

  void SetUp() override {
    LaunchedModule::SetUp();
    if (HasFatalFailure()) return;
    f3 = mod->v3_0;
    const auto slots = slot_list(f);
    ASSERT_EQ(1u, slots.size());
    ASSERT_CKR(CKR_OK, f->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s));
    ASSERT_CKR(CKR_OK, user_login(f, s));
  }
  CK_OBJECT_HANDLE made(const Tpl &t) {
    HostTpl a(t);
    CK_OBJECT_HANDLE h = 0;
    EXPECT_CKR(CKR_OK, f->C_CreateObject(s, a.data(), a.count(), &h));
    return h;
  }
  Bytes attr(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) { return p11_attribute(f, s, h, type); }
  // A readable session secret key holding value; a generic one derives.
  CK_OBJECT_HANDLE secret(CK_KEY_TYPE type, const Bytes &value) {
    Tpl t = {{CKA_CLASS, ul(CKO_SECRET_KEY)}, {CKA_KEY_TYPE, ul(type)}, {CKA_TOKEN, no()},
             {CKA_SENSITIVE, no()},           {CKA_EXTRACTABLE, yes()}, {CKA_VALUE, value}};
    if (type == CKK_GENERIC_SECRET) t.push_back({CKA_DERIVE, yes()});
    return made(t);
  }
  CK_RV derive(CK_MECHANISM_TYPE m, Packed &p, CK_ULONG len, CK_OBJECT_HANDLE base, CK_ULONG value_len,
               CK_OBJECT_HANDLE *h) {
    CK_MECHANISM mech{m, p.data(), len};
    HostTpl t({{CKA_CLASS, ul(CKO_SECRET_KEY)}, {CKA_KEY_TYPE, ul(CKK_GENERIC_SECRET)}, {CKA_VALUE_LEN, ul(value_len)}});
    return f->C_DeriveKey(s, &mech, base, t.data(), t.count(), h);
  }
  Bytes wrap(CK_MECHANISM &m, CK_OBJECT_HANDLE kek, CK_OBJECT_HANDLE key) {
    CK_ULONG n = 0;
    EXPECT_CKR(CKR_OK, f->C_WrapKey(s, &m, kek, key, nullptr, &n));
    Bytes out(n);
    EXPECT_CKR(CKR_OK, f->C_WrapKey(s, &m, kek, key, out.data(), &n));
    out.resize(n);
    return out;
  }
  // The value of the AES key that wrapped unwraps to.
  Bytes unwrapped(CK_MECHANISM &m, CK_OBJECT_HANDLE kek, Bytes wrapped) {
    HostTpl t({{CKA_CLASS, ul(CKO_SECRET_KEY)},
               {CKA_KEY_TYPE, ul(CKK_AES)},
               {CKA_SENSITIVE, no()},
               {CKA_EXTRACTABLE, yes()}});
    CK_OBJECT_HANDLE h = 0;
    EXPECT_CKR(CKR_OK, f->C_UnwrapKey(s, &m, kek, wrapped.data(), wrapped.size(), t.data(), t.count(), &h));
    return h == 0 ? Bytes() : attr(h, CKA_VALUE);
  }
};

// A device EC pair, agreed with a peer of the launcher's through the
// X9.63 KDF (CK_ECDH1_DERIVE_PARAMS, 28 bytes); then HKDF
// (CK_HKDF_PARAMS, 38 bytes) on the RFC 5869 examples.
TEST_F(WinKeys, EcdhAndHkdfDerive) {
  const Bytes p256 = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
  HostTpl pub({{CKA_EC_PARAMS, p256}, {CKA_LABEL, text("wine ecdh")}});
  HostTpl priv({{CKA_DERIVE, yes()}, {CKA_LABEL, text("wine ecdh")}});
  CK_MECHANISM gen{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE hpub = 0, hpriv = 0;
  ASSERT_CKR(CKR_OK, f->C_GenerateKeyPair(s, &gen, pub.data(), pub.count(), priv.data(), priv.count(), &hpub,
                                          &hpriv));
  const Bytes der = attr(hpub, CKA_EC_POINT);
  ASSERT_EQ(67u, der.size());
  const Bytes point(der.begin() + 2, der.end());
  const Bytes info = text("tolvex shared info");
  const auto ref = reference("ecdh-x963" + arg(point) + arg(info) + " 32");
  ASSERT_EQ(2u, ref.size());
  const Bytes &peer = ref[0];
  Packed ecdh;
  ecdh.u32(CKD_SHA256_KDF).u32(info.size()).ptr(info.data()).u32(peer.size()).ptr(peer.data());
  ASSERT_EQ(28u, ecdh.size());
  CK_OBJECT_HANDLE h = 0;
  // A network partition has no ATR to give its firmware's minor version,
  // so only the cofactor form is offered; on P-256 (cofactor 1) it agrees
  // as the plain one does.
  ASSERT_CKR(CKR_OK, derive(CKM_ECDH1_COFACTOR_DERIVE, ecdh, 28, hpriv, 32, &h));
  EXPECT_EQ(hex(ref[1]), hex(attr(h, CKA_VALUE)));

  const Bytes ikm(22, 0x0b), salt = unhex("000102030405060708090a0b0c"), a1_info = unhex("f0f1f2f3f4f5f6f7f8f9");
  const CK_OBJECT_HANDLE base = secret(CKK_GENERIC_SECRET, ikm), salt_key = secret(CKK_GENERIC_SECRET, salt);
  const Bytes a1 = unhex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  const Bytes a3 = unhex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
  const struct {
    const char *what;
    CK_ULONG salt_type;
    Bytes salt;
    CK_OBJECT_HANDLE salt_key;
    Bytes info, okm;
  } rows[] = {
      {"A.1, salt as data", CKF_HKDF_SALT_DATA, salt, 0, a1_info, a1},
      {"A.1, salt as a key", CKF_HKDF_SALT_KEY, {}, salt_key, a1_info, a1},
      {"A.3, no salt", CKF_HKDF_SALT_NULL, {}, 0, {}, a3},
  };
  for (auto &r : rows) {
    Packed hkdf;
    hkdf.u8(CK_TRUE).u8(CK_TRUE).u32(CKM_SHA256).u32(r.salt_type).ptr(or_null(r.salt)).u32(r.salt.size());
    hkdf.u32(r.salt_key).ptr(or_null(r.info)).u32(r.info.size());
    ASSERT_EQ(38u, hkdf.size());
    h = 0;
    ASSERT_CKR(CKR_OK, derive(CKM_HKDF_DERIVE, hkdf, 38, base, 42, &h)) << r.what;
    EXPECT_EQ(hex(r.okm), hex(attr(h, CKA_VALUE))) << r.what;
  }
}

// A generated AES key, wrapped under the launcher's RSA key with OAEP
// (CK_RSA_PKCS_OAEP_PARAMS, 24 bytes) and read back there; a blob of the
// launcher unwrapped by the same key on the device; RFC 3394 both ways;
// GCM messages (CK_GCM_MESSAGE_PARAMS, 32 bytes) under the generated key;
// an AES-CTR encryption (CK_AES_CTR_PARAMS, 20 bytes) saved mid-block and
// restored.
TEST_F(WinKeys, WrapsMessagesAndSavedCounterMode) {
  HostTpl aes_tpl({{CKA_TOKEN, no()},
                   {CKA_SENSITIVE, no()},
                   {CKA_EXTRACTABLE, yes()},
                   {CKA_ENCRYPT, yes()},
                   {CKA_DECRYPT, yes()},
                   {CKA_VALUE_LEN, ul(32)}});
  CK_MECHANISM gen{CKM_AES_KEY_GEN, nullptr, 0};
  CK_OBJECT_HANDLE aes = 0;
  ASSERT_CKR(CKR_OK, f->C_GenerateKey(s, &gen, aes_tpl.data(), aes_tpl.count(), &aes));
  const Bytes key = attr(aes, CKA_VALUE);
  ASSERT_EQ(32u, key.size());

  // RSA OAEP.
  const auto rsa = reference("rsa-key");
  ASSERT_EQ(8u, rsa.size());
  const CK_OBJECT_HANDLE rsa_pub = made({{CKA_CLASS, ul(CKO_PUBLIC_KEY)},
                                         {CKA_KEY_TYPE, ul(CKK_RSA)},
                                         {CKA_TOKEN, no()},
                                         {CKA_WRAP, yes()},
                                         {CKA_MODULUS, rsa[0]},
                                         {CKA_PUBLIC_EXPONENT, rsa[1]}});
  const CK_OBJECT_HANDLE rsa_priv = made({{CKA_CLASS, ul(CKO_PRIVATE_KEY)},
                                          {CKA_KEY_TYPE, ul(CKK_RSA)},
                                          {CKA_TOKEN, yes()},
                                          {CKA_PRIVATE, yes()},
                                          {CKA_UNWRAP, yes()},
                                          {CKA_DECRYPT, yes()},
                                          {CKA_LABEL, text("wine unwrap")},
                                          {CKA_MODULUS, rsa[0]},
                                          {CKA_PUBLIC_EXPONENT, rsa[1]},
                                          {CKA_PRIVATE_EXPONENT, rsa[2]},
                                          {CKA_PRIME_1, rsa[3]},
                                          {CKA_PRIME_2, rsa[4]},
                                          {CKA_EXPONENT_1, rsa[5]},
                                          {CKA_EXPONENT_2, rsa[6]},
                                          {CKA_COEFFICIENT, rsa[7]}});
  const Bytes label = text("wine label");
  Packed oaep;
  oaep.u32(CKM_SHA256).u32(CKG_MGF1_SHA256).u32(CKZ_DATA_SPECIFIED).ptr(label.data()).u32(label.size());
  ASSERT_EQ(24u, oaep.size());
  CK_MECHANISM oaep_mech{CKM_RSA_PKCS_OAEP, oaep.data(), 24};
  const Bytes wrapped = wrap(oaep_mech, rsa_pub, aes);
  ASSERT_EQ(256u, wrapped.size());
  const auto opened = reference("oaep-decrypt" + arg(wrapped) + arg(label));
  ASSERT_EQ(1u, opened.size());
  EXPECT_EQ(hex(key), hex(opened[0]));
  const Bytes sent = unhex("8899aabbccddeeff0011223344556677");
  const auto blob = reference("oaep-encrypt" + arg(sent) + arg(label));
  ASSERT_EQ(1u, blob.size());
  EXPECT_EQ(hex(sent), hex(unwrapped(oaep_mech, rsa_priv, blob[0])));

  // RFC 3394 section 4.6: a 256-bit key under a 256-bit KEK.
  const Bytes kek_value = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const Bytes kw_key = unhex("00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f");
  const Bytes kw_wrapped =
      unhex("28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21");
  const CK_OBJECT_HANDLE kek = secret(CKK_AES, kek_value);
  CK_MECHANISM kw{CKM_AES_KEY_WRAP, nullptr, 0};
  EXPECT_EQ(hex(kw_wrapped), hex(wrap(kw, kek, secret(CKK_AES, kw_key))));
  EXPECT_EQ(hex(kw_key), hex(unwrapped(kw, kek, kw_wrapped)));

  // GCM messages under the generated key, then decrypted from the
  // launcher's values.
  const struct {
    Bytes iv, aad, plain;
  } messages[] = {
      {unhex("cafebabefacedbaddecaf888"), text("header"), text("the first message, longer than a block")},
      {unhex("000102030405060708090a0b"), {}, text("second")},
      {unhex("0f0e0d0c0b0a090807060504"), text("only authenticated"), {}},
  };
  CK_MECHANISM gcm{CKM_AES_GCM, nullptr, 0};
  ASSERT_CKR(CKR_OK, f3->C_MessageEncryptInit(s, &gcm, aes));
  std::vector<std::vector<Bytes>> refs;
  for (auto &m : messages) {
    refs.push_back(reference("gcm" + arg(key) + arg(m.iv) + arg(m.aad) + arg(m.plain)));
    ASSERT_EQ(2u, refs.back().size());
    Bytes tag(16), out(m.plain.size() + 1);
    Packed p;
    p.ptr(m.iv.data()).u32(m.iv.size()).u32(0).u32(CKG_NO_GENERATE).ptr(tag.data()).u32(128);
    ASSERT_EQ(32u, p.size());
    CK_ULONG n = out.size();
    ASSERT_CKR(CKR_OK, f3->C_EncryptMessage(s, p.data(), 32, (CK_BYTE_PTR)or_null(m.aad), m.aad.size(),
                                            (CK_BYTE_PTR)or_null(m.plain), m.plain.size(), out.data(), &n));
    out.resize(n);
    EXPECT_EQ(hex(refs.back()[0]), hex(out)) << hex(m.iv);
    EXPECT_EQ(hex(refs.back()[1]), hex(tag)) << hex(m.iv);
  }
  EXPECT_CKR(CKR_OK, f3->C_MessageEncryptFinal(s));
  ASSERT_CKR(CKR_OK, f3->C_MessageDecryptInit(s, &gcm, aes));
  for (size_t i = 0; i < refs.size(); i++) {
    const auto &m = messages[i];
    Bytes ct = refs[i][0], tag = refs[i][1], out(ct.size() + 1);
    Packed p;
    p.ptr(m.iv.data()).u32(m.iv.size()).u32(0).u32(CKG_NO_GENERATE).ptr(tag.data()).u32(128);
    CK_ULONG n = out.size();
    ASSERT_CKR(CKR_OK, f3->C_DecryptMessage(s, p.data(), 32, (CK_BYTE_PTR)or_null(m.aad), m.aad.size(),
                                            (CK_BYTE_PTR)or_null(ct), ct.size(), out.data(), &n));
    out.resize(n);
    EXPECT_EQ(hex(m.plain), hex(out)) << hex(m.iv);
  }
  EXPECT_CKR(CKR_OK, f3->C_MessageDecryptFinal(s));

  // AES-CTR saved after 37 bytes, inside the third block.
  const Bytes counter = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  Bytes plain(100);
  for (size_t i = 0; i < plain.size(); i++) plain[i] = (uint8_t)(i * 7 + 3);
  const auto ctr_ref = reference("ctr" + arg(key) + arg(counter) + arg(plain));
  ASSERT_EQ(1u, ctr_ref.size());
  const std::string want = hex(ctr_ref[0]);
  const size_t cut = 37;
  Packed ctr;
  ctr.u32(128).raw(counter);
  ASSERT_EQ(20u, ctr.size());
  CK_MECHANISM ctr_mech{CKM_AES_CTR, ctr.data(), 20};
  auto update = [&](size_t from, size_t to) {
    Bytes out(to - from);
    CK_ULONG n = out.size();
    EXPECT_CKR(CKR_OK, f->C_EncryptUpdate(s, plain.data() + from, to - from, out.data(), &n));
    out.resize(n);
    return out;
  };
  ASSERT_CKR(CKR_OK, f->C_EncryptInit(s, &ctr_mech, aes));
  const Bytes head = update(0, cut);
  CK_ULONG n = 0;
  ASSERT_CKR(CKR_OK, f->C_GetOperationState(s, nullptr, &n));
  Bytes record(n);
  ASSERT_CKR(CKR_OK, f->C_GetOperationState(s, record.data(), &n));
  Bytes tail = update(cut, plain.size());
  Bytes end(16);
  n = end.size();
  ASSERT_CKR(CKR_OK, f->C_EncryptFinal(s, end.data(), &n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(want, hex(head) + hex(tail));
  // The record carries the counter and the keystream position.
  ASSERT_CKR(CKR_OK, f->C_SetOperationState(s, record.data(), record.size(), aes, 0));
  tail = update(cut, plain.size());
  n = end.size();
  ASSERT_CKR(CKR_OK, f->C_EncryptFinal(s, end.data(), &n));
  EXPECT_EQ(want, hex(head) + hex(tail));
}

}  // namespace
