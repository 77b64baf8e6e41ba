// Signing sends its device command only for a private-key object of the
// device. A public-key object has file index 0, where another key may sit:
// a signing session whose key handle names one is refused before any
// frame, whatever led there. The same set-up with the private-key object
// signs, as OpenSSL verifies.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "device/commands.h"
#include "device/link/tcp_partition_fixture.h"
#include "emulator/direct_host.h"
#include "emulator/ossl_checks.h"
#include "objects/object.h"
#include "ops/asym.h"
#include "pkcs11/session.h"
#include "protocol.h"

namespace {
namespace ossl = tolvex::test::ossl;
using Bytes = std::vector<uint8_t>;

struct DeviceSignKey : TcpPartitionFixture {
  session_t *sess = (session_t *)calloc(1, sizeof(session_t));

  void SetUp() override {
    tolvex::emu::DeviceConfig cfg;
    cfg.kind = tolvex::emu::DeviceKind::HsmNet;
    cfg.frame_log = true;
    cfg.guard_private = false;
    cfg.fw_major = 9;
    start_partition(cfg);
  }
  void TearDown() override {
    free(sess);
    if (dev != nullptr) obj_token_cache_free(dev);
    TcpPartitionFixture::TearDown();
  }
};

TEST_F(DeviceSignKey, OnlyADevicePrivateKeyReachesTheDevice) {
  ossl::Pkey ec = ossl::ec_generate(4);
  tolvex::emu::test::HeaderFields f;
  f.type = 1;
  f.size = 4;
  f.short_len = 32;
  f.flags = 0x08;
  const Bytes header = tolvex::emu::test::make_header(f), value = ossl::ec_private_le(ec, 32);
  // The key in file 0, the file a public-key object names.
  ASSERT_EQ(DEV_OK, dev_create_object(dev, 0, header.data(), value.data(), value.size(), nullptr, nullptr));
  const Bytes digest(32, 0x5C);
  for (CK_OBJECT_CLASS cls : {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
    SCOPED_TRACE(cls == CKO_PUBLIC_KEY ? "public-key object" : "private-key object");
    CK_OBJECT_HANDLE h = 0;
    object_t *o = nullptr;
    ASSERT_EQ(CKR_OK, obj_token_alloc(dev, &h, &o));
    o->owner = dev;
    o->head_index = 0;
    o->object_class = cls;
    memcpy(&o->header, header.data(), sizeof o->header);
    sess->op_kind = OP_SIGN;
    sess->mechanism = CKM_ECDSA;
    sess->key = h;
    hsm->device().frame_log().clear();
    Bytes sig(64);
    CK_ULONG n = sig.size();
    const CK_RV rv = obj_sign_with_device_key(dev, sess, HASH_ID_NONE, digest.data(), digest.size(), sig.data(), &n);
    if (cls == CKO_PUBLIC_KEY) {
      EXPECT_EQ(CKR_KEY_TYPE_INCONSISTENT, rv);
      EXPECT_TRUE(requests(tolvex::emu::cmd::PRIVATE_OP).empty());
    } else {
      EXPECT_EQ(CKR_OK, rv);
      EXPECT_EQ(1u, requests(tolvex::emu::cmd::PRIVATE_OP).size());
      EXPECT_TRUE(ossl::ecdsa_verify(4, ossl::ec_public_xy(ec), digest, sig));
    }
    ASSERT_EQ(CKR_OK, obj_free_by_handle(dev, nullptr, h));
  }
}

}  // namespace
