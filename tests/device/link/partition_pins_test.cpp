// Each HSM partition's user PIN through the module loaded by path: the
// partitions of one emulated HSM, each with its own PIN counter, over TCP
// and behind a PC/SC reader.
// The module must show every slot its own partition's PIN state and unblock
// the partition of the slot it is asked on, never another one.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <map>
#include <memory>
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

constexpr uint8_t kRetryLimit = 3;

// The partitions of one HSM: network partitions 0, 1 and 2 over TCP, or
// the four partitions of an HSM card behind a reader of a private pcscd,
// whose partitions share the card's channel for frames without a device
// session.
enum class Front { Tcp, Pcsc };

class PartitionPins : public ::testing::TestWithParam<Front> {
 protected:
  std::unique_ptr<P11Module> mod;
  CK_FUNCTION_LIST *f = nullptr;
  std::unique_ptr<TcpDevice> hsm;
  std::unique_ptr<PrivatePcscd> pcscd;
  std::unique_ptr<VpcdDevice> card;
  Device *device = nullptr;
  std::string list_path;
  uint32_t partitions = 0;
  std::map<uint32_t, CK_SLOT_ID> slot_of;  // partition -> slot ID

  void start(DeviceConfig cfg = {}) {
    cfg.pin_retry_limit = kRetryLimit;
    if (GetParam() == Front::Tcp) {
      std::string addr = test::test_loopback();
      cfg.kind = DeviceKind::HsmNet;
      hsm = std::make_unique<TcpDevice>(cfg, addr);
      device = &hsm->device();
      list_path = test::write_hsm_list("partition-pins", addr, {0, 1, 2});
      setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
      partitions = 3;
    } else {
      std::string error;
      pcscd = PrivatePcscd::start({{"VARNELTOKSIMARA TORVALE HSM P", 41202}}, &error);
      if (!pcscd) GTEST_SKIP() << "no private pcscd: " << error;
      pcscd->export_socket();
      unsetenv("TOLVEX_NEVRA_HSM_CONFIG");
      cfg.kind = DeviceKind::HsmPcsc;
      card = std::make_unique<VpcdDevice>(cfg, *pcscd, 41202);
      device = &card->device();
      partitions = 4;
    }
    mod = std::make_unique<P11Module>(TOLVEX_DEVROOT_MODULE_PATH);
    ASSERT_TRUE(mod->loaded()) << mod->error();
    f = mod->v2;
    initialize();
  }
  // A fresh C_Initialize: every partition is opened again and its PIN state
  // read as the module reads it for a new slot.
  void initialize() {
    ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
    CK_ULONG n = 0;
    // The card may take pcscd a moment to report. Each list call without a
    // buffer is a refresh, which opens partition 0 again: one that finds
    // every slot is the last, so that tests see the frames of one discovery.
    CK_RV rv = CKR_OK;
    wait_until([&] {
      rv = f->C_GetSlotList(CK_TRUE, nullptr, &n);
      return rv != CKR_OK || n == partitions;
    }, kEventBound, std::chrono::milliseconds(100));
    ASSERT_CKR(CKR_OK, rv);
    ASSERT_EQ(partitions, n);
    std::vector<CK_SLOT_ID> ids(n);
    ASSERT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, ids.data(), &n));
    slot_of.clear();
    for (CK_SLOT_ID id : ids) {
      CK_TOKEN_INFO ti;
      ASSERT_CKR(CKR_OK, f->C_GetTokenInfo(id, &ti));
      // The serial number reads "<serial>:<partition>".
      std::string serial((const char *)ti.serialNumber, sizeof ti.serialNumber);
      size_t colon = serial.find(':');
      ASSERT_NE(std::string::npos, colon) << serial;
      slot_of[(uint32_t)atoi(serial.c_str() + colon + 1)] = id;
    }
    ASSERT_EQ(partitions, slot_of.size());
  }
  void reinitialize() {
    ASSERT_CKR(CKR_OK, f->C_Finalize(nullptr));
    initialize();
  }
  void TearDown() override {
    if (f != nullptr) f->C_Finalize(nullptr);
    f = nullptr;
    mod.reset();
    hsm.reset();
    card.reset();
    pcscd.reset();
    if (!list_path.empty()) remove(list_path.c_str());
  }
  CK_SESSION_HANDLE open(uint32_t partition) {
    CK_SESSION_HANDLE h = 0;
    EXPECT_CKR(CKR_OK, f->C_OpenSession(slot_of[partition], CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                        nullptr, nullptr, &h));
    return h;
  }
  CK_RV login(CK_SESSION_HANDLE h, CK_USER_TYPE type, const std::string &pin) {
    return f->C_Login(h, type, (CK_UTF8CHAR_PTR)pin.data(), pin.size());
  }
  // Wrong user PINs until the partition's PIN is locked.
  void lock(uint32_t partition) {
    CK_SESSION_HANDLE h = open(partition);
    for (int i = 0; i < kRetryLimit; i++) login(h, CKU_USER, "000000");
    ASSERT_EQ(kRetryLimit, device->user_pin_failures(partition)) << partition;
    ASSERT_CKR(CKR_OK, f->C_CloseSession(h));
  }
  // The information requests since the last call, in order: 'p' for a
  // plain request, 'n' for one that names a partition (needs frame_log).
  std::string info_requests() {
    std::string forms;
    for (const FrameRecord &r : device->frame_log().snapshot())
      if (r.direction == Direction::Request && r.code == cmd::GET_INFO) forms += r.plain.empty() ? 'p' : 'n';
    device->frame_log().clear();
    return forms;
  }
  bool shown_locked(uint32_t partition) {
    CK_TOKEN_INFO ti;
    EXPECT_CKR(CKR_OK, f->C_GetTokenInfo(slot_of[partition], &ti));
    return (ti.flags & CKF_USER_PIN_LOCKED) != 0;
  }
  // The security officer's unblock through the partition's own slot.
  CK_RV unblock(uint32_t partition) {
    CK_SESSION_HANDLE h = open(partition);
    EXPECT_CKR(CKR_OK, login(h, CKU_SO, "87654321"));
    CK_RV rv = f->C_InitPIN(h, nullptr, 0);
    EXPECT_CKR(CKR_OK, f->C_CloseSession(h));
    return rv;
  }
};

