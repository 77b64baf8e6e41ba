#include <winsock2.h>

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
