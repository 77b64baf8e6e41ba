#include "tcp_server.h"

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tolvex::emu {

namespace {
constexpr int kPollMs = 100;
constexpr size_t kMaxFrame = 4096;  // above any frame the module sends

void set_timeouts(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}
}  // namespace

TcpServer::TcpServer(Device &device, std::string address, uint16_t port)
    : device_(device), address_(std::move(address)), port_(port) {}

TcpServer::~TcpServer() { stop(); }

bool TcpServer::start(std::string *error) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port_);
  if (inet_pton(AF_INET, address_.c_str(), &sa.sin_addr) != 1) {
    if (error) *error = "not an IPv4 address: " + address_;
    return false;
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    if (error) *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(listen_fd_, 16) != 0) {
    if (error) *error = "bind/listen " + address_ + ":" + std::to_string(port_) + ": " + std::strerror(errno);
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  stopping_ = false;
  acceptor_ = std::thread([this] { accept_loop(); });
  return true;
}

void TcpServer::stop() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> g(workers_mu_);
    workers.swap(workers_);
  }
  for (auto &w : workers) w.thread.join();
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
  }
}

void TcpServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    reap_finished();
    std::lock_guard<std::mutex> g(workers_mu_);
    if (workers_.size() >= kMaxTcpConnections) {
      close(fd);
      continue;
    }
    ++served_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{std::thread([this, fd, done] {
                                serve(fd);
                                *done = true;
                              }),
                              done});
  }
}

// Joins the threads of connections that have ended, so that a long-running
// server does not collect them.
void TcpServer::reap_finished() {
  std::lock_guard<std::mutex> g(workers_mu_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (*it->done) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void TcpServer::serve(int fd) {
  set_timeouts(fd, 1000);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Channel channel;  // a new connection starts under the default key
  Bytes buf(kMaxFrame);
  while (!stopping_) {
    pollfd p{fd, POLLIN, 0};
    int pr = poll(&p, 1, kPollMs);
    if (pr == 0) continue;
    if (pr < 0) break;
    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    Outcome o;
    try {
      o = device_.exchange_tcp(channel, Bytes(buf.begin(), buf.begin() + n));
    } catch (const std::exception &) {
      break;  // an internal failure of the emulator: drop the link
    }
    if (o.action == Outcome::Action::Drop) break;
    if (o.action == Outcome::Action::Silent) continue;
    if (o.split > 0 && o.split < o.wire.size()) {
      // A device on a slow path: the answer arrives in two segments.
      if (send(fd, o.wire.data(), o.split, MSG_NOSIGNAL) != static_cast<ssize_t>(o.split)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const size_t rest = o.wire.size() - o.split;
      if (send(fd, o.wire.data() + o.split, rest, MSG_NOSIGNAL) != static_cast<ssize_t>(rest)) break;
      continue;
    }
    if (send(fd, o.wire.data(), o.wire.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(o.wire.size())) break;
  }
  close(fd);
}

TcpDevice::TcpDevice(DeviceConfig config, const std::string &address, uint16_t port) {
  config.kind = DeviceKind::HsmNet;
  device_ = std::make_unique<Device>(std::move(config));
  server_ = std::make_unique<TcpServer>(*device_, address, port);
  std::string error;
  if (!server_->start(&error)) throw std::runtime_error(error);
}

TcpDevice::~TcpDevice() { server_->stop(); }

}  // namespace tolvex::emu
