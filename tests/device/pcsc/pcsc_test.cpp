// PC/SC wrappers and the run-time binding, against the test PC/SC library.
// Each suite runs with LD_LIBRARY_PATH on one staged folder (see CMake).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "device/fake_pcsclite/fake_pcsclite.h"
#include "device/pcsc.h"
#include "device/slot_manager.h"
#include "pkcs11/library.h"
#include "host/p11_host.h"

namespace {

// The same library instance the module bound: opened by the same name.
fake_pcsc_state *fake() {
  void *h = dlopen("libpcsclite.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) h = dlopen("libpcsclite.so", RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return nullptr;
  auto get = (fake_pcsc_get_fn)dlsym(h, "fake_pcsc_get");
  dlclose(h);  // drop our extra reference; the module's keeps it loaded
  return get != nullptr ? get() : nullptr;
}

void set_readers(fake_pcsc_state *f, std::initializer_list<const char *> names) {
  size_t n = 0;
  for (const char *name : names) {
    size_t l = strlen(name) + 1;
    memcpy(f->readers + n, name, l);
    n += l;
  }
  f->readers[n++] = '\0';
  f->readers_len = names.size() ? n : 0;
}

class PcscFull : public ::testing::Test {
 protected:
  pcsc_context_t *ctx = nullptr;
  fake_pcsc_state *f = nullptr;
  void SetUp() override {
    ASSERT_EQ(PCSC_OK, pcsc_bind_and_establish(&ctx));
    f = fake();
    ASSERT_NE(nullptr, f) << "the test library must be the one bound";
    memset(f, 0, sizeof *f);
    f->present = 1;
    f->protocol = SCARD_PROTOCOL_T1;
    const unsigned char atr[] = {0x3B, 0x80, 0x80, 0x01, 0x01};
    memcpy(f->atr, atr, sizeof atr);
    f->atr_len = sizeof atr;
  }
  void TearDown() override { pcsc_release_context(ctx); }
};

TEST_F(PcscFull, EveryResultMapsToItsCode) {
  struct {
    LONG rv;
    pcsc_rc_t rc;
  } rows[] = {
      {SCARD_S_SUCCESS, PCSC_OK},
      {SCARD_E_NO_SERVICE, PCSC_ERR_NO_SERVICE},
      {SCARD_E_SERVICE_STOPPED, PCSC_ERR_NO_SERVICE},
      {SCARD_E_UNKNOWN_READER, PCSC_ERR_NO_READER},
      {SCARD_E_READER_UNAVAILABLE, PCSC_ERR_NO_READER},
      {SCARD_E_NO_READERS_AVAILABLE, PCSC_ERR_NO_READER},
      {SCARD_E_NO_SMARTCARD, PCSC_ERR_NO_CARD},
      {SCARD_E_PROTO_MISMATCH, PCSC_ERR_CARD_UNSUPPORTED},
      {SCARD_E_UNSUPPORTED_FEATURE, PCSC_ERR_CARD_UNSUPPORTED},
      {SCARD_W_UNSUPPORTED_CARD, PCSC_ERR_CARD_UNSUPPORTED},
      {SCARD_W_UNRESPONSIVE_CARD, PCSC_ERR_CARD_UNSUPPORTED},
      {SCARD_E_SHARING_VIOLATION, PCSC_ERR_SHARING},
      {SCARD_E_INVALID_HANDLE, PCSC_ERR_CARD_GONE},
      {SCARD_W_RESET_CARD, PCSC_ERR_CARD_GONE},
      {SCARD_W_REMOVED_CARD, PCSC_ERR_CARD_GONE},
      {SCARD_E_INSUFFICIENT_BUFFER, PCSC_ERR_BUFFER},
      {SCARD_E_TIMEOUT, PCSC_ERR_TIMEOUT},
      {SCARD_E_INVALID_PARAMETER, PCSC_ERR_INVALID_ARG},
      {SCARD_E_INVALID_VALUE, PCSC_ERR_INVALID_ARG},
      {SCARD_F_INTERNAL_ERROR, PCSC_ERR_OTHER},
      {SCARD_E_NOT_TRANSACTED, PCSC_ERR_OTHER},
  };
  // Through a real wrapper, so the table is the one the module uses.
  pcsc_card_t *card = nullptr;
  ASSERT_EQ(PCSC_OK, pcsc_connect(ctx, "r", &card));
  for (auto &r : rows) {
    f->force[FAKE_BEGIN] = r.rv;
    EXPECT_EQ(r.rc, pcsc_begin_transaction(card)) << std::hex << r.rv;
  }
  pcsc_disconnect(card);
}

TEST_F(PcscFull, NoReaderIsAnEmptyList) {
  set_readers(f, {});
  char buf[64];
  memset(buf, 'x', sizeof buf);
  size_t len = sizeof buf;
  EXPECT_EQ(PCSC_OK, pcsc_list_readers(ctx, buf, &len));
  EXPECT_EQ(2u, len);
  EXPECT_EQ(0, buf[0]);
  EXPECT_EQ(0, buf[1]);
  len = 1;
  EXPECT_EQ(PCSC_ERR_BUFFER, pcsc_list_readers(ctx, buf, &len));
  EXPECT_EQ(2u, len);
}

TEST_F(PcscFull, ShortBufferReportsTheNeededLength) {
  set_readers(f, {"VARNELTOKSIMARA TORVALE token A 00 00", "Other reader 00 00"});
  char buf[16];
  size_t len = sizeof buf;
  EXPECT_EQ(PCSC_ERR_BUFFER, pcsc_list_readers(ctx, buf, &len));
  EXPECT_EQ(f->readers_len, len);
  char big[128];
  len = sizeof big;
  EXPECT_EQ(PCSC_OK, pcsc_list_readers(ctx, big, &len));
  EXPECT_EQ(0, memcmp(big, f->readers, f->readers_len));
}

TEST_F(PcscFull, CardGoneBetweenConnectAndStatus) {
  f->present = 0;
  pcsc_card_t *card = (pcsc_card_t *)0x1;
  EXPECT_EQ(PCSC_ERR_CARD_GONE, pcsc_connect(ctx, "r", &card));
  EXPECT_EQ((pcsc_card_t *)0x1, card) << "no record handed out";
  EXPECT_EQ(1, f->calls[FAKE_CONNECT]);
  EXPECT_EQ(1, f->calls[FAKE_DISCONNECT]) << "exactly one disconnect";
  // A failed connect itself disconnects nothing.
  f->force[FAKE_CONNECT] = SCARD_E_SHARING_VIOLATION;
  EXPECT_EQ(PCSC_ERR_SHARING, pcsc_connect(ctx, "r", &card));
  EXPECT_EQ(1, f->calls[FAKE_DISCONNECT]);
}

TEST_F(PcscFull, TransmitPicksThePciOfTheProtocol) {
  void *lib = dlopen("libpcsclite.so.1", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, lib);
  const void *t0 = dlsym(lib, "g_rgSCardT0Pci");
  const void *t1 = dlsym(lib, "g_rgSCardT1Pci");
  dlclose(lib);
  const unsigned char ans[] = {0x90, 0x00};
  memcpy(f->response, ans, sizeof ans);
  f->response_len = sizeof ans;
  for (unsigned long proto : {(unsigned long)SCARD_PROTOCOL_T0, (unsigned long)SCARD_PROTOCOL_T1}) {
    f->protocol = proto;
    pcsc_card_t *card = nullptr;
    ASSERT_EQ(PCSC_OK, pcsc_connect(ctx, "r", &card));
    uint8_t req[] = {0xFF, 0x01, 0x00, 0x00, 0x06};
    uint8_t resp[8];
    size_t n = sizeof resp;
    EXPECT_EQ(PCSC_OK, pcsc_transmit(card, req, sizeof req, resp, &n));
    EXPECT_EQ(2u, n);
    EXPECT_EQ(proto == SCARD_PROTOCOL_T0 ? t0 : t1, f->last_send_pci);
    // A longer answer than the buffer: -8 with the needed length.
    f->response_len = 5;
    n = 2;
    EXPECT_EQ(PCSC_ERR_BUFFER, pcsc_transmit(card, req, sizeof req, resp, &n));
    EXPECT_EQ(5u, n);
    f->response_len = sizeof ans;
    pcsc_disconnect(card);
  }
}

TEST_F(PcscFull, AtrAndPresence) {
  pcsc_card_t *card = nullptr;
  ASSERT_EQ(PCSC_OK, pcsc_connect(ctx, "r", &card));
  uint8_t atr[33];
  size_t n = 4;
  EXPECT_EQ(PCSC_ERR_BUFFER, pcsc_get_atr(card, atr, &n));
  EXPECT_EQ(5u, n);
  n = sizeof atr;
  EXPECT_EQ(PCSC_OK, pcsc_get_atr(card, atr, &n));
  EXPECT_EQ(5u, n);
  EXPECT_EQ(0x3B, atr[0]);
  EXPECT_EQ(1, pcsc_card_present(card));
  f->present = 0;
  EXPECT_EQ(0, pcsc_card_present(card));
  f->present = 1;
  f->force[FAKE_STATUS] = SCARD_E_INVALID_HANDLE;
  EXPECT_EQ(0, pcsc_card_present(card));
  pcsc_disconnect(card);
  pcsc_disconnect(nullptr);
}

TEST_F(PcscFull, ReaderStates) {
  struct {
    unsigned long state;
    int kind;
  } rows[] = {
      {SCARD_STATE_UNKNOWN, PCSC_READER_UNKNOWN},
      {SCARD_STATE_IGNORE | SCARD_STATE_PRESENT, PCSC_READER_UNKNOWN},
      {SCARD_STATE_UNAVAILABLE, PCSC_READER_UNKNOWN},
      {SCARD_STATE_MUTE | SCARD_STATE_PRESENT, PCSC_READER_MUTE},
      {SCARD_STATE_PRESENT, PCSC_READER_PRESENT},
      {SCARD_STATE_EMPTY, PCSC_READER_EMPTY},
  };
  for (auto &r : rows) {
    f->reader_state = r.state;
    EXPECT_EQ(r.kind, pcsc_reader_state(ctx, "r")) << std::hex << r.state;
  }
  f->force[FAKE_STATUS_CHANGE] = SCARD_E_UNKNOWN_READER;
  int kind = -1;
  uint32_t ev = 0;
  EXPECT_EQ(PCSC_OK, pcsc_get_status_change(ctx, "gone", 0, 0, &kind, &ev));
  EXPECT_EQ(PCSC_READER_UNKNOWN, kind);
  EXPECT_EQ((uint32_t)SCARD_STATE_UNKNOWN, ev);
  f->force[FAKE_STATUS_CHANGE] = SCARD_E_TIMEOUT;
  EXPECT_EQ(PCSC_ERR_TIMEOUT, pcsc_reader_state(ctx, "r"));
}

TEST_F(PcscFull, ModuleBindsAtInitialiseAndReleasesAtFinalise) {
  P11Module mod;
  ASSERT_TRUE(mod.loaded()) << mod.error();
  ASSERT_CKR(CKR_OK, mod.v2->C_Initialize(nullptr));
  EXPECT_EQ(1, f->calls[FAKE_ESTABLISH]);
  ASSERT_CKR(CKR_OK, mod.v2->C_Finalize(nullptr));
  EXPECT_EQ(1, f->calls[FAKE_RELEASE]);
  // No PC/SC service: initialisation still succeeds.
  f->force[FAKE_ESTABLISH] = SCARD_E_NO_SERVICE;
  EXPECT_CKR(CKR_OK, mod.v2->C_Initialize(nullptr));
  EXPECT_CKR(CKR_OK, mod.v2->C_Finalize(nullptr));
  EXPECT_EQ(1, f->calls[FAKE_RELEASE]) << "nothing to release";
}

TEST_F(PcscFull, ReadersByPrefix) {
  set_readers(f, {"Other reader 00 00", "VARNELTOKSIMARA TORVALE token A 00 00",
                  "VARNELTOKSIMARA TORVALE HSM B 00 00", "VARNELTOKSIMARA TORVALE token A 00 01",
                  "varneltoksimara torvale token lower 00 00", "VARNELTOKSIMARA TORVALE tok"});
  g_lib.pcsc_context = ctx;
  char name[DEV_NAME_MAX];
  ASSERT_EQ(0, pcsc_reader_by_prefix(0, 1, name));
  EXPECT_STREQ("VARNELTOKSIMARA TORVALE token A 00 00", name);
  ASSERT_EQ(0, pcsc_reader_by_prefix(1, 1, name));
  EXPECT_STREQ("VARNELTOKSIMARA TORVALE token A 00 01", name);
  EXPECT_EQ(1, pcsc_reader_by_prefix(2, 1, name)) << "prefix is case-sensitive and whole";
  ASSERT_EQ(0, pcsc_reader_by_prefix(0, 2, name));
  EXPECT_STREQ("VARNELTOKSIMARA TORVALE HSM B 00 00", name);
  EXPECT_EQ(1, pcsc_reader_by_prefix(1, 2, name));
  g_lib.pcsc_context = nullptr;
}

// Reader names longer than a slot name are cut, and a list longer than the
// first buffer is read again into one of the reported size.
TEST_F(PcscFull, LongNamesAndLongLists) {
  std::string long_name = std::string("VARNELTOKSIMARA TORVALE token ") + std::string(200, 'x');
  std::vector<std::string> names;
  for (int i = 0; i < 11; i++) names.push_back("Filler reader number " + std::to_string(i) + std::string(180, 'f'));
  names.push_back(long_name);
  size_t n = 0;
  for (auto &nm : names) {
    ASSERT_LT(n + nm.size() + 2, sizeof f->readers);
    memcpy(f->readers + n, nm.c_str(), nm.size() + 1);
    n += nm.size() + 1;
  }
  f->readers[n++] = '\0';
  f->readers_len = n;
  ASSERT_GT(n, 2048u);
  g_lib.pcsc_context = ctx;
  char name[DEV_NAME_MAX + 8];
  memset(name, 'Z', sizeof name);
  ASSERT_EQ(0, pcsc_reader_by_prefix(0, 1, name));
  EXPECT_EQ(127u, strlen(name));
  EXPECT_EQ(long_name.substr(0, 127), std::string(name));
  EXPECT_EQ('Z', name[DEV_NAME_MAX]) << "nothing written past the slot name";
  g_lib.pcsc_context = nullptr;
}

TEST(PcscSecondName, BindsThroughTheNameWithoutVersion) {
  pcsc_context_t *ctx = nullptr;
  ASSERT_EQ(PCSC_OK, pcsc_bind_and_establish(&ctx));
  EXPECT_NE(nullptr, dlopen("libpcsclite.so", RTLD_NOW | RTLD_NOLOAD));
  pcsc_release_context(ctx);
}

TEST(PcscNoT1, MissingEntryPointLeavesTheTableEmpty) {
  pcsc_context_t *ctx = nullptr;
  EXPECT_EQ(PCSC_ERR_NO_SERVICE, pcsc_bind_and_establish(&ctx));
  EXPECT_EQ(nullptr, ctx);
  const char *zero[sizeof(pcsc_binding_t)] = {};
  EXPECT_EQ(0, memcmp(&g_pcsc, zero, sizeof g_pcsc)) << "all slots cleared";
  EXPECT_EQ(nullptr, dlopen("libpcsclite.so.1", RTLD_NOW | RTLD_NOLOAD)) << "library closed";
  // The module still initialises and lists no PC/SC slot.
  P11Module mod;
  ASSERT_TRUE(mod.loaded()) << mod.error();
  ASSERT_CKR(CKR_OK, mod.v2->C_Initialize(nullptr));
  CK_ULONG count = 7;
  EXPECT_CKR(CKR_OK, mod.v2->C_GetSlotList(CK_FALSE, nullptr, &count));
  EXPECT_EQ(0u, count);
  EXPECT_CKR(CKR_OK, mod.v2->C_Finalize(nullptr));
}

TEST(PcscNone, NoLibraryNoService) {
  pcsc_context_t *ctx = nullptr;
  EXPECT_EQ(PCSC_ERR_NO_SERVICE, pcsc_bind_and_establish(&ctx));
  EXPECT_EQ(PCSC_ERR_NO_SERVICE, pcsc_bind_and_establish(&ctx)) << "and again, no state kept";
  EXPECT_EQ(nullptr, g_pcsc.library);
}

// The folder starts with empty files; the library is put in place while the
// process runs, and the next request for a context binds it.
TEST(PcscLate, LibraryThatAppearsLaterIsPickedUp) {
  std::string dir = std::string(FAKE_PCSC_DIR) + "/late";
  std::string target = dir + "/libpcsclite.so.1";
  for (const char *name : {"/libpcsclite.so.1", "/libpcsclite.so"}) {
    FILE *e = fopen((dir + name).c_str(), "wb");
    ASSERT_NE(nullptr, e);
    fclose(e);
  }
  pcsc_context_t *ctx = nullptr;
  EXPECT_EQ(PCSC_ERR_NO_SERVICE, pcsc_bind_and_establish(&ctx));

  FILE *in = fopen(FAKE_PCSC_FULL, "rb");
  ASSERT_NE(nullptr, in);
  std::string tmp = target + ".tmp";
  FILE *out = fopen(tmp.c_str(), "wb");
  ASSERT_NE(nullptr, out);
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
  fclose(in);
  fclose(out);
  ASSERT_EQ(0, rename(tmp.c_str(), target.c_str()));

  EXPECT_EQ(PCSC_OK, pcsc_bind_and_establish(&ctx));
  pcsc_release_context(ctx);
  // Leave the folder as the next run expects it; a new file, since the
  // mapped one must not change under the running process.
  FILE *e = fopen(tmp.c_str(), "wb");
  if (e != nullptr) fclose(e);
  rename(tmp.c_str(), target.c_str());
}

}  // namespace
