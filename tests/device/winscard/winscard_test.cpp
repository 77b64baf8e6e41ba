// The PC/SC wrappers of the Windows build against the scripted test
// winscard.dll: WinSCard's own result values and state values, its PCI
// objects and the buffer rules.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "device/fake_winscard/fake_winscard.h"
#include "device/pcsc.h"

namespace {

HMODULE fake_module() { return GetModuleHandleA("winscard.dll"); }

fake_winscard_state *fake() { return fake_winscard(); }

class WinscardScripted : public ::testing::Test {
 protected:
  pcsc_context_t *ctx = nullptr;
  fake_winscard_state *f = nullptr;
  void SetUp() override {
    f = fake();
    ASSERT_NE(nullptr, f) << "the test winscard.dll must be loaded (WINEDLLOVERRIDES=winscard=n)";
    memset(f, 0, sizeof *f);
    f->state = 6;  // SCARD_SPECIFIC
    f->protocol = 2;
    const BYTE atr[] = {0x3B, 0x80, 0x80, 0x01, 0x01};
    memcpy(f->atr, atr, sizeof atr);
    f->atr_len = sizeof atr;
    ASSERT_EQ(PCSC_OK, pcsc_bind_and_establish(&ctx));
  }
  void TearDown() override { pcsc_release_context(ctx); }
  void set_readers(const char *multi, DWORD len) {
    memcpy(f->readers, multi, len);
    f->readers_len = len;
  }
};

// Values as WinSCard documents them, written out rather than taken from
// the header the module compiles against.
TEST_F(WinscardScripted, WinscardResultValues) {
  struct {
    DWORD rv;
    pcsc_rc_t want;
  } cases[] = {
      {0x00000000, PCSC_OK},
      {0x8010001D, PCSC_ERR_NO_SERVICE},          // no service
      {0x8010001E, PCSC_ERR_NO_SERVICE},          // service stopped
      {0x80100009, PCSC_ERR_NO_READER},           // unknown reader
      {0x80100017, PCSC_ERR_NO_READER},           // reader unavailable
      {0x8010000C, PCSC_ERR_NO_CARD},             // no smart card
      {0x8010000F, PCSC_ERR_CARD_UNSUPPORTED},    // protocol mismatch
      {0x80100022, PCSC_ERR_CARD_UNSUPPORTED},    // unsupported feature (WinSCard's value)
      {0x8010001F, PCSC_ERR_OTHER},               // PC/SC Lite's value of it is another error here
      {0x80100065, PCSC_ERR_CARD_UNSUPPORTED},    // unsupported card
      {0x80100066, PCSC_ERR_CARD_UNSUPPORTED},    // unresponsive card
      {0x8010000B, PCSC_ERR_SHARING},
      {0x80100003, PCSC_ERR_CARD_GONE},           // invalid handle
      {0x80100068, PCSC_ERR_CARD_GONE},           // reset card
      {0x80100069, PCSC_ERR_CARD_GONE},           // removed card
      {0x80100008, PCSC_ERR_BUFFER},
      {0x8010000A, PCSC_ERR_TIMEOUT},
      {0x80100004, PCSC_ERR_INVALID_ARG},
      {0x80100011, PCSC_ERR_INVALID_ARG},
      {0x80100001, PCSC_ERR_OTHER},               // internal error
  };
  for (auto &c : cases) {
    EXPECT_EQ(c.want, pcsc_map_result((LONG)c.rv)) << std::hex << c.rv;
    // The same through a wrapper, as the slot manager meets it.
    f->force[FAKE_WS_LIST] = (LONG)c.rv;
    char buf[64];
    size_t len = sizeof buf;
    if (c.rv != 0) {
      EXPECT_EQ(c.want, pcsc_list_readers(ctx, buf, &len)) << std::hex << c.rv;
    }
  }
}

// WinSCard's state is one value, SCARD_ABSENT 1 to SCARD_SPECIFIC 6: a
// powered (4) or negotiable (5) card is present although its value lacks
// the bit of SCARD_PRESENT (2).
TEST_F(WinscardScripted, CardStatesZeroToSix) {
  const struct {
    DWORD state;
    bool present;
  } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, true}, {5, true}, {6, true}};
  for (auto &c : cases) {
    f->state = c.state;
    pcsc_card_t *card = nullptr;
    pcsc_rc_t rc = pcsc_connect(ctx, "r", &card);
    if (c.present) {
      ASSERT_EQ(PCSC_OK, rc) << c.state;
      EXPECT_EQ(1, pcsc_card_present(card)) << c.state;
      f->state = 1;
      EXPECT_EQ(0, pcsc_card_present(card)) << "taken out after " << c.state;
      pcsc_disconnect(card);
    } else {
      EXPECT_EQ(PCSC_ERR_CARD_GONE, rc) << c.state;
      EXPECT_EQ(nullptr, card);
    }
  }
}

