// The standalone program: started as a process, it serves until SIGTERM and
// then exits cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <thread>
#include <vector>

#include "emu_test_util.h"
#include "host/p11_host.h"
#include "pcscd_fixture.h"

#ifdef TOLVEX_HAVE_PCSCLITE
#include <winscard.h>
#endif

namespace tolvex::emu::test {
namespace {

// Starts the program; with err_fd, its stderr comes back on *err_fd.
pid_t spawn(const std::vector<std::string> &args, int *err_fd = nullptr) {
  int fds[2] = {-1, -1};
  if (err_fd != nullptr && pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (err_fd != nullptr) {
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
    }
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (err_fd != nullptr) {
    close(fds[1]);
    *err_fd = fds[0];
  }
  return pid;
}

// Reads fd until a line ends with " ready", for at most 30 s; false when
// the program ended or said nothing of the kind in time.
bool wait_ready(int fd) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) continue;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    text.append(buf, static_cast<size_t>(n));
    if (text.find(" ready\n") != std::string::npos) return true;
  }
  return false;
}

// SIGTERM, then a bounded wait; the exit status, or -1 when it would not go.
int terminate(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(EmulatorProgram, ServesTcpUntilTerminated) {
  const std::string address = test_loopback();
  pid_t pid = spawn({TOLVEX_EMULATOR_PROGRAM, "--tcp", address});
  ASSERT_GT(pid, 0);
  Bytes answer;
  for (int i = 0; i < 100 && answer.empty(); ++i) {
    RawTcp tcp(address);
    if (tcp.connected()) answer = tcp.exchange(golden("tcp_get_info_request"));
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(to_hex(answer), to_hex(golden("tcp_get_info_answer")));
  EXPECT_EQ(terminate(pid), 0);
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
  };
  for (const auto &args : cases) {
    SCOPED_TRACE(args.size());
    pid_t pid = spawn(args);
    ASSERT_GT(pid, 0);
    // A program that accepted its arguments serves until stopped.
    int status = 0;
    pid_t done = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done == 0) {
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
  pid_t pid = spawn({"nsenter", netns, TOLVEX_EMULATOR_PROGRAM, "--vpcd", "127.0.0.1:41300", "--kind", "token"});
  ASSERT_GT(pid, 0);
  SCARDCONTEXT ctx = 0;
  ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx), SCARD_S_SUCCESS);
  const std::string reader = "VARNELTOKSIMARA TORVALE token Z 00 00";
  SCARD_READERSTATE rs{};
  rs.szReader = reader.c_str();
  rs.dwCurrentState = SCARD_STATE_UNAWARE;
  bool present = false;
  for (int i = 0; i < 20 && !present; ++i) {
    LONG rc = SCardGetStatusChange(ctx, 500, &rs, 1);
    if (rc != SCARD_S_SUCCESS && rc != SCARD_E_TIMEOUT) break;
    present = (rs.dwEventState & SCARD_STATE_PRESENT) != 0;
    rs.dwCurrentState = rs.dwEventState & ~SCARD_STATE_CHANGED;
  }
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
  EXPECT_EQ(terminate(pid), 0);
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
  int err_fd = -1;
  pid_t pid = spawn(
      {"nsenter", netns, TOLVEX_EMULATOR_PROGRAM, "--vpcd", "127.0.0.1:41301", "--kind", "token", "--framing", "short"},
      &err_fd);
  ASSERT_GT(pid, 0);
  const bool ready = wait_ready(err_fd);
  EXPECT_TRUE(ready);
  if (ready) {
    P11Module mod(TOLVEX_DEVROOT_MODULE_PATH);
    ASSERT_TRUE(mod.loaded()) << mod.error();
    CK_FUNCTION_LIST *f = mod.v2;
    ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
    // pcscd reports the card a moment after the program is ready.
    CK_SLOT_ID slot = 0;
    CK_ULONG n = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (n == 0 && std::chrono::steady_clock::now() < end) {
      // Only a list call without a buffer looks for new devices.
      n = 0;
      if (f->C_GetSlotList(CK_TRUE, nullptr, &n) != CKR_OK || n != 1) n = 0;
      if (n == 1 && f->C_GetSlotList(CK_TRUE, &slot, &n) != CKR_OK) n = 0;
      if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(1u, n);
    if (n == 1) {
      CK_SESSION_HANDLE h = 0;
      EXPECT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h));
      const std::string pin = "123456";
      EXPECT_CKR(CKR_OK, f->C_Login(h, CKU_USER, (CK_UTF8CHAR_PTR)pin.data(), pin.size()));
    }
    EXPECT_CKR(CKR_OK, f->C_Finalize(nullptr));
  }
  close(err_fd);
  EXPECT_EQ(terminate(pid), 0);
}
#endif

}  // namespace
}  // namespace tolvex::emu::test
