// The cipher and MAC engine with keys that only an emulated network
// partition holds: the same value as a session key and as a key on the
// device gives the same bytes for every mechanism, each block is one device
// command and nothing else goes out, device failures end the call with the
// device's status, and the device's single GOST MAC chain belongs to one
// operation at a time.
#include <gtest/gtest.h>

#include "crypto/sym/ct.h"
#include "device/commands.h"
#include "device/link/tcp_partition_fixture.h"
#include "emulator/direct_host.h"
#include "objects/attributes.h"
#include "ops/engine_harness.h"
#include "pkcs11/library.h"
#include "pkcs11/registry.h"

namespace {

using namespace tolvex::emu;
using engine_test::Driver;
using engine_test::hex;
using engine_test::Mech;
using engine_test::session_key;
using tolvex::emu::test::HeaderFields;
using tolvex::emu::test::make_header;

DeviceConfig partition() {
  DeviceConfig cfg;
  cfg.kind = DeviceKind::HsmNet;
  cfg.frame_log = true;
  cfg.guard_private = false;
  cfg.file_capacity = 40;
  cfg.fw_major = 9;
  return cfg;
}

struct EngineDevice : TcpPartitionFixture {
  session_t *sess = (session_t *)calloc(1, sizeof(session_t));
  uint8_t next_index = 1;

