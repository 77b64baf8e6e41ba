// Loading a token's objects as a host sees it: the module loaded by path,
// a token card in a private pcscd and network partitions over TCP, the
// loads read off the device's frame log (the object functions that show
// the objects come later). Public objects load at the first session of a
// token of firmware 7 or later, once per device record; private ones after
// each user login. Short-frame tokens and exact firmware minors run on the
// module's internal device record.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/channel.h"
#include "device/commands.h"
#include "device/device.h"
#include "device/link/pcsc_token_fixture.h"
#include "emulator/direct_host.h"
#include "emulator/emu_test_util.h"
#include "host/p11_host.h"
#include "objects/cert_vectors.h"
#include "objects/object.h"
#include "objects/store.h"
#include "pcscd_fixture.h"
#include "pkcs11/session.h"
#include "tcp_server.h"
#include "vpcd_card.h"
#include "wait_until.h"

namespace {
using namespace tolvex::emu;
using tolvex::test::cert_vector;
using tolvex::emu::test::word_of;

constexpr uint8_t kPublicCertFile = 63;
constexpr uint8_t kPrivateDataFile = 62;
constexpr uint8_t kPublicDataFile = 61;

Bytes object_file(const Bytes &value, const std::string &label) {
  Bytes h(104, 0);
  h[0] = 0xFF;
  h[2] = (uint8_t)value.size();
  h[3] = (uint8_t)(value.size() >> 8);
  h[5] = (uint8_t)label.size();
  h[7] = 0xFF;
  std::copy(label.begin(), label.end(), h.begin() + 40);
  h.insert(h.end(), value.begin(), value.end());
  return h;
}

// Files of a token that a host wrote before: a public certificate, a
// public and a private data object.
void stage_files(Device &d) {
  const Bytes &der = cert_vector("p256");
  const Bytes cert = object_file(der, "cert");
  ASSERT_TRUE(d.put_file(kPublicCertFile, word_of(0xCC, kPublicCertFile, (uint16_t)cert.size()), cert));
  const Bytes priv = object_file(Bytes(40, 0x5A), "secret data");
  ASSERT_TRUE(d.put_file(kPrivateDataFile, word_of(0x83, kPrivateDataFile, (uint16_t)priv.size()), priv));
  const Bytes pub = object_file(Bytes(10, 0x11), "public data");
  ASSERT_TRUE(d.put_file(kPublicDataFile, word_of(0x8C, kPublicDataFile, (uint16_t)pub.size()), pub));
}

// READ_FILE requests, by file index.
std::vector<uint8_t> files_read(Device &d) {
  std::vector<uint8_t> r;
  for (auto &f : d.frame_log().snapshot()) {
    if (f.direction == Direction::Request && f.code == cmd::READ_FILE && !f.plain.empty()) r.push_back(f.plain[0]);
  }
  return r;
}

size_t count_requests(Device &d, uint8_t code) {
  size_t n = 0;
  for (auto &f : d.frame_log().snapshot()) n += f.direction == Direction::Request && f.code == code;
  return n;
}

class HostLoads : public ::testing::Test {
 protected:
  std::unique_ptr<PrivatePcscd> pcscd;
  std::unique_ptr<VpcdDevice> card;
  std::unique_ptr<P11Module> mod;
  CK_FUNCTION_LIST *f = nullptr;
  CK_SLOT_ID slot = 0;

