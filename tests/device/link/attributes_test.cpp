// Attributes that cost device frames, against an emulated network
// partition over TCP: a private key's public data is read once for the
// life of its cache entry, every attestation read sends one
// KEY_ATTESTATION (verified with OpenSSL under the key of the device's own
// certificate), a failing attestation reads as empty, and public data that
// does not parse is asked for again.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "device/channel.h"
#include "device/commands.h"
#include "device/device.h"
#include "device/link/tcp_partition_fixture.h"
#include "emulator/ossl_checks.h"
#include "objects/attributes.h"
#include "objects/attribute_read.h"
#include "objects/cert_vectors.h"
#include "objects/store.h"
#include "pkcs11/session.h"
#include "tolvex/pkcs11_vendor.h"

namespace {
using namespace tolvex::emu;
using tolvex::test::cert_vector;
namespace ossl = tolvex::test::ossl;

DeviceConfig partition(uint8_t fw_major = 9) {
  DeviceConfig cfg;
  cfg.kind = DeviceKind::HsmNet;
  cfg.frame_log = true;
  cfg.guard_private = false;
  cfg.file_capacity = 8;
  cfg.fw_major = fw_major;
  cfg.fw_minor = 0;
  return cfg;
}

object_header_t header_of(uint8_t type, uint16_t size, uint8_t flags = 0) {
  object_header_t h;
  memset(&h, 0, sizeof h);
  h.obj_type = type;
  h.flags = flags;
  obj_header_set_size(&h, size);
  return h;
}

class DeviceAttributes : public TcpPartitionFixture {
 protected:
  session_t *rw = (session_t *)calloc(1, sizeof(session_t));

