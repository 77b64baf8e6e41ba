// The standalone program: started as a process, it serves until SIGTERM and
// then exits cleanly.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "emu_test_util.h"
#include "host/p11_host.h"
#include "pcscd_fixture.h"
#include "wait_until.h"

#ifdef TOLVEX_HAVE_PCSCLITE
#include <winscard.h>
#endif

namespace tolvex::emu::test {
namespace {

pid_t spawn(const std::vector<std::string> &args, int stderr_fd = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    if (stderr_fd >= 0) dup2(stderr_fd, 2);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The program started with its stderr on a pipe, so that the test can wait
// for the line that says it serves.
struct Started {
  pid_t pid = -1;
  int err = -1;  // read end of the program's stderr
  std::string said;

  explicit Started(const std::vector<std::string> &args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid = spawn(args, fds[1]);
    close(fds[1]);
    err = fds[0];
  }
  ~Started() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (err >= 0) close(err);
  }
  // True once a line ending in " ready" came; false when the program ended
  // or stayed silent up to the bound.
  bool ready() {
    const auto end = std::chrono::steady_clock::now() + kEventBound;
    while (said.find(" ready\n") == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{err, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
      char buf[512];
      ssize_t n = read(err, buf, sizeof buf);
      if (n <= 0) return false;
      said.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // SIGTERM, then a bounded wait; the exit status, or -1 when it would not go.
  int terminate() {
    kill(pid, SIGTERM);
    int status = 0;
    if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; })) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

TEST(EmulatorProgram, ServesTcpUntilTerminated) {
  const std::string address = test_loopback();
  // 64 files, the most a device has, are also the default.
  Started emulator({TOLVEX_EMULATOR_PROGRAM, "--tcp", address, "--files", "64"});
  ASSERT_GT(emulator.pid, 0);
  EXPECT_TRUE(emulator.ready()) << emulator.said;
  RawTcp tcp(address);
  EXPECT_TRUE(tcp.connected());
  EXPECT_EQ(to_hex(tcp.exchange(golden("tcp_get_info_request"))), to_hex(golden("tcp_get_info_answer")));
  EXPECT_EQ(emulator.terminate(), 0);
}

TEST(EmulatorProgram, RefusesBadArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {TOLVEX_EMULATOR_PROGRAM},
      {TOLVEX_EMULATOR_PROGRAM, "--tcp", "127.0.0.1", "--vpcd", "127.0.0.1:1"},
      {TOLVEX_EMULATOR_PROGRAM, "--tcp", "127.0.0.1", "--fw", "8"},
      {TOLVEX_EMULATOR_PROGRAM, "--tcp", "127.0.0.1", "--framing", "long"},
      {TOLVEX_EMULATOR_PROGRAM, "--tcp", "127.0.0.1", "--bogus"},
      // No login could get through: the key agreement does not fit short frames.
      {TOLVEX_EMULATOR_PROGRAM, "--vpcd", "127.0.0.1:1", "--framing", "short", "--fw", "8.5"},
      {TOLVEX_EMULATOR_PROGRAM, "--vpcd", "127.0.0.1:1", "--fw", "9.0", "--framing", "short-le"},
      // File counts no device has: over the 64 a directory holds, and one
      // that the byte of the device information would cut to 44.
      {TOLVEX_EMULATOR_PROGRAM, "--tcp", "127.0.0.1", "--files", "65"},
      {TOLVEX_EMULATOR_PROGRAM, "--tcp", "127.0.0.1", "--files", "128"},
      {TOLVEX_EMULATOR_PROGRAM, "--vpcd", "127.0.0.1:1", "--kind", "token", "--files", "300"},
  };
  for (const auto &args : cases) {
    SCOPED_TRACE(args.size());
    pid_t pid = spawn(args);
    ASSERT_GT(pid, 0);
    // A program that accepted its arguments serves until stopped.
    int status = 0;
    if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      ADD_FAILURE() << "the arguments were accepted";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
  }
}

#ifdef TOLVEX_HAVE_PCSCLITE
TEST(EmulatorProgram, ServesAsAVpcdCardInsideThePcscdNamespace) {
  std::string error;
  auto pcscd = PrivatePcscd::start({{"VARNELTOKSIMARA TORVALE token Z", 41300}}, &error);
  if (!pcscd) GTEST_SKIP() << "no private pcscd: " << error;
  pcscd->export_socket();
  const std::string netns = "--net=/proc/" + std::to_string(pcscd->pid()) + "/ns/net";
  Started emulator({"nsenter", netns, TOLVEX_EMULATOR_PROGRAM, "--vpcd", "127.0.0.1:41300", "--kind", "token"});
  ASSERT_GT(emulator.pid, 0);
  EXPECT_TRUE(emulator.ready()) << emulator.said;
  SCARDCONTEXT ctx = 0;
  ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx), SCARD_S_SUCCESS);
  const std::string reader = "VARNELTOKSIMARA TORVALE token Z 00 00";
  SCARD_READERSTATE rs{};
  rs.szReader = reader.c_str();
  rs.dwCurrentState = SCARD_STATE_UNAWARE;
  bool present = false;
  bool failed = false;
  wait_until([&] {
    LONG rc = SCardGetStatusChange(ctx, 500, &rs, 1);
    failed = rc != SCARD_S_SUCCESS && rc != SCARD_E_TIMEOUT;
    present = !failed && (rs.dwEventState & SCARD_STATE_PRESENT) != 0;
    rs.dwCurrentState = rs.dwEventState & ~SCARD_STATE_CHANGED;
    return present || failed;
  }, kEventBound, std::chrono::milliseconds(0));
  EXPECT_TRUE(present);
  if (present) {
    SCARDHANDLE card = 0;
    DWORD proto = 0;
    ASSERT_EQ(SCardConnect(ctx, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &proto), SCARD_S_SUCCESS);
    const Bytes &req = golden("pcsc_get_info_request_ext_variant");
    Bytes out(300);
    DWORD len = static_cast<DWORD>(out.size());
    ASSERT_EQ(SCardTransmit(card, SCARD_PCI_T1, req.data(), static_cast<DWORD>(req.size()), nullptr, out.data(), &len),
              SCARD_S_SUCCESS);
    out.resize(len);
    EXPECT_EQ(to_hex(out), to_hex(golden("pcsc_get_info_answer")));
    SCardDisconnect(card, SCARD_LEAVE_CARD);
  }
  SCardReleaseContext(ctx);
  EXPECT_EQ(emulator.terminate(), 0);
}
// A short-frame token started with no firmware given is one the module can
// log in to: the program does not make a device whose key agreement could
// never reach the module.
TEST(EmulatorProgram, ShortFrameTokenAcceptsALogin) {
  std::string error;
  auto pcscd = PrivatePcscd::start({{"VARNELTOKSIMARA TORVALE token S", 41301}}, &error);
  if (!pcscd) GTEST_SKIP() << "no private pcscd: " << error;
  pcscd->export_socket();
  unsetenv("TOLVEX_NEVRA_HSM_CONFIG");
  const std::string netns = "--net=/proc/" + std::to_string(pcscd->pid()) + "/ns/net";
  Started emulator(
      {"nsenter", netns, TOLVEX_EMULATOR_PROGRAM, "--vpcd", "127.0.0.1:41301", "--kind", "token", "--framing", "short"});
  ASSERT_GT(emulator.pid, 0);
  const bool ready = emulator.ready();
  EXPECT_TRUE(ready) << emulator.said;
  if (ready) {
    P11Module mod(TOLVEX_DEVROOT_MODULE_PATH);
    ASSERT_TRUE(mod.loaded()) << mod.error();
    CK_FUNCTION_LIST *f = mod.v2;
    ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
    // pcscd reports the card a moment after the program is ready; only a
    // list call without a buffer looks for new devices.
    CK_SLOT_ID slot = 0;
    CK_ULONG n = 0;
    wait_until([&] {
      n = 0;
      if (f->C_GetSlotList(CK_TRUE, nullptr, &n) != CKR_OK || n != 1) return false;
      if (f->C_GetSlotList(CK_TRUE, &slot, &n) != CKR_OK) n = 0;
      return n == 1;
    });
    EXPECT_EQ(1u, n);
    if (n == 1) {
      CK_SESSION_HANDLE h = 0;
      EXPECT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h));
      const std::string pin = "123456";
      EXPECT_CKR(CKR_OK, f->C_Login(h, CKU_USER, (CK_UTF8CHAR_PTR)pin.data(), pin.size()));
    }
    EXPECT_CKR(CKR_OK, f->C_Finalize(nullptr));
  }
  EXPECT_EQ(emulator.terminate(), 0);
}
#endif

}  // namespace
}  // namespace tolvex::emu::test
