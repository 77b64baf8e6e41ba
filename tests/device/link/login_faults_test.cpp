// Login, PIN and slot behaviour under a failing or hostile device and a busy
// host, through the module loaded by path: a failed key agreement is never
// skipped by the next login, a refused logout never leaves a role logged
// in, and the slot refresh neither removes live partitions nor stalls the
// calls on other slots.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator/emu_test_util.h"
#include "host/p11_host.h"
#include "host/p11_session.h"
#include "pcscd_fixture.h"
#include "protocol.h"
#include "tcp_server.h"
#include "vpcd_card.h"
#include "wait_until.h"

namespace {
using namespace tolvex::emu;
using Clock = std::chrono::steady_clock;

// The module with one emulated device: a network partition (firmware 9) by
// default, or a firmware-8.5 token in a vpcd reader of a private pcscd.
class DeviceHost : public ::testing::Test {
 protected:
  std::unique_ptr<PrivatePcscd> pcscd;
  std::unique_ptr<VpcdDevice> card;
  std::unique_ptr<TcpDevice> hsm;
  std::unique_ptr<P11Module> mod;
  CK_FUNCTION_LIST *f = nullptr;
  std::string list_path;
  CK_SLOT_ID slot = 0;

  Device &device() { return card ? card->device() : hsm->device(); }

  void write_list(const std::string &json) {
    FILE *fp = fopen(list_path.c_str(), "wb");
    ASSERT_NE(nullptr, fp);
    fputs(json.c_str(), fp);
    fclose(fp);
  }
  static std::string entry(const std::string &address, int partition) {
    return "{\"address\":\"" + address + "\",\"partition\":" + std::to_string(partition) + "}";
  }

  void load(const CK_C_INITIALIZE_ARGS *args = nullptr) {
    list_path = testing::TempDir() + "login-faults-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
    setenv("TOLVEX_NEVRA_HSM_CONFIG", list_path.c_str(), 1);
    mod = std::make_unique<P11Module>(TOLVEX_DEVROOT_MODULE_PATH);
    ASSERT_TRUE(mod->loaded()) << mod->error();
    f = mod->v2;
    ASSERT_CKR(CKR_OK, f->C_Initialize((CK_VOID_PTR)args));
  }

  void start_partition(DeviceConfig cfg = {}, const CK_C_INITIALIZE_ARGS *args = nullptr) {
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
    cfg.kind = DeviceKind::HsmNet;
    cfg.fw_major = 9;
    cfg.frame_log = true;
    hsm = std::make_unique<TcpDevice>(cfg, test::test_loopback());
    load(args);
    write_list("[" + entry(hsm->server().address(), 0) + "]");
    slot = only_slot();
  }

  void start_token(DeviceConfig cfg = {}) {
    std::string error;
    pcscd = PrivatePcscd::start({{"VARNELTOKSIMARA TORVALE token F", 41200}}, &error);
    if (!pcscd) GTEST_SKIP() << "no private pcscd: " << error;
    pcscd->export_socket();
    cfg.kind = DeviceKind::Token;
    cfg.fw_major = 8;
    cfg.fw_minor = 5;
    cfg.frame_log = true;
    card = std::make_unique<VpcdDevice>(cfg, *pcscd, 41200);
    load();
    CK_ULONG n = 0;
    wait_until([&] { return f->C_GetSlotList(CK_TRUE, nullptr, &n) != CKR_OK || n == 1; }, kEventBound,
               std::chrono::milliseconds(100));
    ASSERT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, nullptr, &n));
    ASSERT_EQ(1u, n);
    ASSERT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, &slot, &n));
    ASSERT_NE(0u, slot);
  }

  CK_SLOT_ID only_slot() {
    CK_ULONG n = 0;
    EXPECT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, nullptr, &n));
    EXPECT_EQ(1u, n);
    CK_SLOT_ID id = 0;
    if (n == 1) {
      EXPECT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, &id, &n));
    }
    return id;
  }

  void TearDown() override {
    if (f != nullptr) f->C_Finalize(nullptr);
    mod.reset();
    card.reset();
    pcscd.reset();
    hsm.reset();
    if (!list_path.empty()) remove(list_path.c_str());
    unsetenv("TOLVEX_NEVRA_HSM_CONFIG");
    f = nullptr;
    slot = 0;
  }

  CK_SESSION_HANDLE open(bool rw) { return p11_open_session(f, slot, rw); }
  CK_RV login(CK_SESSION_HANDLE h, CK_USER_TYPE type, const std::string &pin) {
    return p11_login(f, h, type, pin);
  }
  CK_STATE state(CK_SESSION_HANDLE h) { return p11_session_state(f, h); }
  size_t requests(uint8_t code) {
    size_t n = 0;
    for (auto &r : device().frame_log().snapshot()) {
      n += r.direction == Direction::Request && r.code == code;
    }
    return n;
  }
};

