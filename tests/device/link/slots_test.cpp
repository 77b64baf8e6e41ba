// Slots as a host sees them: the module loaded by path finds emulated
// network partitions from the JSON list and cards in a private pcscd.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emulator/emu_test_util.h"
#include "host/p11_host.h"
#include "pcscd_fixture.h"
#include "tcp_server.h"
#include "vpcd_card.h"
#include "wait_until.h"

namespace {
using namespace tolvex::emu;

std::string field(const CK_UTF8CHAR *p, size_t n) { return std::string((const char *)p, n); }

class Slots : public ::testing::Test {
 protected:
  P11Module mod;
  CK_FUNCTION_LIST *f = nullptr;
  std::string list_path;

  // The PC/SC client library reads its socket name once per process, so a
  // test with a pcscd starts it before the module's first PC/SC call.
  std::unique_ptr<PrivatePcscd> pcscd;
  virtual void start_pcscd() { setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1); }

  void SetUp() override {
    ASSERT_TRUE(mod.loaded()) << mod.error();
    f = mod.v2;
    start_pcscd();
    if (IsSkipped()) return;
    list_path = testing::TempDir() + "hsm-list-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
    setenv("TOLVEX_NEVRA_HSM_CONFIG", list_path.c_str(), 1);
    ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
  }
  void TearDown() override {
    if (f != nullptr) f->C_Finalize(nullptr);
    remove(list_path.c_str());
    unsetenv("TOLVEX_NEVRA_HSM_CONFIG");
  }
  void write_list(const std::string &json) {
    FILE *fp = fopen(list_path.c_str(), "wb");
    ASSERT_NE(nullptr, fp);
    fputs(json.c_str(), fp);
    fclose(fp);
  }
  std::vector<CK_SLOT_ID> slots() {
    CK_ULONG n = 0;
    EXPECT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, nullptr, &n));
    std::vector<CK_SLOT_ID> ids(n);
    if (n) {
      EXPECT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, ids.data(), &n));
    }
    ids.resize(n);
    return ids;
  }
  std::string serial_of(CK_SLOT_ID id) {
    CK_TOKEN_INFO ti;
    EXPECT_CKR(CKR_OK, f->C_GetTokenInfo(id, &ti));
    std::string s = field(ti.serialNumber, 16);
    return s.substr(0, s.find(' '));
  }
};

DeviceConfig net(uint32_t serial) {
  DeviceConfig cfg;
  cfg.kind = DeviceKind::HsmNet;
  cfg.serial = serial;
  return cfg;
}

TEST_F(Slots, NetworkListElementsAndDuplicates) {
  std::string a = test::test_loopback();
  TcpDevice hsm(net(1234), a);
  write_list("// partitions of one HSM\n[\"" + a + "\", {\"address\":\"" + a + "\"}, {\"address\":\"" + a +
             "\",\"partition\":0}, {\"address\":\"" + a + "\",\"partition\":0}]");
  auto ids = slots();
  ASSERT_EQ(1u, ids.size());
  EXPECT_EQ("1234:0", serial_of(ids[0]));
  CK_SLOT_INFO si;
  ASSERT_CKR(CKR_OK, f->C_GetSlotInfo(ids[0], &si));
  EXPECT_EQ("NEVRA HSM", field(si.slotDescription, 9));
  // Listed again: recognised, not connected twice.
  EXPECT_EQ(ids, slots());
  write_list("[{\"address\":\"" + a + "\",\"partition\":0},{\"address\":\"" + a + "\",\"partition\":1}]");
  ids = slots();
  ASSERT_EQ(2u, ids.size());
  EXPECT_EQ("1234:1", serial_of(ids[1]));
}

TEST_F(Slots, UnreachableHsmIsNoSlotUntilItAnswers) {
  std::string a = test::test_loopback();
  write_list("[{\"address\":\"" + a + "\",\"partition\":3}]");
  EXPECT_TRUE(slots().empty());
  TcpDevice hsm(net(99), a);
  auto ids = slots();
  ASSERT_EQ(1u, ids.size());
  EXPECT_EQ("99:3", serial_of(ids[0]));
}

TEST_F(Slots, StoppedHsmLeavesAndComesBackInANewSlot) {
  std::string a = test::test_loopback();
  write_list("[{\"address\":\"" + a + "\",\"partition\":0}]");
  auto hsm = std::make_unique<TcpDevice>(net(5), a);
  ASSERT_EQ(1u, slots().size());
  CK_SLOT_ID first = slots()[0];
  CK_SLOT_ID ev = 0;
  ASSERT_CKR(CKR_OK, f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &ev, nullptr));
  EXPECT_EQ(first, ev);
  hsm.reset();  // the HSM closes its connections in order
  EXPECT_TRUE(slots().empty());
  ASSERT_CKR(CKR_OK, f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &ev, nullptr));
  EXPECT_EQ(first, ev) << "the removal is an event of the old slot";
  EXPECT_CKR(CKR_NO_EVENT, f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &ev, nullptr));
  hsm = std::make_unique<TcpDevice>(net(5), a);
  auto ids = slots();
  ASSERT_EQ(1u, ids.size());
  EXPECT_EQ(first, ids[0]) << "the reaped entry is the lowest free one";
}