TEST_P(PartitionPins, EverySlotShowsItsOwnPartitionsPinState) {
  start();
  if (IsSkipped()) return;
  lock(1);
  reinitialize();
  EXPECT_FALSE(shown_locked(0));
  EXPECT_TRUE(shown_locked(1)) << "partition 1 was shown partition 0's counter";
  EXPECT_FALSE(shown_locked(2));
  // The lock is the partition's: the unblock through its slot is allowed.
  EXPECT_CKR(CKR_OK, unblock(1));
  EXPECT_EQ(0u, device->user_pin_failures(1));
  EXPECT_FALSE(shown_locked(1));
  CK_SESSION_HANDLE h = open(1);
  EXPECT_CKR(CKR_OK, login(h, CKU_USER, "123456"));
}

TEST_P(PartitionPins, UnblockReachesOnlyTheSlotsPartition) {
  start();
  if (IsSkipped()) return;
  lock(0);
  lock(1);
  reinitialize();
  EXPECT_TRUE(shown_locked(0));
  EXPECT_TRUE(shown_locked(1));
  ASSERT_CKR(CKR_OK, unblock(1));
  EXPECT_EQ(0u, device->user_pin_failures(1)) << "the slot's partition is unblocked";
  EXPECT_EQ(kRetryLimit, device->user_pin_failures(0)) << "partition 0 stays locked";
  EXPECT_FALSE(shown_locked(1));
  EXPECT_TRUE(shown_locked(0));
  CK_SESSION_HANDLE h = open(0);
  EXPECT_CKR(CKR_PIN_LOCKED, login(h, CKU_USER, "123456"));
  EXPECT_CKR(CKR_OK, f->C_CloseSession(h));
  h = open(1);
  EXPECT_CKR(CKR_OK, login(h, CKU_USER, "123456"));
}

// A device that answers the unblock without doing it (here: told to answer
// OK instead of running the command) leaves the partition locked; the
// module reads the counter back and does not report success.
TEST_P(PartitionPins, AnUnblockThatLeftThePinLockedIsNoSuccess) {
  start();
  if (IsSkipped()) return;
  lock(0);
  lock(1);
  reinitialize();
  device->add_fault({FaultKind::Status, cmd::UNBLOCK_PIN, 1, st::OK, 0});
  EXPECT_CKR(CKR_PIN_LOCKED, unblock(1));
  EXPECT_EQ(kRetryLimit, device->user_pin_failures(1));
  EXPECT_TRUE(shown_locked(1));
  EXPECT_CKR(CKR_OK, unblock(1)) << "a real unblock afterwards";
  EXPECT_FALSE(shown_locked(1));
  EXPECT_TRUE(shown_locked(0));
}