  void SetUp() override {
    rw->flags = CKF_SERIAL_SESSION | CKF_RW_SESSION;
    start_partition(partition());
  }
  void TearDown() override {
    obj_session_objects_free_all(rw);
    free(rw);
    TcpPartitionFixture::TearDown();
  }
  Device &emu() { return hsm->device(); }
  void fail(uint8_t command, FaultKind kind = FaultKind::Status, size_t bytes = 0) {
    Fault f;
    f.kind = kind;
    f.command = command;
    f.status = 0x99;
    f.bytes = bytes;
    emu().add_fault(f);
  }
  CK_RV get(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type, Bytes *out) {
    return read_attribute(dev, rw, h, type, out);
  }
  object_t *object(CK_OBJECT_HANDLE h) {
    object_t *o = nullptr;
    EXPECT_EQ(CKR_OK, obj_lookup(dev, rw, h, &o));
    return o;
  }
  size_t frames() { return log().size(); }
};

TEST_F(DeviceAttributes, ImportedKeyReadsItsPublicDataOnce) {
  object_header_t h = header_of(OBJ_TYPE_EC, 4);
  const Bytes &scalar = cert_vector("p256_scalar_le");
  h.short_len = (uint8_t)scalar.size();
  ASSERT_EQ(DEV_OK, dev_create_object(dev, 2, (const uint8_t *)&h, scalar.data(), scalar.size(),
                                      nullptr, nullptr));
  CK_OBJECT_HANDLE key = 0;
  ASSERT_EQ(CKR_OK, obj_register_device_key(dev, rw, 2, &key, nullptr));
  ASSERT_EQ(nullptr, object(key)->aux) << "nothing read yet";
  hsm->device().frame_log().clear();
  Bytes point, spki, params;
  ASSERT_EQ(CKR_OK, get(key, CKA_EC_POINT, &point));
  EXPECT_EQ(cert_vector("p256_value"), point);
  EXPECT_EQ(1u, requests(cmd::READ_KEY).size()) << "one public-data frame";
  ASSERT_EQ(CKR_OK, get(key, CKA_PUBLIC_KEY_INFO, &spki));
  EXPECT_EQ(cert_vector("p256.spki"), spki);
  ASSERT_EQ(CKR_OK, get(key, CKA_EC_POINT, &point));
  ASSERT_EQ(CKR_OK, get(key, CKA_EC_PARAMS, &params));
  EXPECT_EQ(1u, requests(cmd::READ_KEY).size()) << "kept for the cache's life";
  // An imported key has no attestation and asks the device nothing for it.
  Bytes att;
  EXPECT_EQ(CKR_OK, get(key, CKA_VENDOR_KEY_ATTESTATION, &att));
  EXPECT_TRUE(att.empty());
  EXPECT_TRUE(requests(cmd::KEY_ATTESTATION).empty());
}

TEST_F(DeviceAttributes, GeneratedKeyAttestationVerifiesUnderTheDeviceCertificate) {
  // The device certificate arrives with the key agreement of a session.
  ASSERT_EQ(DEV_OK, dev_open_session(dev, 1));
  const std::string pin = TOLVEX_DEFAULT_USER_PIN_FOR_TESTS;
  ASSERT_EQ(DEV_OK, dev_login(dev, DEV_LOGIN_USER, (const uint8_t *)pin.data(), pin.size()));
  object_header_t h = header_of(OBJ_TYPE_EC, 4, ATTR_FLAG_SENSITIVE);
  h.short_len = 32;
  CK_OBJECT_HANDLE priv = 0, pub = 0;
  ASSERT_EQ(CKR_OK, obj_generate_key_pair(dev, rw, &h, &priv, &pub));
  hsm->device().frame_log().clear();
  Bytes spki;
  ASSERT_EQ(CKR_OK, get(priv, CKA_PUBLIC_KEY_INFO, &spki));
  EXPECT_EQ(91u, spki.size());
  EXPECT_EQ(0u, frames()) << "a generated key's public data came with it";

  const object_t *k = object(priv);
  const uint8_t n = k->header.hash_len;
  ASSERT_EQ(20, n);
  // Length and short buffer: no frame.
  CK_ATTRIBUTE a = {CKA_VENDOR_KEY_ATTESTATION, nullptr, 0};
  ASSERT_EQ(CKR_OK, obj_get_attribute(dev, rw, priv, &a));
  EXPECT_EQ(n + 206u, a.ulValueLen);
  Bytes small(10);
  CK_ATTRIBUTE s = {CKA_VENDOR_KEY_ATTESTATION, small.data(), (CK_ULONG)small.size()};
  EXPECT_EQ(CKR_BUFFER_TOO_SMALL, obj_get_attribute(dev, rw, priv, &s));
  EXPECT_EQ(n + 206u, s.ulValueLen);
  EXPECT_EQ(0u, frames());

  for (int round = 1; round <= 2; round++) {
    Bytes att;
    ASSERT_EQ(CKR_OK, get(priv, CKA_VENDOR_KEY_ATTESTATION, &att));
    ASSERT_EQ(n + 206u, att.size());
    EXPECT_EQ((size_t)round, requests(cmd::KEY_ATTESTATION).size()) << "one frame per read";
    const Bytes hash(k->header.hash, k->header.hash + n);
    EXPECT_EQ(1, att[0]);
    EXPECT_EQ(n, att[1]);
    EXPECT_EQ(hash, Bytes(att.begin() + 2, att.begin() + 2 + n));
    const Bytes cert(att.begin() + 66 + n, att.end());
    EXPECT_EQ(Bytes(dev->cert, dev->cert + DEV_CERT_LEN), cert);
    Bytes signed_bytes{0x01, n};
    signed_bytes.insert(signed_bytes.end(), hash.begin(), hash.end());
    const Bytes device_xy(cert.begin() + 12, cert.begin() + 76);
    const Bytes rs(att.begin() + 2 + n, att.begin() + 66 + n);
    EXPECT_TRUE(ossl::ecdsa_verify(4, device_xy, ossl::sha256(signed_bytes), rs));
  }
  // A refused attestation reads as empty.
  fail(cmd::KEY_ATTESTATION);
  Bytes buf(n + 206, 0xEE);
  CK_ATTRIBUTE f = {CKA_VENDOR_KEY_ATTESTATION, buf.data(), (CK_ULONG)buf.size()};
  EXPECT_EQ(CKR_OK, obj_get_attribute(dev, rw, priv, &f));
  EXPECT_EQ(0u, f.ulValueLen);
}

TEST_F(DeviceAttributes, UnparsableRsaPublicDataIsReadAgain) {
  object_header_t h = header_of(OBJ_TYPE_RSA, 1024, ATTR_FLAG_SENSITIVE);
  CK_OBJECT_HANDLE priv = 0, pub = 0;
  ASSERT_EQ(CKR_OK, obj_generate_key_pair(dev, rw, &h, &priv, &pub));
  Bytes modulus;
  ASSERT_EQ(CKR_OK, get(pub, CKA_MODULUS, &modulus));
  ASSERT_EQ(128u, modulus.size());
  // As if imported: nothing kept.
  object_t *k = object(priv);
  free(k->aux);
  k->aux = nullptr;
  k->aux_size = 0;
  hsm->device().frame_log().clear();
  // The header and the first 30 bytes of the RSAPublicKey only.
  fail(cmd::READ_KEY, FaultKind::CutData, DEV_OBJECT_HEADER_SIZE + 30);
  Bytes got;
  EXPECT_EQ(CKR_DEVICE_ERROR, get(priv, CKA_MODULUS, &got));
  EXPECT_EQ(nullptr, k->aux);
  EXPECT_EQ(1u, requests(cmd::READ_KEY).size());
  ASSERT_EQ(CKR_OK, get(priv, CKA_MODULUS, &got));
  EXPECT_EQ(modulus, got);
  EXPECT_EQ(2u, requests(cmd::READ_KEY).size()) << "read again, then kept";
  ASSERT_EQ(CKR_OK, get(priv, CKA_MODULUS_BITS, &got));
  EXPECT_EQ(2u, requests(cmd::READ_KEY).size());
}

// Token secret keys may be changed and copied from firmware 8.5 on, which a
// network partition reports from major 9.
TEST_F(DeviceAttributes, SecretKeyModifiableByFirmware) {
  for (uint8_t major : {8, 9}) {
    SCOPED_TRACE(int(major));
    start_partition(partition(major));
    object_header_t h = header_of(OBJ_TYPE_AES, 16);
    h.short_len = 16;
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(CKR_OK, obj_generate_secret_key(dev, rw, 1, 1, &h, &key));
    hsm->device().frame_log().clear();
    Bytes m, c;
    ASSERT_EQ(CKR_OK, get(key, CKA_MODIFIABLE, &m));
    ASSERT_EQ(CKR_OK, get(key, CKA_COPYABLE, &c));
    EXPECT_EQ(Bytes{(uint8_t)(major >= 9)}, m);
    EXPECT_EQ(Bytes{(uint8_t)(major >= 9)}, c);
    EXPECT_EQ(0u, frames()) << "no frame for a flag";
    obj_token_cache_free(dev);
  }
}

}  // namespace
