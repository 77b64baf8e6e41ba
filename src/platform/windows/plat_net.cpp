#include <winsock2.h>
#include <ws2tcpip.h>

#include <string.h>

#include "platform/plat_net.h"

int plat_socket_alive(uint64_t sock) {
  if (sock == PLAT_SOCKET_NONE) return 0;
  SOCKET s = (SOCKET)sock;
  int err = 0;
  int len = sizeof err;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, (char *)&err, &len) != 0 || err != 0) return 0;
  u_long nonblocking = 1;
  ioctlsocket(s, FIONBIO, &nonblocking);
  char b;
  int n = recv(s, &b, 1, MSG_PEEK);
  int werr = WSAGetLastError();
  nonblocking = 0;
  ioctlsocket(s, FIONBIO, &nonblocking);
  if (n >= 0) return 0;
  return werr == WSAEWOULDBLOCK ? 1 : 0;
}

void sleep_ms(uint32_t ms) { Sleep(ms); }

void plat_socket_close(uint64_t sock) {
  if (sock != PLAT_SOCKET_NONE) closesocket((SOCKET)sock);
}

int plat_tcp_connect(const char *ipv4, uint16_t port, uint32_t timeout_ms, uint64_t *out) {
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = inet_addr(ipv4);
  if (sa.sin_addr.s_addr == INADDR_NONE) return -1;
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
  // 100-ns ticks since 1601-01-01; the Unix epoch is 11644473600 s later.
  uint64_t ticks = ((uint64_t)ft.dwHighDateTime << 32 | ft.dwLowDateTime) - 116444736000000000ull;
  *sec = (int64_t)(ticks / 10000000ull);
  *nsec = (int64_t)(ticks % 10000000ull) * 100;
}
