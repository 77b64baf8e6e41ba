// The liveness test of network links, in every build: a byte waiting to be
// read is a live peer, the end of the stream is a dead one, and the test
// leaves the socket's blocking mode alone (another thread may be reading).
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
typedef SOCKET test_socket_t;
#define close_test_socket closesocket
#else
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
typedef int test_socket_t;
#define close_test_socket close
#endif

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <string>

#include "platform/plat_net.h"
#include "wait_until.h"

namespace {

// A listener on an ephemeral port of a loopback address of this test's own.
struct Listener {
  test_socket_t fd;
  uint16_t port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = inet_addr("127.250.3.1");
    socklen_t len = sizeof sa;
    if (bind(fd, (sockaddr *)&sa, sizeof sa) == 0 && listen(fd, 1) == 0 &&
        getsockname(fd, (sockaddr *)&sa, &len) == 0) {
      port = ntohs(sa.sin_port);
    }
  }
  ~Listener() { close_test_socket(fd); }
};

TEST(SocketAlive, WaitingByteIsAliveEndOfStreamIsDead) {
  ASSERT_EQ(0, plat_net_start());
  {
    Listener l;
    ASSERT_NE(0, l.port);
    uint64_t client = PLAT_SOCKET_NONE;
    ASSERT_EQ(0, plat_tcp_connect("127.250.3.1", l.port, 300, &client));
    test_socket_t server = accept(l.fd, nullptr, nullptr);
    EXPECT_EQ(1, plat_socket_alive(client)) << "idle";

    const char byte = 'x';
    ASSERT_EQ(1, (int)send(server, &byte, 1, 0));
    // The byte has arrived before the liveness test looks.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET((test_socket_t)client, &readable);
    timeval bound = {(long)kEventBound.count(), 0};
    ASSERT_EQ(1, select((int)client + 1, &readable, nullptr, nullptr, &bound));
    // The test counts the peer alive and leaves the byte to be read.
    EXPECT_EQ(1, plat_socket_alive(client)) << "a byte waiting";
    EXPECT_EQ(1, plat_socket_alive(client)) << "a byte still waiting";
    uint8_t got = 0;
    ASSERT_EQ(1, plat_socket_recv(client, &got, 1));
    EXPECT_EQ('x', got);

    // Still blocking with its time-out: an empty receive waits for it
    // instead of failing at once.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, plat_socket_recv(client, &got, 1));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

    close_test_socket(server);
    int alive = 1;
    wait_until([&] { return (alive = plat_socket_alive(client)) != 1; }, kEventBound, std::chrono::milliseconds(10));
    EXPECT_EQ(0, alive) << "end of stream";
    plat_socket_close(client);
    EXPECT_EQ(0, plat_socket_alive(PLAT_SOCKET_NONE));
  }
  plat_net_stop();
}

}  // namespace