// The send PCI is the DLL's own object for the card's protocol.
TEST_F(WinscardScripted, TransmitGetsTheDllsPciObjects) {
  const void *t0 = (const void *)GetProcAddress(fake_module(), "g_rgSCardT0Pci");
  const void *t1 = (const void *)GetProcAddress(fake_module(), "g_rgSCardT1Pci");
  ASSERT_NE(nullptr, t0);
  ASSERT_NE(nullptr, t1);
  ASSERT_NE(t0, t1);
  for (DWORD protocol : {1u, 2u}) {
    f->protocol = protocol;
    pcsc_card_t *card = nullptr;
    ASSERT_EQ(PCSC_OK, pcsc_connect(ctx, "r", &card));
    f->response[0] = 0x90;
    f->response_len = 2;
    uint8_t req[4] = {0, 1, 2, 3}, resp[8];
    size_t resp_len = sizeof resp;
    EXPECT_EQ(PCSC_OK, pcsc_transmit(card, req, sizeof req, resp, &resp_len));
    EXPECT_EQ(protocol == 2 ? t1 : t0, f->last_send_pci) << protocol;
    pcsc_disconnect(card);
  }
}

TEST_F(WinscardScripted, ShortBuffers) {
  // No reader: the empty multi-string, or the length it needs.
  char buf[64];
  size_t len = 1;
  EXPECT_EQ(PCSC_ERR_BUFFER, pcsc_list_readers(ctx, buf, &len));
  EXPECT_EQ(2u, len);
  len = sizeof buf;
  EXPECT_EQ(PCSC_OK, pcsc_list_readers(ctx, buf, &len));
  EXPECT_EQ(2u, len);
  EXPECT_EQ(0, memcmp(buf, "\0\0", 2));
  // A list longer than the buffer: the length it needs.
  set_readers("reader one\0reader two\0", 23);
  len = 8;
  EXPECT_EQ(PCSC_ERR_BUFFER, pcsc_list_readers(ctx, buf, &len));
  EXPECT_EQ(23u, len);
  // An answer longer than the buffer: the length it needs.
  pcsc_card_t *card = nullptr;
  ASSERT_EQ(PCSC_OK, pcsc_connect(ctx, "reader one", &card));
  f->response_len = 40;
  uint8_t req[1] = {0}, resp[16];
  size_t resp_len = sizeof resp;
  EXPECT_EQ(PCSC_ERR_BUFFER, pcsc_transmit(card, req, 1, resp, &resp_len));
  EXPECT_EQ(40u, resp_len);
  // An ATR longer than the caller's buffer.
  uint8_t atr[2];
  size_t atr_len = sizeof atr;
  EXPECT_EQ(PCSC_ERR_BUFFER, pcsc_get_atr(card, atr, &atr_len));
  EXPECT_EQ(5u, atr_len);
  pcsc_disconnect(card);
}

// The table holds the nine imports; the slots nothing in this build
// reaches stay empty.
TEST_F(WinscardScripted, BindingTable) {
  EXPECT_NE(nullptr, g_pcsc.library);
  EXPECT_NE(nullptr, g_pcsc.SCardListReaders);
  EXPECT_NE(nullptr, g_pcsc.SCardConnect);
  EXPECT_NE(nullptr, g_pcsc.SCardStatus);
  EXPECT_EQ((const void *)GetProcAddress(fake_module(), "g_rgSCardT1Pci"),
            (const void *)g_pcsc.g_rgSCardT1Pci);
  EXPECT_EQ(nullptr, g_pcsc.SCardGetStatusChange);
  EXPECT_EQ(nullptr, g_pcsc.SCardBeginTransaction);
  EXPECT_EQ(nullptr, g_pcsc.SCardEndTransaction);
}

}  // namespace
