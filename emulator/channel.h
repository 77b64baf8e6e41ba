// One secure channel as the device keeps it: the key that MACs frames, the
// running counter-mode keystream, and who is logged in. A TCP connection has
// one; a PC/SC card has one per device session plus one for frames that
// carry session ID 0.
#ifndef TOLVEX_EMULATOR_CHANNEL_H
#define TOLVEX_EMULATOR_CHANNEL_H

#include <cstdint>
#include <optional>

#include "crypto.h"

namespace tolvex::emu {

enum Login : int { kLoginNone = -1, kLoginSo = 0, kLoginUser = 1, kLoginUserRo = 2 };

class Channel {
 public:
  Channel() { load_default_key(); }

  void load_default_key();
  // Key agreement and login: a new MAC key and a new keystream under it.
  void set_keys(const Key16 &key, const Block16 &counter);
  // A new device session starts from the key of the channel that opened it.
  void set_key_only(const Key16 &key) {
    key_ = key;
    ctr_.reset();
  }

  const Key16 &key() const { return key_; }
  Mac6 mac(const uint8_t *data, size_t len) const { return cbc_mac6(key_, data, len); }

  // Whether frames are encrypted now. Short-frame PC/SC devices encrypt only
  // for user logins; the others for every login.
  bool encrypting(bool short_frames) const {
    return login != kLoginNone && ctr_ && (!short_frames || login > kLoginSo);
  }
  void crypt(uint8_t *data, size_t len) {
    if (ctr_) ctr_->crypt(data, len);
  }
  uint64_t keystream_position() const { return ctr_ ? ctr_->position() : 0; }

  int login = kLoginNone;
  uint32_t partition = 0;  // HSM partition of user logins and PIN commands

 private:
  Key16 key_{};
  std::optional<CtrStream> ctr_;
};

}  // namespace tolvex::emu

#endif
