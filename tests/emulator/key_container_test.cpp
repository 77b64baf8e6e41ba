// Key containers of the device: generation, import, copies and header
// changes, public data, and the operations with the keys, each result
// checked with OpenSSL's EVP and BN interfaces against the public data the
// device gives out.
#include <gtest/gtest.h>

#include "direct_host.h"
#include "ossl_checks.h"

namespace tolvex::emu::test {
namespace {

namespace ossl = tolvex::test::ossl;

constexpr uint8_t kLocal = 0x80;
constexpr uint8_t kDerive = 0x04;
constexpr uint8_t kExtractable = 0x10;
constexpr uint8_t kSensitive = 0x08;
constexpr uint8_t kNotModifiable = 0x01;

DeviceConfig net_config(bool guard = false) {
  DeviceConfig c;
  c.kind = DeviceKind::HsmNet;
  c.file_capacity = 8;
  c.guard_private = guard;
  return c;
}

HeaderFields ec_spec(uint16_t curve, uint8_t flags = kSensitive | kDerive) {
  HeaderFields s;
  s.type = 1;
  s.size = curve;
  s.short_len = static_cast<uint8_t>(ossl::curve_len(curve));
  s.flags = flags;
  s.label = "ec key";
  s.id = {0x11, 0x22};
  return s;
}

HeaderFields rsa_spec(uint8_t type, unsigned bits) {
  HeaderFields s;
  s.type = type;
  s.size = static_cast<uint16_t>(bits);
  s.short_len = 0xFF;
  s.flags = kSensitive;
  s.label = "rsa key";
  return s;
}

HeaderFields aes_spec(uint8_t len) {
  HeaderFields s;
  s.type = 11;
  s.size = 0xFFFF;
  s.short_len = len;
  s.flags = kSensitive;
  s.label = "aes key";
  return s;
}

Bytes digest_of(size_t n, uint8_t seed) {
  Bytes d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(seed * 31 + i);
  return d;
}

Bytes private_op_request(uint8_t index, const Bytes &data) {
  Bytes r(2 + data.size());
  r[0] = index;
  r[1] = static_cast<uint8_t>(data.size() & 0xFF);
  std::copy(data.begin(), data.end(), r.begin() + 2);
  return r;
}

struct Curve {
  const char *name;
  uint16_t code;
  size_t len;
};
const Curve kCurves[] = {{"P-256", 4, 32}, {"P-384", 8, 48}, {"P-521", 16, 66}};

TEST(KeyContainers, EcKeysAreMadeAtOnceAndSignDigests) {
  for (const Curve &c : kCurves) {
    Device dev(net_config());
    DirectHost h(dev);
    const Bytes header = make_header(ec_spec(c.code));
    Bytes pub;
    ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(2, header), &pub)) << c.name;
    ASSERT_EQ(2 * c.len, pub.size()) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(0x33 | 2 << 8 | 104 << 16), dev.directory(0)[2]) << c.name;

    Bytes again;
    ASSERT_EQ(st::OK, h.call(cmd::READ_KEY_DATA, {2}, &again)) << c.name;
    EXPECT_EQ(pub, again) << c.name;

    // The stored header: the host's, marked as made here, with the key
    // hash of the public value filled in.
    Bytes both;
    ASSERT_EQ(st::OK, h.call(cmd::READ_KEY, {2}, &both)) << c.name;
    ASSERT_EQ(104 + pub.size(), both.size()) << c.name;
    Bytes expect = header;
    expect[1] |= kLocal;
    expect[4] = 20;
    Bytes point{0x04};
    point.insert(point.end(), pub.begin(), pub.end());
    Bytes hash = ossl::sha1(point);
    std::copy(hash.begin(), hash.end(), expect.begin() + 8);
    EXPECT_EQ(to_hex(expect), to_hex(Bytes(both.begin(), both.begin() + 104))) << c.name;
    EXPECT_EQ(pub, Bytes(both.begin() + 104, both.end())) << c.name;
    Bytes hdr;
    ASSERT_EQ(st::OK, h.call(cmd::READ_HEADER, {2}, &hdr)) << c.name;
    EXPECT_EQ(expect, hdr) << c.name;

