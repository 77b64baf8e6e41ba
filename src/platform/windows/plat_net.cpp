#include <winsock2.h>
#include <ws2tcpip.h>

#include <string.h>

#include "platform/plat_net.h"

namespace {
// Winsock counts starts per process; the module holds at most one of them.
// The lock is static so that it needs no set-up of its own.
SRWLOCK g_net_lock = SRWLOCK_INIT;
bool g_net_started = false;
}  // namespace

int plat_net_start(void) {
  AcquireSRWLockExclusive(&g_net_lock);
  if (!g_net_started) {
    WSADATA data;
    g_net_started = WSAStartup(MAKEWORD(1, 1), &data) == 0;
  }
  bool started = g_net_started;
  ReleaseSRWLockExclusive(&g_net_lock);
  return started ? 0 : -1;
}

void plat_net_stop(void) {
  AcquireSRWLockExclusive(&g_net_lock);
  if (g_net_started) {
    WSACleanup();
    g_net_started = false;
  }
  ReleaseSRWLockExclusive(&g_net_lock);
}

int plat_socket_alive(uint64_t sock) {
  if (sock == PLAT_SOCKET_NONE) return 0;
  SOCKET s = (SOCKET)sock;
  int err = 0;
  int len = sizeof err;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, (char *)&err, &len) != 0 || err != 0) return 0;
  // The socket's blocking mode is left alone: another thread may be in an
  // exchange on it. A zero-time select tells whether a peek can return at
  // once; only the end of the stream or an error there means the link is
  // gone (a byte waiting to be read is a live peer).
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  struct timeval now = {0, 0};
  int ready = select(0, &readable, nullptr, nullptr, &now);
  if (ready == 0) return 1;
  if (ready < 0) return 0;
  char b;
  int n = recv(s, &b, 1, MSG_PEEK);
  if (n > 0) return 1;
  if (n == 0) return 0;
  // A reader in another thread may have taken the bytes between the select
  // and the peek, which then waits out the receive time-out: still alive.
  int werr = WSAGetLastError();
  return werr == WSAETIMEDOUT || werr == WSAEWOULDBLOCK || werr == WSAEINTR ? 1 : 0;
}

void sleep_ms(uint32_t ms) { Sleep(ms); }

void plat_socket_close(uint64_t sock) {
  if (sock != PLAT_SOCKET_NONE) closesocket((SOCKET)sock);
}

int plat_tcp_connect(const char *ipv4, uint16_t port, uint32_t timeout_ms, uint64_t *out) {
  // Winsock may have failed to start earlier, or been stopped by a
  // finalisation: every connection tries again while it is not running.
  if (plat_net_start() != 0) return -1;
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  uint32_t addr = 0;
  if (plat_ipv4_parse(ipv4, &addr) != 0) return -1;
  sa.sin_addr.s_addr = htonl(addr);
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return -1;
  DWORD ms = timeout_ms;
  if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&ms, sizeof ms) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, (const char *)&ms, sizeof ms) != 0 ||
      connect(s, (const struct sockaddr *)&sa, sizeof sa) != 0) {
    closesocket(s);
    return -1;
  }
  *out = (uint64_t)s;
  return 0;
}

long plat_socket_send(uint64_t sock, const uint8_t *buf, size_t len) {
  if (sock == PLAT_SOCKET_NONE) return -1;
  return send((SOCKET)sock, (const char *)buf, (int)len, 0);
}

long plat_socket_recv(uint64_t sock, uint8_t *buf, size_t cap) {
  if (sock == PLAT_SOCKET_NONE) return -1;
  return recv((SOCKET)sock, (char *)buf, (int)cap, 0);
}

void plat_realtime(int64_t *sec, int64_t *nsec) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  plat_filetime_to_unix((uint64_t)ft.dwHighDateTime << 32 | ft.dwLowDateTime, sec, nsec);
}
