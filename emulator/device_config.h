// Configuration of one emulated device: what it is, what it answers, which
// commands need which login, and the faults it should commit on purpose.
// Every choice that the device side of the protocol leaves open is listed in
// DEVICE-BEHAVIOUR.md; the fields here are the knobs for them.
#ifndef TOLVEX_EMULATOR_DEVICE_CONFIG_H
#define TOLVEX_EMULATOR_DEVICE_CONFIG_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crypto.h"
#include "protocol.h"

namespace tolvex::emu {

enum class DeviceKind : uint32_t { Token = 1, HsmPcsc = 2, HsmNet = 3 };

// How PC/SC frames look: short without Le, short with an Le byte, or short
// and extended-length frames. Network devices always use the TCP frame.
enum class Framing : uint32_t { Short = 0, ShortLe = 1, Extended = 2 };

// Login a command needs on its channel.
enum class Access {
  None,       // anybody, also before any login
  AnyLogin,   // user, read-only user or security officer
  User,       // user or read-only user
  UserRw,     // user (not the read-only user of an HSM)
  So,         // security officer
};

// Which user PINs an HSM security officer's SET_USER_PIN and UNBLOCK_PIN
// reach: every partition, or only the partition of the channel.
enum class HsmSoScope { AllPartitions, ChannelPartition };

enum class FaultKind {
  Busy,         // answer DEV_ST_BUSY instead of running the command
  Pending,      // answer DEV_ST_PENDING instead of running the command
  Status,       // answer the chosen status instead of running the command
  BadMac,       // run the command, then corrupt the answer's MAC
  Oversize,     // run the command, then append `bytes` extra MAC-valid data bytes
  CutData,      // run the command, then keep only the first `bytes` data bytes, MAC-valid
  FlipData,     // run the command, then invert every bit of data byte `bytes` (if any), MAC-valid
  ShortAnswer,  // run the command, then cut the wire answer to `bytes` bytes
  Silence,      // run the command and send nothing back
  Drop,         // close the connection (TCP) or pull the card (PC/SC) instead of answering
  Split,        // TCP: send the answer in two writes, the first `bytes` long, 50 ms apart
  Hold,         // TCP: keep the request, the device free for other links, until
                // Device::release_held(), then run it
};

struct Fault {
  FaultKind kind = FaultKind::Status;
  int command = -1;      // command code it applies to, -1 for any
  int count = 1;         // how many matching frames it hits; -1 for all
  uint8_t status = 0;    // FaultKind::Status
  size_t bytes = 0;      // FaultKind::Oversize, CutData, FlipData, ShortAnswer, Split
  int skip = 0;          // matching frames it lets pass before the first hit
};

// Faults of the key agreement answer and the device certificate in it.
struct CertFaults {
  std::optional<uint32_t> version;  // certificate version other than 1
  std::optional<uint32_t> serial;   // certificate serial other than the device's
  std::optional<uint32_t> kind;     // certificate kind other than the device's
  bool rogue_root = false;          // certificate signed by a key that is not the root
  bool sign_nonce_only = false;     // device signature over the host nonce alone
  bool truncate_answer = false;     // 267-byte answer instead of 268
};

struct DeviceConfig {
  DeviceKind kind = DeviceKind::Token;
  uint32_t serial = 0x00A1B2C3;
  uint32_t model = 3000;
  uint8_t fw_major = 8;
  uint8_t fw_minor = 5;               // also the digit at ATR byte 11
  std::optional<Bytes> atr;           // empty: built from the firmware version (20 bytes)
  uint8_t file_capacity = 64;
  uint8_t pin_retry_limit = 5;
  Framing framing = Framing::Extended;
  std::string user_pin = "123456";    // empty: no user PIN set
  std::string so_pin = "87654321";
  std::string label = "TOLVEX EMULATED DEVICE";
  uint8_t confirm_answer = 1;         // first byte of the CONFIRM_STATE answer
  unsigned max_sessions = 8;          // device sessions per card
  bool sessions_survive_power_off = false;
  HsmSoScope so_scope = HsmSoScope::AllPartitions;
  // GET_INFO takes an optional u32 that names the partition whose PIN
  // counter it reports. Off: an older device that knows only the plain
  // form and answers BAD_LENGTH to any data.
  bool info_by_partition = true;
  bool echo_command = true;           // the emulator's own ECHO diagnostic command
  std::map<uint8_t, Access> access = default_access();
  // Private files and key containers need a user login on the channel
  // (reads: user or read-only user; changes: user), and the read-only user
  // of an HSM changes nothing. Off: every file and key command is open.
  bool guard_private = true;
  // An RSA key generation answers PENDING, then the key's commands answer
  // BUSY this many times before the public data come.
  unsigned rsa_busy_polls = 3;

  // Record every frame (wire bytes and plaintext) in the device's frame log.
  // For tests only: the plaintext holds PIN-derived values.
  bool frame_log = false;

  // Fixed values for reproducible tests; empty means fresh random values.
  std::optional<std::array<uint8_t, 32>> device_key;     // long-term P-256 scalar
  std::optional<std::array<uint8_t, 32>> ephemeral_key;  // key agreement scalar
  std::optional<std::array<uint8_t, 32>> login_answer;   // R of every login
  // The nonce of every DSTU 4145 signature, little-endian of the key's
  // order length, so that signatures compare byte for byte with another
  // implementation's. A nonce of another length, or one the curve refuses,
  // makes the signature fail (BAD_ARGUMENT).
  std::optional<Bytes> dstu_nonce;
  // The private value of every DSTU 4145 key the device generates,
  // little-endian of the curve's order length, so that a generated key's
  // public data and signatures compare with another implementation's. A
  // value of another length, or one the curve refuses, makes the
  // generation fail (BAD_ARGUMENT).
  std::optional<Bytes> dstu_key;
  // The bytes of every GET_RANDOM answer, repeated to the length asked, so
  // that what a host builds on them (a wrap's IV) compares with another
  // implementation's output.
  std::optional<Bytes> random_answer;

  std::vector<Fault> faults;
  CertFaults cert_faults;

  static std::map<uint8_t, Access> default_access();
  unsigned partitions() const { return kind == DeviceKind::Token ? 1 : 4; }
  bool fw_at_least(uint8_t major, uint8_t minor) const {
    return fw_major > major || (fw_major == major && fw_minor >= minor);
  }
  Bytes effective_atr() const;
};

}  // namespace tolvex::emu

#endif