    for (size_t dlen : {20, 32, 48, 64}) {
      const Bytes digest = digest_of(dlen, static_cast<uint8_t>(dlen));
      Bytes sig;
      ASSERT_EQ(st::OK, h.call(cmd::PRIVATE_OP, private_op_request(2, digest), &sig)) << c.name << " " << dlen;
      EXPECT_TRUE(ossl::ecdsa_verify(c.code, pub, digest, sig)) << c.name << " digest of " << dlen;
      Bytes other = digest;
      other[0] ^= 1;
      EXPECT_FALSE(ossl::ecdsa_verify(c.code, pub, other, sig)) << c.name;
    }
  }
}

TEST(KeyContainers, RsaGenerationIsPendingThenBusyForTheConfiguredPolls) {
  for (unsigned polls : {0u, 3u}) {
    DeviceConfig cfg = net_config();
    cfg.rsa_busy_polls = polls;
    Device dev(cfg);
    DirectHost h(dev);
    Bytes a;
    ASSERT_EQ(st::PENDING, h.call(cmd::GENERATE_KEY, indexed(5, make_header(rsa_spec(8, 1024))), &a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(static_cast<uint32_t>(0x33 | 5 << 8 | 104 << 16), dev.directory(0)[5]) << "the file is taken at once";
    for (unsigned i = 0; i < polls; ++i) EXPECT_EQ(st::BUSY, h.call(cmd::READ_KEY_DATA, {5})) << i;
    Bytes der;
    ASSERT_EQ(st::OK, h.call(cmd::READ_KEY_DATA, {5}, &der));
    Bytes n, e;
    ASSERT_TRUE(ossl::rsa_public_der(der, &n, &e)) << to_hex(der);
    ASSERT_EQ(129u, n.size()) << "leading zero and 128 bytes";
    EXPECT_EQ((Bytes{0x01, 0x00, 0x01}), e);

    // Raw RSA: the answer raised to e gives the input back.
    Bytes m = digest_of(128, 9);
    m[0] = 0x01;
    Bytes s;
    ASSERT_EQ(st::OK, h.call(cmd::PRIVATE_OP, private_op_request(5, m), &s));
    ASSERT_EQ(128u, s.size());
    EXPECT_EQ(to_hex(m), to_hex(ossl::mod_exp(s, e, n, 128)));
  }
}

// Every command on a key that is still being generated counts as a poll.
TEST(KeyContainers, KeyCommandsDuringGenerationAnswerBusy) {
  DeviceConfig cfg = net_config();
  cfg.rsa_busy_polls = 3;
  Device dev(cfg);
  DirectHost h(dev);
  ASSERT_EQ(st::PENDING, h.call(cmd::GENERATE_KEY, indexed(1, make_header(rsa_spec(7, 1024)))));
  EXPECT_EQ(st::BUSY, h.call(cmd::READ_HEADER, {1}));
  EXPECT_EQ(st::BUSY, h.call(cmd::PRIVATE_OP, private_op_request(1, Bytes(128, 1))));
  EXPECT_EQ(st::BUSY, h.call(cmd::READ_KEY, {1}));
  EXPECT_EQ(st::OK, h.call(cmd::READ_HEADER, {1}));
}

TEST(KeyContainers, SecretKeysHaveNoPublicData) {
  Device dev(net_config());
  DirectHost h(dev);
  Bytes a{1};
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(0, make_header(aes_spec(32))), &a));
  EXPECT_TRUE(a.empty());
  ASSERT_EQ(st::OK, h.call(cmd::READ_KEY_DATA, {0}, &a));
  EXPECT_TRUE(a.empty());
  ASSERT_EQ(st::OK, h.call(cmd::READ_KEY, {0}, &a));
  EXPECT_EQ(104u, a.size());
  EXPECT_EQ(st::WRONG_OBJECT, h.call(cmd::PRIVATE_OP, private_op_request(0, Bytes(32, 1))));
  EXPECT_EQ(st::WRONG_OBJECT, h.call(cmd::KEY_ATTESTATION, {0}));
}

