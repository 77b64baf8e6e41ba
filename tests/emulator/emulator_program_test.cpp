// The standalone program: started as a process, it serves until SIGTERM and
// then exits cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "emu_test_util.h"
#include "pcscd_fixture.h"

#ifdef TOLVEX_HAVE_PCSCLITE
#include <winscard.h>
#endif

namespace tolvex::emu::test {
namespace {

pid_t spawn(const std::vector<std::string> &args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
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
  };
  for (const auto &args : cases) {
    SCOPED_TRACE(args.size());
    pid_t pid = spawn(args);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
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
#endif

}  // namespace
}  // namespace tolvex::emu::test
