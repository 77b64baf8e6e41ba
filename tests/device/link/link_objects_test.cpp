// The module's file and key builders against an emulated network partition
// over TCP: directory and free memory, files, headers, key generation with
// polling, public data reads, private operations, key agreement, copies,
// AES blocks and attestation. Signatures and shared secrets are checked
// with OpenSSL against the public data the device gave out. Nobody logs in
// here, so the device's guard of private files and keys is off.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>

#include "device/commands.h"
#include "device/device.h"
#include "emulator/direct_host.h"
#include "emulator/emu_test_util.h"
#include "emulator/ossl_checks.h"
#include "device/link/tcp_partition_fixture.h"
#include "tcp_server.h"

namespace {
using namespace tolvex::emu;
using tolvex::emu::test::HeaderFields;
using tolvex::emu::test::make_header;
namespace ossl = tolvex::test::ossl;

constexpr uint8_t kSensitive = 0x08;
constexpr uint8_t kDerive = 0x04;

DeviceConfig partition_config(uint8_t files = 8) {
  DeviceConfig cfg;
  cfg.kind = DeviceKind::HsmNet;
  cfg.frame_log = true;
  cfg.guard_private = false;
  cfg.file_capacity = files;
  cfg.fw_major = 9;  // firmware "8.5" rules: a network partition shows no minor version
  cfg.fw_minor = 0;
  return cfg;
}

// Firmware 8.4 on both sides: the module reads no minor version from a
// network partition, so major 8 is "before 8.5" for it.
DeviceConfig old_partition_config() {
  DeviceConfig cfg = partition_config();
  cfg.fw_major = 8;
  cfg.fw_minor = 4;
  return cfg;
}

HeaderFields ec_spec(uint16_t curve, uint8_t flags = kSensitive | kDerive) {
  HeaderFields s;
  s.type = 1;
  s.size = curve;
  s.short_len = static_cast<uint8_t>(ossl::curve_len(curve));
  s.flags = flags;
  s.label = "link key";
  s.id = {0xA1, 0xB2, 0xC3};
  return s;
}

class LinkObjects : public TcpPartitionFixture {
 protected:
  void start(DeviceConfig cfg = partition_config()) { start_partition(cfg); }
  Bytes generate_ec(uint8_t index, uint16_t curve, uint8_t flags = kSensitive | kDerive) {
    const Bytes header = make_header(ec_spec(curve, flags));
    uint8_t out[592];
    size_t len = sizeof out;
    EXPECT_EQ(DEV_OK, dev_generate_key(dev, index, header.data(), out, &len));
    return Bytes(out, out + std::min(len, sizeof out));
  }
};

uint32_t word(uint8_t type, uint8_t chain, uint16_t length) {
  return type | static_cast<uint32_t>(chain) << 8 | static_cast<uint32_t>(length) << 16;
}

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed ^ (i * 13));
  return b;
}

TEST_F(LinkObjects, DirectoryAndFreeMemoryFollowTheFiles) {
  start(partition_config(4));
  ASSERT_EQ(DEV_OK, dev_read_directory(dev));
  EXPECT_EQ(4u, dev->file_count);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(DIR_WORD_ALL_ONES, dev->directory[i]);
  EXPECT_EQ(4u * 2040 - 104, dev_free_memory(dev));

  // A chain of two files from the top, as the object store writes one.
  const Bytes object = pattern(2040 + 500, 1);
  ASSERT_EQ(DEV_OK, dev_write_file(dev, 3, word(0x83, 3, 2040), object.data()));
  ASSERT_EQ(DEV_OK, dev_write_file(dev, 2, word(0x83, 3, 500), object.data() + 2040));
  ASSERT_EQ(DEV_OK, dev_read_directory(dev));
  EXPECT_EQ(word(0x83, 3, 2040), dev->directory[3]);
  EXPECT_EQ(word(0x83, 3, 500), dev->directory[2]);
  EXPECT_EQ(3976u, dev_free_memory(dev)) << "two free files";
  EXPECT_EQ(2u, requests(cmd::GET_DIRECTORY).size()) << "one directory command per read";

  ASSERT_EQ(DEV_OK, dev_write_file(dev, 1, word(0x8C, 1, 1), object.data()));
  ASSERT_EQ(DEV_OK, dev_write_file(dev, 0, word(0x8C, 0, 1), object.data()));
  ASSERT_EQ(DEV_OK, dev_read_directory(dev));
  EXPECT_EQ(0u, dev_free_memory(dev)) << "no free file";

  ASSERT_EQ(DEV_OK, dev_delete_file(dev, 2));
  ASSERT_EQ(DEV_OK, dev_read_directory(dev));
  EXPECT_EQ(DIR_WORD_ALL_ONES, dev->directory[2]);
  EXPECT_EQ(2040u - 104, dev_free_memory(dev));
}