TEST(KeyContainers, GenerationRefusals) {
  struct {
    const char *what;
    DeviceConfig cfg;
    Bytes header;
    uint8_t want;
  } cases[] = {
      {"curve the device lacks", net_config(), make_header([] { auto s = ec_spec(4); s.size = 32; return s; }()), st::UNSUPPORTED},
      {"order length not the curve's", net_config(), make_header([] { auto s = ec_spec(4); s.short_len = 31; return s; }()), st::BAD_ARGUMENT},
      {"DSTU 4145 key on a prime curve", net_config(), make_header([] { auto s = ec_spec(4); s.type = 3; return s; }()), st::UNSUPPORTED},
      {"RSA of 1280 bits", net_config(), make_header(rsa_spec(8, 1280)), st::BAD_ARGUMENT},
      {"AES key of 20 bytes", net_config(), make_header(aes_spec(20)), st::BAD_ARGUMENT},
      {"not a key", net_config(), make_header([] { auto s = aes_spec(16); s.type = 0xFF; return s; }()), st::BAD_ARGUMENT},
      {"model 1000 firmware 7: RSA", [] { auto c = net_config(); c.model = 1000; c.fw_major = 7; return c; }(), make_header(rsa_spec(8, 1024)), st::UNSUPPORTED},
      {"model 1000 firmware 6: AES", [] { auto c = net_config(); c.model = 1000; c.fw_major = 6; return c; }(), make_header(aes_spec(16)), st::UNSUPPORTED},
  };
  for (auto &c : cases) {
    Device dev(c.cfg);
    DirectHost h(dev);
    EXPECT_EQ(c.want, h.call(cmd::GENERATE_KEY, indexed(3, c.header))) << c.what;
    EXPECT_EQ(kFreeWord, dev.directory(0)[3]) << c.what << ": no file taken";
  }
  Device dev(net_config());
  DirectHost h(dev);
  EXPECT_EQ(st::BAD_LENGTH, h.call(cmd::GENERATE_KEY, indexed(3, Bytes(103, 0))));
  EXPECT_EQ(st::BAD_ARGUMENT, h.call(cmd::GENERATE_KEY, indexed(8, make_header(ec_spec(4)))));
}

// No command puts a key or data into a file that holds something already.
TEST(KeyContainers, OccupiedFilesAreNeverOverwritten) {
  Device dev(net_config());
  DirectHost h(dev);
  ASSERT_EQ(st::OK, h.call(cmd::WRITE_FILE, write_file_request(0, word_of(0x8C, 0, 2), {1, 2})));
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(1, make_header(ec_spec(4)))));
  Bytes key1_pub;
  ASSERT_EQ(st::OK, h.call(cmd::READ_KEY_DATA, {1}, &key1_pub));
  const auto before = dev.directory(0);
  Bytes copy_to0(35, 0);
  copy_to0[0] = 1;
  copy_to0[1] = 0;
  Bytes aes_import = indexed(1, make_header(aes_spec(16)));
  aes_import.resize(aes_import.size() + 16, 0x42);
  struct {
    const char *what;
    uint8_t command;
    Bytes data;
  } cases[] = {
      {"key generation into a data file", cmd::GENERATE_KEY, indexed(0, make_header(ec_spec(4)))},
      {"key generation into a key", cmd::GENERATE_KEY, indexed(1, make_header(ec_spec(8)))},
      {"import into a key", cmd::CREATE_OBJECT, aes_import},
      {"copy onto a data file", cmd::COPY_KEY, copy_to0},
      {"data file onto a key", cmd::WRITE_FILE, write_file_request(1, word_of(0x83, 1, 1), {5})},
  };
  for (auto &c : cases) {
    EXPECT_EQ(st::FILE_OCCUPIED, h.call(c.command, c.data)) << c.what;
    EXPECT_EQ(before, dev.directory(0)) << c.what;
  }
  Bytes pub;
  ASSERT_EQ(st::OK, h.call(cmd::READ_KEY_DATA, {1}, &pub));
  EXPECT_EQ(key1_pub, pub) << "the key stayed";
  // Key material never comes out as a file.
  EXPECT_EQ(st::ACCESS_DENIED, h.call(cmd::READ_FILE, {1}));
}

