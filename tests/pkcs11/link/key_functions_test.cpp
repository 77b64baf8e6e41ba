// Key generation, key-pair generation, derivation and random numbers as a
// host calls them: the module loaded by path over an emulated device, the
// frame log as the witness of what reached the device, and values checked
// against OpenSSL, python3-cryptography and Bouncy Castle
// (vectors/gen_key_vectors.py).
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "emulator/national_checks.h"
#include "emulator/ossl_checks.h"
#include "ops/mech_expected.h"
#include "pkcs11/link/object_fixture.h"
#include "tolvex/pkcs11_vendor.h"

namespace {
Bytes hexb(std::string_view h) { return tolvex::emu::test::hex(h); }
}  // namespace
#include "pkcs11/link/vectors/key_vectors.h"

namespace {
namespace ossl = tolvex::test::ossl;

constexpr uint8_t kGetRandom = 0x30;
constexpr uint8_t kGetDirectory = 0x12;
constexpr uint8_t kGenerateKey = 0x42;
constexpr uint8_t kReadHeader = 0x50;
constexpr uint8_t kReadKeyData = 0x52;
constexpr uint8_t kEcdhCofactor = 0x60;
constexpr uint8_t kEcdh = 0x61;
constexpr CK_MECHANISM_TYPE kDsaKeyPairGen = 0x00000010UL;

const Bytes kP384Params = {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x22};
const Bytes kP521Params = {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x23};
// 1.2.804.2.1.1.1.1.3.1.1.2.N: the DSTU 4145 curves, N = 5 for m = 233 (code 32).
Bytes dstu_params(unsigned code) {
  Bytes b = hexb("060d2a862402010101010301010200");
  b.back() = (uint8_t)(code - 27);
  return b;
}

// The NIST curves: name, curve code, CKA_EC_PARAMS.
const struct NistCurve {
  const char *name;
  uint16_t code;
  const Bytes &params;
} kNistCurves[] = {{"P-256", 4, kP256Params}, {"P-384", 8, kP384Params}, {"P-521", 16, kP521Params}};

Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class KeyFunctions : public ObjectFunctions {
 protected:
  CK_SESSION_HANDLE s = 0;

  // A partition (or a token behind a private pcscd) with the user logged in.
  void ready(const DeviceConfig &cfg = config(), bool on_token = false) {
    if (on_token) {
      token_device(cfg);
      if (device == nullptr) return;
    } else {
      partition(cfg);
    }
    s = open();
    login(s);
  }
  std::vector<tolvex::emu::FrameRecord> requests_of(uint8_t code) {
    std::vector<tolvex::emu::FrameRecord> out;
    for (auto &r : device->frame_log().snapshot()) {
      if (r.direction == tolvex::emu::Direction::Request && r.code == code) out.push_back(r);
    }
    return out;
  }
  // The answers to a command since the last clear.
  std::vector<tolvex::emu::FrameRecord> answers(uint8_t code) {
    std::vector<tolvex::emu::FrameRecord> out;
    bool want = false;
    for (auto &r : device->frame_log().snapshot()) {
      if (r.direction == tolvex::emu::Direction::Request) want = r.code == code;
      else if (want) out.push_back(r);
    }
    return out;
  }
  std::vector<Bytes> answers_to(uint8_t code) {
    std::vector<Bytes> out;
    for (auto &r : answers(code)) out.push_back(r.plain);
    return out;
  }
  std::vector<uint8_t> answer_statuses(uint8_t code) {
    std::vector<uint8_t> out;
    for (auto &r : answers(code)) out.push_back(r.code);
    return out;
  }
  CK_ULONG device_error() {
    CK_SESSION_INFO info{};
    EXPECT_CKR(CKR_OK, f->C_GetSessionInfo(s, &info));
    return info.ulDeviceError;
  }
  CK_RV generate(CK_MECHANISM_TYPE m, const Tpl &t, CK_OBJECT_HANDLE *h) {
    CK_MECHANISM mech{m, nullptr, 0};
    auto a = t.exact();
    return f->C_GenerateKey(s, &mech, a.get(), t.size(), h);
  }
  CK_RV pair(CK_MECHANISM_TYPE m, const Tpl &pub, const Tpl &priv, CK_OBJECT_HANDLE *hpub,
             CK_OBJECT_HANDLE *hpriv) {
    CK_MECHANISM mech{m, nullptr, 0};
    auto a = pub.exact();
    auto b = priv.exact();
    return f->C_GenerateKeyPair(s, &mech, a.get(), pub.size(), b.get(), priv.size(), hpub, hpriv);
  }
  CK_RV derive(CK_MECHANISM_TYPE m, const void *param, CK_ULONG len, CK_OBJECT_HANDLE base,
               const Tpl &t, CK_OBJECT_HANDLE *h) {
    // The parameter from a heap copy of its exact size.
    std::unique_ptr<uint8_t[]> p(len ? new uint8_t[len] : nullptr);
    if (len) memcpy(p.get(), param, len);
    CK_MECHANISM mech{m, p.get(), len};
    auto a = t.exact();
    return f->C_DeriveKey(s, &mech, base, a.get(), t.size(), h);
  }
  CK_RV ecdh(CK_MECHANISM_TYPE m, CK_EC_KDF_TYPE kdf, const Bytes &peer, const Bytes &shared,
             CK_OBJECT_HANDLE base, const Tpl &t, CK_OBJECT_HANDLE *h) {
    CK_ECDH1_DERIVE_PARAMS p{kdf, shared.size(), shared.empty() ? nullptr : (CK_BYTE_PTR)shared.data(),
                             peer.size(), (CK_BYTE_PTR)peer.data()};
    return derive(m, &p, sizeof p, base, t, h);
  }
  // A token private key with a known value, allowed to derive.
  CK_OBJECT_HANDLE import_private(CK_KEY_TYPE type, const Bytes &params, const Bytes &value_be) {
    Tpl t;
    t.ul(CKA_CLASS, CKO_PRIVATE_KEY).ul(CKA_KEY_TYPE, type).b(CKA_TOKEN, true).b(CKA_PRIVATE, true);
    t.s(CKA_LABEL, "agree").bytes(CKA_EC_PARAMS, params).bytes(CKA_VALUE, value_be).b(CKA_DERIVE, true);
    return made(s, t);
  }
  // A session generic secret holding value, readable unless told otherwise.
  CK_OBJECT_HANDLE secret(const Bytes &value, bool extractable = true, bool sensitive = false) {
    Tpl t;
    t.ul(CKA_CLASS, CKO_SECRET_KEY).ul(CKA_KEY_TYPE, CKK_GENERIC_SECRET).b(CKA_TOKEN, false);
    t.b(CKA_EXTRACTABLE, extractable).b(CKA_SENSITIVE, sensitive).b(CKA_DERIVE, true);
    t.bytes(CKA_VALUE, value);
    return made(s, t);
  }
  Bytes value(CK_OBJECT_HANDLE h) { return attr(s, h, CKA_VALUE); }
  CK_RV verify(CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE m, const Bytes &data, const Bytes &sig) {
    CK_MECHANISM mech{m, nullptr, 0};
    CK_RV rv = f->C_VerifyInit(s, &mech, key);
    if (rv != CKR_OK) return rv;
    return f->C_Verify(s, (CK_BYTE_PTR)data.data(), data.size(), (CK_BYTE_PTR)sig.data(), sig.size());
  }
  CK_BBOOL flag(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE t) {
    Bytes v = attr(s, h, t);
    return v.size() == 1 ? v[0] : 0xFF;
  }
  static Tpl with_len(CK_ULONG n) { return Tpl().ul(CKA_CLASS, CKO_SECRET_KEY).ul(CKA_VALUE_LEN, n); }
  // A device configuration with one fault on one command.
  static DeviceConfig with_fault(tolvex::emu::FaultKind kind, uint8_t command, size_t bytes, uint8_t status = 0,
                          int skip = 0, int count = 1) {
    DeviceConfig cfg = config();
    cfg.faults.push_back(fault(kind, command, skip, bytes, status, count));
    return cfg;
  }
  // How many session and token objects the session sees.
  size_t object_count() { return find(s, Tpl()).size(); }
};

// ---- random numbers ----

TEST_F(KeyFunctions, RandomNumbersComeInPiecesOf224Bytes) {
  ready();
  const struct {
    CK_ULONG len;
    std::vector<size_t> pieces;
  } cases[] = {{0, {}}, {1, {1}}, {224, {224}}, {225, {224, 1}}, {500, {224, 224, 52}}};
  for (auto &c : cases) {
    clear_log();
    std::unique_ptr<uint8_t[]> buf(new uint8_t[c.len]);
    ASSERT_CKR(CKR_OK, f->C_GenerateRandom(s, buf.get(), c.len)) << c.len;
    auto reqs = requests_of(kGetRandom);
    auto answers = answers_to(kGetRandom);
    ASSERT_EQ(c.pieces.size(), reqs.size()) << c.len;
    ASSERT_EQ(c.pieces.size(), answers.size()) << c.len;
    Bytes all;
    for (size_t i = 0; i < reqs.size(); i++) {
      EXPECT_EQ(Bytes{(uint8_t)c.pieces[i]}, reqs[i].plain) << c.len;
      all = cat(all, answers[i]);
    }
    // What the host gets is what the device sent, in order.
    EXPECT_EQ(all, Bytes(buf.get(), buf.get() + c.len)) << c.len;
    EXPECT_EQ(c.len == 0 ? 0 : (int)reqs.size(), request_count()) << c.len;
  }
  clear_log();
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_GenerateRandom(s, nullptr, 16));
  EXPECT_EQ(0, request_count());
}

