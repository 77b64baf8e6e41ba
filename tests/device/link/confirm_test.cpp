// CKU_CONTEXT_SPECIFIC: a signature or decryption with a key that asks for
// confirmation on the device, answered by an emulated partition.
#include <gtest/gtest.h>

#include <memory>

#include "device/device.h"
#include "emulator/emu_test_util.h"
#include "objects/object.h"
#include "pkcs11/entries.h"
#include "pkcs11/library.h"
#include "pkcs11/session.h"
#include "tcp_server.h"

namespace {
using namespace tolvex::emu;

class Confirm : public ::testing::Test {
 protected:
  std::unique_ptr<TcpDevice> hsm;
  device_t *dev = nullptr;
  session_t *sess = nullptr;
  CK_SESSION_HANDLE h = 0;

  void start(uint32_t model) {
    DeviceConfig cfg;
    cfg.kind = DeviceKind::HsmNet;
    cfg.model = model;
    std::string addr = test::test_loopback();
    hsm = std::make_unique<TcpDevice>(cfg, addr);
    ASSERT_EQ(CKR_OK, C_Initialize(nullptr));
    dev = dev_open_tcp(addr.c_str(), 0);
    ASSERT_NE(nullptr, dev);
    strncpy(dev->name, addr.c_str(), sizeof dev->name - 1);
    g_lib.slots[0] = dev;  // as the refresh places it
    ASSERT_EQ(CKR_OK, C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h));
    sess = g_lib.sessions[h - 1];
  }
  void TearDown() override {
    C_Finalize(nullptr);
    hsm.reset();
  }
  CK_OBJECT_HANDLE key_with_flags(uint8_t flags) {
    CK_OBJECT_HANDLE k = 0;
    object_t *obj = nullptr;
    EXPECT_EQ(CKR_OK, obj_token_alloc(dev, &k, &obj));
    obj->object_class = CKO_PRIVATE_KEY;
    obj->header.flags = flags;
    return k;
  }
  CK_RV confirm() { return C_Login(h, CKU_CONTEXT_SPECIFIC, nullptr, 0); }
};

TEST_F(Confirm, OnlyDuringSignatureOrDecryption) {
  start(3000);
  EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, confirm());
  for (op_kind_t k : {OP_VERIFY, OP_DIGEST, OP_ENCRYPT}) {
    sess->op_kind = k;
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, confirm()) << k;
  }
  sess->op_kind = OP_SIGN;
  sess->key = 77;
  EXPECT_EQ(CKR_KEY_HANDLE_INVALID, confirm());
  sess->key = key_with_flags(0);
  hsm->device().frame_log().clear();
  EXPECT_EQ(CKR_OK, confirm()) << "nothing to confirm";
}

TEST_F(Confirm, TheDeviceSaysWhetherTheHolderConfirmed) {
  start(3000);
  sess->op_kind = OP_DECRYPT;
  sess->key = key_with_flags(0x20);
  struct {
    uint8_t answer;
    CK_RV rv;
  } rows[] = {{1, CKR_OK}, {2, CKR_OK}, {0, CKR_FUNCTION_CANCELED}, {3, CKR_FUNCTION_CANCELED}};
  for (auto &r : rows) {
    hsm->device().set_confirm_answer(r.answer);
    EXPECT_EQ(r.rv, confirm()) << int(r.answer);
  }
}

TEST_F(Confirm, ModelsWithoutConfirmationGiveADeviceError) {
  start(1000);
  sess->op_kind = OP_SIGN;
  sess->key = key_with_flags(0x40);
  EXPECT_EQ(CKR_DEVICE_ERROR, confirm());
  CK_SESSION_INFO info;
  ASSERT_EQ(CKR_OK, C_GetSessionInfo(h, &info));
  EXPECT_EQ(99u, info.ulDeviceError);
}

}  // namespace