TEST_F(LinkObjects, FilesComeBackAsWritten) {
  start();
  struct {
    uint8_t index;
    uint32_t word;
  } cases[] = {
      {7, word(0x83, 7, 2040)}, {6, word(0xCC, 6, 104)}, {5, word(0x8C, 7, 1)}, {4, word(0xC3, 4, 0)},
  };
  for (auto &c : cases) {
    const Bytes data = pattern(c.word >> 16, c.index);
    ASSERT_EQ(DEV_OK, dev_write_file(dev, c.index, c.word, data.data())) << int(c.index);
  }
  for (auto &c : cases) {
    uint32_t got_word = 0;
    uint8_t buf[DEV_FILE_SIZE];
    memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(DEV_OK, dev_read_file(dev, c.index, &got_word, buf)) << int(c.index);
    EXPECT_EQ(c.word, got_word) << int(c.index);
    EXPECT_EQ(pattern(c.word >> 16, c.index), Bytes(buf, buf + (c.word >> 16))) << int(c.index);
  }
  // The header of an object is the start of its head file.
  uint8_t header[DEV_OBJECT_HEADER_SIZE];
  ASSERT_EQ(DEV_OK, dev_read_header(dev, 6, header));
  EXPECT_EQ(pattern(104, 6), Bytes(header, header + 104));
}

TEST_F(LinkObjects, WordsTheLibraryMayNotWriteSendNothing) {
  start();
  static const uint8_t data[2041] = {};
  struct {
    const char *what;
    uint32_t word;
  } cases[] = {
      {"key container bits", word(0x33, 1, 4)},
      {"free type", word(0x0F, 1, 4)},
      {"neither private nor public", word(0x81, 1, 4)},
      {"made-up chain id", word(0x83, 0xFF, 4)},
      {"longer than a file", word(0x83, 1, 2041)},
  };
  for (auto &c : cases) {
    EXPECT_EQ(DEV_ERR_ARGUMENT, dev_write_file(dev, 1, c.word, data)) << c.what;
  }
  EXPECT_TRUE(log().empty());
}

// Statuses of the device that the builders have no name for reach the
// caller unchanged.
TEST_F(LinkObjects, DeviceStatusesPassThroughUnchanged) {
  start();
  const Bytes one = {1};
  ASSERT_EQ(DEV_OK, dev_write_file(dev, 2, word(0x83, 2, 1), one.data()));
  uint32_t w = 0;
  uint8_t buf[DEV_FILE_SIZE];
  uint8_t header[DEV_OBJECT_HEADER_SIZE];
  const Bytes ec_header = make_header(ec_spec(4));
  struct {
    const char *what;
    std::function<dev_status_t()> call;
    dev_status_t want;
  } cases[] = {
      {"write into an occupied file", [&] { return dev_write_file(dev, 2, word(0x83, 2, 1), one.data()); }, st::FILE_OCCUPIED},
      {"key generation into an occupied file", [&] { return dev_generate_key(dev, 2, ec_header.data(), nullptr, nullptr); }, st::FILE_OCCUPIED},
      {"read of a free file", [&] { return dev_read_file(dev, 3, &w, buf); }, st::FILE_EMPTY},
      {"delete of a free file", [&] { return dev_delete_file(dev, 3); }, st::FILE_EMPTY},
      {"header of a free file", [&] { return dev_read_header(dev, 3, header); }, st::FILE_EMPTY},
      {"file beyond the device's", [&] { return dev_delete_file(dev, 40); }, st::BAD_ARGUMENT},
  };
  for (auto &c : cases) EXPECT_EQ(c.want, c.call()) << c.what;
}

