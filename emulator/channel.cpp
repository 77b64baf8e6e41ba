#include "channel.h"

#include "tolvex/device_protocol.h"

namespace tolvex::emu {

void Channel::load_default_key() { tolvex_default_channel_key(key_.data()); }

void Channel::set_keys(const Key16 &key, const Block16 &counter) {
  key_ = key;
  ctr_.emplace(key, counter);
}

}  // namespace tolvex::emu