  void SetUp() override { start_partition(partition()); }
  void TearDown() override {
    obj_session_objects_free_all(sess);
    free(sess);
    if (dev != nullptr) obj_token_cache_free(dev);
    TcpPartitionFixture::TearDown();
  }
  // The value stored on the device and a cache record for it.
  CK_OBJECT_HANDLE device_key(obj_type_t type, const Bytes &value) {
    HeaderFields f;
    f.type = type;
    f.size = 0xFFFF;
    f.short_len = (uint8_t)value.size();
    f.flags = 0x08;
    const uint8_t index = next_index++;
    const Bytes header = make_header(f);
    EXPECT_EQ(DEV_OK, dev_create_object(dev, index, header.data(), value.data(), value.size(), nullptr, nullptr));
    CK_OBJECT_HANDLE h = 0;
    object_t *o = nullptr;
    EXPECT_EQ(CKR_OK, obj_token_alloc(dev, &h, &o));
    o->owner = dev;
    o->token = 1;
    o->head_index = index;
    o->object_class = CKO_SECRET_KEY;
    memcpy(&o->header, header.data(), sizeof o->header);
    return h;
  }
};

struct mech_case {
  CK_MECHANISM_TYPE mech;
  obj_type_t type;
  size_t key_len, block;
};

// Every AES, Kalyna and GOST mechanism of the engine.
const mech_case kMechs[] = {
    {CKM_AES_ECB, 11, 16, 16},          {CKM_AES_CBC, 11, 32, 16},
    {CKM_AES_CFB8, 11, 16, 16},         {CKM_AES_CFB64, 11, 24, 16},
    {CKM_AES_CFB128, 11, 16, 16},       {CKM_AES_OFB, 11, 16, 16},
    {CKM_AES_CTR, 11, 16, 16},          {CKM_AES_GCM, 11, 16, 16},
    {CKM_AES_CCM, 11, 32, 16},          {CKM_AES_CMAC, 11, 16, 16},
    {CKM_AES_CMAC_GENERAL, 11, 16, 16}, {CKM_AES_MAC, 11, 16, 16},
    {CKM_AES_MAC_GENERAL, 11, 16, 16},
    {CKM_VENDOR_KALYNA_ECB, 12, 16, 16}, {CKM_VENDOR_KALYNA_CBC, 13, 32, 32},
    {CKM_VENDOR_KALYNA_CFB, 14, 64, 64}, {CKM_VENDOR_KALYNA_OFB, 12, 32, 16},
    {CKM_VENDOR_KALYNA_CTR, 13, 64, 32}, {CKM_VENDOR_KALYNA_GCM, 12, 16, 16},
    {CKM_VENDOR_KALYNA_CCM, 13, 32, 32}, {CKM_VENDOR_KALYNA_CMAC, 14, 64, 64},
    {CKM_VENDOR_KALYNA_CMAC_GENERAL, 12, 16, 16}, {CKM_VENDOR_KALYNA_GMAC, 13, 32, 32},
    {CKM_VENDOR_GOST28147_ECB, 15, 32, 8}, {CKM_VENDOR_GOST28147_CTR, 15, 32, 8},
    {CKM_VENDOR_GOST28147_CFB, 15, 32, 8}, {CKM_VENDOR_GOST28147_MAC, 15, 32, 8},
    {CKM_VENDOR_GOST28147_MAC_GENERAL, 15, 32, 8},
};

void set_param(Mech &m, const mech_desc_t *d, size_t block, size_t data_len) {
  const Bytes iv(block, 0x6B);
  if (d->general) {
    m.with_general(d->mode == MECH_MODE_GOST_MAC ? 3 : 5);
    return;
  }
  switch (d->mode) {
    case MECH_MODE_ECB:
    case MECH_MODE_CMAC:
    case MECH_MODE_CBC_MAC:
    case MECH_MODE_GOST_MAC:
      break;
    case MECH_MODE_CTR:
      if (d->family == MECH_FAMILY_AES) {
        m.with_ctr(iv);
      } else {
        m.with_iv(iv);
      }
      break;
    case MECH_MODE_GCM:
    case MECH_MODE_GMAC:
      m.with_gcm(d->family == MECH_FAMILY_AES ? Bytes(12, 1) : iv, Bytes(7, 2), block);
      break;
    case MECH_MODE_CCM:
      m.with_ccm(data_len, d->family == MECH_FAMILY_AES ? Bytes(12, 1) : iv, Bytes(7, 2),
                 d->family == MECH_FAMILY_AES ? 16 : block);
      break;
    default:
      m.with_iv(iv);
  }
}

TEST_F(EngineDevice, SessionAndDeviceKeysOfOneValueAgree) {
  Driver drv{dev, sess};
  for (const mech_case &c : kMechs) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mech);
    const mech_desc_t *d = mech_desc_find(c.mech);
    ASSERT_NE(nullptr, d);
    Bytes value(c.key_len);
    for (size_t i = 0; i < value.size(); i++) value[i] = (uint8_t)(c.mech + 13 * i);
    const CK_OBJECT_HANDLE host = session_key(sess, c.type, value);
    const CK_OBJECT_HANDLE on_device = device_key(c.type, value);
    Bytes data(3 * c.block);
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(7 * i + 1);
    Mech m(c.mech), n(c.mech);
    set_param(m, d, c.block, data.size());
    set_param(n, d, c.block, data.size());
    Bytes a, b;
    if (mech_is_mac(c.mech)) {
      ASSERT_EQ(CKR_OK, drv.mac(m, host, data, {5}, &a));
      ASSERT_EQ(CKR_OK, drv.mac(n, on_device, data, {5}, &b));
      EXPECT_EQ(CKR_OK, drv.verify(n, on_device, data, a));
    } else {
      ASSERT_EQ(CKR_OK, drv.run(m, host, true, data, {5}, &a));
      ASSERT_EQ(CKR_OK, drv.run(n, on_device, true, data, {5}, &b));
      Bytes back;
      ASSERT_EQ(CKR_OK, drv.run(n, on_device, false, b, {}, &back));
      EXPECT_EQ(hex(data), hex(back));
    }
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(hex(a), hex(b));
  }
}