struct Curve {
  const char *name;
  uint16_t code;
  size_t len;
};
const Curve kCurves[] = {{"P-256", 4, 32}, {"P-384", 8, 48}, {"P-521", 16, 66}};

TEST_F(LinkObjects, EcKeysSignAndAgreeAsTheirPublicDataSay) {
  for (const Curve &c : kCurves) {
    start();
    const Bytes pub = generate_ec(0, c.code);
    ASSERT_EQ(2 * c.len, pub.size()) << c.name;
    EXPECT_EQ(1u, requests(cmd::GENERATE_KEY).size()) << c.name;
    EXPECT_TRUE(requests(cmd::READ_KEY_DATA).empty()) << c.name << ": EC keys are not polled";

    uint8_t header[DEV_OBJECT_HEADER_SIZE];
    uint8_t data[DEV_KEY_READ_MAX];
    size_t len = sizeof data;
    ASSERT_EQ(DEV_OK, dev_read_key_public(dev, 0, header, data, &len)) << c.name;
    EXPECT_EQ(pub, Bytes(data, data + len)) << c.name;
    EXPECT_EQ(std::string("link key"), std::string(reinterpret_cast<char *>(header) + 40, header[5])) << c.name;

    const Bytes digest = ossl::sha256(Bytes(c.name, c.name + 5));
    uint8_t sig[132];
    size_t sig_len = sizeof sig;
    ASSERT_EQ(DEV_OK, dev_private_op(dev, 0, digest.data(), digest.size(), sig, &sig_len)) << c.name;
    EXPECT_TRUE(ossl::ecdsa_verify(c.code, pub, digest, Bytes(sig, sig + sig_len))) << c.name;


    ossl::Pkey peer = ossl::ec_generate(c.code);
    const Bytes peer_xy = ossl::ec_public_xy(peer);
    const Bytes want = ossl::ecdh(peer, c.code, pub);
    for (int cofactor : {0, 1}) {
      uint8_t secret[66];
      size_t n = sizeof secret;
      ASSERT_EQ(DEV_OK, dev_ecdh(dev, 0, cofactor, peer_xy.data(), peer_xy.size(), secret, &n)) << c.name;
      EXPECT_EQ(tolvex::emu::test::to_hex(want), tolvex::emu::test::to_hex(Bytes(secret, secret + n)))
          << c.name << " cofactor " << cofactor;
    }
    EXPECT_EQ(1u, requests(cmd::ECDH).size()) << c.name;
    EXPECT_EQ(1u, requests(cmd::ECDH_COFACTOR).size()) << c.name;
  }
}