TEST_F(KeyFunctions, RandomAnswersCutShortAreNeverReportedAsRandom) {
  ready(with_fault(tolvex::emu::FaultKind::CutData, kGetRandom, 50, 0, 1));
  uint8_t buf[300];
  clear_log();
  EXPECT_CKR(CKR_DEVICE_ERROR, f->C_GenerateRandom(s, buf, sizeof buf));
  EXPECT_EQ(8u, device_error());
  // The first piece came whole, the second short: nothing more is asked.
  EXPECT_EQ(2u, requests_of(kGetRandom).size());
}

TEST_F(KeyFunctions, RandomOnADeviceThatReportsRemovalEndsTheSlot) {
  ready(with_fault(tolvex::emu::FaultKind::Status, kGetRandom, 0, 2, 0, -1));
  uint8_t buf[16];
  EXPECT_CKR(CKR_DEVICE_REMOVED, f->C_GenerateRandom(s, buf, sizeof buf));
}

// ---- secret keys ----

TEST_F(KeyFunctions, SessionSecretKeysTakeTheDevicesRandomBytes) {
  ready();
  const struct {
    CK_MECHANISM_TYPE mech;
    CK_ULONG len;
    size_t random_requests;
  } cases[] = {{CKM_AES_KEY_GEN, 32, 1}, {CKM_AES_KEY_GEN, 16, 1}, {CKM_GENERIC_SECRET_KEY_GEN, 300, 2},
               {CKM_GENERIC_SECRET_KEY_GEN, 512, 2}};
  for (auto &c : cases) {
    clear_log();
    Tpl t;
    t.b(CKA_TOKEN, false).b(CKA_SENSITIVE, false).b(CKA_EXTRACTABLE, true).ul(CKA_VALUE_LEN, c.len);
    CK_OBJECT_HANDLE h = 0;
    ASSERT_CKR(CKR_OK, generate(c.mech, t, &h)) << c.len;
    auto answers = answers_to(kGetRandom);
    ASSERT_EQ(c.random_requests, answers.size()) << c.len;
    EXPECT_EQ(c.random_requests, (size_t)request_count()) << c.len;
    Bytes all;
    for (auto &a : answers) all = cat(all, a);
    EXPECT_EQ(all, value(h)) << c.len;
    EXPECT_EQ(CK_TRUE, flag(h, CKA_LOCAL)) << c.len;
    if (c.mech != CKM_AES_KEY_GEN) continue;
    // The key works as the AES key its bytes are.
    const Bytes blocks = hexb("00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f");
    CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
    Bytes out(blocks.size());
    CK_ULONG n = out.size();
    ASSERT_CKR(CKR_OK, f->C_EncryptInit(s, &ecb, h));
    ASSERT_CKR(CKR_OK, f->C_Encrypt(s, (CK_BYTE_PTR)blocks.data(), blocks.size(), out.data(), &n));
    EXPECT_EQ(ossl::aes_ecb_encrypt(all, blocks), out) << c.len;
  }
}

// Every key generator of the catalogue makes a session key of its largest
// length from the device's random bytes, of the key type it names.
TEST_F(KeyFunctions, EveryKeyGeneratorOfTheCatalogue) {
  ready();
  int rows = 0;
  for (const auto &row : mech_expected::catalogue) {
    if ((row.fns & mech_expected::FN_GEN) == 0) continue;
    rows++;
    clear_log();
    Tpl t;
    t.b(CKA_TOKEN, false).b(CKA_SENSITIVE, false).b(CKA_EXTRACTABLE, true).ul(CKA_VALUE_LEN, row.max_key);
    CK_OBJECT_HANDLE h = 0;
    ASSERT_CKR(CKR_OK, generate(row.mech, t, &h)) << row.name;
    Bytes all;
    for (auto &a : answers_to(kGetRandom)) all = cat(all, a);
    EXPECT_EQ(all, value(h)) << row.name;
    EXPECT_EQ(row.max_key, all.size()) << row.name;
    EXPECT_EQ(CK_TRUE, flag(h, CKA_LOCAL)) << row.name;
  }
  EXPECT_EQ(15, rows);
}

// The key-pair generators and derivations of the catalogue are each
// reached by a test of this file; a new row needs one too.
TEST(KeyFunctionsCatalogue, EveryPairGeneratorAndDerivationHasATest) {
  const CK_MECHANISM_TYPE covered[] = {
      CKM_EC_KEY_PAIR_GEN, CKM_VENDOR_DSTU4145_KEY_PAIR_GEN, CKM_RSA_PKCS_KEY_PAIR_GEN,
      CKM_ECDH1_DERIVE, CKM_ECDH1_COFACTOR_DERIVE, CKM_VENDOR_DSTU4145_DERIVE,
      CKM_VENDOR_DSTU4145_COFACTOR_DERIVE, CKM_HKDF_DERIVE, CKM_CONCATENATE_BASE_AND_DATA,
      CKM_SHA1_KEY_DERIVATION, CKM_SHA224_KEY_DERIVATION, CKM_SHA256_KEY_DERIVATION,
      CKM_SHA384_KEY_DERIVATION, CKM_SHA512_KEY_DERIVATION};
  for (const auto &row : mech_expected::catalogue) {
    if ((row.fns & (mech_expected::FN_GENPAIR | mech_expected::FN_DERIVE)) == 0) continue;
    EXPECT_NE(std::end(covered), std::find(std::begin(covered), std::end(covered), row.mech)) << row.name;
  }
}

TEST_F(KeyFunctions, SecretKeyGenerationRefusals) {
  ready();
  CK_OBJECT_HANDLE h = 0x77;
  CK_SESSION_HANDLE ro = open(false);
  CK_MECHANISM aes{CKM_AES_KEY_GEN, nullptr, 0};
  Tpl len32 = Tpl().ul(CKA_VALUE_LEN, 32);
  auto a = len32.exact();
  clear_log();
  EXPECT_CKR(CKR_SESSION_READ_ONLY, f->C_GenerateKey(ro, &aes, a.get(), 1, &h));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_GenerateKey(s, nullptr, a.get(), 1, &h));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_GenerateKey(s, &aes, a.get(), 1, nullptr));
  EXPECT_CKR(CKR_MECHANISM_INVALID, generate(CKM_EC_KEY_PAIR_GEN, len32, &h));
  EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID, generate(CKM_AES_KEY_GEN, Tpl().ul(CKA_VALUE_LEN, 20), &h));
  // A partition keeps no public token secret key.
  EXPECT_CKR(CKR_ATTRIBUTE_TYPE_INVALID,
             generate(CKM_AES_KEY_GEN, Tpl().ul(CKA_VALUE_LEN, 32).b(CKA_TOKEN, true).b(CKA_PRIVATE, false), &h));
  EXPECT_EQ(0u, h);
  EXPECT_EQ(0, request_count());
  // A token key is made by the device itself.
  ASSERT_CKR(CKR_OK, generate(CKM_AES_KEY_GEN, Tpl().ul(CKA_VALUE_LEN, 32).b(CKA_TOKEN, true), &h));
  EXPECT_EQ(1u, requests_of(kGenerateKey).size());
  EXPECT_EQ(0u, requests_of(kGetRandom).size());
}

// ---- key pairs ----