// Every way a key agreement can fail once the device session exists. The
// host must forget that session: the next login opens a new one and runs
// a new agreement, and no login frame ever reaches a device that failed.
struct AgreementFault {
  const char *what;
  Fault fault;
};
const AgreementFault kAgreementFaults[] = {
    {"error status", {FaultKind::Status, cmd::KEY_AGREEMENT, -1, 0x8A, 0}},
    {"bad MAC", {FaultKind::BadMac, cmd::KEY_AGREEMENT, -1, 0, 0}},
    {"over-long answer", {FaultKind::Oversize, cmd::KEY_AGREEMENT, -1, 0, 4}},
};

class AgreementFaults : public DeviceHost {
 protected:
  // Two logins in a row against a device that fails the agreement. A token
  // is asked for a new agreement each time; a partition's connection may be
  // closed by the first failure, so the second login may reach nothing.
  CK_SESSION_HANDLE twice(const AgreementFault &c, bool asked_again) {
    size_t base = requests(cmd::KEY_AGREEMENT);
    device().add_fault(c.fault);
    CK_SESSION_HANDLE h = open(true);
    for (size_t attempt = 1; attempt <= 2; attempt++) {
      EXPECT_NE(ckr_name(CKR_OK), ckr_name(login(h, CKU_USER, "123456"))) << c.what;
      size_t asked = requests(cmd::KEY_AGREEMENT) - base;
      if (asked_again) {
        EXPECT_EQ(attempt, asked) << c.what << ", attempt " << attempt;
      } else {
        EXPECT_TRUE(asked >= 1 && asked <= attempt) << c.what << ", attempt " << attempt;
      }
      EXPECT_EQ(0u, requests(cmd::LOGIN_USER)) << c.what << ": a PIN reached the device";
      CK_SESSION_INFO info;
      if (f->C_GetSessionInfo(h, &info) == CKR_OK) {
        EXPECT_EQ(CKS_RW_PUBLIC_SESSION, info.state);
      }
    }
    device().clear_faults();
    return h;
  }
};

TEST_F(AgreementFaults, TokenNeverSkipsAFailedAgreement) {
  start_token();
  if (IsSkipped() || HasFatalFailure()) return;
  for (const AgreementFault &c : kAgreementFaults) {
    CK_SESSION_HANDLE h = twice(c, true);
    EXPECT_CKR(CKR_OK, login(h, CKU_USER, "123456")) << c.what << ": a fresh agreement works";
    // The token keeps its device session until the module lets it go.
    ASSERT_CKR(CKR_OK, f->C_Finalize(nullptr));
    ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
    device().frame_log().clear();
    CK_ULONG n = 1;
    ASSERT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, &slot, &n));
    ASSERT_EQ(1u, n);
  }
}

TEST_F(AgreementFaults, PartitionNeverSkipsAFailedAgreement) {
  for (const AgreementFault &c : kAgreementFaults) {
    start_partition();
    twice(c, false);
    TearDown();
  }
}