// Before firmware 8.5 the public data come from READ_HEADER and
// READ_KEY_DATA, from 8.5 on from one READ_KEY; both give the same.
TEST_F(LinkObjects, PublicDataReadsOnEitherFirmware) {
  struct {
    const char *what;
    DeviceConfig cfg;
    std::vector<uint8_t> commands;
  } cases[] = {
      {"8.5", partition_config(), {cmd::READ_KEY}},
      {"8.4", old_partition_config(), {cmd::READ_HEADER, cmd::READ_KEY_DATA}},
  };
  for (auto &c : cases) {
    start(c.cfg);
    const Bytes pub = generate_ec(5, 8);
    hsm->device().frame_log().clear();
    uint8_t header[DEV_OBJECT_HEADER_SIZE];
    uint8_t data[256];
    size_t len = sizeof data;
    ASSERT_EQ(DEV_OK, dev_read_key_public(dev, 5, header, data, &len)) << c.what;
    EXPECT_EQ(pub, Bytes(data, data + len)) << c.what;
    EXPECT_EQ(1, header[0]) << c.what;
    EXPECT_EQ(0x80, header[1] & 0x80) << c.what << ": generated on the device";
    std::vector<uint8_t> sent;
    for (auto &f : log())
      if (f.direction == Direction::Request) sent.push_back(f.code);
    EXPECT_EQ(c.commands, sent) << c.what;
  }
}

TEST_F(LinkObjects, RsaGenerationIsPolledUntilTheDeviceStopsBeingBusy) {
  DeviceConfig cfg = partition_config();
  cfg.rsa_busy_polls = 3;
  start(cfg);
  HeaderFields s;
  s.type = 8;
  s.size = 2048;
  s.short_len = 0xFF;
  s.flags = kSensitive;
  s.label = "rsa";
  const Bytes header = make_header(s);
  uint8_t out[592];
  size_t len = sizeof out;
  ASSERT_EQ(DEV_OK, dev_generate_key(dev, 1, header.data(), out, &len));
  EXPECT_EQ((std::vector<uint8_t>{st::PENDING, st::BUSY, st::BUSY, st::BUSY, st::OK}), answer_statuses());
  EXPECT_EQ(4u, requests(cmd::READ_KEY_DATA).size());
  Bytes n, e;
  ASSERT_TRUE(ossl::rsa_public_der(Bytes(out, out + len), &n, &e));
  ASSERT_EQ(257u, n.size());

  // Raw RSA through the checked builder: 256 bytes in, 256 out, and the
  // length byte of the request carries 256 as 0.
  Bytes m = pattern(256, 0x55);
  m[0] = 0x00;
  uint8_t sig[256];
  ASSERT_EQ(DEV_OK, dev_private_op_checked(dev, 1, m.data(), sig, sizeof sig));
  EXPECT_EQ(tolvex::emu::test::to_hex(m), tolvex::emu::test::to_hex(ossl::mod_exp(Bytes(sig, sig + 256), e, n, 256)));
  auto ops = requests(cmd::PRIVATE_OP);
  ASSERT_EQ(1u, ops.size());
  EXPECT_EQ(0, ops[0].plain[1]);

  // Without an answer buffer the generation still polls to the end.
  hsm->device().frame_log().clear();
  ASSERT_EQ(DEV_OK, dev_generate_key(dev, 2, header.data(), nullptr, nullptr));
  EXPECT_EQ(4u, requests(cmd::READ_KEY_DATA).size());
}

TEST_F(LinkObjects, PendingEcGenerationIsReturnedWithoutPolling) {
  DeviceConfig cfg = partition_config();
  cfg.faults.push_back({FaultKind::Pending, cmd::GENERATE_KEY, 1, 0, 0});
  start(cfg);
  const Bytes header = make_header(ec_spec(4));
  uint8_t out[592];
  size_t len = sizeof out;
  EXPECT_EQ(DEV_ST_PENDING, dev_generate_key(dev, 0, header.data(), out, &len));
  EXPECT_TRUE(requests(cmd::READ_KEY_DATA).empty());
}