TEST_F(KeyFunctions, EcKeyPairsAgreeAsTheirPublicPointsSay) {
  ready();
  for (auto &c : kNistCurves) {
    clear_log();
    Tpl pub = Tpl().bytes(CKA_EC_PARAMS, c.params).s(CKA_LABEL, c.name);
    Tpl priv = Tpl().b(CKA_DERIVE, true).s(CKA_LABEL, c.name);
    CK_OBJECT_HANDLE hpub = 0, hpriv = 0;
    ASSERT_CKR(CKR_OK, pair(CKM_EC_KEY_PAIR_GEN, pub, priv, &hpub, &hpriv)) << c.name;
    // The whole conversation: free files, the key, its stored header.
    const std::map<uint8_t, int> want_frames = {{kGetDirectory, 1}, {kGenerateKey, 1}, {kReadHeader, 1}};
    EXPECT_EQ(want_frames, requests()) << c.name;
    Bytes point = attr(s, hpub, CKA_EC_POINT);
    const size_t len = ossl::curve_len(c.code);
    ASSERT_GE(point.size(), 3 + 2 * len) << c.name;
    const Bytes xy(point.end() - 2 * len, point.end());
    // The device's key behind the point: an agreement with a peer of our
    // own gives what OpenSSL computes from the point alone.
    ossl::Pkey peer = ossl::ec_generate(c.code);
    const Bytes want = ossl::ecdh(peer, c.code, xy);
    ASSERT_FALSE(want.empty()) << c.name << ": the point is not on the curve";
    CK_OBJECT_HANDLE h = 0;
    ASSERT_CKR(CKR_OK, ecdh(CKM_ECDH1_DERIVE, CKD_NULL, ossl::ec_public_xy(peer), {}, hpriv,
                            Tpl().ul(CKA_CLASS, CKO_SECRET_KEY), &h))
        << c.name;
    EXPECT_EQ(want, value(h)) << c.name;
    // The public half carries the private key's header, derive flag
    // included, but names no key of the device.
    clear_log();
    EXPECT_CKR(CKR_KEY_TYPE_INCONSISTENT, ecdh(CKM_ECDH1_DERIVE, CKD_NULL, ossl::ec_public_xy(peer), {}, hpub,
                                               Tpl().ul(CKA_CLASS, CKO_SECRET_KEY), &h))
        << c.name;
    EXPECT_EQ(0, request_count()) << c.name;
  }
}

TEST_F(KeyFunctions, DstuKeyPairsAgreeAsTheirPublicDataSay) {
  ready();
  // Two pairs on the m = 257 curve: each side's agreement with the other's
  // public data gives the same secret (x of d1 d2 G).
  CK_OBJECT_HANDLE pubs[2], privs[2];
  for (int i = 0; i < 2; i++) {
    clear_log();
    Tpl pub = Tpl().bytes(CKA_EC_PARAMS, dstu_params(33)).s(CKA_LABEL, "dstu");
    Tpl priv = Tpl().b(CKA_DERIVE, true).s(CKA_LABEL, "dstu");
    ASSERT_CKR(CKR_OK, pair(CKM_VENDOR_DSTU4145_KEY_PAIR_GEN, pub, priv, &pubs[i], &privs[i]));
    EXPECT_EQ(1u, requests_of(kGenerateKey).size());
  }
  Bytes secrets[2];
  for (int i = 0; i < 2; i++) {
    Bytes peer = attr(s, pubs[1 - i], CKA_EC_POINT);
    CK_OBJECT_HANDLE h = 0;
    ASSERT_CKR(CKR_OK, ecdh(CKM_VENDOR_DSTU4145_DERIVE, CKD_NULL, peer, {}, privs[i],
                            Tpl().ul(CKA_CLASS, CKO_SECRET_KEY), &h));
    secrets[i] = value(h);
    EXPECT_EQ(33u, secrets[i].size());
  }
  EXPECT_EQ(secrets[0], secrets[1]);
}

TEST_F(KeyFunctions, RsaKeyPairsComeAfterPolls) {
  ready();
  clear_log();
  Tpl pub;
  pub.ul(CKA_MODULUS_BITS, 2048).s(CKA_LABEL, "rsa");
  Tpl priv = Tpl().s(CKA_LABEL, "rsa");
  CK_OBJECT_HANDLE hpub = 0, hpriv = 0;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_CKR(CKR_OK, pair(CKM_RSA_PKCS_KEY_PAIR_GEN, pub, priv, &hpub, &hpriv));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(1u, requests_of(kGenerateKey).size());
  // PENDING, then polls while the device answers BUSY (three times by
  // default), 200 ms apart: the device is not hammered.
  EXPECT_EQ(std::vector<uint8_t>{63}, answer_statuses(kGenerateKey));
  const auto polls = answer_statuses(kReadKeyData);
  ASSERT_GE(polls.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(3, 64), std::vector<uint8_t>(polls.begin(), polls.begin() + 3));
  EXPECT_GE(waited, std::chrono::milliseconds(3 * 200));
  EXPECT_EQ(256u, attr(s, hpub, CKA_MODULUS).size());
  EXPECT_EQ(Bytes({1, 0, 1}), attr(s, hpub, CKA_PUBLIC_EXPONENT));
}

TEST_F(KeyFunctions, KeyPairRefusals) {
  DeviceConfig cfg = config();
  cfg.model = 1000;
  cfg.fw_major = 8;
  ready(cfg);
  CK_SESSION_HANDLE ro = open(false);
  Tpl pub = Tpl().bytes(CKA_EC_PARAMS, kP256Params).s(CKA_LABEL, "k");
  Tpl rsa_pub = Tpl().ul(CKA_MODULUS_BITS, 2048).s(CKA_LABEL, "k");
  Tpl priv = Tpl().s(CKA_LABEL, "k");
  CK_OBJECT_HANDLE hpub = 0x55, hpriv = 0x55;
  const size_t before = object_count();
  clear_log();
  // RSA on model 1000 stays on the host: the device would refuse it.
  EXPECT_CKR(CKR_DEVICE_ERROR, pair(CKM_RSA_PKCS_KEY_PAIR_GEN, rsa_pub, priv, &hpub, &hpriv));
  EXPECT_EQ(99u, device_error());
  EXPECT_EQ(0u, requests_of(kGenerateKey).size());
  uint8_t param[1] = {0};
  CK_MECHANISM with_param{CKM_EC_KEY_PAIR_GEN, param, 1};
  auto a = pub.exact();
  auto b = priv.exact();
  EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID,
             f->C_GenerateKeyPair(s, &with_param, a.get(), pub.size(), b.get(), priv.size(), &hpub, &hpriv));
  EXPECT_CKR(CKR_MECHANISM_INVALID, pair(kDsaKeyPairGen, pub, priv, &hpub, &hpriv));
  CK_MECHANISM ec{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  EXPECT_CKR(CKR_SESSION_READ_ONLY,
             f->C_GenerateKeyPair(ro, &ec, a.get(), pub.size(), b.get(), priv.size(), &hpub, &hpriv));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_GenerateKeyPair(s, &ec, nullptr, 0, b.get(), priv.size(), &hpub, &hpriv));
  EXPECT_EQ(0u, hpub);
  EXPECT_EQ(0u, hpriv);
  EXPECT_EQ(0u, requests_of(kGenerateKey).size());
  EXPECT_EQ(before, object_count());
}

// ---- signatures with generated keys ----

// The device's signatures with a key it generated verify under the public
// data the module hands out, in OpenSSL.
TEST_F(KeyFunctions, GeneratedEcKeysSignAsOpensslVerifies) {
  ready();
  const Bytes message = pattern(100);
  for (auto &c : kNistCurves) {
    SCOPED_TRACE(c.name);
    Tpl pub = Tpl().bytes(CKA_EC_PARAMS, c.params).b(CKA_VERIFY, true).s(CKA_LABEL, c.name);
    Tpl priv = Tpl().b(CKA_SIGN, true).s(CKA_LABEL, c.name);
    CK_OBJECT_HANDLE hpub = 0, hpriv = 0;
    ASSERT_CKR(CKR_OK, pair(CKM_EC_KEY_PAIR_GEN, pub, priv, &hpub, &hpriv));
    const size_t len = ossl::curve_len(c.code);
    // CKA_EC_POINT: the DER OCTET STRING around 04 X Y.
    const Bytes point = attr(s, hpub, CKA_EC_POINT);
    ASSERT_EQ(point.size(), 2 * len + (2 * len + 1 >= 0x80 ? 4 : 3));
    ASSERT_EQ(0x04, point[point.size() - 2 * len - 1]);
    const Bytes xy(point.end() - 2 * len, point.end());
    // A digest of the curve's size to the raw mechanism, and a message to
    // the hashing one.
    const Bytes digest = pattern(std::min<size_t>(len, 64));
    const Bytes raw = sign(s, hpriv, CKM_ECDSA, digest);
    EXPECT_TRUE(ossl::ecdsa_verify(c.code, xy, digest, raw));
    const Bytes hashed = sign(s, hpriv, CKM_ECDSA_SHA256, message);
    EXPECT_TRUE(ossl::ecdsa_verify(c.code, xy, ossl::sha256(message), hashed));
    // The oracle is not a yes-sayer.
    Bytes other = message;
    other[0] ^= 1;
    EXPECT_FALSE(ossl::ecdsa_verify(c.code, xy, ossl::sha256(other), hashed));
    // The generated public-key object verifies them too.
    EXPECT_CKR(CKR_OK, verify(hpub, CKM_ECDSA_SHA256, message, hashed));
  }
}

