// What the object functions cost the device, read from the emulator's
// frame log with the module loaded by path on a network partition
// (firmware 9.0): creating a token object of v bytes takes one
// GET_DIRECTORY and ceil((v + 104) / 2040) WRITE_FILE; destroying it one
// GET_DIRECTORY, one READ_FILE of its head (is it still the cached
// object?) and one DELETE_FILE per file; a key's new label one READ_HEADER
// (the same question) and one WRITE_HEADER; a search over cached objects no
// frame at all. These are
// limits: fewer frames pass as long as the object reads back whole.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "device/commands.h"
#include "ops/link/mech_host_fixture.h"

namespace {
using tolvex::emu::Direction;

constexpr size_t kFile = 2040, kHeader = 104;

class ObjectFrames : public MechHostFixture {
 protected:
  CK_SESSION_HANDLE session = 0;
  void SetUp() override {
    MechHostFixture::SetUp();
    tolvex::emu::DeviceConfig cfg;
    cfg.fw_major = 9;
    cfg.fw_minor = 0;
    cfg.frame_log = true;
    start_partitions(cfg, 1);
    module_path = TOLVEX_DEVROOT_MODULE_PATH;
    load(1);
    if (HasFatalFailure()) return;
    ASSERT_CKR(CKR_OK, f->C_OpenSession(slots()[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                        &session));
    ASSERT_CKR(CKR_OK, f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR) "123456", 6));
    clear();
  }
  void clear() { partitions[0]->device().frame_log().clear(); }
  size_t sent(uint8_t code) {
    size_t n = 0;
    for (auto &fr : partitions[0]->device().frame_log().snapshot()) {
      n += fr.direction == Direction::Request && fr.code == code;
    }
    return n;
  }
  std::string commands() {
    std::string s;
    char b[8];
    for (auto &fr : partitions[0]->device().frame_log().snapshot()) {
      if (fr.direction != Direction::Request) continue;
      snprintf(b, sizeof b, " %02X", fr.code);
      s += b;
    }
    return s;
  }
  CK_RV create_data(const std::vector<uint8_t> &value, const char *label, CK_OBJECT_HANDLE *h) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_TOKEN, &yes, 1},
                        {CKA_PRIVATE, &yes, 1},
                        {CKA_LABEL, (void *)label, (CK_ULONG)strlen(label)},
                        {CKA_VALUE, (void *)value.data(), (CK_ULONG)value.size()}};
    return f->C_CreateObject(session, t, 5, h);
  }
  std::vector<uint8_t> read_value(CK_OBJECT_HANDLE h) {
    CK_ATTRIBUTE a = {CKA_VALUE, nullptr, 0};
    EXPECT_CKR(CKR_OK, f->C_GetAttributeValue(session, h, &a, 1));
    std::vector<uint8_t> v(a.ulValueLen);
    a.pValue = v.data();
    EXPECT_CKR(CKR_OK, f->C_GetAttributeValue(session, h, &a, 1));
    return v;
  }
};

TEST_F(ObjectFrames, CreateAndDestroyTokenDataObjects) {
  for (size_t v : {1u, 1936u, 1937u, 4000u, 8000u}) {
    SCOPED_TRACE("value of " + std::to_string(v) + " bytes");
    const size_t files = (v + kHeader + kFile - 1) / kFile;
    std::vector<uint8_t> value(v);
    for (size_t i = 0; i < v; i++) value[i] = (uint8_t)(i * 7 + v);
    CK_OBJECT_HANDLE h = 0;
    ASSERT_CKR(CKR_OK, create_data(value, "frames", &h));
    EXPECT_LE(sent(DEV_CMD_GET_DIRECTORY), 1u) << commands();
    EXPECT_LE(sent(DEV_CMD_WRITE_FILE), files) << commands();
    EXPECT_EQ(value, read_value(h));
    CK_ULONG size = 0;
    EXPECT_CKR(CKR_OK, f->C_GetObjectSize(session, h, &size));
    EXPECT_EQ(files * kFile, size);
    clear();
    ASSERT_CKR(CKR_OK, f->C_DestroyObject(session, h));
    EXPECT_LE(sent(DEV_CMD_GET_DIRECTORY), 1u) << commands();
    EXPECT_EQ(files, sent(DEV_CMD_DELETE_FILE)) << commands();
    clear();
  }
}