// A refused logout at the end of C_InitToken leaves nobody logged in.
TEST_F(DeviceHost, InitTokenWhoseLogoutIsRefusedLeavesNobodyLoggedIn) {
  struct {
    const char *what;
    std::vector<Fault> faults;
    CK_RV rv;
  } cases[] = {
      {"user PIN set", {{FaultKind::Status, cmd::LOGOUT, -1, 0x8A, 0}}, CKR_OK},
      {"user PIN refused",
       {{FaultKind::Status, cmd::SET_USER_PIN, 1, 0x8A, 0}, {FaultKind::Status, cmd::LOGOUT, -1, 0x8A, 0}},
       CKR_DEVICE_ERROR},
  };
  CK_UTF8CHAR label[32];
  memset(label, ' ', sizeof label);
  for (auto &c : cases) {
    start_partition();
    for (const Fault &fault : c.faults) device().add_fault(fault);
    EXPECT_CKR(c.rv, f->C_InitToken(slot, (CK_UTF8CHAR_PTR) "87654321", 8, label)) << c.what;
    device().clear_faults();
    CK_SESSION_HANDLE h = open(true);
    EXPECT_EQ(CKS_RW_PUBLIC_SESSION, state(h)) << c.what;
    EXPECT_CKR(CKR_USER_NOT_LOGGED_IN, f->C_InitPIN(h, (CK_UTF8CHAR_PTR) "13571357", 8)) << c.what;
    TearDown();
  }
}

// C_SetPIN refuses bad arguments before it touches the login, and proves
// the old PIN as the role that is logged in.
TEST_F(DeviceHost, SetPinChecksFirstAndKeepsTheRole) {
  start_partition();
  CK_SESSION_HANDLE rw = open(true);
  ASSERT_CKR(CKR_OK, login(rw, CKU_USER, "123456"));
  const std::string next = "11223344";
  struct {
    const char *what;
    const char *old_pin;
    CK_ULONG old_len;
    const char *new_pin;
    CK_ULONG new_len;
    CK_RV rv;
  } bad[] = {
      {"null old PIN", nullptr, 6, next.c_str(), 8, CKR_ARGUMENTS_BAD},
      {"null new PIN", "123456", 6, nullptr, 8, CKR_ARGUMENTS_BAD},
      {"short old PIN", "123", 3, next.c_str(), 8, CKR_PIN_LEN_RANGE},
      {"long old PIN", "123456", 65, next.c_str(), 8, CKR_PIN_LEN_RANGE},
      {"short new PIN", "123456", 6, "123", 3, CKR_PIN_LEN_RANGE},
  };
  for (auto &c : bad) {
    EXPECT_CKR(c.rv, f->C_SetPIN(rw, (CK_UTF8CHAR_PTR)c.old_pin, c.old_len,
                                 (CK_UTF8CHAR_PTR)c.new_pin, c.new_len))
        << c.what;
    EXPECT_EQ(CKS_RW_USER_FUNCTIONS, state(rw)) << c.what << ": the login was touched";
  }
  // A user logged in from a read-only session of an HSM is a read-only user
  // again after the change.
  ASSERT_CKR(CKR_OK, f->C_Logout(rw));
  CK_SESSION_HANDLE ro = open(false);
  ASSERT_CKR(CKR_OK, login(ro, CKU_USER, "123456"));
  ASSERT_EQ(CKS_RO_USER_FUNCTIONS, state(rw));
  ASSERT_CKR(CKR_OK, f->C_SetPIN(rw, (CK_UTF8CHAR_PTR) "123456", 6, (CK_UTF8CHAR_PTR)next.data(), 8));
  EXPECT_EQ(CKS_RO_USER_FUNCTIONS, state(rw));
  // The user is logged in whichever kind of session asks again.
  EXPECT_CKR(CKR_USER_ALREADY_LOGGED_IN, login(rw, CKU_USER, next));
  EXPECT_CKR(CKR_USER_ALREADY_LOGGED_IN, login(ro, CKU_USER, next));
  ASSERT_CKR(CKR_OK, f->C_Logout(ro));
  ASSERT_CKR(CKR_OK, login(rw, CKU_USER, next));
  EXPECT_CKR(CKR_USER_ALREADY_LOGGED_IN, login(ro, CKU_USER, next));
}