// A DSTU 4145 pair on the m = 257 curve with the private value of a Bouncy
// Castle vector: the public data are Bouncy Castle's, and with the
// vector's nonce the signature is Bouncy Castle's byte for byte.
TEST_F(KeyFunctions, GeneratedDstuKeySignsAsBouncyCastle) {
  namespace nat = tolvex::test::national;
  const nat::DstuCurve *curve = nat::dstu_curve_of_row(EC_ROW_DSTU257);
  ASSERT_NE(nullptr, curve);
  const ecvec::DstuRow *row = nullptr;
  for (const auto &v : ecvec::kDstu) {
    if (row == nullptr && v.row == EC_ROW_DSTU257 && v.kind == 1) row = &v;
  }
  ASSERT_NE(nullptr, row);
  DeviceConfig cfg = config();
  cfg.dstu_key = nat::scalar_le(row->d, curve->order_len);
  ready(cfg);
  Tpl pub = Tpl().bytes(CKA_EC_PARAMS, dstu_params(curve->code)).b(CKA_VERIFY, true).s(CKA_LABEL, "dstu");
  Tpl priv = Tpl().b(CKA_SIGN, true).s(CKA_LABEL, "dstu");
  CK_OBJECT_HANDLE hpub = 0, hpriv = 0;
  clear_log();
  ASSERT_CKR(CKR_OK, pair(CKM_VENDOR_DSTU4145_KEY_PAIR_GEN, pub, priv, &hpub, &hpriv));
  EXPECT_EQ(1u, requests_of(kGenerateKey).size());
  const Bytes want_pub = hexb(row->pub);
  ASSERT_EQ(curve->field_len, want_pub.size());
  EXPECT_EQ(cat({0x04, (uint8_t)want_pub.size()}, want_pub), attr(s, hpub, CKA_EC_POINT));
  const Bytes hash = hexb(row->hash);
  device->set_dstu_nonce(nat::scalar_le(row->e, curve->order_len));
  EXPECT_EQ(hexb(row->sig), sign(s, hpriv, CKM_VENDOR_DSTU4145, hash));
  device->set_dstu_nonce(std::nullopt);
  // A fresh nonce: the public-key object and the module's verifier (itself
  // checked against Bouncy Castle's signatures) accept it.
  const Bytes fresh = sign(s, hpriv, CKM_VENDOR_DSTU4145, hash);
  EXPECT_NE(hexb(row->sig), fresh);
  EXPECT_TRUE(nat::dstu_verify(curve->code, want_pub, hash, fresh));
  EXPECT_CKR(CKR_OK, verify(hpub, CKM_VENDOR_DSTU4145, hash, fresh));
}

// RSA pairs of every size the parser takes: the device's PKCS#1 v1.5
// signature verifies in OpenSSL under CKA_MODULUS and CKA_PUBLIC_EXPONENT.
TEST_F(KeyFunctions, GeneratedRsaKeysSignAsOpensslVerifies) {
  DeviceConfig cfg = config();
  cfg.rsa_busy_polls = 0;
  ready(cfg);
  const Bytes message = pattern(300);
  for (CK_ULONG bits : {1536UL, 2048UL}) {
    SCOPED_TRACE(bits);
    Tpl pub = Tpl().ul(CKA_MODULUS_BITS, bits).b(CKA_VERIFY, true).s(CKA_LABEL, "rsa");
    Tpl priv = Tpl().b(CKA_SIGN, true).s(CKA_LABEL, "rsa");
    CK_OBJECT_HANDLE hpub = 0, hpriv = 0;
    ASSERT_CKR(CKR_OK, pair(CKM_RSA_PKCS_KEY_PAIR_GEN, pub, priv, &hpub, &hpriv));
    const Bytes n = attr(s, hpub, CKA_MODULUS), e = attr(s, hpub, CKA_PUBLIC_EXPONENT);
    ASSERT_EQ(bits / 8, n.size());
    EXPECT_NE(0, n[0] & 0x80);
    const Bytes sig = sign(s, hpriv, CKM_SHA256_RSA_PKCS, message);
    EXPECT_TRUE(ossl::rsa_pkcs1_verify(n, e, "SHA256", message, sig));
    Bytes other = message;
    other.back() ^= 1;
    EXPECT_FALSE(ossl::rsa_pkcs1_verify(n, e, "SHA256", other, sig));
    EXPECT_CKR(CKR_OK, verify(hpub, CKM_SHA256_RSA_PKCS, message, sig));
  }
}

// ---- the public half of a generated pair ----

// A pair the device makes: its generator, the key attribute of the public
// template (EC parameters, or 1024 modulus bits when params is empty), the
// command whose answer carries the public data (RSA data come from the
// polls after PENDING), and a signature mechanism with its input.
struct PairKind {
  const char *name;
  CK_MECHANISM_TYPE gen;
  Bytes params;
  uint8_t carrier;
  CK_MECHANISM_TYPE sign;
  size_t input_len;
};
const PairKind kPairP256 = {"P-256", CKM_EC_KEY_PAIR_GEN, kP256Params, kGenerateKey, CKM_ECDSA_SHA256, 100};
const PairKind kPairP521 = {"P-521", CKM_EC_KEY_PAIR_GEN, kP521Params, kGenerateKey, CKM_ECDSA_SHA256, 100};
const PairKind kPairRsa = {"RSA 1024", CKM_RSA_PKCS_KEY_PAIR_GEN, {}, kReadKeyData, CKM_SHA256_RSA_PKCS, 100};
const PairKind kPairDstu = {"DSTU 4145 m = 233", CKM_VENDOR_DSTU4145_KEY_PAIR_GEN, dstu_params(32), kGenerateKey,
                            CKM_VENDOR_DSTU4145, 32};

// The answer carrying the public data: whole, or MAC-valid but altered by
// the fault; answer_len is the length of the data as the module gets them
// (P-256 x y 64, P-521 132, the 1024-bit RSAPublicKey 140: 30 81 89 02 81 81
// 00 and the modulus from byte 7, the m = 233 compressed point 30).
struct PublicAnswer {
  const char *what;
  const PairKind &pair;
  bool faulted;
  tolvex::emu::FaultKind kind;
  size_t bytes;
  size_t answer_len;
};
using tolvex::emu::FaultKind;
const PublicAnswer kPublicAnswers[] = {
    {"P-256, whole", kPairP256, false, FaultKind::CutData, 0, 64},
    {"P-256, cut to 13 bytes", kPairP256, true, FaultKind::CutData, 13, 13},
    {"P-256, a byte too many", kPairP256, true, FaultKind::Oversize, 1, 65},
    {"P-256, last byte of y inverted: off the curve", kPairP256, true, FaultKind::FlipData, 63, 64},
    {"P-521, x alone", kPairP521, true, FaultKind::CutData, 66, 66},
    {"P-521, first byte of x inverted: x above p", kPairP521, true, FaultKind::FlipData, 0, 132},
    {"RSA, whole", kPairRsa, false, FaultKind::CutData, 0, 140},
    {"RSA, cut to 100 bytes", kPairRsa, true, FaultKind::CutData, 100, 100},
    {"RSA, first modulus byte inverted: under 1024 bits", kPairRsa, true, FaultKind::FlipData, 7, 140},
    {"DSTU 4145, whole", kPairDstu, false, FaultKind::CutData, 0, 30},
    {"DSTU 4145, last byte inverted: bits above m", kPairDstu, true, FaultKind::FlipData, 29, 30},
};

class PairPublicData : public KeyFunctions, public ::testing::WithParamInterface<Dev> {
 protected:
  CK_RV pair_of(const PairKind &k, const std::string &label, CK_OBJECT_HANDLE *hpub, CK_OBJECT_HANDLE *hpriv) {
    Tpl pub = Tpl().b(CKA_VERIFY, true).s(CKA_LABEL, label);
    if (k.params.empty()) {
      pub.ul(CKA_MODULUS_BITS, 1024);
    } else {
      pub.bytes(CKA_EC_PARAMS, k.params);
    }
    return pair(k.gen, pub, Tpl().b(CKA_SIGN, true).s(CKA_LABEL, label), hpub, hpriv);
  }
};

