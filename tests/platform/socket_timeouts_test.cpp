// Socket time-outs of the POSIX build, read back from the socket.
#include <gtest/gtest.h>

#include "platform/plat_net.h"

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

timeval timeout_of(int fd, int option) {
  timeval tv{};
  socklen_t len = sizeof tv;
  EXPECT_EQ(0, getsockopt(fd, SOL_SOCKET, option, &tv, &len));
  return tv;
}

TEST(SocketTimeouts, ReceiveAndSendAreBothSet) {
  struct {
    uint32_t ms;
    long sec, usec;
  } cases[] = {{10000, 10, 0}, {1500, 1, 500000}, {999, 0, 999000}, {1, 0, 1000}, {0, 0, 0}};
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  for (auto &c : cases) {
    ASSERT_EQ(0, sock_set_timeouts_ms((uint64_t)fd, c.ms)) << c.ms;
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
      timeval tv = timeout_of(fd, option);
      // The kernel keeps time-outs in scheduler ticks: compare to within
      // one, and a non-zero time-out never reads back as none.
      long got = (long)tv.tv_sec * 1000000 + (long)tv.tv_usec;
      EXPECT_NEAR(c.sec * 1000000 + c.usec, got, 10000) << c.ms;
      EXPECT_EQ(c.ms == 0, got == 0) << c.ms;
    }
  }
  close(fd);
  EXPECT_EQ(-1, sock_set_timeouts_ms((uint64_t)fd, 1000)) << "a closed socket";
  EXPECT_EQ(-1, sock_set_timeouts_ms(PLAT_SOCKET_NONE, 1000));
}

}  // namespace
#endif
