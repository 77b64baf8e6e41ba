// The device's national keys: GOST 28147-89 block and MAC commands with a
// GOST key container, and DSTU 4145 key generation, import, public data and
// signatures. Fixed values come from the Bouncy Castle tables committed for
// the module's tests; fresh signatures are verified with the module's DSTU
// 4145 verification, which those tables check.
#include <gtest/gtest.h>

#include "direct_host.h"
#include "national_checks.h"
#include "ossl_checks.h"

namespace tolvex::emu::test {
namespace {

namespace nat = tolvex::test::national;

constexpr uint8_t kLocal = 0x80;
constexpr uint8_t kSensitive = 0x08;
constexpr uint8_t kExtractable = 0x10;

DeviceConfig net_config(bool guard = false) {
  DeviceConfig c;
  c.kind = DeviceKind::HsmNet;
  c.file_capacity = 8;
  c.guard_private = guard;
  return c;
}

HeaderFields gost_fields() {
  HeaderFields s;
  s.type = 15;
  s.size = 0xFFFF;
  s.short_len = 32;
  s.flags = kSensitive;
  s.label = "gost key";
  return s;
}

HeaderFields dstu_fields(const nat::DstuCurve &c, uint8_t flags = kSensitive) {
  HeaderFields s;
  s.type = 3;
  s.size = c.code;
  s.short_len = static_cast<uint8_t>(c.order_len);
  s.flags = flags;
  s.label = "dstu key";
  return s;
}

// index, count, blocks: the request of the block and MAC-step commands.
Bytes blocks_request(uint8_t index, const Bytes &blocks) {
  Bytes r(2 + blocks.size());
  r[0] = index;
  r[1] = static_cast<uint8_t>(blocks.size() / 8);
  std::copy(blocks.begin(), blocks.end(), r.begin() + 2);
  return r;
}

Bytes private_op_request(uint8_t index, const Bytes &data) {
  Bytes r(2 + data.size());
  r[0] = index;
  r[1] = static_cast<uint8_t>(data.size() & 0xFF);
  std::copy(data.begin(), data.end(), r.begin() + 2);
  return r;
}

uint8_t import_key(DirectHost &h, uint8_t index, const HeaderFields &fields, const Bytes &value) {
  return h.call(cmd::CREATE_OBJECT, cat(indexed(index, make_header(fields)), value));
}

// --- GOST 28147-89 ---------------------------------------------------------

TEST(NationalGost, BlocksMatchBouncyCastleUnderDke1) {
  int checked = 0;
  for (const gost_ecb_vector &v : kGostEcb) {
    if (v.sbox != 0) continue;  // device keys always use DKE No.1
    Device dev(net_config());
    DirectHost h(dev);
    const Bytes key = hex(v.key), pt = hex(v.pt), ct = hex(v.ct);
    ASSERT_EQ(st::OK, import_key(h, 3, gost_fields(), key)) << v.key;
    // All blocks in one command, as the count byte allows ...
    Bytes out;
    ASSERT_EQ(st::OK, h.call(cmd::GOST_ENCRYPT, blocks_request(3, pt), &out)) << v.key;
    EXPECT_EQ(v.ct, to_hex(out));
    ASSERT_EQ(st::OK, h.call(cmd::GOST_DECRYPT, blocks_request(3, ct), &out)) << v.key;
    EXPECT_EQ(v.pt, to_hex(out));
    // ... and one block at a time, as the module sends them.
    for (size_t off = 0; off < pt.size(); off += 8) {
      const Bytes block(pt.begin() + static_cast<long>(off), pt.begin() + static_cast<long>(off + 8));
      ASSERT_EQ(st::OK, h.call(cmd::GOST_ENCRYPT, blocks_request(3, block), &out));
      EXPECT_EQ(to_hex(Bytes(ct.begin() + static_cast<long>(off), ct.begin() + static_cast<long>(off + 8))),
                to_hex(out))
          << v.key << " block " << off / 8;
    }
    ++checked;
  }
  EXPECT_EQ(4, checked);
}

TEST(NationalGost, MacStepsMatchBouncyCastleUnderDke1) {
  int checked = 0;
  for (const gost_mac_vector &v : kGostMac) {
    if (v.sbox != 0) continue;
    Device dev(net_config());
    DirectHost h(dev);
    ASSERT_EQ(st::OK, import_key(h, 1, gost_fields(), hex(v.key)));
    const auto blocks = nat::mac_blocks(hex(v.msg));
    // One step per command: each answer is the MAC so far; the last one is
    // the message's.
    ASSERT_EQ(st::OK, h.call(cmd::GOST_MAC_INIT));
    Bytes mac;
    for (const Bytes &b : blocks) ASSERT_EQ(st::OK, h.call(cmd::GOST_MAC_STEP, blocks_request(1, b), &mac));
    EXPECT_EQ(v.mac, to_hex(mac)) << "message of " << v.msg;
    // All steps in one command give the same; the init starts afresh.
    Bytes all;
    for (const Bytes &b : blocks) all.insert(all.end(), b.begin(), b.end());
    ASSERT_EQ(st::OK, h.call(cmd::GOST_MAC_INIT));
    if (blocks.size() <= 255) {
      ASSERT_EQ(st::OK, h.call(cmd::GOST_MAC_STEP, blocks_request(1, all), &mac));
      EXPECT_EQ(v.mac, to_hex(mac)) << "one command, message of " << v.msg;
    }
    ++checked;
  }
  EXPECT_EQ(15, checked);
}

// The chaining value belongs to the partition, not to a key or a channel:
// a step goes on from whatever came before it since the last init.
TEST(NationalGost, OneChainingValueForTheWholePartition) {
  const gost_mac_vector &v = kGostMac[7];  // 16 bytes: two steps
  ASSERT_EQ(0, v.sbox);
  ASSERT_EQ(32u, std::string(v.msg).size());
  Device dev(net_config());
  DirectHost a(dev), b(dev);
  ASSERT_EQ(st::OK, import_key(a, 0, gost_fields(), hex(v.key)));
  ASSERT_EQ(st::OK, import_key(a, 5, gost_fields(), hex(v.key)));
  const auto blocks = nat::mac_blocks(hex(v.msg));
  Bytes mac;
  ASSERT_EQ(st::OK, a.call(cmd::GOST_MAC_INIT));
  ASSERT_EQ(st::OK, a.call(cmd::GOST_MAC_STEP, blocks_request(0, blocks[0])));
  ASSERT_EQ(st::OK, b.call(cmd::GOST_MAC_STEP, blocks_request(5, blocks[1]), &mac)) << "another channel, a copy of the key";
  EXPECT_EQ(v.mac, to_hex(mac));
  // Without an init the next message would continue the old chain.
  ASSERT_EQ(st::OK, a.call(cmd::GOST_MAC_STEP, blocks_request(0, blocks[0]), &mac));
  Bytes fresh;
  ASSERT_EQ(st::OK, b.call(cmd::GOST_MAC_INIT));
  ASSERT_EQ(st::OK, b.call(cmd::GOST_MAC_STEP, blocks_request(0, blocks[0]), &fresh));
  EXPECT_NE(to_hex(mac), to_hex(fresh));
  // A refused step leaves the chain as it was.
  EXPECT_EQ(st::BAD_LENGTH, a.call(cmd::GOST_MAC_STEP, Bytes{0, 1, 1, 2, 3}));
  ASSERT_EQ(st::OK, a.call(cmd::GOST_MAC_STEP, blocks_request(0, blocks[1]), &mac));
  EXPECT_EQ(v.mac, to_hex(mac));
  // Power lost: the chain starts again at zero.
  ASSERT_EQ(st::OK, a.call(cmd::GOST_MAC_STEP, blocks_request(0, blocks[0])));
  dev.power_off();
  ASSERT_EQ(st::OK, a.call(cmd::GOST_MAC_STEP, blocks_request(0, blocks[0]), &mac));
  EXPECT_EQ(to_hex(fresh), to_hex(mac));
}

TEST(NationalGost, GeneratedKeysEncryptAndDecrypt) {
  Device dev(net_config());
  DirectHost h(dev);
  Bytes a{1};
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(2, make_header(gost_fields())), &a));
  EXPECT_TRUE(a.empty()) << "a secret key has no public data";
  const Bytes plain = hex("0011223344556677");
  Bytes c1, c2, back;
  ASSERT_EQ(st::OK, h.call(cmd::GOST_ENCRYPT, blocks_request(2, plain), &c1));
  ASSERT_EQ(8u, c1.size());
  EXPECT_NE(plain, c1);
  ASSERT_EQ(st::OK, h.call(cmd::GOST_DECRYPT, blocks_request(2, c1), &back));
  EXPECT_EQ(plain, back);
  // Another generated key is another key.
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(3, make_header(gost_fields()))));
  ASSERT_EQ(st::OK, h.call(cmd::GOST_ENCRYPT, blocks_request(3, plain), &c2));
  EXPECT_NE(c1, c2);
}