// Model 1000 on firmware 1 pads a P-521 point to 136 bytes; the module
// hands on the 132 that count.
TEST_F(LinkObjects, Model1000Firmware1PointIsTrimmed) {
  DeviceConfig cfg = partition_config();
  cfg.model = 1000;
  cfg.fw_major = 1;
  start(cfg);
  const Bytes pub = generate_ec(0, 16);
  ASSERT_EQ(132u, pub.size());
  uint8_t header[DEV_OBJECT_HEADER_SIZE];
  uint8_t data[256];
  size_t len = sizeof data;
  ASSERT_EQ(DEV_OK, dev_read_key_public(dev, 0, header, data, &len));
  EXPECT_EQ(pub, Bytes(data, data + len));
  const Bytes digest(32, 0x42);
  uint8_t sig[132];
  size_t sig_len = sizeof sig;
  ASSERT_EQ(DEV_OK, dev_private_op(dev, 0, digest.data(), digest.size(), sig, &sig_len));
  EXPECT_TRUE(ossl::ecdsa_verify(16, pub, digest, Bytes(sig, sig + sig_len)));
}

TEST_F(LinkObjects, HeaderWritesFromFirmware85) {
  struct {
    const char *what;
    DeviceConfig cfg;
    dev_status_t want;
    size_t frames;
  } cases[] = {
      {"8.5", partition_config(), DEV_OK, 1},
      {"8.4", old_partition_config(), DEV_ERR_UNSUPPORTED, 0},
  };
  for (auto &c : cases) {
    start(c.cfg);
    generate_ec(3, 4);
    uint8_t header[DEV_OBJECT_HEADER_SIZE];
    ASSERT_EQ(DEV_OK, dev_read_header(dev, 3, header)) << c.what;
    header[5] = 7;
    memcpy(header + 40, "renamed", 7);
    hsm->device().frame_log().clear();
    EXPECT_EQ(c.want, dev_write_header(dev, 3, header)) << c.what;
    EXPECT_EQ(c.frames, requests(cmd::WRITE_HEADER).size()) << c.what;
    uint8_t back[DEV_OBJECT_HEADER_SIZE];
    ASSERT_EQ(DEV_OK, dev_read_header(dev, 3, back)) << c.what;
    EXPECT_EQ(c.want == DEV_OK, memcmp(header, back, sizeof back) == 0) << c.what;
  }
}

TEST_F(LinkObjects, CopiesTakeTheIdFromFirmware85) {
  struct {
    const char *what;
    DeviceConfig cfg;
    size_t payload;
    Bytes id_after;
  } cases[] = {
      {"8.5", partition_config(), 68, {0x01, 0x02}},
      {"8.4", old_partition_config(), 35, {0xA1, 0xB2, 0xC3}},
  };
  const uint8_t id[] = {0x01, 0x02};
  for (auto &c : cases) {
    start(c.cfg);
    const Bytes pub = generate_ec(0, 4);
    ASSERT_EQ(DEV_OK, dev_copy_key(dev, 0, 7, "the copy", id, sizeof id)) << c.what;
    auto sent = requests(cmd::COPY_KEY);
    ASSERT_EQ(1u, sent.size()) << c.what;
    EXPECT_EQ(c.payload, sent[0].plain.size()) << c.what;
    uint8_t header[DEV_OBJECT_HEADER_SIZE];
    ASSERT_EQ(DEV_OK, dev_read_header(dev, 7, header)) << c.what;
    EXPECT_EQ("the copy", std::string(reinterpret_cast<char *>(header) + 40, header[5])) << c.what;
    EXPECT_EQ(c.id_after, Bytes(header + 72, header + 72 + header[6])) << c.what;
    // The copy holds the same key.
    const Bytes digest(48, 0x17);
    uint8_t sig[64];
    size_t sig_len = sizeof sig;
    ASSERT_EQ(DEV_OK, dev_private_op(dev, 7, digest.data(), digest.size(), sig, &sig_len)) << c.what;
    EXPECT_TRUE(ossl::ecdsa_verify(4, pub, digest, Bytes(sig, sig + sig_len))) << c.what;
    // A copy onto a taken file is the device's to refuse.
    EXPECT_EQ(st::FILE_OCCUPIED, dev_copy_key(dev, 0, 7, "again", nullptr, 0)) << c.what;
  }
}