TEST(KeyContainers, ImportedEcKeysAreTheHostsKeys) {
  for (const Curve &c : kCurves) {
    Device dev(net_config());
    DirectHost h(dev);
    ossl::Pkey key = ossl::ec_generate(c.code);
    ASSERT_TRUE(key) << c.name;
    Bytes req = indexed(4, make_header(ec_spec(c.code, kSensitive | kDerive | kLocal)));
    Bytes scalar = ossl::ec_private_le(key, c.len);
    req.insert(req.end(), scalar.begin(), scalar.end());
    ASSERT_EQ(st::OK, h.call(cmd::CREATE_OBJECT, req)) << c.name;
    Bytes both;
    ASSERT_EQ(st::OK, h.call(cmd::READ_KEY, {4}, &both)) << c.name;
    EXPECT_EQ(to_hex(ossl::ec_public_xy(key)), to_hex(Bytes(both.begin() + 104, both.end()))) << c.name;
    EXPECT_EQ(0, both[1] & kLocal) << c.name << ": an imported key is not local";
    // Not made here: no attestation.
    EXPECT_EQ(st::NOT_PERMITTED, h.call(cmd::KEY_ATTESTATION, {4})) << c.name;
  }
  // Scalars the curve does not allow are refused.
  Device dev(net_config());
  DirectHost h(dev);
  struct {
    const char *what;
    Bytes scalar;
    uint8_t want;
  } bad[] = {
      {"zero", Bytes(32, 0), st::BAD_ARGUMENT},
      {"above the order", Bytes(32, 0xFF), st::BAD_ARGUMENT},
      {"one byte short", Bytes(31, 1), st::BAD_LENGTH},
  };
  for (auto &b : bad) {
    Bytes req = indexed(4, make_header(ec_spec(4)));
    req.insert(req.end(), b.scalar.begin(), b.scalar.end());
    EXPECT_EQ(b.want, h.call(cmd::CREATE_OBJECT, req)) << b.what;
    EXPECT_EQ(kFreeWord, dev.directory(0)[4]) << b.what;
  }
}

TEST(KeyContainers, ImportedRsaKeysRunTheRawOperation) {
  const ossl::RsaParts k = ossl::rsa_generate(1024);
  ASSERT_EQ(128u, k.n.size());
  Bytes bad_crt = ossl::rsa_crt_image(k);
  bad_crt[1024] ^= 0x01;  // qInv
  Bytes wrong_bits = ossl::rsa_plain_image(k);
  wrong_bits[1536] = 0x01;  // 1025 bits claimed
  struct {
    const char *what;
    uint8_t type;
    Bytes image;
    uint8_t want;
  } cases[] = {
      {"plain image", 7, ossl::rsa_plain_image(k), st::OK},
      {"CRT image", 8, ossl::rsa_crt_image(k), st::OK},
      {"CRT image with a wrong coefficient", 8, bad_crt, st::BAD_ARGUMENT},
      {"bit count not the modulus'", 7, wrong_bits, st::BAD_ARGUMENT},
      {"plain image under the CRT type", 8, ossl::rsa_plain_image(k), st::BAD_LENGTH},
  };
  Bytes m = digest_of(128, 4);
  m[0] = 0x00;
  const Bytes want = ossl::mod_exp(m, k.d, k.n, 128);
  for (auto &c : cases) {
    Device dev(net_config());
    DirectHost h(dev);
    Bytes req = indexed(6, make_header(rsa_spec(c.type, 1024)));
    req.insert(req.end(), c.image.begin(), c.image.end());
    ASSERT_EQ(c.want, h.call(cmd::CREATE_OBJECT, req)) << c.what;
    if (c.want != st::OK) {
      EXPECT_EQ(kFreeWord, dev.directory(0)[6]) << c.what;
      continue;
    }
    Bytes s;
    ASSERT_EQ(st::OK, h.call(cmd::PRIVATE_OP, private_op_request(6, m), &s)) << c.what;
    EXPECT_EQ(to_hex(want), to_hex(s)) << c.what;
    Bytes der, n, e;
    ASSERT_EQ(st::OK, h.call(cmd::READ_KEY_DATA, {6}, &der)) << c.what;
    ASSERT_TRUE(ossl::rsa_public_der(der, &n, &e)) << c.what;
    EXPECT_EQ(k.e, e) << c.what;
    // Inputs the raw operation refuses.
    EXPECT_EQ(st::BAD_LENGTH, h.call(cmd::PRIVATE_OP, private_op_request(6, Bytes(127, 1)))) << c.what;
    EXPECT_EQ(st::BAD_ARGUMENT, h.call(cmd::PRIVATE_OP, private_op_request(6, Bytes(128, 0xFF)))) << c.what << ": above n";
  }
}

