// The emulated device: its non-volatile state (PINs, failure counts, labels,
// device key), its device sessions and channels, and the one place where a
// request frame becomes an answer frame. Front ends (TCP, vpcd) only move
// bytes; everything the device decides happens here, under one mutex.
#ifndef TOLVEX_EMULATOR_DEVICE_H
#define TOLVEX_EMULATOR_DEVICE_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "channel.h"
#include "keys.h"
#include "crypto.h"
#include "national.h"
#include "device_config.h"
#include "frame_log.h"
#include "frames.h"
#include "protocol.h"

namespace tolvex::emu {

// What a front end does with a request: send the answer, send nothing, or
// cut the link.
struct Outcome {
  enum class Action { Reply, Silent, Drop };
  Action action = Action::Reply;
  Bytes wire;
  size_t split = 0;  // TCP: bytes of the first of two writes (0: one write)
};

class Device {
 public:
  explicit Device(DeviceConfig config);
  ~Device();
  Device(const Device &) = delete;
  Device &operator=(const Device &) = delete;

  // One TCP frame on the given connection's channel (network devices).
  Outcome exchange_tcp(Channel &channel, const Bytes &frame);
  // One command APDU (PC/SC devices).
  Outcome exchange_pcsc(const Bytes &apdu);
  // The card lost power (removed, powered off, reset): device sessions go
  // unless the configuration keeps them. Files, keys and PINs stay.
  void power_off();

  Bytes atr() const { return config_.effective_atr(); }
  DeviceKind kind() const { return config_.kind; }
  FrameLog &frame_log() { return log_; }
  // Set before the device serves anything.
  void set_trace(FrameTrace trace) { trace_ = std::move(trace); }

  void add_fault(const Fault &fault);
  // Ends the faults still to come, and lets held requests run.
  void clear_faults();
  // Requests that a Hold fault keeps waiting now; release_held() lets them
  // all run, release_first_held() only the one held longest (so that a
  // test decides in which order two held processes go on).
  size_t held() const;
  void release_held();
  void release_first_held();
  void set_cert_faults(const CertFaults &faults);
  void set_access(uint8_t command, Access access);
  void set_confirm_answer(uint8_t value);
  void set_dstu_nonce(std::optional<Bytes> nonce);
  void set_dstu_key(std::optional<Bytes> scalar_le);

  // Inspection for tests.
  uint8_t user_pin_failures(uint32_t partition = 0) const;
  size_t open_sessions() const;
  Point64 device_public_key() const;
  std::array<uint8_t, kCertLen> certificate() const;
  bool clock_set(uint32_t *value) const;
  // Directory words of a partition's files, as GET_DIRECTORY gives them.
  std::vector<uint32_t> directory(uint32_t partition = 0) const;

  // Test-side access to a partition's store, past every command check, to
  // look at what the host wrote and to stage what no host would write.
  struct FileContents {
    uint32_t word = kFreeWord;
    Bytes data;        // data bytes of a data file; empty for a key container
    bool key = false;  // a key container
  };
  // The file's word and bytes; nullopt for an index or partition that
  // does not exist.
  std::optional<FileContents> file(uint8_t index, uint32_t partition = 0) const;
  // Puts a raw word and bytes into a file (whatever it held, a key
  // included, goes). Returns false for an index or partition that does not
  // exist.
  bool put_file(uint8_t index, uint32_t word, const Bytes &data, uint32_t partition = 0);
  // Replaces the stored header of a key container; false when the file
  // holds none.
  bool put_key_header(uint8_t index, const std::array<uint8_t, kHeaderLen> &header,
                      uint32_t partition = 0);

 private:
  struct PinState {
    std::array<uint8_t, 32> verifier{};  // A then B of the PIN digest
    uint8_t failures = 0;
    bool set = false;
  };
  // A key container: the header the host gave (with the device's own
  // changes), and the key. Private keys are shared by copies.
  struct KeyEntry {
    std::array<uint8_t, kHeaderLen> header{};
    std::shared_ptr<const AsymKey> asym;   // EC and RSA
    std::shared_ptr<const DstuKey> dstu;   // DSTU 4145
    Bytes secret;          // secret keys: the key bytes
    unsigned busy = 0;     // RSA generation: BUSY answers still to give
  };
  // One device file: free, a piece of a data object, or a key container.
  struct StoredFile {
    uint32_t word = kFreeWord;
    Bytes data;
    std::optional<KeyEntry> key;
    bool free() const { return word == kFreeWord; }
  };
  struct Partition {
    PinState user;
    std::array<uint8_t, kLabelLen> label{};
    std::vector<StoredFile> files;
    // The one GOST 28147-89 MAC chaining value of the partition (of the
    // device, on tokens): GOST_MAC_INIT clears it, every GOST_MAC_STEP
    // goes on from it, whichever key and channel.
    uint64_t gost_mac_chain = 0;
  };
  struct Context {
    Link link;
    uint16_t session;  // PC/SC session ID value, 0 for none or TCP
    Channel &channel;
  };
  struct Answer {
    uint8_t status = st::OK;
    Bytes data;
    // State changes that take effect after the answer was MACed and
    // encrypted under the keys of the request.
    std::function<void()> after;
  };
  static Answer status(uint8_t s) { return Answer{s, {}, nullptr}; }

