/* Socket and timing primitives that differ between the POSIX and Windows
 * builds. Sockets are carried as 64-bit values in device records.
 */
#ifndef TOLVEX_PLATFORM_PLAT_NET_H
#define TOLVEX_PLATFORM_PLAT_NET_H

#include <stdint.h>

constexpr uint64_t PLAT_SOCKET_NONE = ~(uint64_t)0;

/* 1 while the connection is usable: no pending socket error and the peer
 * has not closed its side (an orderly close is noticed too). */
int plat_socket_alive(uint64_t sock);

/* Closes a socket; PLAT_SOCKET_NONE is ignored. */
void plat_socket_close(uint64_t sock);

/* Sleeps ms milliseconds. */
void sleep_ms(uint32_t ms);

#endif
