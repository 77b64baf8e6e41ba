// Shared pieces of the wine test programs: the host's own Winsock, the
// launcher's control port and slot lists through the module.
#ifndef TOLVEX_TESTS_WINDOWS_WIN_TEST_UTIL_H
#define TOLVEX_TESTS_WINDOWS_WIN_TEST_UTIL_H

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "host/p11_host.h"
#include "wait_until.h"

namespace wintest {

using Bytes = std::vector<uint8_t>;

inline std::string hex(const Bytes &b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) {
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

// Hex digits to bytes; "-" is the empty string.
inline Bytes unhex(const std::string &h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
  return b;
}

// The launcher's loopback address (its emulator and control port).
inline std::string test_address() {
  const char *a = getenv("TOLVEX_TEST_ADDRESS");
  return a != nullptr ? a : "";
}

// A Winsock start of the test program's own, separate from the module's.
struct HostWinsock {
  bool started = false;
  HostWinsock() {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~HostWinsock() {
    if (started) WSACleanup();
  }
};

// A TCP connection to the address with 30 s time-outs (the launcher may
// be computing on a loaded machine); INVALID_SOCKET on failure (the
// caller's Winsock must run).
inline SOCKET tcp_connect(const std::string &address, uint16_t port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return s;
  DWORD ms = 30000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&ms, sizeof ms);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, (const char *)&ms, sizeof ms);
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = inet_addr(address.c_str());
  if (connect(s, (const sockaddr *)&sa, sizeof sa) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// One line to the launcher's control port ("stop", "start ARGS"); its
// answer without the line end.
inline std::string control(const std::string &line) {
  HostWinsock ws;
  SOCKET s = tcp_connect(test_address(), 5657);
  if (s == INVALID_SOCKET) return "error no control port";
  // A start is answered once the emulator is ready, which the launcher
  // waits for up to the event bound: give it that and more.
  DWORD ms = (DWORD)(2 * kEventBound.count() * 1000);
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&ms, sizeof ms);
  std::string msg = line + "\n";
  send(s, msg.data(), (int)msg.size(), 0);
  std::string answer;
  char buf[256];
  for (int i = 0; i < 64 && answer.find('\n') == std::string::npos; i++) {
    int n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, (size_t)n);
  }
  closesocket(s);
  return answer.substr(0, answer.find('\n'));
}

inline std::vector<CK_SLOT_ID> slot_list(CK_FUNCTION_LIST *f, CK_BBOOL present = CK_TRUE) {
  CK_ULONG n = 0;
  EXPECT_CKR(CKR_OK, f->C_GetSlotList(present, nullptr, &n));
  std::vector<CK_SLOT_ID> ids(n);
  if (n != 0) {
    EXPECT_CKR(CKR_OK, f->C_GetSlotList(present, ids.data(), &n));
  }
  ids.resize(n);
  return ids;
}

inline CK_RV user_login(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE h) {
  return f->C_Login(h, CKU_USER, (CK_UTF8CHAR_PTR) "123456", 6);
}

// The module loaded by path (TOLVEX_TEST_MODULE) and initialised, in a
// program that the launcher runs.
class LaunchedModule : public ::testing::Test {
 protected:
  std::unique_ptr<P11Module> mod;
  CK_FUNCTION_LIST *f = nullptr;

  void SetUp() override {
    ASSERT_FALSE(test_address().empty()) << "run through the launcher";
    mod = std::make_unique<P11Module>();
    ASSERT_TRUE(mod->loaded()) << mod->error();
    f = mod->v2;
    ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
  }
  void TearDown() override {
    if (f != nullptr) f->C_Finalize(nullptr);
  }
};

}  // namespace wintest

#endif