// A MAC-valid answer whose public data are no key of the kind and size
// asked fails the generation and leaves nothing of the pair, on the device
// or in the module; the whole answer gives a pair whose public key verifies
// what its private key signs. Before, only empty data failed: the pair
// stood with a point C_Verify refused, or a modulus nobody could read.
TEST_P(PairPublicData, APairStandsOnlyOnWholePublicData) {
  if (!start_device(GetParam())) return;
  s = open();
  login(s);
  for (size_t i = 0; i < std::size(kPublicAnswers); i++) {
    const PublicAnswer &c = kPublicAnswers[i];
    SCOPED_TRACE(c.what);
    const std::string label = "pair " + std::to_string(i);
    const auto files_before = files();
    const size_t objects_before = object_count();
    if (c.faulted) device->add_fault(fault(c.kind, c.pair.carrier, 0, c.bytes, 0, -1));
    clear_log();
    CK_OBJECT_HANDLE hpub = 0x55, hpriv = 0x55;
    const CK_RV rv = pair_of(c.pair, label, &hpub, &hpriv);
    device->clear_faults();
    // The public data reached the module as the row says.
    const auto carried = answers_to(c.pair.carrier);
    ASSERT_FALSE(carried.empty());
    EXPECT_EQ(c.answer_len, carried.back().size());
    const auto generated = requests_of(kGenerateKey);
    ASSERT_EQ(1u, generated.size());
    if (c.faulted) {
      EXPECT_CKR(CKR_FUNCTION_FAILED, rv);
      EXPECT_EQ(0u, hpub);
      EXPECT_EQ(0u, hpriv);
      // The key's file is free again and the store as it was.
      EXPECT_EQ(tolvex::emu::kFreeWord, device->file(generated[0].plain.at(0))->word);
      EXPECT_EQ(files_before, files());
      EXPECT_TRUE(find_label(s, label).empty());
      EXPECT_EQ(objects_before, object_count());
      continue;
    }
    ASSERT_CKR(CKR_OK, rv);
    EXPECT_EQ(2u, find_label(s, label).size());
    const Bytes input = pattern(c.pair.input_len);
    const Bytes sig = sign(s, hpriv, c.pair.sign, input);
    ASSERT_FALSE(sig.empty());
    EXPECT_CKR(CKR_OK, verify(hpub, c.pair.sign, input, sig));
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, PairPublicData, ::testing::Values(Dev::Token9, Dev::ShortToken7, Dev::Partition),
                         dev_name);

// ---- key agreement ----

TEST_F(KeyFunctions, EcdhMatchesPythonCryptographyWithEveryKdf) {
  ready();
  const CK_OBJECT_HANDLE key = import_private(CKK_EC, kP256Params, keyvec::kP256Private);
  const Bytes &peer = keyvec::kP256Peer;
  const Bytes xy(peer.begin() + 1, peer.end());
  const struct {
    const char *what;
    CK_EC_KDF_TYPE kdf;
    Bytes shared;
    CK_ULONG len;
    Bytes want;
  } cases[] = {
      {"CKD_NULL", CKD_NULL, {}, 0, keyvec::kP256Z},
      {"CKD_NULL, 16 bytes", CKD_NULL, {}, 16, Bytes(keyvec::kP256Z.begin(), keyvec::kP256Z.begin() + 16)},
      {"X9.63 SHA-256", CKD_SHA256_KDF, keyvec::kP256SharedInfo, 32, keyvec::kP256X963Sha256},
      {"X9.63 SHA-384", CKD_SHA384_KDF, {}, 48, keyvec::kP256X963Sha384},
  };
  for (auto &c : cases) {
    for (CK_MECHANISM_TYPE m : {CKM_ECDH1_DERIVE, CKM_ECDH1_COFACTOR_DERIVE}) {
      clear_log();
      Tpl t = Tpl().ul(CKA_CLASS, CKO_SECRET_KEY);
      if (c.len) t.ul(CKA_VALUE_LEN, c.len);
      CK_OBJECT_HANDLE h = 0;
      ASSERT_CKR(CKR_OK, ecdh(m, c.kdf, peer, c.shared, key, t, &h)) << c.what;
      EXPECT_EQ(c.want, value(h)) << c.what;
      // One agreement, X Y as the device takes them.
      auto reqs = requests_of(m == CKM_ECDH1_DERIVE ? kEcdh : kEcdhCofactor);
      ASSERT_EQ(1u, reqs.size()) << c.what;
      EXPECT_EQ(1, request_count()) << c.what;
      EXPECT_EQ(Bytes(reqs[0].plain.begin() + 2, reqs[0].plain.end()), xy) << c.what;
    }
  }
}

// The vendor KDFs: a 32-byte GOST 28147 or Kalyna key from the device's Z
// and the user keying material, as Bouncy Castle computes it from python3-
// cryptography's Z.
TEST_F(KeyFunctions, VendorKdfsGiveNationalKeys) {
  ready();
  const CK_OBJECT_HANDLE key = import_private(CKK_EC, kP256Params, keyvec::kP256Private);
  for (auto &row : keyvec::kCmsKek) {
    const CK_KEY_TYPE want_type =
        row.kdf == CKD_VENDOR_GOST34311_CMS_KDF ? CKK_VENDOR_GOST28147 : CKK_VENDOR_KALYNA_256;
    const Bytes ukm = pattern(row.ukm_len);
    CK_OBJECT_HANDLE h = 0;
    Tpl t = Tpl().ul(CKA_CLASS, CKO_SECRET_KEY).b(CKA_EXTRACTABLE, true).b(CKA_SENSITIVE, false);
    ASSERT_CKR(CKR_OK, ecdh(CKM_ECDH1_DERIVE, row.kdf, keyvec::kP256Peer, ukm, key, t, &h))
        << row.kdf << " " << row.ukm_len;
    EXPECT_EQ(hexb(row.kek), value(h)) << row.kdf << " " << row.ukm_len;
    Bytes type = attr(s, h, CKA_KEY_TYPE);
    CK_KEY_TYPE got = 0;
    ASSERT_EQ(sizeof got, type.size());
    memcpy(&got, type.data(), sizeof got);
    EXPECT_EQ(want_type, got) << row.kdf;
    // Any other length is refused.
    EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID,
               ecdh(CKM_ECDH1_DERIVE, row.kdf, keyvec::kP256Peer, ukm, key, Tpl().ul(CKA_VALUE_LEN, 16), &h));
  }
}

TEST_F(KeyFunctions, EcdhPeerDataForms) {
  ready();
  const CK_OBJECT_HANDLE key = import_private(CKK_EC, kP256Params, keyvec::kP256Private);
  const Bytes xy(keyvec::kP256Peer.begin() + 1, keyvec::kP256Peer.end());
  Bytes first_02 = keyvec::kP256Peer;
  first_02[0] = 0x02;
  const struct {
    const char *what;
    Bytes peer;
    CK_RV want;
  } cases[] = {
      {"X Y", xy, CKR_OK},
      {"04 X Y", keyvec::kP256Peer, CKR_OK},
      {"04 40 X Y", cat({0x04, 0x40}, xy), CKR_OK},
      {"04 41 04 X Y", cat({0x04, 0x41}, keyvec::kP256Peer), CKR_OK},
      {"02 and 64 bytes", first_02, CKR_MECHANISM_PARAM_INVALID},
      {"X Y and one byte", cat(xy, {0}), CKR_MECHANISM_PARAM_INVALID},
      {"04 42 04 X Y", cat({0x04, 0x42}, keyvec::kP256Peer), CKR_MECHANISM_PARAM_INVALID},
      {"X alone", Bytes(xy.begin(), xy.begin() + 32), CKR_MECHANISM_PARAM_INVALID},
      {"one byte", {0x04}, CKR_MECHANISM_PARAM_INVALID},
  };
  for (auto &c : cases) {
    clear_log();
    CK_OBJECT_HANDLE h = 0;
    EXPECT_CKR(c.want, ecdh(CKM_ECDH1_DERIVE, CKD_NULL, c.peer, {}, key, Tpl().ul(CKA_CLASS, CKO_SECRET_KEY), &h))
        << c.what;
    if (c.want == CKR_OK) {
      EXPECT_EQ(keyvec::kP256Z, value(h)) << c.what;
    } else {
      EXPECT_EQ(0, request_count()) << c.what;
    }
  }
}