  void record(const FrameRecord &r);
  Answer run(Context &ctx, uint8_t command, const Bytes &data);
  bool allowed(const Channel &ch, uint8_t command) const;
  bool take_fault(uint8_t command, bool before, Fault *out);
  bool short_frames() const;
  static std::optional<size_t> fixed_answer_length(uint8_t command);

  // Command handlers (commands.cpp).
  Answer cmd_get_info(Context &ctx, const Bytes &data);
  Answer cmd_get_label(Context &ctx);
  Answer cmd_open_session(Context &ctx);
  Answer cmd_close_session(Context &ctx);
  Answer cmd_reset_sessions(Context &ctx);
  Answer cmd_login(Context &ctx, int type, const Bytes &data);
  Answer cmd_logout(Context &ctx);
  Answer cmd_set_user_pin(Context &ctx, const Bytes &data);
  Answer cmd_change_pin(Context &ctx, const Bytes &data);
  Answer cmd_send_pin_verifier(Context &ctx, const Bytes &data);
  // The partition a PIN command names with its optional u32, else the
  // channel's: 0 with the partition, or the status that refuses it.
  uint8_t named_partition(const Context &ctx, const Bytes &data, uint32_t *partition) const;
  Answer cmd_unblock_pin(Context &ctx, const Bytes &data);
  Answer cmd_set_clock(const Bytes &data);
  Answer cmd_get_random(const Bytes &data);
  Answer cmd_confirm_state();
  Answer cmd_key_agreement(Context &ctx, const Bytes &data);

  // File store (files.cpp).
  Partition &store(const Context &ctx);
  bool may_read(const Channel &ch) const;
  bool may_write(const Channel &ch) const;
  bool may_change_public(const Channel &ch) const;
  Answer cmd_get_directory(Context &ctx);
  Answer cmd_read_file(Context &ctx, const Bytes &data);
  Answer cmd_write_file(Context &ctx, const Bytes &data);
  Answer cmd_delete_file(Context &ctx, const Bytes &data);
  Answer cmd_read_header(Context &ctx, const Bytes &data);

  // Key containers (key_commands.cpp).
  uint8_t find_key(Context &ctx, const Bytes &data, bool change, KeyEntry **key);
  uint8_t free_file(Context &ctx, uint8_t index, StoredFile **file);
  void place_key(StoredFile &file, uint8_t index, KeyEntry key);
  Bytes public_answer(const KeyEntry &key) const;
  Answer cmd_generate_key(Context &ctx, const Bytes &data);
  Answer cmd_create_object(Context &ctx, const Bytes &data);
  Answer cmd_copy_key(Context &ctx, const Bytes &data);
  Answer cmd_write_header(Context &ctx, const Bytes &data);
  Answer cmd_read_key_data(Context &ctx, const Bytes &data, bool with_header);
  Answer cmd_private_op(Context &ctx, const Bytes &data);
  Answer cmd_ecdh(Context &ctx, const Bytes &data, bool cofactor);
  Answer cmd_aes(Context &ctx, const Bytes &data, bool encrypt);
  Answer cmd_gost_block(Context &ctx, const Bytes &data, bool encrypt);
  Answer cmd_kalyna_block(Context &ctx, const Bytes &data, uint8_t command);
  Answer cmd_gost_mac_init(Context &ctx, const Bytes &data);
  Answer cmd_gost_mac_step(Context &ctx, const Bytes &data);
  Answer cmd_key_attestation(Context &ctx, const Bytes &data);

  // Certificate and key agreement (key_agreement.cpp).
  std::array<uint8_t, kCertLen> make_certificate() const;
  void set_pin(PinState &pin, const uint8_t verifier[32]);

  // Waits, with mu_ released, until release_held(); a request held for a
  // minute runs anyway, so that a test that never releases still ends.
  void hold(std::unique_lock<std::mutex> &lock);

  mutable std::mutex mu_;
  std::condition_variable released_cv_;
  // Tickets of the requests held now, in the order they were held.
  std::set<uint64_t> held_;
  uint64_t next_ticket_ = 0;
  DeviceConfig config_;
  FrameLog log_;
  FrameTrace trace_;
  std::optional<P256Key> device_key_;
  PinState so_;
  std::vector<Partition> partitions_;
  Channel sessionless_;                 // PC/SC frames with session ID 0
  std::map<uint16_t, Channel> sessions_;
  uint16_t next_session_ = 0x5A01;
  std::optional<uint32_t> clock_;
};

}  // namespace tolvex::emu

#endif