// FIPS-197 appendix C.1 with an AES-128 key imported into the device.
TEST_F(LinkObjects, AesBlocksWithAStoredKey) {
  start();
  HeaderFields s;
  s.type = 11;
  s.size = 0xFFFF;
  s.short_len = 16;
  s.flags = kSensitive;
  s.label = "aes";
  const Bytes header = make_header(s);
  const Bytes key = tolvex::emu::test::hex("000102030405060708090a0b0c0d0e0f");
  ASSERT_EQ(DEV_OK, dev_create_object(dev, 4, header.data(), key.data(), key.size(), nullptr, nullptr));
  const Bytes plain = tolvex::emu::test::hex("00112233445566778899aabbccddeeff");
  uint8_t block[16];
  ASSERT_EQ(DEV_OK, dev_aes_encrypt_block(dev, 4, plain.data(), block));
  EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a", tolvex::emu::test::to_hex(Bytes(block, block + 16)));
  ASSERT_EQ(DEV_OK, dev_aes_decrypt_block(dev, 4, block, block));
  EXPECT_EQ(plain, Bytes(block, block + 16));
  // The key is on the device only: a block command on another file fails.
  EXPECT_EQ(st::FILE_EMPTY, dev_aes_encrypt_block(dev, 5, plain.data(), block));
}

TEST_F(LinkObjects, ImportedKeysAnswerForTheHostsKey) {
  start();
  ossl::Pkey key = ossl::ec_generate(8);
  HeaderFields s = ec_spec(8);
  const Bytes header = make_header(s);
  const Bytes scalar = ossl::ec_private_le(key, 48);
  ASSERT_EQ(DEV_OK, dev_create_object(dev, 2, header.data(), scalar.data(), scalar.size(), nullptr, nullptr));
  uint8_t hdr[DEV_OBJECT_HEADER_SIZE];
  uint8_t data[256];
  size_t len = sizeof data;
  ASSERT_EQ(DEV_OK, dev_read_key_public(dev, 2, hdr, data, &len));
  EXPECT_EQ(ossl::ec_public_xy(key), Bytes(data, data + len));
  // An imported key is not attested.
  uint8_t att[DEV_ATTESTATION_SIZE];
  EXPECT_EQ(st::NOT_PERMITTED, dev_read_key_attestation(dev, 2, att));
}

TEST_F(LinkObjects, AttestationChecksAgainstTheDeviceKey) {
  start();
  generate_ec(6, 4);
  uint8_t header[DEV_OBJECT_HEADER_SIZE];
  ASSERT_EQ(DEV_OK, dev_read_header(dev, 6, header));
  uint8_t att[DEV_ATTESTATION_SIZE];
  ASSERT_EQ(DEV_OK, dev_read_key_attestation(dev, 6, att));
  Bytes signed_bytes{0x01, header[4]};
  signed_bytes.insert(signed_bytes.end(), header + 8, header + 8 + header[4]);
  const Point64 device_key = hsm->device().device_public_key();
  EXPECT_TRUE(ossl::ecdsa_verify(4, Bytes(device_key.begin(), device_key.end()), ossl::sha256(signed_bytes),
                                 Bytes(att, att + sizeof att)));
}

}  // namespace