TEST(KeyContainers, PrivateOperationRequestChecks) {
  DeviceConfig cfg = net_config();
  cfg.model = 3000;
  cfg.confirm_answer = 0;  // the user turns the confirmation down
  Device dev(cfg);
  DirectHost h(dev);
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(0, make_header(ec_spec(4)))));
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(1, make_header(ec_spec(4, kSensitive | 0x20)))));
  Bytes wrong_len = private_op_request(0, Bytes(32, 1));
  wrong_len[1] = 31;
  struct {
    const char *what;
    Bytes request;
    uint8_t want;
  } cases[] = {
      {"length byte not the data's", wrong_len, st::BAD_LENGTH},
      {"empty digest", private_op_request(0, {}), st::BAD_LENGTH},
      {"digest of 65 bytes", private_op_request(0, Bytes(65, 1)), st::BAD_LENGTH},
      {"key that asks for confirmation, declined", private_op_request(1, Bytes(32, 1)), st::CANCELLED},
      {"free file", private_op_request(5, Bytes(32, 1)), st::FILE_EMPTY},
      {"no such file", private_op_request(9, Bytes(32, 1)), st::BAD_ARGUMENT},
  };
  for (auto &c : cases) EXPECT_EQ(c.want, h.call(cmd::PRIVATE_OP, c.request)) << c.what;
  dev.set_confirm_answer(1);
  EXPECT_EQ(st::OK, h.call(cmd::PRIVATE_OP, private_op_request(1, Bytes(32, 1)))) << "confirmed";
}

TEST(KeyContainers, KeyAgreementMatchesTheReference) {
  for (const Curve &c : kCurves) {
    Device dev(net_config());
    DirectHost h(dev);
    Bytes pub;
    ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(3, make_header(ec_spec(c.code))), &pub)) << c.name;
    ossl::Pkey peer = ossl::ec_generate(c.code);
    const Bytes peer_xy = ossl::ec_public_xy(peer);
    const Bytes want = ossl::ecdh(peer, c.code, pub);
    ASSERT_EQ(c.len, want.size()) << c.name;
    Bytes with04{0x04};
    with04.insert(with04.end(), peer_xy.begin(), peer_xy.end());
    for (uint8_t command : {cmd::ECDH, cmd::ECDH_COFACTOR}) {
      for (const Bytes &point : {peer_xy, with04}) {
        Bytes secret;
        ASSERT_EQ(st::OK, h.call(command, private_op_request(3, point), &secret)) << c.name;
        EXPECT_EQ(to_hex(want), to_hex(secret)) << c.name << " command 0x" << std::hex << int(command);
      }
    }
    Bytes off_curve = peer_xy;
    off_curve.back() ^= 1;
    EXPECT_EQ(st::BAD_ARGUMENT, h.call(cmd::ECDH, private_op_request(3, off_curve))) << c.name;
    EXPECT_EQ(st::BAD_ARGUMENT, h.call(cmd::ECDH, private_op_request(3, Bytes(peer_xy.begin(), peer_xy.end() - 1)))) << c.name;
  }
  // A key without the derive flag does no key agreement.
  Device dev(net_config());
  DirectHost h(dev);
  Bytes pub;
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(0, make_header(ec_spec(4, kSensitive))), &pub));
  EXPECT_EQ(st::NOT_PERMITTED, h.call(cmd::ECDH, private_op_request(0, pub)));
}

