#include "platform/plat_net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// Sockets need no start-up outside Windows.
int plat_net_start(void) { return 0; }
void plat_net_stop(void) {}

int plat_socket_alive(uint64_t sock) {
  if (sock == PLAT_SOCKET_NONE) return 0;
  int fd = (int)sock;
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return 0;
  // SO_ERROR stays 0 when the peer closed in order; a peek that reads end of
  // stream tells. A byte waiting to be read is no sign of a dead link (an
  // answer may be on its way to the thread that asked for it).
  char b;
  ssize_t n = recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return 1;
  if (n == 0) return 0;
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

int sock_set_timeouts_ms(uint64_t sock, uint32_t ms) {
  if (sock == PLAT_SOCKET_NONE) return -1;
  struct timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (suseconds_t)(ms % 1000) * 1000;
  if (setsockopt((int)sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      setsockopt((int)sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    return -1;
  }
  return 0;
}

int plat_tcp_connect(const char *ipv4, uint16_t port, uint32_t timeout_ms, uint64_t *out) {
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  uint32_t addr = 0;
  if (plat_ipv4_parse(ipv4, &addr) != 0) return -1;
  sa.sin_addr.s_addr = htonl(addr);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (sock_set_timeouts_ms((uint64_t)fd, timeout_ms) != 0 ||
      connect(fd, (const struct sockaddr *)&sa, sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  *out = (uint64_t)fd;
  return 0;
}

long plat_socket_send(uint64_t sock, const uint8_t *buf, size_t len) {
  if (sock == PLAT_SOCKET_NONE) return -1;
  ssize_t n;
  do {
    n = send((int)sock, buf, len, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return (long)n;
}

long plat_socket_recv(uint64_t sock, uint8_t *buf, size_t cap) {
  if (sock == PLAT_SOCKET_NONE) return -1;
  ssize_t n;
  do {
    n = recv((int)sock, buf, cap, 0);
  } while (n < 0 && errno == EINTR);
  return (long)n;
}

void plat_realtime(int64_t *sec, int64_t *nsec) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
    ts.tv_sec = 0;
    ts.tv_nsec = 0;
  }
  *sec = ts.tv_sec;
  *nsec = ts.tv_nsec;
}
