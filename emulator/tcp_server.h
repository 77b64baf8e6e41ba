// TCP front end: a network HSM partition server on one loopback (or other)
// IPv4 address. Each connection is its own channel; each read is one frame,
// as the module sends each request with one send.
#ifndef TOLVEX_EMULATOR_TCP_SERVER_H
#define TOLVEX_EMULATOR_TCP_SERVER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device.h"

namespace tolvex::emu {

class TcpServer {
 public:
  TcpServer(Device &device, std::string address, uint16_t port = TOLVEX_HSM_TCP_PORT);
  ~TcpServer();
  TcpServer(const TcpServer &) = delete;
  TcpServer &operator=(const TcpServer &) = delete;

  // Binds, listens and starts serving; false with *error on failure.
  bool start(std::string *error);
  // Stops accepting, closes every connection and joins every thread. Each
  // thread polls with 100 ms time-outs, so this returns well within a second.
  void stop();

  const std::string &address() const { return address_; }
  uint16_t port() const { return port_; }
  size_t connections_served() const { return served_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  Device &device_;
  std::string address_;
  uint16_t port_;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> served_{0};
  std::thread acceptor_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_finished();

  std::mutex workers_mu_;
  std::vector<Worker> workers_;
};

// Connections served at once; further ones are closed at accept.
constexpr size_t kMaxTcpConnections = 64;

// A network HSM device with its TCP front end, started together: what a
// test fixture needs in one object.
class TcpDevice {
 public:
  // Throws std::runtime_error when the address cannot be bound.
  TcpDevice(DeviceConfig config, const std::string &address, uint16_t port = TOLVEX_HSM_TCP_PORT);
  ~TcpDevice();
  Device &device() { return *device_; }
  TcpServer &server() { return *server_; }
  void stop() { server_->stop(); }

 private:
  std::unique_ptr<Device> device_;
  std::unique_ptr<TcpServer> server_;
};

}  // namespace tolvex::emu

#endif