// FIPS-197 appendix C.1, C.3: AES-128 and AES-256 of 00112233..ff.
TEST(KeyContainers, AesBlocksWithAnImportedKey) {
  struct {
    const char *what;
    Bytes key;
    Bytes cipher;
  } cases[] = {
      {"AES-128", hex("000102030405060708090a0b0c0d0e0f"), hex("69c4e0d86a7b0430d8cdb78070b4c55a")},
      {"AES-256", hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
       hex("8ea2b7ca516745bfeafc49904b496089")},
  };
  const Bytes plain = hex("00112233445566778899aabbccddeeff");
  for (auto &c : cases) {
    Device dev(net_config());
    DirectHost h(dev);
    Bytes req = indexed(2, make_header(aes_spec(static_cast<uint8_t>(c.key.size()))));
    req.insert(req.end(), c.key.begin(), c.key.end());
    ASSERT_EQ(st::OK, h.call(cmd::CREATE_OBJECT, req)) << c.what;
    Bytes one{2, 1};
    one.insert(one.end(), plain.begin(), plain.end());
    Bytes out;
    ASSERT_EQ(st::OK, h.call(cmd::AES_ENCRYPT, one, &out)) << c.what;
    EXPECT_EQ(to_hex(c.cipher), to_hex(out)) << c.what;
    Bytes back{2, 1};
    back.insert(back.end(), c.cipher.begin(), c.cipher.end());
    ASSERT_EQ(st::OK, h.call(cmd::AES_DECRYPT, back, &out)) << c.what;
    EXPECT_EQ(to_hex(plain), to_hex(out)) << c.what;
    // The count byte says how many blocks follow.
    Bytes two{2, 2};
    two.insert(two.end(), plain.begin(), plain.end());
    two.insert(two.end(), plain.begin(), plain.end());
    ASSERT_EQ(st::OK, h.call(cmd::AES_ENCRYPT, two, &out)) << c.what;
    EXPECT_EQ(to_hex(c.cipher) + to_hex(c.cipher), to_hex(out)) << c.what;
    EXPECT_EQ(st::BAD_LENGTH, h.call(cmd::AES_ENCRYPT, Bytes{2, 2, 0, 1, 2})) << c.what;
  }
  Device dev(net_config());
  DirectHost h(dev);
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(0, make_header(ec_spec(4)))));
  Bytes req{0, 1};
  req.resize(18, 0);
  EXPECT_EQ(st::WRONG_OBJECT, h.call(cmd::AES_ENCRYPT, req)) << "an EC key";
  EXPECT_EQ(st::WRONG_OBJECT, h.call(0x72, req)) << "a Kalyna command with an EC key";
  req.resize(10);
  EXPECT_EQ(st::WRONG_OBJECT, h.call(cmd::GOST_ENCRYPT, req)) << "an EC key";
}

TEST(KeyContainers, SecretKeyImportRefusals) {
  Device dev(net_config());
  DirectHost h(dev);
  auto request = [](HeaderFields s, size_t value_len) {
    Bytes r = indexed(1, make_header(s));
    r.resize(r.size() + value_len, 0x5A);
    return r;
  };
  struct {
    const char *what;
    Bytes request;
    uint8_t want;
  } cases[] = {
      {"value shorter than the header says", request(aes_spec(16), 15), st::BAD_LENGTH},
      {"no length byte (key of 256 bytes or more)", request([] { auto s = aes_spec(0); s.type = 0; return s; }(), 0), st::BAD_LENGTH},
      {"AES key of 17 bytes", request(aes_spec(17), 17), st::BAD_ARGUMENT},
      {"data object", request([] { auto s = aes_spec(16); s.type = 0xFF; return s; }(), 16), st::BAD_ARGUMENT},
      {"header cut short", Bytes{1, 11, 0}, st::BAD_LENGTH},
  };
  for (auto &c : cases) {
    EXPECT_EQ(c.want, h.call(cmd::CREATE_OBJECT, c.request)) << c.what;
    EXPECT_EQ(kFreeWord, dev.directory(0)[1]) << c.what;
  }
}

Bytes copy_request(uint8_t src, uint8_t dst, const std::string &label, const Bytes *id) {
  Bytes r{src, dst, static_cast<uint8_t>(label.size())};
  Bytes field(32, 0);
  std::copy(label.begin(), label.end(), field.begin());
  r.insert(r.end(), field.begin(), field.end());
  if (id) {
    r.push_back(static_cast<uint8_t>(id->size()));
    Bytes f(32, 0);
    std::copy(id->begin(), id->end(), f.begin());
    r.insert(r.end(), f.begin(), f.end());
  }
  return r;
}