// A P-256 private key imported as a token object, then its label changed:
// on firmware 8.5 and later the stored header is read back for comparison
// and the new header alone goes to the device.
TEST_F(ObjectFrames, KeyLabelIsOneHeaderReadAndWrite) {
  const uint8_t p256_oid[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
  uint8_t scalar[32];
  for (int i = 0; i < 32; i++) scalar[i] = (uint8_t)(i + 1);
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_KEY_TYPE kt = CKK_EC;
  CK_BBOOL yes = CK_TRUE;
  char label[] = "before";
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},       {CKA_KEY_TYPE, &kt, sizeof kt},
                      {CKA_TOKEN, &yes, 1},                {CKA_SIGN, &yes, 1},
                      {CKA_LABEL, label, 6},               {CKA_EC_PARAMS, (void *)p256_oid, sizeof p256_oid},
                      {CKA_VALUE, scalar, sizeof scalar}};
  CK_OBJECT_HANDLE key = 0;
  ASSERT_CKR(CKR_OK, f->C_CreateObject(session, t, 7, &key));
  clear();
  char after[] = "after the change";
  CK_ATTRIBUTE set = {CKA_LABEL, after, (CK_ULONG)strlen(after)};
  ASSERT_CKR(CKR_OK, f->C_SetAttributeValue(session, key, &set, 1));
  EXPECT_EQ(1u, sent(DEV_CMD_READ_HEADER)) << commands();
  EXPECT_EQ(1u, sent(DEV_CMD_WRITE_HEADER)) << commands();
  EXPECT_EQ(2u, partitions[0]->device().frame_log().snapshot().size() / 2) << commands();
  char got[64];
  CK_ATTRIBUTE a = {CKA_LABEL, got, sizeof got};
  EXPECT_CKR(CKR_OK, f->C_GetAttributeValue(session, key, &a, 1));
  EXPECT_EQ(std::string(after), std::string(got, a.ulValueLen));
  EXPECT_CKR(CKR_OK, f->C_DestroyObject(session, key));
}

// Searches over what the cache already holds: class, label, id and a data
// object's value are all answered without the device.
TEST_F(ObjectFrames, SearchesSendNothing) {
  std::vector<uint8_t> value(300, 0x42);
  CK_OBJECT_HANDLE h = 0;
  ASSERT_CKR(CKR_OK, create_data(value, "needle", &h));
  clear();
  CK_OBJECT_CLASS cls = CKO_DATA;
  char needle[] = "needle";
  const std::vector<std::vector<CK_ATTRIBUTE>> searches = {
      {},
      {{CKA_CLASS, &cls, sizeof cls}},
      {{CKA_LABEL, needle, 6}},
      {{CKA_CLASS, &cls, sizeof cls}, {CKA_VALUE, value.data(), (CK_ULONG)value.size()}},
  };
  for (auto t : searches) {
    SCOPED_TRACE(std::to_string(t.size()) + " attributes");
    ASSERT_CKR(CKR_OK, f->C_FindObjectsInit(session, t.empty() ? nullptr : t.data(), (CK_ULONG)t.size()));
    CK_OBJECT_HANDLE found[8];
    CK_ULONG n = 0;
    ASSERT_CKR(CKR_OK, f->C_FindObjects(session, found, 8, &n));
    ASSERT_CKR(CKR_OK, f->C_FindObjectsFinal(session));
    EXPECT_EQ(1u, n);
    EXPECT_EQ(h, found[0]);
  }
  EXPECT_EQ(0u, partitions[0]->device().frame_log().snapshot().size()) << commands();
  EXPECT_CKR(CKR_OK, f->C_DestroyObject(session, h));
}

}  // namespace