// Hosts that make their first C_GetSlotList call with a buffer see the
// devices as well.
TEST_F(DeviceHost, FirstSlotListWithABufferFindsTheDevices) {
  setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
  DeviceConfig cfg;
  cfg.kind = DeviceKind::HsmNet;
  hsm = std::make_unique<TcpDevice>(cfg, test::test_loopback());
  load();
  write_list("[" + entry(hsm->server().address(), 0) + "," + entry(hsm->server().address(), 1) + "]");
  CK_SLOT_ID ids[8];
  CK_ULONG n = 8;
  ASSERT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, ids, &n));
  EXPECT_EQ(2u, n);
  // After that first refresh a call with a list reports the table as is.
  write_list("[]");
  n = 8;
  ASSERT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, ids, &n));
  EXPECT_EQ(2u, n);
  // The same after the module is finalised and initialised again.
  ASSERT_CKR(CKR_OK, f->C_Finalize(nullptr));
  write_list("[" + entry(hsm->server().address(), 1) + "]");
  ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
  n = 8;
  ASSERT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, ids, &n));
  EXPECT_EQ(1u, n);
}

// A listener that takes connections and never answers: a partition the
// refresh waits on for the whole receive time-out.
class SilentListener {
 public:
  explicit SilentListener(const std::string &address) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(TOLVEX_HSM_TCP_PORT);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    ok_ = bind(fd_, (const sockaddr *)&sa, sizeof sa) == 0 && listen(fd_, 16) == 0;
  }
  ~SilentListener() { close(); }
  bool ok() const { return ok_; }
  // Takes the first connection and reads its request: from then on the
  // module waits for an answer that never comes. False when no request came
  // within the bound.
  bool take_request() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, kBoundMs) != 1) return false;
    conn_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    pollfd q{conn_, POLLIN, 0};
    uint8_t buf[256];
    return conn_ >= 0 && poll(&q, 1, kBoundMs) == 1 && recv(conn_, buf, sizeof buf, 0) > 0;
  }
  // The module still waits on the request taken: it has neither given up
  // at its time-out nor closed the link.
  bool still_waited_on() const {
    uint8_t b = 0;
    return conn_ >= 0 && recv(conn_, &b, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN;
  }
  // Closes the taken connection and resets pending ones: a refresh waiting
  // on either ends at once.
  void close() {
    if (conn_ >= 0) ::close(conn_);
    conn_ = -1;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  static constexpr int kBoundMs = static_cast<int>(kEventBound.count() * 1000);
  int fd_ = -1;
  int conn_ = -1;
  bool ok_ = false;
};

std::string neighbour(std::string address) {
  char &last = address[address.size() - 1];
  last = last == '9' ? '8' : (char)(last + 1);
  return address;
}

// Host mutex callbacks for the application-locking mode.
CK_RV app_create(CK_VOID_PTR_PTR m) {
  *m = new std::recursive_mutex;
  return CKR_OK;
}
CK_RV app_destroy(CK_VOID_PTR m) {
  delete (std::recursive_mutex *)m;
  return CKR_OK;
}
CK_RV app_lock(CK_VOID_PTR m) {
  ((std::recursive_mutex *)m)->lock();
  return CKR_OK;
}
CK_RV app_unlock(CK_VOID_PTR m) {
  ((std::recursive_mutex *)m)->unlock();
  return CKR_OK;
}

// A refresh busy with a silent partition holds up no call on a healthy
// slot, in any locking mode: pinning a device never waits for the
// slot-table mutex, and neither does making the host's mutex of a slot
// (the first call on the slot comes while the refresh waits).
TEST_F(DeviceHost, SilentPartitionStallsNoCallOnAnotherSlot) {
  const CK_C_INITIALIZE_ARGS modes[] = {
      {nullptr, nullptr, nullptr, nullptr, 0, nullptr},
      {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr},
      {app_create, app_destroy, app_lock, app_unlock, 0, nullptr},
  };
  for (const CK_C_INITIALIZE_ARGS &args : modes) {
    start_partition({}, &args);
    SilentListener silent(neighbour(hsm->server().address()));
    ASSERT_TRUE(silent.ok());
    write_list("[" + entry(hsm->server().address(), 0) + "," +
               entry(neighbour(hsm->server().address()), 0) + "]");
    std::atomic<bool> waiting{true};
    std::thread waiter([&] {
      CK_SLOT_ID ev = 0;
      // Consumes the events already pending, then blocks in the refresh.
      while (f->C_WaitForSlotEvent(0, &ev, nullptr) == CKR_OK) {
      }
      waiting = false;
    });
    EXPECT_TRUE(silent.take_request()) << "the refresh reached the silent partition";
    CK_SESSION_HANDLE h = open(false);
    auto end = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < end) {
      CK_SESSION_INFO info;
      EXPECT_CKR(CKR_OK, f->C_GetSessionInfo(h, &info));
      CK_TOKEN_INFO ti;
      EXPECT_CKR(CKR_OK, f->C_GetTokenInfo(slot, &ti));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Every call above ended while the refresh still waited for the silent
    // partition's answer: none of them waited for the refresh, whose wait
    // ends only at the module's 10 s receive time-out.
    EXPECT_TRUE(silent.still_waited_on()) << "locking flags " << args.flags;
    silent.close();
    ASSERT_CKR(CKR_OK, f->C_Finalize(nullptr));
    f = nullptr;
    waiter.join();
    EXPECT_FALSE(waiting);
    TearDown();
  }
}

}  // namespace