TEST(KeyContainers, CopiesCarryTheKeyUnderANewLabelAndId) {
  Device dev(net_config());
  DirectHost h(dev);
  Bytes pub;
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(0, make_header(ec_spec(4))), &pub));
  Bytes src_header;
  ASSERT_EQ(st::OK, h.call(cmd::READ_HEADER, {0}, &src_header));

  const Bytes new_id{9, 8, 7};
  ASSERT_EQ(st::OK, h.call(cmd::COPY_KEY, copy_request(0, 7, "copy", &new_id)));
  ASSERT_EQ(st::OK, h.call(cmd::COPY_KEY, copy_request(0, 6, "kept id", nullptr)));
  struct {
    uint8_t index;
    std::string label;
    Bytes id;
  } cases[] = {{7, "copy", new_id}, {6, "kept id", {0x11, 0x22}}};
  for (auto &c : cases) {
    Bytes both;
    ASSERT_EQ(st::OK, h.call(cmd::READ_KEY, {c.index}, &both)) << c.label;
    Bytes want = src_header;
    want[5] = static_cast<uint8_t>(c.label.size());
    std::fill(want.begin() + 40, want.begin() + 72, 0);
    std::copy(c.label.begin(), c.label.end(), want.begin() + 40);
    want[6] = static_cast<uint8_t>(c.id.size());
    std::fill(want.begin() + 72, want.end(), 0);
    std::copy(c.id.begin(), c.id.end(), want.begin() + 72);
    EXPECT_EQ(to_hex(want), to_hex(Bytes(both.begin(), both.begin() + 104))) << c.label;
    EXPECT_EQ(pub, Bytes(both.begin() + 104, both.end())) << c.label;
    // The copy signs with the same key.
    const Bytes digest = digest_of(32, c.index);
    Bytes sig;
    ASSERT_EQ(st::OK, h.call(cmd::PRIVATE_OP, private_op_request(c.index, digest), &sig)) << c.label;
    EXPECT_TRUE(ossl::ecdsa_verify(4, pub, digest, sig)) << c.label;
  }
  // Deleting the source leaves the copies.
  ASSERT_EQ(st::OK, h.call(cmd::DELETE_FILE, {0}));
  EXPECT_EQ(st::FILE_EMPTY, h.call(cmd::READ_KEY_DATA, {0}));
  EXPECT_EQ(st::OK, h.call(cmd::READ_KEY_DATA, {7}));

  Bytes long_label = copy_request(7, 1, "", nullptr);
  long_label[2] = 33;
  EXPECT_EQ(st::BAD_ARGUMENT, h.call(cmd::COPY_KEY, long_label));
  EXPECT_EQ(st::FILE_EMPTY, h.call(cmd::COPY_KEY, copy_request(0, 1, "x", nullptr)));
  EXPECT_EQ(st::BAD_LENGTH, h.call(cmd::COPY_KEY, Bytes(36, 0)));
}

TEST(KeyContainers, OldFirmwareKnowsNeitherIdCopiesNorHeaderWrites) {
  DeviceConfig cfg = net_config();
  cfg.fw_minor = 4;
  Device dev(cfg);
  DirectHost h(dev);
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(0, make_header(ec_spec(4)))));
  const Bytes id{1};
  EXPECT_EQ(st::BAD_LENGTH, h.call(cmd::COPY_KEY, copy_request(0, 1, "x", &id)));
  EXPECT_EQ(st::OK, h.call(cmd::COPY_KEY, copy_request(0, 1, "x", nullptr)));
  EXPECT_EQ(st::UNKNOWN_COMMAND, h.call(cmd::WRITE_HEADER, indexed(0, make_header(ec_spec(4)))));
  EXPECT_EQ(st::UNKNOWN_COMMAND, h.call(cmd::READ_KEY, {0}));
  EXPECT_EQ(st::OK, h.call(cmd::READ_KEY_DATA, {0}));
}

TEST(KeyContainers, HeaderWritesChangeOnlyLabelAndId) {
  Device dev(net_config());
  DirectHost h(dev);
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(0, make_header(ec_spec(4)))));
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(1, make_header(ec_spec(4, kSensitive | kNotModifiable)))));
  Bytes stored;
  ASSERT_EQ(st::OK, h.call(cmd::READ_HEADER, {0}, &stored));

  Bytes relabelled = stored;
  relabelled[5] = 5;
  std::fill(relabelled.begin() + 40, relabelled.begin() + 72, 0);
  std::copy_n("fresh", 5, relabelled.begin() + 40);
  relabelled[6] = 0;
  std::fill(relabelled.begin() + 72, relabelled.end(), 0);
  ASSERT_EQ(st::OK, h.call(cmd::WRITE_HEADER, indexed(0, relabelled)));
  Bytes now;
  ASSERT_EQ(st::OK, h.call(cmd::READ_HEADER, {0}, &now));
  EXPECT_EQ(relabelled, now);

  struct {
    const char *what;
    size_t offset;
    uint8_t value;
  } cases[] = {
      {"key type", 0, 7},
      {"extractable", 1, static_cast<uint8_t>(stored[1] | kExtractable)},
      {"not local", 1, static_cast<uint8_t>(stored[1] & ~kLocal)},
      {"curve", 2, 8},
      {"key hash", 8, static_cast<uint8_t>(stored[8] ^ 1)},
      {"label length 33", 5, 33},
  };
  for (auto &c : cases) {
    Bytes h2 = relabelled;
    h2[c.offset] = c.value;
    EXPECT_EQ(st::BAD_ARGUMENT, h.call(cmd::WRITE_HEADER, indexed(0, h2))) << c.what;
  }
  ASSERT_EQ(st::OK, h.call(cmd::READ_HEADER, {0}, &now));
  EXPECT_EQ(relabelled, now) << "refused writes change nothing";
  Bytes fixed;
  ASSERT_EQ(st::OK, h.call(cmd::READ_HEADER, {1}, &fixed));
  EXPECT_EQ(st::NOT_PERMITTED, h.call(cmd::WRITE_HEADER, indexed(1, fixed)));
}

