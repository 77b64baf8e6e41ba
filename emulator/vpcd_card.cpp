#include "vpcd_card.h"

#include "pcscd_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace tolvex::emu {

namespace {
constexpr int kPollMs = 100;
constexpr int kRetryMs = 50;

// vpcd writes the length and the payload separately with Nagle on; without
// a quick ACK before every read each APDU waits for the delayed-ACK timer.
void quickack(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

// Reads exactly n bytes, giving up when stopping or after repeated
// time-outs of the socket (a half message that never completes).
bool read_exact(int fd, uint8_t *p, size_t n, const std::atomic<bool> &stopping) {
  int idle = 0;
  while (n > 0) {
    if (stopping) return false;
    pollfd pf{fd, POLLIN, 0};
    int pr = poll(&pf, 1, kPollMs);
    if (pr < 0) return false;
    if (pr == 0) {
      if (++idle > 20) return false;
      continue;
    }
    quickack(fd);
    ssize_t got = recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
    idle = 0;
  }
  return true;
}

bool send_message(int fd, const Bytes &payload) {
  Bytes msg;
  msg.reserve(payload.size() + 2);
  msg.push_back(static_cast<uint8_t>(payload.size() >> 8));
  msg.push_back(static_cast<uint8_t>(payload.size()));
  msg.insert(msg.end(), payload.begin(), payload.end());
  return send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(msg.size());
}

int connect_to(const std::string &host, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) {
      close(fd);
      return -1;
    }
    pollfd pf{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (poll(&pf, 1, kPollMs) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      close(fd);
      return -1;
    }
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval tv{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}
}  // namespace

VpcdCard::VpcdCard(Device &device, std::string host, uint16_t port, int netns_fd)
    : device_(device), host_(std::move(host)), port_(port), netns_fd_(netns_fd) {}

VpcdCard::~VpcdCard() { stop(); }

void VpcdCard::start() {
  stopping_ = false;
  joined_ns_ = false;
  thread_ = std::thread([this] { run(); });
  // The namespace descriptor belongs to the caller: wait until the thread
  // has joined the namespace (bounded: setns does not block).
  while (netns_fd_ >= 0 && !joined_ns_ && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void VpcdCard::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void VpcdCard::run() {
  if (netns_fd_ >= 0) {
    if (setns(netns_fd_, CLONE_NEWNET) != 0) {
      stopping_ = true;
      joined_ns_ = true;
      return;
    }
  }
  joined_ns_ = true;
  while (!stopping_) {
    if (!inserted_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
      continue;
    }
    int fd = connect_to(host_, port_);
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
      continue;
    }
    connected_ = true;
    const bool dropped = serve(fd);
    close(fd);
    connected_ = false;
    // Taking the card out cuts its power.
    device_.power_off();
    if (dropped) std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
  }
}

// Serves one insertion; true when the device chose to drop the link.
bool VpcdCard::serve(int fd) {
  while (!stopping_ && inserted_) {
    pollfd pf{fd, POLLIN, 0};
    int pr = poll(&pf, 1, kPollMs);
    if (pr == 0) continue;
    if (pr < 0) return false;
    uint8_t len_bytes[2];
    if (!read_exact(fd, len_bytes, 2, stopping_)) return false;
    const size_t len = static_cast<size_t>(len_bytes[0]) << 8 | len_bytes[1];
    Bytes payload(len);
    if (len > 0 && !read_exact(fd, payload.data(), len, stopping_)) return false;
    if (len == 1) {
      switch (payload[0]) {
        case 0x00:  // power off
        case 0x02:  // reset (no reply)
          device_.power_off();
          break;
        case 0x01:  // power on
          break;
        case 0x04:  // ATR
          if (!send_message(fd, device_.atr())) return false;
          break;
        default: break;
      }
      continue;
    }
    ++apdus_;
    Outcome o;
    try {
      o = device_.exchange_pcsc(payload);
    } catch (const std::exception &) {
      return true;
    }
    if (o.action == Outcome::Action::Drop) return true;
    if (o.action == Outcome::Action::Silent) continue;
    if (!send_message(fd, o.wire)) return false;
  }
  return false;
}

VpcdDevice::VpcdDevice(DeviceConfig config, const PrivatePcscd &pcscd, uint16_t port) {
  if (config.kind == DeviceKind::HsmNet) config.kind = DeviceKind::HsmPcsc;
  device_ = std::make_unique<Device>(std::move(config));
  card_ = std::make_unique<VpcdCard>(*device_, "127.0.0.1", port, pcscd.netns_fd());
  card_->start();
}

VpcdDevice::~VpcdDevice() { card_->stop(); }

}  // namespace tolvex::emu