TEST_F(EngineDevice, OneBlockCommandPerBlockAndNothingElse) {
  Driver drv{dev, sess};
  const CK_OBJECT_HANDLE aes = device_key(OBJ_TYPE_AES, Bytes(16, 1));
  const CK_OBJECT_HANDLE kal = device_key(OBJ_TYPE_KALYNA_256, Bytes(32, 2));
  const CK_OBJECT_HANDLE gost = device_key(OBJ_TYPE_GOST28147, Bytes(32, 3));
  Bytes out;
  Mech cbc(CKM_AES_CBC);
  cbc.with_iv(Bytes(16, 0));
  hsm->device().frame_log().clear();
  ASSERT_EQ(CKR_OK, drv.run(cbc, aes, true, Bytes(48, 9), {}, &out));
  EXPECT_EQ((std::vector<uint8_t>{0x70, 0x70, 0x70}), sent_commands());
  Mech ecb(CKM_VENDOR_KALYNA_ECB);
  hsm->device().frame_log().clear();
  ASSERT_EQ(CKR_OK, drv.run(ecb, kal, true, Bytes(64, 9), {}, &out));
  EXPECT_EQ((std::vector<uint8_t>{0x74, 0x74}), sent_commands());
  hsm->device().frame_log().clear();
  ASSERT_EQ(CKR_OK, drv.mac(Mech(CKM_VENDOR_GOST28147_MAC), gost, Bytes(24, 9), {}, &out));
  EXPECT_EQ((std::vector<uint8_t>{0x7B, 0x7A, 0x7A, 0x7A}), sent_commands());
  // The check value of a device key: one block command.
  hsm->device().frame_log().clear();
  uint8_t check[3];
  CK_ATTRIBUTE a = {CKA_CHECK_VALUE, check, 3};
  ASSERT_EQ(CKR_OK, obj_get_attribute(dev, sess, aes, &a));
  EXPECT_EQ((std::vector<uint8_t>{0x70}), sent_commands());
  const CK_OBJECT_HANDLE host = session_key(sess, OBJ_TYPE_AES, Bytes(16, 1));
  uint8_t host_check[3];
  CK_ATTRIBUTE b = {CKA_CHECK_VALUE, host_check, 3};
  ASSERT_EQ(CKR_OK, obj_get_attribute(dev, sess, host, &b));
  EXPECT_EQ(0, memcmp(check, host_check, 3));
}

TEST_F(EngineDevice, DeviceFailuresEndTheCallWithTheDeviceStatus) {
  Driver drv{dev, sess};
  const CK_OBJECT_HANDLE aes = device_key(OBJ_TYPE_AES, Bytes(16, 1));
  Mech cbc(CKM_AES_CBC);
  cbc.with_iv(Bytes(16, 0));
  Bytes out;
  Fault refuse;
  refuse.kind = FaultKind::Status;
  refuse.command = 0x70;
  refuse.status = 0x21;
  refuse.skip = 2;
  hsm->device().add_fault(refuse);
  hsm->device().frame_log().clear();
  EXPECT_EQ(CKR_DEVICE_ERROR, drv.run(cbc, aes, true, Bytes(48, 9), {}, &out));
  EXPECT_EQ(0x21u, sess->last_device_error);
  EXPECT_EQ(3u, requests(0x70).size()) << "the third block was refused";
  Fault cut;
  cut.kind = FaultKind::CutData;
  cut.command = 0x70;
  cut.bytes = 8;
  hsm->device().add_fault(cut);
  sess->last_device_error = 0;
  EXPECT_EQ(CKR_DEVICE_ERROR, drv.run(cbc, aes, true, Bytes(16, 9), {}, &out));
  EXPECT_EQ((CK_ULONG)DEV_ERR_SIZE, sess->last_device_error);
  Fault drop;
  drop.kind = FaultKind::Drop;
  drop.command = 0x70;
  hsm->device().add_fault(drop);
  EXPECT_EQ(CKR_DEVICE_REMOVED, drv.run(cbc, aes, true, Bytes(16, 9), {}, &out));
  // A block callback given a key of another type sends nothing.
  device_key_ref_t ref = {8, 0, dev, 1, OBJ_TYPE_GOST28147, 0};
  uint8_t blk[16] = {};
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, devkey_aes_encrypt_block(&ref, blk, blk));
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, devkey_gost_mac_init(nullptr));
}