TEST_F(Slots, BlockingWaiterSeesANewPartition) {
  std::string a = test::test_loopback();
  write_list("[{\"address\":\"" + a + "\",\"partition\":0}]");
  CK_SLOT_ID ev = 0;
  CK_RV rv = ~0ul;
  std::thread waiter([&] { rv = f->C_WaitForSlotEvent(0, &ev, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  TcpDevice hsm(net(8), a);
  waiter.join();
  EXPECT_CKR(CKR_OK, rv);
  EXPECT_EQ(1u, ev);
}

class PcscSlots : public Slots {
 protected:
  void start_pcscd() override {
    std::string error;
    pcscd = PrivatePcscd::start({{"VARNELTOKSIMARA TORVALE token S", 41200},
                                 {"VARNELTOKSIMARA TORVALE HSM S", 41202}},
                                &error);
    if (!pcscd) GTEST_SKIP() << "no private pcscd: " << error;
    pcscd->export_socket();
  }
};

// Cards in a private pcscd: a token gives one slot, an HSM reader four.
TEST_F(PcscSlots, TokenAndHsmReaders) {
  DeviceConfig token;
  token.serial = 31;
  DeviceConfig hsm;
  hsm.kind = DeviceKind::HsmPcsc;
  hsm.serial = 123456;
  VpcdDevice token_card(token, *pcscd, 41200);
  VpcdDevice hsm_card(hsm, *pcscd, 41202);
  std::vector<CK_SLOT_ID> ids;
  wait_until([&] { return (ids = slots()).size() >= 5; }, kEventBound, std::chrono::milliseconds(100));
  ASSERT_EQ(5u, ids.size());
  // pcscd may report either card first, so the slot order is not fixed;
  // the set of devices is.
  std::set<std::string> serials;
  CK_SLOT_ID token_slot = 0;
  for (CK_SLOT_ID id : ids) {
    std::string s = serial_of(id);
    serials.insert(s);
    if (s == "31") token_slot = id;
  }
  EXPECT_EQ((std::set<std::string>{"31", "123456:0", "123456:1", "123456:2", "123456:3"}), serials);
  EXPECT_EQ(ids, slots()) << "a second refresh finds the same devices";
  CK_TOKEN_INFO ti;
  ASSERT_CKR(CKR_OK, f->C_GetTokenInfo(token_slot, &ti));
  EXPECT_EQ("TORVALE token", field(ti.label, 13));
  EXPECT_EQ("TORVALE 3000", field(ti.model, 12));
  EXPECT_EQ(8, ti.firmwareVersion.major);
  EXPECT_EQ(5, ti.firmwareVersion.minor);
}

}  // namespace

namespace {
class PcscRemoval : public Slots {
 protected:
  void start_pcscd() override {
    std::string error;
    pcscd = PrivatePcscd::start({{"VARNELTOKSIMARA TORVALE token R", 41200}}, &error);
    if (!pcscd) GTEST_SKIP() << "no private pcscd: " << error;
    pcscd->export_socket();
  }
  // Refreshes until the slot list has n entries (pcscd reports card moves
  // within a fraction of a second; the wait is bounded).
  std::vector<CK_SLOT_ID> slots_when(size_t n) {
    std::vector<CK_SLOT_ID> ids;
    wait_until([&] { return (ids = slots()).size() == n; }, kEventBound, std::chrono::milliseconds(100));
    return ids;
  }
};

// A pulled card leaves the list, its event is seen once, and the slot goes
// once nothing needs it; the card coming back takes the lowest free ID.
TEST_F(PcscRemoval, PulledTokenIsReportedOnceAndItsSlotReused) {
  DeviceConfig token;
  token.serial = 64;
  VpcdDevice card(token, *pcscd, 41200);
  auto ids = slots_when(1);
  ASSERT_EQ(1u, ids.size());
  EXPECT_EQ(ids, slots()) << "repeated refreshes keep one slot";
  CK_SLOT_ID ev = 0;
  ASSERT_CKR(CKR_OK, f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &ev, nullptr));
  CK_SESSION_HANDLE h = 0;
  ASSERT_CKR(CKR_OK, f->C_OpenSession(ids[0], CKF_SERIAL_SESSION, nullptr, nullptr, &h));
  card.card().remove();
  EXPECT_TRUE(slots_when(0).empty());
  ASSERT_CKR(CKR_OK, f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &ev, nullptr));
  EXPECT_EQ(ids[0], ev);
  EXPECT_CKR(CKR_NO_EVENT, f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &ev, nullptr));
  CK_SLOT_INFO si;
  EXPECT_CKR(CKR_SLOT_ID_INVALID, f->C_GetSlotInfo(ids[0], &si));
  CK_SESSION_INFO info;
  EXPECT_CKR(CKR_OK, f->C_GetSessionInfo(h, &info)) << "its session still resolves";
  EXPECT_CKR(CKR_OK, f->C_CloseSession(h));
  card.card().insert();
  auto back = slots_when(1);
  ASSERT_EQ(1u, back.size());
  EXPECT_EQ(ids[0], back[0]);
}
}  // namespace