  void start(DeviceConfig cfg) {
    std::string error;
    pcscd = PrivatePcscd::start({{"VARNELTOKSIMARA TORVALE token L", 41200}}, &error);
    if (!pcscd) GTEST_SKIP() << "no private pcscd: " << error;
    pcscd->export_socket();
    setenv("TOLVEX_NEVRA_HSM_CONFIG", "/nonexistent/hsm-list.json", 1);
    cfg.frame_log = true;
    card = std::make_unique<VpcdDevice>(cfg, *pcscd, 41200);
    stage_files(card->device());
    mod = std::make_unique<P11Module>(TOLVEX_DEVROOT_MODULE_PATH);
    ASSERT_TRUE(mod->loaded()) << mod->error();
    f = mod->v2;
    ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
    CK_ULONG n = 0;
    wait_until([&] { return f->C_GetSlotList(CK_TRUE, nullptr, &n) != CKR_OK || n != 0; }, kEventBound,
               std::chrono::milliseconds(100));
    ASSERT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, nullptr, &n));
    ASSERT_EQ(1u, n);
    ASSERT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, &slot, &n));
  }
  void TearDown() override {
    if (f != nullptr) f->C_Finalize(nullptr);
    mod.reset();
    card.reset();
    pcscd.reset();
    unsetenv("TOLVEX_NEVRA_HSM_CONFIG");
  }
  Device &emu() { return card->device(); }
  CK_SESSION_HANDLE open() {
    CK_SESSION_HANDLE h = 0;
    EXPECT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h));
    return h;
  }
  CK_RV login(CK_SESSION_HANDLE h) {
    const std::string pin = "123456";
    return f->C_Login(h, CKU_USER, (CK_UTF8CHAR_PTR)pin.data(), pin.size());
  }
};

TEST_F(HostLoads, PublicObjectsAtTheFirstSessionPrivateOnesAfterLogin) {
  DeviceConfig cfg;
  cfg.fw_major = 8;
  cfg.fw_minor = 5;
  start(cfg);
  if (IsSkipped()) return;
  emu().frame_log().clear();
  CK_SESSION_HANDLE s = open();
  EXPECT_EQ((std::vector<uint8_t>{kPublicCertFile, kPublicDataFile}), files_read(emu()))
      << "the public files, from the top, at the first session";
  EXPECT_EQ(1u, count_requests(emu(), cmd::GET_DIRECTORY));
  open();
  EXPECT_EQ(2u, files_read(emu()).size()) << "a second session reads nothing";

  emu().frame_log().clear();
  ASSERT_CKR(CKR_OK, login(s));
  EXPECT_EQ(std::vector<uint8_t>{kPrivateDataFile}, files_read(emu())) << "the private file after the login";
  for (auto &fr : emu().frame_log().snapshot()) {
    if (fr.code == cmd::READ_FILE) {
      EXPECT_TRUE(fr.encrypted) << "private data cross encrypted";
    }
  }
  // Logout drops the private objects: the next login reads them again.
  ASSERT_CKR(CKR_OK, f->C_Logout(s));
  emu().frame_log().clear();
  ASSERT_CKR(CKR_OK, login(s));
  EXPECT_EQ(std::vector<uint8_t>{kPrivateDataFile}, files_read(emu()));
  ASSERT_CKR(CKR_OK, f->C_Logout(s));

  // The public objects stay with the device record: five close-all and
  // reopen cycles read no file.
  emu().frame_log().clear();
  for (int i = 0; i < 5; i++) {
    ASSERT_CKR(CKR_OK, f->C_CloseAllSessions(slot));
    open();
  }
  EXPECT_TRUE(files_read(emu()).empty());
  EXPECT_EQ(0u, count_requests(emu(), cmd::GET_DIRECTORY));
}

TEST_F(HostLoads, OlderTokensReadNothingAtSessionOpen) {
  DeviceConfig cfg;
  cfg.fw_major = 6;
  cfg.fw_minor = 0;
  start(cfg);
  if (IsSkipped()) return;
  emu().frame_log().clear();
  open();
  EXPECT_EQ(0u, count_requests(emu(), cmd::GET_DIRECTORY));
  EXPECT_TRUE(files_read(emu()).empty());
}