TEST(NationalGost, RequestRefusals) {
  Device dev(net_config());
  DirectHost h(dev);
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(0, make_header(gost_fields()))));
  HeaderFields aes;
  aes.type = 11;
  aes.size = 0xFFFF;
  aes.short_len = 32;
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(1, make_header(aes))));
  HeaderFields kalyna = gost_fields();
  kalyna.type = 12;
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(2, make_header(kalyna))));
  const Bytes block(8, 0x5A);
  struct {
    const char *what;
    uint8_t command;
    Bytes data;
    uint8_t want;
  } cases[] = {
      {"AES key", cmd::GOST_ENCRYPT, blocks_request(1, block), st::WRONG_OBJECT},
      {"Kalyna key", cmd::GOST_DECRYPT, blocks_request(2, block), st::WRONG_OBJECT},
      {"MAC step with an AES key", cmd::GOST_MAC_STEP, blocks_request(1, block), st::WRONG_OBJECT},
      {"free file", cmd::GOST_ENCRYPT, blocks_request(4, block), st::FILE_EMPTY},
      {"no such file", cmd::GOST_MAC_STEP, blocks_request(9, block), st::BAD_ARGUMENT},
      {"count 0", cmd::GOST_ENCRYPT, Bytes{0, 0}, st::BAD_LENGTH},
      {"count 2, one block", cmd::GOST_ENCRYPT, cat(Bytes{0, 2}, block), st::BAD_LENGTH},
      {"half a block", cmd::GOST_MAC_STEP, Bytes{0, 1, 1, 2, 3, 4}, st::BAD_LENGTH},
      {"index only", cmd::GOST_DECRYPT, Bytes{0}, st::BAD_LENGTH},
      {"MAC init with data", cmd::GOST_MAC_INIT, Bytes{0}, st::BAD_LENGTH},
      {"Kalyna 256-bit command with a 128-bit-block key", 0x74, cat(Bytes{2, 1}, Bytes(32, 1)),
       st::WRONG_OBJECT},
      {"Kalyna command, half a block", 0x72, cat(Bytes{2, 1}, Bytes(8, 1)), st::BAD_LENGTH},
  };
  for (auto &c : cases) EXPECT_EQ(c.want, h.call(c.command, c.data)) << c.what;
}