TEST(KeyContainers, AttestationIsTheDeviceKeysSignatureOverTheKeyHash) {
  Device dev(net_config());
  DirectHost h(dev);
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(0, make_header(ec_spec(8)))));
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(1, make_header(ec_spec(4, kExtractable)))));
  Bytes header, att;
  ASSERT_EQ(st::OK, h.call(cmd::READ_HEADER, {0}, &header));
  ASSERT_EQ(st::OK, h.call(cmd::KEY_ATTESTATION, {0}, &att));
  ASSERT_EQ(64u, att.size());
  Bytes signed_bytes{0x01, header[4]};
  signed_bytes.insert(signed_bytes.end(), header.begin() + 8, header.begin() + 8 + header[4]);
  const Point64 device_pub = dev.device_public_key();
  EXPECT_TRUE(ossl::ecdsa_verify(4, bytes_of(device_pub), ossl::sha256(signed_bytes), att));
  EXPECT_EQ(st::NOT_PERMITTED, h.call(cmd::KEY_ATTESTATION, {1})) << "an extractable key";
}

TEST(KeyContainers, Model1000Firmware1PadsP521PublicData) {
  DeviceConfig cfg = net_config();
  cfg.model = 1000;
  cfg.fw_major = 1;
  cfg.fw_minor = 0;
  Device dev(cfg);
  DirectHost h(dev);
  Bytes pub;
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(0, make_header(ec_spec(16))), &pub));
  ASSERT_EQ(136u, pub.size());
  EXPECT_EQ((Bytes{0, 0, 0, 0}), Bytes(pub.end() - 4, pub.end()));
  Bytes again;
  ASSERT_EQ(st::OK, h.call(cmd::READ_KEY_DATA, {0}, &again));
  EXPECT_EQ(pub, again);
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(1, make_header(ec_spec(4))), &pub));
  EXPECT_EQ(64u, pub.size()) << "only the 132-byte point is padded";
}

TEST(KeyContainers, KeysNeedAUserLoginWhenGuarded) {
  Device dev(net_config(true));
  {
    DirectHost owner(dev);
    ASSERT_EQ(st::OK, owner.login(kLoginUser, "123456"));
    ASSERT_EQ(st::OK, owner.call(cmd::GENERATE_KEY, indexed(0, make_header(ec_spec(4)))));
  }
  DirectHost h(dev);
  struct {
    uint8_t command;
    Bytes data;
  } cases[] = {
      {cmd::GENERATE_KEY, indexed(1, make_header(ec_spec(4)))},
      {cmd::READ_HEADER, {0}},
      {cmd::READ_KEY_DATA, {0}},
      {cmd::READ_KEY, {0}},
      {cmd::PRIVATE_OP, private_op_request(0, Bytes(32, 1))},
      {cmd::KEY_ATTESTATION, {0}},
      {cmd::COPY_KEY, copy_request(0, 1, "x", nullptr)},
      {cmd::DELETE_FILE, {0}},
  };
  for (auto &c : cases) EXPECT_EQ(st::ACCESS_DENIED, h.call(c.command, c.data)) << "command 0x" << std::hex << int(c.command);
  ASSERT_EQ(st::OK, h.login(kLoginUserRo, "123456"));
  EXPECT_EQ(st::OK, h.call(cmd::PRIVATE_OP, private_op_request(0, Bytes(32, 1)))) << "read-only user signs";
  EXPECT_EQ(st::ACCESS_DENIED, h.call(cmd::DELETE_FILE, {0})) << "read-only user deletes nothing";
  EXPECT_EQ(st::ACCESS_DENIED, h.call(cmd::GENERATE_KEY, indexed(1, make_header(ec_spec(4)))));
}

}  // namespace
}  // namespace tolvex::emu::test