// P-521's 04 X Y is 133 bytes: its DER OCTET STRING takes the long length
// form (04 81 85), which hosts that wrap the point in DER send. OpenSSL
// computes the secret from the generated key's CKA_EC_POINT.
TEST_F(KeyFunctions, P521PeerDataInDerLongForm) {
  ready();
  Tpl pub = Tpl().bytes(CKA_EC_PARAMS, kP521Params).s(CKA_LABEL, "p521");
  Tpl priv = Tpl().b(CKA_DERIVE, true).s(CKA_LABEL, "p521");
  CK_OBJECT_HANDLE hpub = 0, hpriv = 0;
  ASSERT_CKR(CKR_OK, pair(CKM_EC_KEY_PAIR_GEN, pub, priv, &hpub, &hpriv));
  const Bytes point = attr(s, hpub, CKA_EC_POINT);
  ASSERT_EQ(136u, point.size());
  const Bytes xy(point.end() - 132, point.end());
  ossl::Pkey peer = ossl::ec_generate(16);
  const Bytes want = ossl::ecdh(peer, 16, xy);
  ASSERT_EQ(66u, want.size());
  const Bytes peer_xy = ossl::ec_public_xy(peer);
  const Bytes peer_04 = cat({0x04}, peer_xy);
  const struct {
    const char *what;
    Bytes data;
    CK_RV want;
  } cases[] = {
      {"X Y", peer_xy, CKR_OK},
      {"04 X Y", peer_04, CKR_OK},
      {"04 81 85 04 X Y", cat({0x04, 0x81, 0x85}, peer_04), CKR_OK},
      {"04 81 84 X Y", cat({0x04, 0x81, 0x84}, peer_xy), CKR_OK},
      // One length byte equal to the rest, as for the shorter curves.
      {"04 85 04 X Y", cat({0x04, 0x85}, peer_04), CKR_OK},
      {"04 81 86 04 X Y", cat({0x04, 0x81, 0x86}, peer_04), CKR_MECHANISM_PARAM_INVALID},
      {"04 82 00 85 04 X Y", cat({0x04, 0x82, 0x00, 0x85}, peer_04), CKR_MECHANISM_PARAM_INVALID},
      {"04 81 85 04 X Y and one byte", cat(cat({0x04, 0x81, 0x85}, peer_04), {0}), CKR_MECHANISM_PARAM_INVALID},
      {"04 81", {0x04, 0x81}, CKR_MECHANISM_PARAM_INVALID},
  };
  for (auto &c : cases) {
    clear_log();
    CK_OBJECT_HANDLE h = 0;
    EXPECT_CKR(c.want, ecdh(CKM_ECDH1_DERIVE, CKD_NULL, c.data, {}, hpriv, Tpl().ul(CKA_CLASS, CKO_SECRET_KEY), &h))
        << c.what;
    if (c.want == CKR_OK) {
      EXPECT_EQ(want, value(h)) << c.what;
    } else {
      EXPECT_EQ(0, request_count()) << c.what;
    }
  }
}

TEST_F(KeyFunctions, DstuAgreementMatchesBouncyCastle) {
  ready();
  for (auto &row : keyvec::kDstuAgreement) {
    const CK_OBJECT_HANDLE key = import_private(CKK_VENDOR_DSTU4145, dstu_params(row.code), hexb(row.d));
    const Bytes peer = hexb(row.peer);
    for (bool cofactor : {false, true}) {
      clear_log();
      CK_OBJECT_HANDLE h = 0;
      const CK_MECHANISM_TYPE m = cofactor ? CKM_VENDOR_DSTU4145_COFACTOR_DERIVE : CKM_VENDOR_DSTU4145_DERIVE;
      ASSERT_CKR(CKR_OK, ecdh(m, CKD_NULL, peer, {}, key, Tpl().ul(CKA_CLASS, CKO_SECRET_KEY), &h))
          << row.code << " " << cofactor;
      EXPECT_EQ(hexb(cofactor ? row.z_cofactor : row.z), value(h)) << row.code << " " << cofactor;
      // The DER-wrapped form names the same point.
      ASSERT_CKR(CKR_OK, ecdh(m, CKD_NULL, cat({0x04, (uint8_t)peer.size()}, peer), {}, key,
                              Tpl().ul(CKA_CLASS, CKO_SECRET_KEY), &h));
      EXPECT_EQ(hexb(cofactor ? row.z_cofactor : row.z), value(h)) << row.code << " " << cofactor;
      EXPECT_EQ(2u, requests_of(cofactor ? kEcdhCofactor : kEcdh).size());
    }
  }
}

TEST_F(KeyFunctions, PlainAgreementNeedsFirmware85) {
  ready(config(8, 4), true);
  if (device == nullptr) return;
  const CK_OBJECT_HANDLE key = import_private(CKK_EC, kP256Params, keyvec::kP256Private);
  clear_log();
  CK_OBJECT_HANDLE h = 0;
  for (CK_MECHANISM_TYPE m : {CKM_ECDH1_DERIVE, CKM_VENDOR_DSTU4145_DERIVE}) {
    EXPECT_CKR(CKR_MECHANISM_INVALID,
               ecdh(m, CKD_NULL, keyvec::kP256Peer, {}, key, Tpl().ul(CKA_CLASS, CKO_SECRET_KEY), &h));
  }
  EXPECT_EQ(0, request_count());
  ASSERT_CKR(CKR_OK, ecdh(CKM_ECDH1_COFACTOR_DERIVE, CKD_NULL, keyvec::kP256Peer, {}, key,
                          Tpl().ul(CKA_CLASS, CKO_SECRET_KEY), &h));
  EXPECT_EQ(keyvec::kP256Z, value(h));
  EXPECT_EQ(1u, requests_of(kEcdhCofactor).size());
}

TEST_F(KeyFunctions, AgreementRefusals) {
  ready();
  const CK_OBJECT_HANDLE key = import_private(CKK_EC, kP256Params, keyvec::kP256Private);
  // A public key of the same curve: it names no key of the device.
  Tpl pubt;
  pubt.ul(CKA_CLASS, CKO_PUBLIC_KEY).ul(CKA_KEY_TYPE, CKK_EC).b(CKA_TOKEN, false);
  pubt.bytes(CKA_EC_PARAMS, kP256Params).bytes(CKA_EC_POINT, cat({0x04, 0x41}, keyvec::kP256Peer));
  pubt.s(CKA_LABEL, "public");
  const CK_OBJECT_HANDLE pub = made(s, pubt);
  Tpl no_derive;
  no_derive.ul(CKA_CLASS, CKO_PRIVATE_KEY).ul(CKA_KEY_TYPE, CKK_EC).b(CKA_TOKEN, true).s(CKA_LABEL, "nd");
  no_derive.bytes(CKA_EC_PARAMS, kP256Params).bytes(CKA_VALUE, keyvec::kP256Private);
  const CK_OBJECT_HANDLE plain_key = made(s, no_derive);
  const CK_OBJECT_HANDLE sec = secret(Bytes(32, 7));
  const Bytes &peer = keyvec::kP256Peer;
  const Tpl cls = Tpl().ul(CKA_CLASS, CKO_SECRET_KEY);
  CK_ECDH1_DERIVE_PARAMS ok{CKD_NULL, 0, nullptr, peer.size(), (CK_BYTE_PTR)peer.data()};
  const size_t before = object_count();
  const struct {
    const char *what;
    CK_MECHANISM_TYPE mech;
    CK_EC_KDF_TYPE kdf;
    Bytes shared;
    CK_OBJECT_HANDLE base;
    CK_RV want;
  } cases[] = {
      {"public-key object as the base", CKM_ECDH1_DERIVE, CKD_NULL, {}, pub, CKR_KEY_TYPE_INCONSISTENT},
      {"key without CKA_DERIVE", CKM_ECDH1_DERIVE, CKD_NULL, {}, plain_key, CKR_KEY_TYPE_INCONSISTENT},
      {"secret key as the base", CKM_ECDH1_DERIVE, CKD_NULL, {}, sec, CKR_KEY_TYPE_INCONSISTENT},
      {"unknown handle", CKM_ECDH1_DERIVE, CKD_NULL, {}, 0x7F, CKR_KEY_HANDLE_INVALID},
      {"ASN.1 KDF", CKM_ECDH1_DERIVE, 0x00000003UL, {}, key, CKR_MECHANISM_PARAM_INVALID},
      {"SP 800 KDF", CKM_ECDH1_DERIVE, CKD_SHA256_KDF_SP800, {}, key, CKR_MECHANISM_PARAM_INVALID},
      {"vendor KDF, 251 bytes of UKM", CKM_ECDH1_DERIVE, CKD_VENDOR_GOST34311_CMS_KDF, Bytes(251, 1), key,
       CKR_MECHANISM_PARAM_INVALID},
      {"another mechanism", CKM_AES_ECB, CKD_NULL, {}, key, CKR_MECHANISM_INVALID},
  };
  for (auto &c : cases) {
    clear_log();
    CK_OBJECT_HANDLE h = 0x66;
    EXPECT_CKR(c.want, ecdh(c.mech, c.kdf, peer, c.shared, c.base, cls, &h)) << c.what;
    EXPECT_EQ(0u, h) << c.what;
    EXPECT_EQ(0, request_count()) << c.what;
  }
  CK_OBJECT_HANDLE h = 0;
  clear_log();
  EXPECT_CKR(CKR_MECHANISM_INVALID, derive(CKM_ECDH1_DERIVE, &ok, sizeof ok - 1, key, cls, &h));
  EXPECT_CKR(CKR_MECHANISM_INVALID, derive(CKM_ECDH1_DERIVE, nullptr, 0, key, cls, &h));
  CK_ECDH1_DERIVE_PARAMS null_shared{CKD_SHA256_KDF, 4, nullptr, peer.size(), (CK_BYTE_PTR)peer.data()};
  EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, derive(CKM_ECDH1_DERIVE, &null_shared, sizeof null_shared, key,
                                                 Tpl().ul(CKA_VALUE_LEN, 32), &h));
  CK_MECHANISM mech{CKM_ECDH1_DERIVE, &ok, sizeof ok};
  auto a = cls.exact();
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_DeriveKey(s, &mech, key, nullptr, 0, &h));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_DeriveKey(s, &mech, key, a.get(), 1, nullptr));
  EXPECT_EQ(0, request_count());
  EXPECT_EQ(before, object_count());
}