// The MAC init touches no key and needs no login; the key commands need
// the user's.
TEST(NationalGost, KeyCommandsNeedALoginWhenGuarded) {
  Device dev(net_config(true));
  {
    DirectHost owner(dev);
    ASSERT_EQ(st::OK, owner.login(kLoginUser, "123456"));
    ASSERT_EQ(st::OK, owner.call(cmd::GENERATE_KEY, indexed(0, make_header(gost_fields()))));
  }
  DirectHost h(dev);
  const Bytes block(8, 1);
  EXPECT_EQ(st::OK, h.call(cmd::GOST_MAC_INIT));
  for (uint8_t command : {cmd::GOST_ENCRYPT, cmd::GOST_DECRYPT, cmd::GOST_MAC_STEP})
    EXPECT_EQ(st::ACCESS_DENIED, h.call(command, blocks_request(0, block))) << "command 0x" << std::hex << int(command);
  ASSERT_EQ(st::OK, h.login(kLoginUserRo, "123456"));
  for (uint8_t command : {cmd::GOST_ENCRYPT, cmd::GOST_DECRYPT, cmd::GOST_MAC_STEP})
    EXPECT_EQ(st::OK, h.call(command, blocks_request(0, block))) << "read-only user, command 0x" << std::hex << int(command);
}

