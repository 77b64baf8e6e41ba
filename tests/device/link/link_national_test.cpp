// The module's builders for the national keys against an emulated network
// partition over TCP: GOST 28147-89 blocks and MAC steps with a stored key,
// driven through the module's own ECB and GOST MAC modes with device block
// functions (one command per block, as device-backed keys run), and DSTU
// 4145 key generation, public data reads and signatures. Fixed values come
// from the Bouncy Castle tables committed for the module's tests; fresh
// signatures are verified with the module's DSTU 4145 verification. Nobody
// logs in here, so the device's guard of keys is off.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "crypto/sym/gost89.h"
#include "device/commands.h"
#include "device/device.h"
#include "emulator/direct_host.h"
#include "emulator/emu_test_util.h"
#include "crypto/sym/vectors/kalyna_cryptopp_vectors.h"
#include "emulator/national_checks.h"
#include "device/link/tcp_partition_fixture.h"
#include "tcp_server.h"

namespace {
using namespace tolvex::emu;
using tolvex::emu::test::HeaderFields;
using tolvex::emu::test::make_header;
namespace nat = tolvex::test::national;

constexpr uint8_t kSensitive = 0x08;
constexpr uint8_t kLocal = 0x80;

DeviceConfig partition_config() {
  DeviceConfig cfg;
  cfg.kind = DeviceKind::HsmNet;
  cfg.frame_log = true;
  cfg.guard_private = false;
  cfg.file_capacity = 8;
  cfg.fw_major = 9;  // firmware "8.5" rules: a network partition shows no minor version
  cfg.fw_minor = 0;
  return cfg;
}

// Firmware 8.4 on both sides (the module reads no minor version from a
// network partition, so major 8 is "before 8.5" for it).
DeviceConfig old_partition_config() {
  DeviceConfig cfg = partition_config();
  cfg.fw_major = 8;
  cfg.fw_minor = 4;
  return cfg;
}

Bytes gost_header() {
  HeaderFields s;
  s.type = 15;
  s.size = 0xFFFF;
  s.short_len = 32;
  s.flags = kSensitive;
  s.label = "gost";
  return make_header(s);
}

Bytes dstu_header(const nat::DstuCurve &c) {
  HeaderFields s;
  s.type = 3;
  s.size = c.code;
  s.short_len = static_cast<uint8_t>(c.order_len);
  s.flags = kSensitive;
  s.label = "dstu link key";
  s.id = {0xD5, 0x7A};
  return make_header(s);
}

// A device-held GOST key as the modes see it: a key context that begins
// with its block size, and callbacks that send one command per block.
struct DeviceGostKey {
  uint64_t block_size = 8;
  device_t *dev = nullptr;
  uint8_t index = 0;
  dev_status_t status = DEV_OK;  // of the last failed command
};
crypto_status_t keep(DeviceGostKey *k, dev_status_t s) {
  if (s == DEV_OK) return CRYPTO_OK;
  k->status = s;
  return CRYPTO_ERR_CALLBACK;
}
crypto_status_t device_encrypt(void *ctx, const uint8_t *in, uint8_t *out) {
  auto *k = static_cast<DeviceGostKey *>(ctx);
  return keep(k, dev_gost_encrypt_block(k->dev, k->index, in, out));
}
crypto_status_t device_decrypt(void *ctx, const uint8_t *in, uint8_t *out) {
  auto *k = static_cast<DeviceGostKey *>(ctx);
  return keep(k, dev_gost_decrypt_block(k->dev, k->index, in, out));
}
crypto_status_t device_mac_init(void *ctx) {
  auto *k = static_cast<DeviceGostKey *>(ctx);
  return keep(k, dev_gost_mac_init(k->dev));
}
crypto_status_t device_mac_step(void *ctx, const uint8_t block[8], uint32_t *mac) {
  auto *k = static_cast<DeviceGostKey *>(ctx);
  return keep(k, dev_gost_mac_step(k->dev, k->index, block, mac));
}

class LinkNational : public TcpPartitionFixture {
 protected:
  void start(DeviceConfig cfg = partition_config()) { start_partition(cfg); }
};

// --- GOST 28147-89 ---------------------------------------------------------

TEST_F(LinkNational, GostEcbWithAStoredKeyMatchesBouncyCastle) {
  int checked = 0;
  for (const gost_ecb_vector &v : kGostEcb) {
    if (v.sbox != 0) continue;  // device keys always use DKE No.1
    start();
    const Bytes key = nat::unhex(v.key), pt = nat::unhex(v.pt);
    const Bytes header = gost_header();
    ASSERT_EQ(DEV_OK, dev_create_object(dev, 2, header.data(), key.data(), key.size(), nullptr, nullptr));
    hsm->device().frame_log().clear();
    DeviceGostKey k{8, dev, 2, DEV_OK};
    Bytes ct(pt.size()), back(pt.size());
    ASSERT_EQ(CRYPTO_OK, gost89_ecb_encrypt(device_encrypt, &k, pt.data(), pt.size(), ct.data())) << int(k.status);
    EXPECT_EQ(v.ct, nat::hex(ct));
    // One command per block: index, count 1, the block.
    const auto sent = requests(cmd::GOST_ENCRYPT);
    ASSERT_EQ(pt.size() / 8, sent.size()) << v.key;
    for (size_t i = 0; i < sent.size(); ++i) {
      Bytes want{2, 1};
      want.insert(want.end(), pt.begin() + static_cast<long>(8 * i), pt.begin() + static_cast<long>(8 * i + 8));
      EXPECT_EQ(nat::hex(want), nat::hex(sent[i].plain)) << v.key << " block " << i;
    }
    ASSERT_EQ(CRYPTO_OK, gost89_ecb_decrypt(device_decrypt, &k, ct.data(), ct.size(), back.data()));
    EXPECT_EQ(v.pt, nat::hex(back));
    EXPECT_EQ(pt.size() / 8, requests(cmd::GOST_DECRYPT).size());
    ++checked;
  }
  EXPECT_EQ(4, checked);
}

TEST_F(LinkNational, GostMacWithAStoredKeyMatchesBouncyCastle) {
  start();
  Bytes stored_key;
  int checked = 0;
  for (const gost_mac_vector &v : kGostMac) {
    if (v.sbox != 0) continue;
    const Bytes key = nat::unhex(v.key), msg = nat::unhex(v.msg);
    if (key != stored_key) {
      if (!stored_key.empty()) {
        ASSERT_EQ(DEV_OK, dev_delete_file(dev, 1));
      }
      const Bytes header = gost_header();
      ASSERT_EQ(DEV_OK, dev_create_object(dev, 1, header.data(), key.data(), key.size(), nullptr, nullptr));
      stored_key = key;
    }
    hsm->device().frame_log().clear();
    DeviceGostKey k{8, dev, 1, DEV_OK};
    gost_mac_ctx_t ctx;
    ASSERT_EQ(CRYPTO_OK, gost89_mac_init(&ctx, device_mac_init, &k));
    // The message arrives in pieces that do not follow the blocks.
    for (size_t off = 0; off < msg.size(); off += 3)
      ASSERT_EQ(CRYPTO_OK, gost89_mac_update(&ctx, device_mac_step, &k, msg.data() + off,
                                             std::min<size_t>(3, msg.size() - off)));
    uint32_t mac = 0;
    ASSERT_EQ(CRYPTO_OK, gost89_mac_final(&ctx, device_mac_step, &k, &mac)) << int(k.status);
    const Bytes le{static_cast<uint8_t>(mac), static_cast<uint8_t>(mac >> 8), static_cast<uint8_t>(mac >> 16),
                   static_cast<uint8_t>(mac >> 24)};
    EXPECT_EQ(v.mac, nat::hex(le)) << "message of " << msg.size() << " bytes";
    // One init without key index, then one step per 8-byte block.
    auto inits = requests(cmd::GOST_MAC_INIT);
    ASSERT_EQ(1u, inits.size());
    EXPECT_TRUE(inits[0].plain.empty());
    EXPECT_EQ((msg.size() + 7) / 8, requests(cmd::GOST_MAC_STEP).size()) << msg.size();
    ++checked;
  }
  EXPECT_EQ(15, checked);
}

// Device refusals and answers of the wrong length reach the modes as the
// builders report them.
TEST_F(LinkNational, GostFailuresReachTheCaller) {
  start();
  const Bytes header = gost_header();
  const Bytes key(32, 0x3C);
  ASSERT_EQ(DEV_OK, dev_create_object(dev, 0, header.data(), key.data(), key.size(), nullptr, nullptr));
  HeaderFields aes;
  aes.type = 11;
  aes.size = 0xFFFF;
  aes.short_len = 16;
  const Bytes aes_header = make_header(aes);
  ASSERT_EQ(DEV_OK, dev_create_object(dev, 1, aes_header.data(), key.data(), 16, nullptr, nullptr));
  const uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t out[8];
  const uint8_t aes_in[16] = {};
  uint8_t aes_out[16];
  uint32_t mac = 0;
  struct {
    const char *what;
    std::optional<Fault> fault;
    std::function<dev_status_t()> call;
    dev_status_t want;
  } cases[] = {
      {"block with an AES key", std::nullopt, [&] { return dev_gost_encrypt_block(dev, 1, in, out); }, st::WRONG_OBJECT},
      {"block of a free file", std::nullopt, [&] { return dev_gost_decrypt_block(dev, 5, in, out); }, st::FILE_EMPTY},
      {"MAC step with an AES key", std::nullopt, [&] { return dev_gost_mac_step(dev, 1, in, &mac); }, st::WRONG_OBJECT},
      {"block answer of 7 bytes", Fault{FaultKind::CutData, cmd::GOST_ENCRYPT, 1, 0, 7},
       [&] { return dev_gost_encrypt_block(dev, 0, in, out); }, DEV_ERR_SIZE},
      {"MAC answer of 3 bytes", Fault{FaultKind::CutData, cmd::GOST_MAC_STEP, 1, 0, 3},
       [&] { return dev_gost_mac_step(dev, 0, in, &mac); }, DEV_ERR_SIZE},
      // Longer than asked: the transport refuses the answer, and the block
      // command still calls it a size error.
      {"block answer of 9 bytes", Fault{FaultKind::Oversize, cmd::GOST_DECRYPT, 1, 0, 1},
       [&] { return dev_gost_decrypt_block(dev, 0, in, out); }, DEV_ERR_SIZE},
      {"block answer of 72 bytes", Fault{FaultKind::Oversize, cmd::GOST_ENCRYPT, 1, 0, 64},
       [&] { return dev_gost_encrypt_block(dev, 0, in, out); }, DEV_ERR_SIZE},
      {"MAC answer of 5 bytes", Fault{FaultKind::Oversize, cmd::GOST_MAC_STEP, 1, 0, 1},
       [&] { return dev_gost_mac_step(dev, 0, in, &mac); }, DEV_ERR_SIZE},
      {"AES block answer of 17 bytes", Fault{FaultKind::Oversize, cmd::AES_ENCRYPT, 1, 0, 1},
       [&] { return dev_aes_encrypt_block(dev, 1, aes_in, aes_out); }, DEV_ERR_SIZE},
  };
  for (auto &c : cases) {
    if (c.fault) hsm->device().add_fault(*c.fault);
    EXPECT_EQ(c.want, c.call()) << c.what;
  }
  // Through a mode the failure is the callback's, with the status kept.
  hsm->device().frame_log().clear();
  DeviceGostKey k{8, dev, 1, DEV_OK};
  uint8_t two[16] = {};
  EXPECT_EQ(CRYPTO_ERR_CALLBACK, gost89_ecb_encrypt(device_encrypt, &k, two, sizeof two, two));
  EXPECT_EQ(st::WRONG_OBJECT, k.status);
  EXPECT_EQ(1u, requests(cmd::GOST_ENCRYPT).size()) << "the mode stops at the first failed block";
}

// --- DSTU 4145 -------------------------------------------------------------

TEST_F(LinkNational, DstuKeysAreGeneratedReadAndSign) {
  for (const nat::DstuCurve &c : nat::kDstuCurves) {
    start();
    const Bytes header = dstu_header(c);
    uint8_t out[592];
    size_t len = sizeof out;
    ASSERT_EQ(DEV_OK, dev_generate_key(dev, 0, header.data(), out, &len)) << c.name;
    const Bytes pub(out, out + len);
    ASSERT_EQ(c.field_len, pub.size()) << c.name;
    EXPECT_EQ(std::vector<uint8_t>{cmd::GENERATE_KEY}, sent_commands()) << c.name << ": made at once, not polled";

    uint8_t hdr[DEV_OBJECT_HEADER_SIZE];
    uint8_t data[DEV_KEY_READ_MAX];
    size_t n = sizeof data;
    ASSERT_EQ(DEV_OK, dev_read_key_public(dev, 0, hdr, data, &n)) << c.name;
    EXPECT_EQ(nat::hex(pub), nat::hex(Bytes(data, data + n))) << c.name;
    EXPECT_EQ(3, hdr[0]) << c.name;
    EXPECT_EQ(kLocal, hdr[1] & kLocal) << c.name;
    EXPECT_EQ(c.code, hdr[2] | hdr[3] << 8) << c.name;
    ASSERT_EQ(32, hdr[4]) << c.name;
    EXPECT_EQ(nat::hex(nat::dstu_key_hash(pub)), nat::hex(Bytes(hdr + 8, hdr + 40))) << c.name;

    // The digest the host hands over for the DSTU 4145 with GOST 34.311
    // mechanism; the signature is the device's whole answer.
    const std::string message = std::string("signed on ") + c.name;
    uint8_t digest[32];
    gost34311_digest(reinterpret_cast<const uint8_t *>(message.data()), message.size(), digest);
    uint8_t sig[128];
    size_t sig_len = sizeof sig;
    ASSERT_EQ(DEV_OK, dev_private_op(dev, 0, digest, sizeof digest, sig, &sig_len)) << c.name;
    ASSERT_EQ(2 * c.order_len, sig_len) << c.name;
    const Bytes hash(digest, digest + 32);
    EXPECT_TRUE(nat::dstu_verify(c.code, pub, hash, Bytes(sig, sig + sig_len))) << c.name;
    Bytes other = hash;
    other[5] ^= 0x10;
    EXPECT_FALSE(nat::dstu_verify(c.code, pub, other, Bytes(sig, sig + sig_len))) << c.name;
    auto ops = requests(cmd::PRIVATE_OP);
    ASSERT_EQ(1u, ops.size()) << c.name;
    EXPECT_EQ(32, ops[0].plain[1]) << c.name;
  }
}

// Before firmware 8.5 the public data come from READ_HEADER and
// READ_KEY_DATA, from 8.5 on from one READ_KEY; both give the point.
TEST_F(LinkNational, DstuPublicDataReadsOnEitherFirmware) {
  const nat::DstuCurve &c = nat::kDstuCurves[1];
  struct {
    const char *what;
    DeviceConfig cfg;
    std::vector<uint8_t> commands;
  } cases[] = {
      {"8.5", partition_config(), {cmd::READ_KEY}},
      {"8.4", old_partition_config(), {cmd::READ_HEADER, cmd::READ_KEY_DATA}},
  };
  for (auto &k : cases) {
    start(k.cfg);
    const Bytes header = dstu_header(c);
    uint8_t out[592];
    size_t len = sizeof out;
    ASSERT_EQ(DEV_OK, dev_generate_key(dev, 4, header.data(), out, &len)) << k.what;
    hsm->device().frame_log().clear();
    uint8_t hdr[DEV_OBJECT_HEADER_SIZE];
    uint8_t data[256];
    size_t n = sizeof data;
    ASSERT_EQ(DEV_OK, dev_read_key_public(dev, 4, hdr, data, &n)) << k.what;
    EXPECT_EQ(nat::hex(Bytes(out, out + len)), nat::hex(Bytes(data, data + n))) << k.what;
    EXPECT_EQ(3, hdr[0]) << k.what;
    EXPECT_EQ(k.commands, sent_commands()) << k.what;
  }
}

// The first Bouncy Castle key of each curve, imported: the device's public
// data are the table's, and its signature verifies under them.
TEST_F(LinkNational, ImportedDstuKeysAreTheTablesKeys) {
  for (const nat::DstuCurve &c : nat::kDstuCurves) {
    const ecvec::DstuRow *row = nullptr;
    for (const auto &v : ecvec::kDstu)
      if (v.row == c.row && v.kind == 0) {
        row = &v;
        break;
      }
    ASSERT_NE(nullptr, row) << c.name;
    start();
    const Bytes header = dstu_header(c);
    const Bytes d = nat::scalar_le(row->d, c.order_len);
    ASSERT_EQ(DEV_OK, dev_create_object(dev, 3, header.data(), d.data(), d.size(), nullptr, nullptr)) << c.name;
    uint8_t hdr[DEV_OBJECT_HEADER_SIZE];
    uint8_t data[256];
    size_t n = sizeof data;
    ASSERT_EQ(DEV_OK, dev_read_key_public(dev, 3, hdr, data, &n)) << c.name;
    EXPECT_EQ(row->pub, nat::hex(Bytes(data, data + n))) << c.name;
    EXPECT_EQ(0, hdr[1] & kLocal) << c.name;
    const Bytes hash = nat::unhex(row->hash);
    uint8_t sig[128];
    size_t sig_len = sizeof sig;
    ASSERT_EQ(DEV_OK, dev_private_op(dev, 3, hash.data(), hash.size(), sig, &sig_len)) << c.name;
    EXPECT_TRUE(nat::dstu_verify(c.code, nat::unhex(row->pub), hash, Bytes(sig, sig + sig_len))) << c.name;
  }
}


// --- Kalyna ------------------------------------------------------------------

// The standard's ECB examples (as Crypto++ ships them) through the device's
// Kalyna block commands with the example keys stored on the device.
TEST_F(LinkNational, KalynaBlocksWithStoredKeysMatchTheStandardExamples) {
  int checked = 0;
  for (const kalyna_std_vector &v : kKalynaStd) {
    if (std::string(v.mode) != "ecb") continue;
    start();
    const Bytes key = nat::unhex(v.key), pt = nat::unhex(v.pt);
    HeaderFields f;
    f.type = static_cast<uint8_t>(v.block == 16 ? 12 : v.block == 32 ? 13 : 14);
    f.size = 0xFFFF;
    f.short_len = static_cast<uint8_t>(key.size());
    f.flags = kSensitive;
    f.label = "kalyna";
    const Bytes header = make_header(f);
    ASSERT_EQ(DEV_OK, dev_create_object(dev, 3, header.data(), key.data(), key.size(), nullptr, nullptr))
        << v.key;
    Bytes ct(v.block), back(v.block);
    ASSERT_EQ(DEV_OK, dev_kalyna_encrypt_block(dev, 3, v.block, pt.data(), ct.data())) << v.key;
    EXPECT_EQ(std::string(v.ct), nat::hex(ct));
    ASSERT_EQ(DEV_OK, dev_kalyna_decrypt_block(dev, 3, v.block, ct.data(), back.data()));
    EXPECT_EQ(std::string(v.pt), nat::hex(back));
    // A block of another size is refused by the device.
    if (v.block != 64) {
      uint8_t big[64] = {};
      EXPECT_NE(DEV_OK, dev_kalyna_encrypt_block(dev, 3, v.block * 2, big, big)) << v.key;
    }
    ++checked;
  }
  EXPECT_EQ(5, checked);
}

}  // namespace
