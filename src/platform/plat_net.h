/* Socket and timing primitives that differ between the POSIX and Windows
 * builds. Sockets are carried as 64-bit values in device records.
 */
#ifndef TOLVEX_PLATFORM_PLAT_NET_H
#define TOLVEX_PLATFORM_PLAT_NET_H

#include <stddef.h>
#include <stdint.h>

constexpr uint64_t PLAT_SOCKET_NONE = ~(uint64_t)0;

/* Starts the platform's socket layer (Winsock; nothing to do elsewhere)
 * once per process. 0 when it runs; a failure leaves it stopped and the
 * next call tries again. */
int plat_net_start(void);

/* Stops what plat_net_start started, if it did (library finalisation only:
 * every socket of the module is closed by then). A host's own use of the
 * socket layer is counted separately by the system and survives this. */
void plat_net_stop(void);

/* 1 while the connection is usable: no pending socket error and the peer
 * has not closed its side (an orderly close is noticed too). Only end of
 * stream or a socket error count as dead; unread data does not. Never
 * changes the socket's mode, so another thread may be using it. */
int plat_socket_alive(uint64_t sock);

/* An IPv4 address in the forms that inet_addr reads, the same on every
 * platform: one to four parts joined by dots, each decimal, octal (leading
 * 0) or hexadecimal (leading 0x or 0X); every part but the last is one
 * byte, the last fills the remaining bytes ("127.1" is 127.0.0.1). Nothing
 * may precede or follow. 255.255.255.255 is refused, as inet_addr cannot
 * tell it from a failure. 0 and *addr in host byte order, or -1. */
int plat_ipv4_parse(const char *text, uint32_t *addr);

/* A TCP connection to an IPv4 address in the forms of plat_ipv4_parse, with the receive
 * and send time-outs set to timeout_ms. 0 and the socket, or -1 with
 * nothing left open. */
int plat_tcp_connect(const char *ipv4, uint16_t port, uint32_t timeout_ms, uint64_t *out);

/* Sets the receive and then the send time-out of a socket to ms
 * milliseconds (0: wait without limit). 0, or -1 when either fails or the
 * socket is PLAT_SOCKET_NONE. The POSIX build has it; nothing in the
 * library calls it beyond the POSIX connect. */
int sock_set_timeouts_ms(uint64_t sock, uint32_t ms);

/* One send of len bytes; never raises SIGPIPE. Bytes sent or -1. */
long plat_socket_send(uint64_t sock, const uint8_t *buf, size_t len);

/* One receive of at most cap bytes. Bytes received (0: closed) or -1
 * (error or time-out). */
long plat_socket_recv(uint64_t sock, uint8_t *buf, size_t cap);

/* Closes a socket; PLAT_SOCKET_NONE is ignored. */
void plat_socket_close(uint64_t sock);

/* The real-time clock: seconds and nanoseconds since 1970-01-01 UTC. */
void plat_realtime(int64_t *sec, int64_t *nsec);

/* A Windows FILETIME count (100-ns ticks since 1601-01-01 UTC) as seconds
 * and nanoseconds since 1970-01-01 UTC. Plain arithmetic, in every build. */
void plat_filetime_to_unix(uint64_t ticks, int64_t *sec, int64_t *nsec);

/* Sleeps ms milliseconds. */
void sleep_ms(uint32_t ms);

#endif