// --- DSTU 4145 -------------------------------------------------------------

TEST(NationalDstu, KeysAreMadeAtOnceAndSignHashes) {
  for (const nat::DstuCurve &c : nat::kDstuCurves) {
    Device dev(net_config());
    DirectHost h(dev);
    const Bytes header = make_header(dstu_fields(c));
    Bytes pub;
    ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(1, header), &pub)) << c.name;
    ASSERT_EQ(c.field_len, pub.size()) << c.name << ": the compressed point";
    EXPECT_EQ(static_cast<uint32_t>(0x33 | 1 << 8 | 104 << 16), dev.directory(0)[1]) << c.name;

    Bytes again;
    ASSERT_EQ(st::OK, h.call(cmd::READ_KEY_DATA, {1}, &again)) << c.name;
    EXPECT_EQ(pub, again) << c.name;
    // The stored header: the host's, made here, with the key hash the host
    // gives the key's public-key object.
    Bytes both;
    ASSERT_EQ(st::OK, h.call(cmd::READ_KEY, {1}, &both)) << c.name;
    ASSERT_EQ(104 + pub.size(), both.size()) << c.name;
    Bytes expect = header;
    expect[1] |= kLocal;
    expect[4] = 32;
    const Bytes hash = nat::dstu_key_hash(pub);
    std::copy(hash.begin(), hash.end(), expect.begin() + 8);
    EXPECT_EQ(to_hex(expect), to_hex(Bytes(both.begin(), both.begin() + 104))) << c.name;
    EXPECT_EQ(pub, Bytes(both.begin() + 104, both.end())) << c.name;

    for (size_t hlen : {1, 20, 32, 48, 64}) {
      Bytes digest(hlen);
      for (size_t i = 0; i < hlen; ++i) digest[i] = static_cast<uint8_t>(hlen * 7 + i * 13);
      Bytes sig;
      ASSERT_EQ(st::OK, h.call(cmd::PRIVATE_OP, private_op_request(1, digest), &sig)) << c.name << " " << hlen;
      ASSERT_EQ(2 * c.order_len, sig.size()) << c.name;
      EXPECT_TRUE(nat::dstu_verify(c.code, pub, digest, sig)) << c.name << " hash of " << hlen;
      Bytes other = digest;
      other[0] ^= 1;
      EXPECT_FALSE(nat::dstu_verify(c.code, pub, other, sig)) << c.name << " hash of " << hlen;
    }
  }
}

// Private values from the Bouncy Castle table: the device's public data
// are the table's, and its signatures verify under them.
TEST(NationalDstu, ImportedKeysAreTheTablesKeys) {
  int checked = 0;
  for (const auto &v : ecvec::kDstu) {
    const nat::DstuCurve *c = nat::dstu_curve_of_row(v.row);
    if (!c) continue;  // the worked example's curve has no code
    Device dev(net_config());
    DirectHost h(dev);
    ASSERT_EQ(st::OK, import_key(h, 6, dstu_fields(*c, kSensitive | kLocal), nat::scalar_le(v.d, c->order_len)))
        << c->name << " d = " << v.d;
    Bytes both;
    ASSERT_EQ(st::OK, h.call(cmd::READ_KEY, {6}, &both)) << c->name;
    ASSERT_LE(104u, both.size());
    const Bytes pub(both.begin() + 104, both.end());
    EXPECT_EQ(v.pub, to_hex(pub)) << c->name << " d = " << v.d;
    EXPECT_EQ(0, both[1] & kLocal) << c->name << ": an imported key is not local";
    EXPECT_EQ(to_hex(nat::dstu_key_hash(nat::unhex(v.pub))), to_hex(Bytes(both.begin() + 8, both.begin() + 40)));

    const Bytes hash = nat::unhex(v.hash);
    Bytes sig;
    ASSERT_EQ(st::OK, h.call(cmd::PRIVATE_OP, private_op_request(6, hash), &sig)) << c->name;
    EXPECT_TRUE(nat::dstu_verify(c->code, nat::unhex(v.pub), hash, sig)) << c->name << " d = " << v.d;
    // Not made here: no attestation.
    EXPECT_EQ(st::NOT_PERMITTED, h.call(cmd::KEY_ATTESTATION, {6})) << c->name;
    ++checked;
  }
  EXPECT_EQ(45, checked);
}