// A network partition loads nothing at session open; its private objects
// come after a user login (also C_SetPIN's), and a security officer's login
// loads nothing.
TEST(HostLoadsHsm, PartitionsLoadOnlyAfterAUserLogin) {
  const std::string addr = test::test_loopback();
  DeviceConfig cfg;
  cfg.kind = DeviceKind::HsmNet;
  cfg.frame_log = true;
  TcpDevice hsm(cfg, addr);
  stage_files(hsm.device());
  const std::string list = testing::TempDir() + "store-load-" + addr + ".json";
  FILE *fp = fopen(list.c_str(), "wb");
  ASSERT_NE(nullptr, fp);
  fprintf(fp, "[{\"address\":\"%s\",\"partition\":0}]", addr.c_str());
  fclose(fp);
  setenv("TOLVEX_NEVRA_HSM_CONFIG", list.c_str(), 1);
  setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
  P11Module mod(TOLVEX_DEVROOT_MODULE_PATH);
  ASSERT_TRUE(mod.loaded()) << mod.error();
  CK_FUNCTION_LIST *f = mod.v2;
  ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
  CK_SLOT_ID slot = 0;
  CK_ULONG n = 0;
  ASSERT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, nullptr, &n));
  ASSERT_EQ(1u, n);
  ASSERT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, &slot, &n));
  hsm.device().frame_log().clear();
  CK_SESSION_HANDLE s = 0;
  ASSERT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s));
  EXPECT_EQ(0u, count_requests(hsm.device(), cmd::GET_DIRECTORY));
  const std::string so = "87654321", user = "123456";
  ASSERT_CKR(CKR_OK, f->C_Login(s, CKU_SO, (CK_UTF8CHAR_PTR)so.data(), so.size()));
  EXPECT_EQ(0u, count_requests(hsm.device(), cmd::GET_DIRECTORY));
  ASSERT_CKR(CKR_OK, f->C_Logout(s));
  ASSERT_CKR(CKR_OK, f->C_Login(s, CKU_USER, (CK_UTF8CHAR_PTR)user.data(), user.size()));
  EXPECT_EQ(1u, count_requests(hsm.device(), cmd::GET_DIRECTORY));
  EXPECT_EQ(std::vector<uint8_t>{kPrivateDataFile}, files_read(hsm.device()));
  // C_SetPIN proves the old PIN by a logout and a new login: the private
  // objects come back with it.
  hsm.device().frame_log().clear();
  const std::string next = "654321";
  ASSERT_CKR(CKR_OK, f->C_SetPIN(s, (CK_UTF8CHAR_PTR)user.data(), user.size(), (CK_UTF8CHAR_PTR)next.data(),
                                 next.size()));
  EXPECT_EQ(std::vector<uint8_t>{kPrivateDataFile}, files_read(hsm.device()));
  f->C_Finalize(nullptr);
  remove(list.c_str());
  unsetenv("TOLVEX_NEVRA_HSM_CONFIG");
}

class TokenLoadsInternal : public PcscTokenFixture {
 protected:
  void start(DeviceConfig cfg) {
    PcscTokenFixture::start(cfg, "VARNELTOKSIMARA TORVALE token K");
    if (!IsSkipped() && !HasFatalFailure()) open();
  }
  void login() {
    ASSERT_EQ(DEV_OK, dev_open_session(dev, 1));
    const std::string pin = "123456";
    ASSERT_EQ(DEV_OK, dev_login(dev, DEV_LOGIN_USER, (const uint8_t *)pin.data(), pin.size()));
  }
  std::vector<object_t *> cached(CK_OBJECT_CLASS cls) {
    std::vector<object_t *> r;
    for (object_t *o : dev->cache) {
      if (o != nullptr && o->object_class == cls) r.push_back(o);
    }
    return r;
  }
};