TEST_F(KeyFunctions, AgreementAnswersOfAnotherLengthAreDeviceErrors) {
  ready(with_fault(tolvex::emu::FaultKind::CutData, kEcdh, 31));
  const CK_OBJECT_HANDLE key = import_private(CKK_EC, kP256Params, keyvec::kP256Private);
  const size_t before = object_count();
  CK_OBJECT_HANDLE h = 0;
  EXPECT_CKR(CKR_DEVICE_ERROR, ecdh(CKM_ECDH1_DERIVE, CKD_NULL, keyvec::kP256Peer, {}, key,
                                    Tpl().ul(CKA_CLASS, CKO_SECRET_KEY), &h));
  EXPECT_EQ(8u, device_error());
  EXPECT_EQ(before, object_count());
  // The next answer is whole again.
  ASSERT_CKR(CKR_OK, ecdh(CKM_ECDH1_DERIVE, CKD_NULL, keyvec::kP256Peer, {}, key,
                          Tpl().ul(CKA_CLASS, CKO_SECRET_KEY), &h));
  EXPECT_EQ(keyvec::kP256Z, value(h));
}

// ---- software derivation ----

CK_HKDF_PARAMS hkdf(bool extract, bool expand, CK_MECHANISM_TYPE prf, CK_ULONG salt_type, const Bytes *salt,
                    CK_OBJECT_HANDLE salt_key, const Bytes *info) {
  CK_HKDF_PARAMS p{};
  p.bExtract = extract;
  p.bExpand = expand;
  p.prfHashMechanism = prf;
  p.ulSaltType = salt_type;
  p.pSalt = salt ? (CK_BYTE_PTR)salt->data() : nullptr;
  p.ulSaltLen = salt ? salt->size() : 0;
  p.hSaltKey = salt_key;
  p.pInfo = info ? (CK_BYTE_PTR)info->data() : nullptr;
  p.ulInfoLen = info ? info->size() : 0;
  return p;
}

TEST_F(KeyFunctions, HkdfMatchesRfc5869AndOpenssl) {
  ready();
  const CK_OBJECT_HANDLE ikm = secret(keyvec::kRfcIkm);
  const CK_OBJECT_HANDLE salt_key = secret(keyvec::kRfcA1Salt);
  const Bytes &salt = keyvec::kRfcA1Salt;
  const Bytes &info = keyvec::kRfcA1Info;
  const struct {
    const char *what;
    CK_HKDF_PARAMS p;
    CK_ULONG len;
    Bytes want;
  } cases[] = {
      {"A.1, salt data", hkdf(true, true, CKM_SHA256, CKF_HKDF_SALT_DATA, &salt, 0, &info), 42, keyvec::kRfcA1Okm},
      {"A.1, salt key", hkdf(true, true, CKM_SHA256, CKF_HKDF_SALT_KEY, nullptr, salt_key, &info), 42,
       keyvec::kRfcA1Okm},
      {"A.1, extract only", hkdf(true, false, CKM_SHA256, CKF_HKDF_SALT_DATA, &salt, 0, nullptr), 32,
       keyvec::kRfcA1Prk},
      {"A.3, no salt", hkdf(true, true, CKM_SHA256, CKF_HKDF_SALT_NULL, nullptr, 0, nullptr), 42,
       keyvec::kRfcA3Okm},
      {"A.3, extract only", hkdf(true, false, CKM_SHA256, CKF_HKDF_SALT_NULL, nullptr, 0, nullptr), 32,
       keyvec::kRfcA3Prk},
  };
  for (auto &c : cases) {
    CK_OBJECT_HANDLE h = 0;
    ASSERT_CKR(CKR_OK, derive(CKM_HKDF_DERIVE, &c.p, sizeof c.p, ikm, with_len(c.len), &h)) << c.what;
    EXPECT_EQ(c.want, value(h)) << c.what;
  }
  // Expand only, from the PRK as the base.
  const CK_OBJECT_HANDLE prk = secret(keyvec::kRfcA1Prk);
  CK_HKDF_PARAMS p = hkdf(false, true, CKM_SHA256, 0, nullptr, 0, &info);
  CK_OBJECT_HANDLE h = 0;
  ASSERT_CKR(CKR_OK, derive(CKM_HKDF_DERIVE, &p, sizeof p, prk, with_len(42), &h));
  EXPECT_EQ(keyvec::kRfcA1Okm, value(h));
  // Other hashes: openssl kdf HKDF.
  const CK_OBJECT_HANDLE base = secret(keyvec::kHkdfBase);
  for (auto &row : keyvec::kHkdfOther) {
    const Bytes want = hexb(row.okm);
    p = hkdf(true, true, row.prf, CKF_HKDF_SALT_DATA, &keyvec::kHkdfSalt, 0, &keyvec::kHkdfInfo);
    ASSERT_CKR(CKR_OK, derive(CKM_HKDF_DERIVE, &p, sizeof p, base, with_len(want.size()), &h)) << row.prf;
    EXPECT_EQ(want, value(h)) << row.prf;
  }
}

TEST_F(KeyFunctions, ShaKeyDerivationMatchesOpensslDgst) {
  ready();
  const CK_OBJECT_HANDLE base = secret(keyvec::kHkdfBase);
  clear_log();
  for (auto &row : keyvec::kShaDerivation) {
    const Bytes digest = hexb(row.digest);
    CK_OBJECT_HANDLE h = 0;
    // The digest size is the default length.
    ASSERT_CKR(CKR_OK, derive(row.mech, nullptr, 0, base, Tpl().ul(CKA_CLASS, CKO_SECRET_KEY), &h)) << row.mech;
    EXPECT_EQ(digest, value(h)) << row.mech;
    ASSERT_CKR(CKR_OK, derive(row.mech, nullptr, 0, base, with_len(7), &h)) << row.mech;
    EXPECT_EQ(Bytes(digest.begin(), digest.begin() + 7), value(h)) << row.mech;
    EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID, derive(row.mech, nullptr, 0, base, with_len(digest.size() + 1), &h))
        << row.mech;
  }
  // Software derivation never reaches the device.
  EXPECT_EQ(0, request_count());
}

TEST_F(KeyFunctions, ConcatenationAndItsLengths) {
  ready();
  const Bytes base_value = pattern(32);
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
  const CK_OBJECT_HANDLE base = secret(base_value);
  CK_KEY_DERIVATION_STRING_DATA d{(CK_BYTE_PTR)data.data(), data.size()};
  CK_OBJECT_HANDLE h = 0;
  ASSERT_CKR(CKR_OK, derive(CKM_CONCATENATE_BASE_AND_DATA, &d, sizeof d, base, with_len(40), &h));
  EXPECT_EQ(cat(base_value, data), value(h));
  ASSERT_CKR(CKR_OK, derive(CKM_CONCATENATE_BASE_AND_DATA, &d, sizeof d, base, with_len(20), &h));
  EXPECT_EQ(Bytes(base_value.begin(), base_value.begin() + 20), value(h));
  EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID, derive(CKM_CONCATENATE_BASE_AND_DATA, &d, sizeof d, base, with_len(41), &h));
  // 300 bytes: the whole length counts, not its low byte (44).
  const Bytes big_data = pattern(268);
  CK_KEY_DERIVATION_STRING_DATA big{(CK_BYTE_PTR)big_data.data(), big_data.size()};
  CK_KEY_DERIVATION_STRING_DATA small{(CK_BYTE_PTR)data.data(), 12};
  const Bytes small_data = pattern(12);
  small.pData = (CK_BYTE_PTR)small_data.data();
  EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID,
             derive(CKM_CONCATENATE_BASE_AND_DATA, &small, sizeof small, base, with_len(300), &h));
  ASSERT_CKR(CKR_OK, derive(CKM_CONCATENATE_BASE_AND_DATA, &big, sizeof big, base, with_len(300), &h));
  EXPECT_EQ(cat(base_value, big_data), value(h));
  Bytes len_attr = attr(s, h, CKA_VALUE_LEN);
  CK_ULONG n = 0;
  ASSERT_EQ(sizeof n, len_attr.size());
  memcpy(&n, len_attr.data(), sizeof n);
  EXPECT_EQ(300u, n);
  const Bytes too_much = pattern(481);
  CK_KEY_DERIVATION_STRING_DATA over{(CK_BYTE_PTR)too_much.data(), too_much.size()};
  EXPECT_CKR(CKR_DATA_LEN_RANGE, derive(CKM_CONCATENATE_BASE_AND_DATA, &over, sizeof over, base, with_len(40), &h));
}

