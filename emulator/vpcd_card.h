// PC/SC front end: the device as a virtual card of pcscd's vpcd driver. The
// card is the TCP client: it connects to the port of one vpcd reader
// (connecting inserts the card, closing removes it) and answers vpcd's
// messages, each a 2-byte big-endian length and a payload. One-byte payloads
// are control (0 power off, 1 power on, 2 reset, 4 get ATR); longer ones are
// command APDUs, answered with the response APDU.
#ifndef TOLVEX_EMULATOR_VPCD_CARD_H
#define TOLVEX_EMULATOR_VPCD_CARD_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "device.h"

namespace tolvex::emu {

class VpcdCard {
 public:
  // netns_fd: a network namespace (an open /proc/PID/ns/net) that the card's
  // thread joins before connecting, or -1 for the caller's own. The
  // descriptor must stay open until start() returns.
  VpcdCard(Device &device, std::string host, uint16_t port, int netns_fd = -1);
  ~VpcdCard();
  VpcdCard(const VpcdCard &) = delete;
  VpcdCard &operator=(const VpcdCard &) = delete;

  // Starts the card's thread, which keeps the card inserted (reconnecting
  // every 50 ms while vpcd is not there yet) until stop() or remove().
  void start();
  // Removes the card and joins the thread; within a second.
  void stop();
  // Takes the card out of the reader, or puts it back.
  void remove() { inserted_ = false; }
  void insert() { inserted_ = true; }
  bool connected() const { return connected_; }
  size_t apdus() const { return apdus_; }

 private:
  void run();
  bool serve(int fd);

  Device &device_;
  std::string host_;
  uint16_t port_;
  int netns_fd_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> inserted_{true};
  std::atomic<bool> connected_{false};
  std::atomic<size_t> apdus_{0};
  std::atomic<bool> joined_ns_{false};
  std::thread thread_;
};

class PrivatePcscd;

// A PC/SC device (token or HSM) inserted as a vpcd card into a private
// pcscd: what a test fixture needs in one object. The card connects to the
// first reader of the entry on `port`.
class VpcdDevice {
 public:
  VpcdDevice(DeviceConfig config, const PrivatePcscd &pcscd, uint16_t port);
  ~VpcdDevice();
  Device &device() { return *device_; }
  VpcdCard &card() { return *card_; }

 private:
  std::unique_ptr<Device> device_;
  std::unique_ptr<VpcdCard> card_;
};

}  // namespace tolvex::emu

#endif