namespace {

// The one-byte length of GET_RANDOM: 224 goes as 224, 256 as 0, 257 not at
// all.
TEST_F(LinkObjects, RandomRequestsCarryTheirLengthInOneByte) {
  start();
  struct {
    size_t asked;
    dev_status_t want;
    int length_byte;  // -1: no frame
  } cases[] = {{224, DEV_OK, 224}, {256, DEV_OK, 0}, {257, DEV_ERR_SIZE, -1}};
  for (auto &c : cases) {
    hsm->device().frame_log().clear();
    uint8_t out[257];
    size_t len = c.asked;
    EXPECT_EQ(c.want, dev_get_random(dev, out, &len)) << c.asked;
    auto sent = requests(cmd::GET_RANDOM);
    if (c.length_byte < 0) {
      EXPECT_TRUE(log().empty()) << c.asked;
      continue;
    }
    ASSERT_EQ(1u, sent.size()) << c.asked;
    EXPECT_EQ((Bytes{static_cast<uint8_t>(c.length_byte)}), sent[0].plain) << c.asked;
    EXPECT_EQ(c.asked, len) << c.asked;
  }
}

// A device that answers status 0 with fewer bytes than the command needs
// gives an error, never a success with part of the buffer left over.
TEST_F(LinkObjects, AnswersShorterThanNeededAreErrors) {
  start();
  const Bytes pub = generate_ec(0, 4);
  const Bytes digest(64, 0x33);
  uint8_t sig[64];
  ASSERT_EQ(DEV_OK, dev_private_op_checked(dev, 0, digest.data(), sig, sizeof sig));
  EXPECT_TRUE(ossl::ecdsa_verify(4, pub, digest, Bytes(sig, sig + 64)));

  struct {
    const char *what;
    Fault fault;
    std::function<dev_status_t()> call;
  } cases[] = {
      {"random, empty answer", {FaultKind::CutData, cmd::GET_RANDOM, 1, 0, 0},
       [&] { uint8_t out[32]; size_t n = sizeof out; return dev_get_random(dev, out, &n); }},
      {"random, 31 of 32 bytes", {FaultKind::CutData, cmd::GET_RANDOM, 1, 0, 31},
       [&] { uint8_t out[32]; size_t n = sizeof out; return dev_get_random(dev, out, &n); }},
      {"signature of 63 bytes", {FaultKind::CutData, cmd::PRIVATE_OP, 1, 0, 63},
       [&] { return dev_private_op_checked(dev, 0, digest.data(), sig, sizeof sig); }},
      {"signature without bytes", {FaultKind::CutData, cmd::PRIVATE_OP, 1, 0, 0},
       [&] { return dev_private_op_checked(dev, 0, digest.data(), sig, sizeof sig); }},
  };
  for (auto &c : cases) {
    hsm->device().add_fault(c.fault);
    EXPECT_EQ(DEV_ERR_BAD_RESPONSE, c.call()) << c.what;
  }
}

// With the device's guard on and nobody logged in, public files work and
// private files and keys are refused; the refusal reaches the caller as the
// device's status.
TEST_F(LinkObjects, GuardedPartitionBeforeLogin) {
  DeviceConfig cfg = partition_config();
  cfg.guard_private = true;
  start(cfg);
  const uint8_t one = 1;
  const Bytes header = make_header(ec_spec(4));
  uint32_t w = 0;
  uint8_t buf[DEV_FILE_SIZE];
  struct {
    const char *what;
    std::function<dev_status_t()> call;
    dev_status_t want;
  } cases[] = {
      {"directory", [&] { return dev_read_directory(dev); }, DEV_OK},
      {"public file", [&] { return dev_write_file(dev, 1, word(0x8C, 1, 1), &one); }, DEV_OK},
      {"public file read", [&] { return dev_read_file(dev, 1, &w, buf); }, DEV_OK},
      {"private file", [&] { return dev_write_file(dev, 2, word(0x83, 2, 1), &one); }, st::ACCESS_DENIED},
      {"key generation", [&] { return dev_generate_key(dev, 3, header.data(), nullptr, nullptr); }, st::ACCESS_DENIED},
  };
  for (auto &c : cases) EXPECT_EQ(c.want, c.call()) << c.what;
  ASSERT_EQ(DEV_OK, dev_read_directory(dev));
  EXPECT_EQ(word(0x8C, 1, 1), dev->directory[1]);
  EXPECT_EQ(DIR_WORD_ALL_ONES, dev->directory[2]);
}

}  // namespace