TEST(NationalDstu, GenerationAndImportRefusals) {
  const nat::DstuCurve &c257 = nat::kDstuCurves[1];
  auto header_of = [&](uint8_t type, uint16_t code, uint8_t short_len) {
    HeaderFields s = dstu_fields(c257);
    s.type = type;
    s.size = code;
    s.short_len = short_len;
    return make_header(s);
  };
  struct {
    const char *what;
    Bytes header;
    uint8_t want;
  } gen[] = {
      {"prime curve code", header_of(3, 4, 32), st::UNSUPPORTED},
      {"NIST binary curve code", header_of(3, 43, 36), st::UNSUPPORTED},
      {"order length not the curve's", header_of(3, 33, 33), st::BAD_ARGUMENT},
  };
  for (auto &g : gen) {
    Device dev(net_config());
    DirectHost h(dev);
    EXPECT_EQ(g.want, h.call(cmd::GENERATE_KEY, indexed(2, g.header))) << g.what;
    EXPECT_EQ(kFreeWord, dev.directory(0)[2]) << g.what;
  }
  // Every DSTU 4145 type (3 to 6) makes the same kind of key.
  for (uint8_t type : {3, 4, 5, 6}) {
    Device dev(net_config());
    DirectHost h(dev);
    Bytes pub;
    ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(0, header_of(type, 33, 32)), &pub)) << int(type);
    Bytes sig;
    const Bytes digest(32, type);
    ASSERT_EQ(st::OK, h.call(cmd::PRIVATE_OP, private_op_request(0, digest), &sig)) << int(type);
    EXPECT_TRUE(nat::dstu_verify(33, pub, digest, sig)) << int(type);
  }

  // Private values the curve does not allow (order of m = 257 is 256 bits).
  Bytes above(32, 0xFF);
  struct {
    const char *what;
    Bytes scalar;
    uint8_t want;
  } imp[] = {
      {"zero", Bytes(32, 0), st::BAD_ARGUMENT},
      {"above the order", above, st::BAD_ARGUMENT},
      {"one byte short", Bytes(31, 1), st::BAD_LENGTH},
  };
  for (auto &i : imp) {
    Device dev(net_config());
    DirectHost h(dev);
    EXPECT_EQ(i.want, import_key(h, 4, dstu_fields(c257), i.scalar)) << i.what;
    EXPECT_EQ(kFreeWord, dev.directory(0)[4]) << i.what;
  }
}

TEST(NationalDstu, KeyCommandsTheKeyDoesNotServe) {
  const nat::DstuCurve &c = nat::kDstuCurves[0];
  Device dev(net_config());
  DirectHost h(dev);
  Bytes pub;
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(0, make_header(dstu_fields(c, kSensitive | 0x04))), &pub));
  Bytes wrong_len = private_op_request(0, Bytes(32, 1));
  wrong_len[1] = 31;
  struct {
    const char *what;
    uint8_t command;
    Bytes data;
    uint8_t want;
  } cases[] = {
      {"empty hash", cmd::PRIVATE_OP, private_op_request(0, {}), st::BAD_LENGTH},
      {"hash of 65 bytes", cmd::PRIVATE_OP, private_op_request(0, Bytes(65, 1)), st::BAD_LENGTH},
      {"length byte not the data's", cmd::PRIVATE_OP, wrong_len, st::BAD_LENGTH},
      {"GOST block", cmd::GOST_ENCRYPT, blocks_request(0, Bytes(8, 0)), st::WRONG_OBJECT},
      {"AES block", cmd::AES_ENCRYPT, blocks_request(0, Bytes(16, 0)), st::WRONG_OBJECT},
  };
  for (auto &k : cases) EXPECT_EQ(k.want, h.call(k.command, k.data)) << k.what;
}