// Short-frame tokens have no directory: after a login their key files are
// found by probing, and the private walk loads them with their public key.
TEST_F(TokenLoadsInternal, ShortFrameTokenLoadsItsProbedKeysAfterLogin) {
  DeviceConfig cfg;
  cfg.framing = Framing::Short;
  cfg.fw_major = 7;  // short-frame devices predate the key agreement
  cfg.file_capacity = 8;
  start(cfg);
  if (IsSkipped()) return;
  ASSERT_EQ(DEV_FRAME_SHORT, dev->frame_variant);
  login();
  Bytes header(104, 0);
  header[0] = 1;
  header[2] = 4;
  header[5] = 3;
  memcpy(header.data() + 40, "key", 3);
  header[6] = 1;
  header[72] = 0x77;
  header[7] = 32;
  uint8_t out[592];
  size_t len = sizeof out;
  ASSERT_EQ(DEV_OK, dev_generate_key(dev, 3, header.data(), out, &len));
  card->device().frame_log().clear();
  ASSERT_EQ(CKR_OK, obj_token_private_load(dev));
  ASSERT_EQ(1u, cached(CKO_PRIVATE_KEY).size());
  object_t *key = cached(CKO_PRIVATE_KEY)[0];
  EXPECT_EQ(3, key->head_index);
  EXPECT_EQ(0x77, key->header.id[0]);
  ASSERT_EQ(1u, cached(CKO_PUBLIC_KEY).size());
  EXPECT_EQ(67u, cached(CKO_PUBLIC_KEY)[0]->value_len);
  EXPECT_EQ(Bytes(out, out + 64), Bytes(cached(CKO_PUBLIC_KEY)[0]->value + 3, cached(CKO_PUBLIC_KEY)[0]->value + 67));
}

// The key id becomes the key hash of a generated secret key before
// firmware 8.6 only.
TEST_F(TokenLoadsInternal, SecretKeyIdInTheKeyHashBefore86) {
  for (uint8_t minor : {5, 6}) {
    DeviceConfig cfg;
    cfg.fw_major = 8;
    cfg.fw_minor = minor;
    cfg.guard_private = false;
    start(cfg);
    if (IsSkipped()) return;
    ASSERT_EQ(minor, dev->fw_minor);
    object_header_t h;
    memset(&h, 0, sizeof h);
    h.obj_type = OBJ_TYPE_AES;
    obj_header_set_size(&h, 16);
    h.id_len = 2;
    h.id[0] = 0xE1;
    h.id[1] = 0xE2;
    CK_OBJECT_HANDLE k = 0;
    ASSERT_EQ(CKR_OK, obj_generate_secret_key(dev, nullptr, 1, 1, &h, &k)) << int(minor);
    object_t *key = nullptr;
    ASSERT_EQ(CKR_OK, obj_lookup(dev, nullptr, k, &key));
    EXPECT_EQ(minor == 5 ? 2 : 0, key->header.hash_len) << "8." << int(minor);
    if (minor == 5) {
      EXPECT_EQ(0, memcmp(key->header.hash, h.id, 2));
    }
    TearDown();
  }
}

}  // namespace

namespace {

// A chain in 2040-byte extended frames through pcscd: written, dropped
// from the cache and loaded back whole, with its public key.
TEST_F(TokenLoadsInternal, CertificateChainRoundTripThroughPcscd) {
  DeviceConfig cfg;
  cfg.guard_private = false;
  start(cfg);
  if (IsSkipped()) return;
  const Bytes &der = cert_vector("p256_3000");
  object_header_t h;
  memset(&h, 0, sizeof h);
  obj_header_set_size(&h, (uint16_t)der.size());
  h.label_len = 4;
  memcpy(h.label, "cert", 4);
  session_t *rw = (session_t *)calloc(1, sizeof(session_t));
  rw->flags = CKF_SERIAL_SESSION | CKF_RW_SESSION;
  ASSERT_EQ(CKR_OK, obj_create(dev, rw, CKO_CERTIFICATE, 0, 1, &h, der.data(), nullptr));
  free(rw);
  obj_token_cache_free(dev);
  ASSERT_EQ(CKR_OK, obj_token_public_load(dev));
  ASSERT_EQ(1u, cached(CKO_CERTIFICATE).size());
  object_t *c = cached(CKO_CERTIFICATE)[0];
  EXPECT_EQ(63, c->head_index);
  EXPECT_EQ(der, Bytes(c->value, c->value + c->value_len));
  EXPECT_EQ(1u, cached(CKO_PUBLIC_KEY).size());
  EXPECT_EQ(2u, requests(cmd::READ_FILE).size());
}

}  // namespace
