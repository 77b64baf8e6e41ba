#include "platform/plat_net.h"

#include <errno.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

int plat_socket_alive(uint64_t sock) {
  if (sock == PLAT_SOCKET_NONE) return 0;
  int fd = (int)sock;
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return 0;
  // SO_ERROR stays 0 when the peer closed in order; a peek that reads end of
  // stream tells. Answers never arrive unasked, so any data here is stale
  // and the link is treated as broken as well.
  char b;
  ssize_t n = recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return 0;
  if (n > 0) return 0;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 1 : 0;
}

void sleep_ms(uint32_t ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = (long)(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void plat_socket_close(uint64_t sock) {
  if (sock != PLAT_SOCKET_NONE) close((int)sock);
}