TEST_F(KeyFunctions, DerivedKeysKeepTheirBasesSecrets) {
  ready();
  const Bytes v = pattern(32);
  CK_KEY_DERIVATION_STRING_DATA empty{nullptr, 0};
  const struct {
    const char *what;
    bool extractable, sensitive;
  } bases[] = {{"readable", true, false}, {"not extractable", false, false}, {"sensitive", true, true}};
  for (auto &b : bases) {
    const CK_OBJECT_HANDLE base = secret(v, b.extractable, b.sensitive);
    CK_OBJECT_HANDLE h = 0;
    // Concatenation with nothing: a copy of the base.
    ASSERT_CKR(CKR_OK, derive(CKM_CONCATENATE_BASE_AND_DATA, &empty, sizeof empty, base, with_len(32), &h))
        << b.what;
    EXPECT_EQ(b.extractable ? CK_TRUE : CK_FALSE, flag(h, CKA_EXTRACTABLE)) << b.what;
    EXPECT_EQ(b.sensitive ? CK_TRUE : CK_FALSE, flag(h, CKA_SENSITIVE)) << b.what;
    CK_ATTRIBUTE a{CKA_VALUE, nullptr, 0};
    const CK_RV rv = f->C_GetAttributeValue(s, h, &a, 1);
    if (b.extractable && !b.sensitive) {
      EXPECT_CKR(CKR_OK, rv) << b.what;
    } else {
      EXPECT_CKR(CKR_ATTRIBUTE_SENSITIVE, rv) << b.what;
    }
    // The template may tighten what the base allows.
    ASSERT_CKR(CKR_OK, derive(CKM_CONCATENATE_BASE_AND_DATA, &empty, sizeof empty, base,
                              with_len(32).b(CKA_EXTRACTABLE, false).b(CKA_SENSITIVE, true), &h))
        << b.what;
    EXPECT_EQ(CK_FALSE, flag(h, CKA_EXTRACTABLE)) << b.what;
    EXPECT_EQ(CK_TRUE, flag(h, CKA_SENSITIVE)) << b.what;
  }
}

TEST_F(KeyFunctions, SoftwareDerivationRefusals) {
  ready();
  const CK_OBJECT_HANDLE base = secret(keyvec::kRfcIkm);
  const CK_OBJECT_HANDLE big = secret(pattern(65));
  Tpl aes;
  aes.ul(CKA_CLASS, CKO_SECRET_KEY).ul(CKA_KEY_TYPE, CKK_AES).b(CKA_TOKEN, false);
  aes.bytes(CKA_VALUE, Bytes(16, 1));
  const CK_OBJECT_HANDLE aes_key = made(s, aes);
  const CK_OBJECT_HANDLE ec_key = import_private(CKK_EC, kP256Params, keyvec::kP256Private);
  const Bytes &salt = keyvec::kRfcA1Salt;
  const Bytes data = pattern(8);
  CK_KEY_DERIVATION_STRING_DATA d{(CK_BYTE_PTR)data.data(), data.size()};
  CK_KEY_DERIVATION_STRING_DATA null_data{nullptr, 4};
  const CK_HKDF_PARAMS good = hkdf(true, true, CKM_SHA256, CKF_HKDF_SALT_DATA, &salt, 0, nullptr);
  CK_HKDF_PARAMS null_info = good;
  null_info.ulInfoLen = 3;
  CK_HKDF_PARAMS null_salt = good;
  null_salt.pSalt = nullptr;
  const struct {
    const char *what;
    CK_MECHANISM_TYPE mech;
    CK_HKDF_PARAMS p;
    CK_OBJECT_HANDLE base;
    CK_ULONG len;
    CK_RV want;
  } hk[] = {
      {"neither extract nor expand", CKM_HKDF_DERIVE, hkdf(false, false, CKM_SHA256, CKF_HKDF_SALT_NULL, nullptr, 0, nullptr), base, 32, CKR_MECHANISM_PARAM_INVALID},
      {"extract only, 16 bytes", CKM_HKDF_DERIVE, hkdf(true, false, CKM_SHA256, CKF_HKDF_SALT_NULL, nullptr, 0, nullptr), base, 16, CKR_ATTRIBUTE_VALUE_INVALID},
      {"PRF not a digest", CKM_HKDF_DERIVE, hkdf(true, true, CKM_SHA256_HMAC, CKF_HKDF_SALT_NULL, nullptr, 0, nullptr), base, 32, CKR_MECHANISM_PARAM_INVALID},
      {"PRF GOST 34.311", CKM_HKDF_DERIVE, hkdf(true, true, CKM_VENDOR_GOST34311, CKF_HKDF_SALT_NULL, nullptr, 0, nullptr), base, 32, CKR_MECHANISM_PARAM_INVALID},
      {"salt type 3", CKM_HKDF_DERIVE, hkdf(true, true, CKM_SHA256, 3, &salt, 0, nullptr), base, 32, CKR_MECHANISM_PARAM_INVALID},
      {"salt type 16", CKM_HKDF_DERIVE, hkdf(true, true, CKM_SHA256, 16, &salt, 0, nullptr), base, 32, CKR_MECHANISM_PARAM_INVALID},
      {"salt key not a key", CKM_HKDF_DERIVE, hkdf(true, true, CKM_SHA256, CKF_HKDF_SALT_KEY, nullptr, 0x7F, nullptr), base, 32, CKR_MECHANISM_PARAM_INVALID},
      {"salt key a private key", CKM_HKDF_DERIVE, hkdf(true, true, CKM_SHA256, CKF_HKDF_SALT_KEY, nullptr, ec_key, nullptr), base, 32, CKR_MECHANISM_PARAM_INVALID},
      {"null salt with a length", CKM_HKDF_DERIVE, null_salt, base, 32, CKR_MECHANISM_PARAM_INVALID},
      {"null info with a length", CKM_HKDF_DERIVE, null_info, base, 32, CKR_MECHANISM_PARAM_INVALID},
      {"expand only from 65 bytes", CKM_HKDF_DERIVE, hkdf(false, true, CKM_SHA256, 0, nullptr, 0, nullptr), big, 32, CKR_KEY_SIZE_RANGE},
      {"AES base", CKM_HKDF_DERIVE, good, aes_key, 32, CKR_KEY_FUNCTION_NOT_PERMITTED},
      {"private-key base", CKM_HKDF_DERIVE, good, ec_key, 32, CKR_KEY_TYPE_INCONSISTENT},
      {"unknown base", CKM_HKDF_DERIVE, good, 0x8077, 32, CKR_KEY_HANDLE_INVALID},
      {"513 bytes", CKM_HKDF_DERIVE, good, base, 513, CKR_ATTRIBUTE_VALUE_INVALID},
  };
  const size_t before = object_count();
  clear_log();
  for (auto &c : hk) {
    CK_OBJECT_HANDLE h = 0x66;
    EXPECT_CKR(c.want, derive(c.mech, &c.p, sizeof c.p, c.base, with_len(c.len), &h)) << c.what;
    EXPECT_EQ(0u, h) << c.what;
  }
  CK_OBJECT_HANDLE h = 0;
  const CK_HKDF_PARAMS p = good;
  EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, derive(CKM_HKDF_DERIVE, &p, sizeof p - 1, base, with_len(32), &h));
  uint8_t longer[sizeof d + 1] = {};
  memcpy(longer, &d, sizeof d);
  EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, derive(CKM_CONCATENATE_BASE_AND_DATA, longer, sizeof longer, base, with_len(8), &h));
  EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID,
             derive(CKM_CONCATENATE_BASE_AND_DATA, &null_data, sizeof null_data, base, with_len(8), &h));
  EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, derive(CKM_SHA256_KEY_DERIVATION, &d, sizeof d, base, with_len(8), &h));
  EXPECT_CKR(CKR_TEMPLATE_INCOMPLETE,
             derive(CKM_CONCATENATE_BASE_AND_DATA, &d, sizeof d, base, Tpl().ul(CKA_CLASS, CKO_SECRET_KEY), &h));
  EXPECT_CKR(CKR_TEMPLATE_INCONSISTENT,
             derive(CKM_CONCATENATE_BASE_AND_DATA, &d, sizeof d, base, with_len(8).b(CKA_TOKEN, true), &h));
  EXPECT_EQ(before, object_count());
  EXPECT_EQ(0, request_count());
}

}  // namespace
