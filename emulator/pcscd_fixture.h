// A private pcscd for tests and demos: its own reader configuration with
// vpcd readers, in its own mount namespace (so its socket never replaces the
// machine's /run/pcscd/pcscd.comm) and its own network namespace (so the
// vpcd ports of parallel fixtures never meet). Clients reach it through the
// socket path (set PCSCLITE_CSOCK_NAME to socket_path()); cards join its
// network namespace with netns_fd() (see VpcdCard).
//
// The PC/SC client library reads PCSCLITE_CSOCK_NAME once per process, so
// every fixture of one process uses the same run folder, one after another.
#ifndef TOLVEX_EMULATOR_PCSCD_FIXTURE_H
#define TOLVEX_EMULATOR_PCSCD_FIXTURE_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tolvex::emu {

struct VpcdReader {
  std::string friendly_name;  // pcscd names its readers "<name> 00 00" and "<name> 00 01"
  uint16_t port;              // the first reader's port; the second uses port + 1
};

class PrivatePcscd {
 public:
  // Starts pcscd and waits (bounded, about 5 s) until its socket accepts
  // clients. Null with *error when it cannot: no permission for namespaces,
  // pcscd or the vpcd driver missing, or the daemon exiting.
  static std::unique_ptr<PrivatePcscd> start(const std::vector<VpcdReader> &readers, std::string *error);
  ~PrivatePcscd();  // SIGTERM, then waits for the daemon and removes its files
  PrivatePcscd(const PrivatePcscd &) = delete;
  PrivatePcscd &operator=(const PrivatePcscd &) = delete;

  const std::string &socket_path() const { return socket_; }
  // Sets PCSCLITE_CSOCK_NAME for this process's PC/SC client.
  void export_socket() const;
  int netns_fd() const { return netns_fd_; }
  pid_t pid() const { return pid_; }
  std::string log() const;

  // The run folder used by every fixture of this process.
  static std::string run_dir();

 private:
  PrivatePcscd() = default;
  pid_t pid_ = -1;
  int netns_fd_ = -1;
  std::string base_;
  std::string socket_;
};

}  // namespace tolvex::emu

#endif