namespace {
// A busy host: one thread logs in and out and reads token information
// while another refreshes the slot table without pause. The partition must
// keep its slot and its one connection.
// The module with its own locking and one partition, for the thread tests.
class BusyHost : public DeviceHost {
 protected:
  void start() {
    static const CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK,
                                              nullptr};
    start_partition({}, &args);
  }
};

TEST_F(BusyHost, RefreshNeverRemovesAPartitionInUse) {
  start();
  ASSERT_NE(0u, slot);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::thread refresher([&] {
    while (!stop) {
      CK_SLOT_ID ev = 0;
      f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &ev, nullptr);
    }
  });
  CK_SESSION_HANDLE h = 0;
  ASSERT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h));
  auto end = Clock::now() + std::chrono::seconds(20);
  int rounds = 0;
  while (Clock::now() < end && failures == 0) {
    CK_TOKEN_INFO ti;
    if (f->C_Login(h, CKU_USER, (CK_UTF8CHAR_PTR) "123456", 6) != CKR_OK) failures++;
    if (f->C_GetTokenInfo(slot, &ti) != CKR_OK) failures++;
    if (f->C_Logout(h) != CKR_OK) failures++;
    rounds++;
  }
  stop = true;
  refresher.join();
  EXPECT_EQ(0, failures.load()) << "after " << rounds << " rounds";
  CK_SLOT_ID now = 0;
  CK_ULONG n = 1;
  EXPECT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, nullptr, &n));
  EXPECT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, &now, &n));
  EXPECT_EQ(slot, now) << "the partition kept its slot";
  EXPECT_EQ(1u, hsm->server().connections_served()) << "and its one connection";
}

// A channel that fails in one thread while another opens and closes
// sessions on the same slot, then C_Finalize closes the device: the
// session is forgotten in the lock order every other path keeps.
TEST_F(BusyHost, FailedExchangeWhileSessionsComeAndGo) {
  start();
  ASSERT_NE(0u, slot);
  CK_SESSION_HANDLE h = 0;
  ASSERT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h));
  ASSERT_CKR(CKR_OK, f->C_Login(h, CKU_USER, (CK_UTF8CHAR_PTR) "123456", 6));
  std::atomic<bool> stop{false};
  std::thread sessions([&] {
    while (!stop) {
      CK_SESSION_HANDLE s = 0;
      if (f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s) == CKR_OK) {
        f->C_CloseSession(s);
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  hsm->device().add_fault({FaultKind::BadMac, cmd::LOGOUT, 1, 0, 0});
  EXPECT_NE(ckr_name(CKR_OK), ckr_name(f->C_Logout(h)));
  CK_SESSION_INFO info;
  if (f->C_GetSessionInfo(h, &info) == CKR_OK) {
    EXPECT_EQ(CKS_RW_PUBLIC_SESSION, info.state);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  sessions.join();
  EXPECT_CKR(CKR_OK, f->C_Finalize(nullptr));
  f = nullptr;
}
}  // namespace
