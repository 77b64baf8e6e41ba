// The device's record of every frame it received and sent, for tests to
// assert on. It holds plaintext (PIN-derived values among it), so it exists
// only when the configuration asks for it and is never written anywhere.
#ifndef TOLVEX_EMULATOR_FRAME_LOG_H
#define TOLVEX_EMULATOR_FRAME_LOG_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "crypto.h"

namespace tolvex::emu {

enum class Direction { Request, Answer };
enum class Link { Tcp, Pcsc };

struct FrameRecord {
  Direction direction = Direction::Request;
  Link link = Link::Tcp;
  uint16_t session = 0;    // PC/SC session ID (big-endian value of the two bytes)
  uint8_t code = 0;        // command code of a request, status of an answer
  Bytes wire;              // the bytes as they crossed the link
  Bytes plain;             // the data field in plaintext
  bool encrypted = false;  // the data (TCP: command and data) were encrypted
  bool mac_ok = true;      // requests: the MAC matched
  uint64_t keystream_before = 0;  // channel keystream position before this frame
};

// A summary of one frame without any of its bytes, for the standalone
// program's trace: safe to print.
using FrameTrace = std::function<void(Direction, Link, uint16_t session, uint8_t code, size_t wire_len)>;

class FrameLog {
 public:
  void add(FrameRecord r) {
    std::lock_guard<std::mutex> g(mu_);
    records_.push_back(std::move(r));
  }
  std::vector<FrameRecord> snapshot() const {
    std::lock_guard<std::mutex> g(mu_);
    return records_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    records_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<FrameRecord> records_;
};

}  // namespace tolvex::emu

#endif