// The device keeps one GOST MAC chain: while one operation holds it,
// another device-key GOST MAC is refused; once the first ends, or its
// session goes, the next one gets it.
TEST_F(EngineDevice, OneOperationHoldsTheDeviceMacChain) {
  session_t *other = (session_t *)calloc(1, sizeof(session_t));
  sess->slot_id = other->slot_id = 1;
  registry_set_slot(0, dev);
  registry_set_session(0, sess);
  registry_set_session(1, other);
  const CK_OBJECT_HANDLE gost = device_key(OBJ_TYPE_GOST28147, Bytes(32, 3));
  const CK_OBJECT_HANDLE host = session_key(sess, OBJ_TYPE_GOST28147, Bytes(32, 3));
  Mech m(CKM_VENDOR_GOST28147_MAC);
  const Bytes msg(20, 0x42);
  ASSERT_EQ(CKR_OK, mac_op_init(dev, sess, &m.m, gost, 0));
  ASSERT_EQ(CKR_OK, mac_op_update(dev, sess, msg.data(), 9));
  EXPECT_EQ(CKR_OPERATION_ACTIVE, mac_op_init(dev, other, &m.m, gost, 0));
  EXPECT_EQ(CKR_OPERATION_ACTIVE, devkey_gost_mac_chain_check(dev));
  // A host key has no chain on the device.
  Driver second{dev, other};
  memcpy(other->objects, sess->objects, sizeof other->objects);
  Bytes host_mac;
  ASSERT_EQ(CKR_OK, second.mac(m, host, msg, {}, &host_mac));
  ASSERT_EQ(CKR_OK, mac_op_update(dev, sess, msg.data() + 9, 11));
  uint8_t mac[4];
  CK_ULONG n = 4;
  ASSERT_EQ(CKR_OK, mac_sign_final(dev, sess, mac, &n));
  EXPECT_EQ(hex(host_mac), hex(Bytes(mac, mac + 4)));
  sess->op_kind = OP_NONE;
  EXPECT_EQ(CKR_OK, devkey_gost_mac_chain_check(dev)) << "the final gave it back";
  // An operation that ends without its final (a reset wipes the context)
  // or whose session goes frees it too.
  ASSERT_EQ(CKR_OK, mac_op_init(dev, other, &m.m, gost, 0));
  EXPECT_EQ(CKR_OPERATION_ACTIVE, mac_op_init(dev, sess, &m.m, gost, 0));
  secure_zero(&other->cipher_ctx, sizeof other->cipher_ctx);
  other->op_kind = OP_NONE;
  ASSERT_EQ(CKR_OK, mac_op_init(dev, sess, &m.m, gost, 0));
  EXPECT_EQ(CKR_OPERATION_ACTIVE, mac_op_init(dev, other, &m.m, gost, 0));
  registry_set_session(0, nullptr);
  EXPECT_EQ(CKR_OK, mac_op_init(dev, other, &m.m, gost, 0)) << "its session closed";
  // A new device session (a logout and login) drops the device's chain:
  // the next operation takes it, and the old one can no longer step.
  registry_set_session(0, sess);
  sess->op_kind = OP_NONE;
  const uint16_t was = dev->session_id;
  dev->session_id = (uint16_t)(was + 1);
  ASSERT_EQ(CKR_OK, mac_op_init(dev, sess, &m.m, gost, 0));
  EXPECT_EQ(CKR_FUNCTION_FAILED, mac_op_update(dev, other, msg.data(), 8));
  dev->session_id = was;
  registry_set_session(1, nullptr);
  registry_set_slot(0, nullptr);
  memset(other->objects, 0, sizeof other->objects);
  free(other);
}

}  // namespace