// Two DSTU 4145 keys agree on x(d1 d2 G) from each other's public data;
// with the cofactor, on x(h d1 d2 G) (Bouncy Castle's values are checked
// through the module in the link tests). The plain form is a firmware 8.5
// command.
TEST(NationalDstu, KeyAgreementIsSymmetricAndThePlainFormNeedsFirmware85) {
  for (const nat::DstuCurve &c : {nat::kDstuCurves[0], nat::kDstuCurves[1]}) {
    Device dev(net_config());
    DirectHost h(dev);
    Bytes pub[2];
    for (uint8_t i = 0; i < 2; i++) {
      ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(i, make_header(dstu_fields(c, kSensitive | 0x04))), &pub[i]));
    }
    for (uint8_t command : {cmd::ECDH, cmd::ECDH_COFACTOR}) {
      Bytes z0, z1;
      ASSERT_EQ(st::OK, h.call(command, private_op_request(0, pub[1]), &z0));
      ASSERT_EQ(st::OK, h.call(command, private_op_request(1, pub[0]), &z1));
      EXPECT_EQ(pub[0].size(), z0.size());
      EXPECT_EQ(z0, z1);
    }
    Bytes off_length(pub[1].begin(), pub[1].end() - 1);
    EXPECT_EQ(st::BAD_ARGUMENT, h.call(cmd::ECDH, private_op_request(0, off_length)));
  }
  DeviceConfig old = net_config();
  old.fw_minor = 4;
  Device dev(old);
  DirectHost h(dev);
  Bytes pub;
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(0, make_header(dstu_fields(nat::kDstuCurves[0], kSensitive | 0x04))), &pub));
  EXPECT_EQ(st::UNKNOWN_COMMAND, h.call(cmd::ECDH, private_op_request(0, pub)));
  EXPECT_EQ(st::OK, h.call(cmd::ECDH_COFACTOR, private_op_request(0, pub)));
}

TEST(NationalDstu, CopiesSignWithTheSameKey) {
  const nat::DstuCurve &c = nat::kDstuCurves[2];
  Device dev(net_config());
  DirectHost h(dev);
  Bytes pub;
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(0, make_header(dstu_fields(c))), &pub));
  Bytes copy{0, 7, 4};
  copy.resize(35, 0);
  std::copy_n("copy", 4, copy.begin() + 3);
  ASSERT_EQ(st::OK, h.call(cmd::COPY_KEY, copy));
  ASSERT_EQ(st::OK, h.call(cmd::DELETE_FILE, {0}));
  Bytes again, sig;
  ASSERT_EQ(st::OK, h.call(cmd::READ_KEY_DATA, {7}, &again));
  EXPECT_EQ(pub, again);
  const Bytes digest(32, 0x77);
  ASSERT_EQ(st::OK, h.call(cmd::PRIVATE_OP, private_op_request(7, digest), &sig));
  EXPECT_TRUE(nat::dstu_verify(c.code, pub, digest, sig));
}

// A DSTU 4145 key made here is attested like an EC key: the device key's
// signature over its key hash, here the 32-byte GOST 34.311 one.
TEST(NationalDstu, GeneratedKeysAreAttested) {
  const nat::DstuCurve &c = nat::kDstuCurves[4];
  Device dev(net_config());
  DirectHost h(dev);
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(0, make_header(dstu_fields(c)))));
  ASSERT_EQ(st::OK, h.call(cmd::GENERATE_KEY, indexed(1, make_header(dstu_fields(c, kExtractable)))));
  Bytes header, att;
  ASSERT_EQ(st::OK, h.call(cmd::READ_HEADER, {0}, &header));
  ASSERT_EQ(32, header[4]);
  ASSERT_EQ(st::OK, h.call(cmd::KEY_ATTESTATION, {0}, &att));
  ASSERT_EQ(64u, att.size());
  Bytes signed_bytes{0x01, header[4]};
  signed_bytes.insert(signed_bytes.end(), header.begin() + 8, header.begin() + 40);
  namespace ossl = tolvex::test::ossl;
  EXPECT_TRUE(ossl::ecdsa_verify(4, bytes_of(dev.device_public_key()), ossl::sha256(signed_bytes), att));
  EXPECT_EQ(st::NOT_PERMITTED, h.call(cmd::KEY_ATTESTATION, {1})) << "an extractable key";
}

}  // namespace
}  // namespace tolvex::emu::test