// An older HSM that knows only the plain information request still gets
// its slots; its counters are then whatever the plain request reports.
TEST_P(PartitionPins, DeviceWithoutNamedInformationStillOpens) {
  DeviceConfig cfg;
  cfg.info_by_partition = false;
  start(cfg);
  if (IsSkipped()) return;
  EXPECT_FALSE(shown_locked(2));
}

// Such a device refuses the named request, so the module asks by name only
// where the plain request would report another partition (partitions 1 to 3
// before a user login), and a record that saw the refusal asks plainly from
// then on: one refused frame per record at most, none for partition 0.
TEST_P(PartitionPins, NamedInformationIsRefusedAtMostOncePerRecord) {
  DeviceConfig cfg;
  cfg.info_by_partition = false;
  cfg.frame_log = true;
  start(cfg);
  if (IsSkipped() || HasFatalFailure()) return;
  // Slots are opened in partition order.
  std::string expected = "p";
  for (uint32_t p = 1; p < partitions; p++) expected += "np";
  EXPECT_EQ(expected, info_requests()) << "discovery";

  CK_SESSION_HANDLE h = open(1);
  for (int i = 0; i < kRetryLimit; i++) {
    login(h, CKU_USER, "000000");
    EXPECT_EQ("p", info_requests()) << "after wrong PIN " << i;
  }
  ASSERT_EQ(kRetryLimit, device->user_pin_failures(1));
  EXPECT_CKR(CKR_OK, login(h, CKU_SO, "87654321"));
  info_requests();
  EXPECT_CKR(CKR_OK, f->C_InitPIN(h, nullptr, 0));
  EXPECT_EQ("p", info_requests()) << "after an unblock";
  EXPECT_CKR(CKR_OK, f->C_CloseSession(h));
}

// The partitions behind a PC/SC reader alone: there a named request whose
// answer is lost on the way still leaves the link to ask plainly (a network
// partition loses its connection with it, and the plain request fails too).
class PcscPartitionPins : public PartitionPins {};

// A named request whose answer was cut or unreadable was not refused by
// the device. It is asked again plainly that once, and by name again at
// every later read of the counter (after a wrong PIN, after the security
// officer's login), which reports the partition's own counter whichever
// partition the channel last named.
TEST_P(PcscPartitionPins, ALostNamedInformationAnswerIsNoRefusal) {
  const struct {
    const char *what;
    Fault fault;
  } rows[] = {
      {"answer cut to 5 bytes", {FaultKind::ShortAnswer, cmd::GET_INFO, 1, 0, 5}},
      {"answer with a wrong MAC", {FaultKind::BadMac, cmd::GET_INFO, 1}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    DeviceConfig cfg;
    cfg.frame_log = true;
    start(cfg);
    if (IsSkipped() || HasFatalFailure()) return;
    CK_SESSION_HANDLE h = open(1);
    info_requests();
    device->add_fault(r.fault);
    EXPECT_CKR(CKR_PIN_INCORRECT, login(h, CKU_USER, "000000"));
    EXPECT_EQ("np", info_requests()) << "the lost named request, then the plain one";
    EXPECT_CKR(CKR_PIN_INCORRECT, login(h, CKU_USER, "000000"));
    EXPECT_EQ("n", info_requests()) << "the next request";
    EXPECT_CKR(CKR_OK, login(h, CKU_SO, "87654321"));
    EXPECT_EQ("n", info_requests()) << "the counter read after the officer's login";
    EXPECT_EQ(kRetryLimit - 1, device->user_pin_failures(1));
    CK_TOKEN_INFO ti;
    EXPECT_CKR(CKR_OK, f->C_GetTokenInfo(slot_of[1], &ti));
    EXPECT_EQ(CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY,
              ti.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED));
    TearDown();
  }
}

INSTANTIATE_TEST_SUITE_P(Pcsc, PcscPartitionPins, ::testing::Values(Front::Pcsc),
                         [](const ::testing::TestParamInfo<Front> &) { return std::string("Pcsc"); });

INSTANTIATE_TEST_SUITE_P(Fronts, PartitionPins, ::testing::Values(Front::Tcp, Front::Pcsc),
                         [](const ::testing::TestParamInfo<Front> &i) {
                           return std::string(i.param == Front::Tcp ? "Tcp" : "Pcsc");
                         });

}  // namespace
