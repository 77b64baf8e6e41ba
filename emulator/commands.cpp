// The command handlers of the device. Each runs under the device mutex with
// the request's channel; key and session changes go into Answer::after so
// that the answer still travels under the keys of its request.
#include <openssl/crypto.h>

#include <cstring>

#include "device.h"

namespace tolvex::emu {

namespace {
void put_u32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t get_u32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
}  // namespace

uint8_t Device::named_partition(const Context &ctx, const Bytes &data, uint32_t *partition) const {
  if (!data.empty() && data.size() != 4) return st::BAD_LENGTH;
  const uint32_t p = data.empty() ? ctx.channel.partition : get_u32(data.data());
  if (p >= partitions_.size()) return st::BAD_ARGUMENT;
  *partition = p;
  return st::OK;
}

Device::Answer Device::cmd_get_info(Context &ctx, const Bytes &data) {
  if (!data.empty() && !config_.info_by_partition) return status(st::BAD_LENGTH);
  uint32_t p = 0;
  // A named partition is only reported on; the channel keeps its own.
  if (const uint8_t s = named_partition(ctx, data, &p); s != st::OK) return status(s);
  Bytes info;
  put_u32(info, config_.serial);
  put_u32(info, config_.model);
  info.push_back(config_.fw_major);
  info.push_back(config_.file_capacity);
  info.push_back(config_.pin_retry_limit);
  info.push_back(partitions_[p].user.failures);
  // Bytes 12 to 31 are the device's own: minor version, kind, partition
  // count, the rest zero.
  info.push_back(config_.fw_minor);
  info.push_back(static_cast<uint8_t>(config_.kind));
  info.push_back(static_cast<uint8_t>(partitions_.size()));
  info.resize(kInfoLen, 0);
  return Answer{st::OK, info, nullptr};
}

Device::Answer Device::cmd_get_label(Context &ctx) {
  if (!config_.fw_at_least(8, 5)) return status(st::UNKNOWN_COMMAND);
  const uint32_t p = ctx.channel.partition < partitions_.size() ? ctx.channel.partition : 0;
  return Answer{st::OK, Bytes(partitions_[p].label.begin(), partitions_[p].label.end()), nullptr};
}

Device::Answer Device::cmd_open_session(Context &ctx) {
  if (ctx.link != Link::Pcsc) return status(st::UNSUPPORTED);
  if (sessions_.size() >= config_.max_sessions) return status(st::NO_SESSION);
  uint16_t id = next_session_;
  while (id == 0 || sessions_.count(id)) ++id;
  next_session_ = static_cast<uint16_t>(id + 1);
  const Key16 key = ctx.channel.key();
  Answer a{st::OK, Bytes{static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)}, nullptr};
  a.after = [this, id, key] { sessions_[id].set_key_only(key); };
  return a;
}

Device::Answer Device::cmd_close_session(Context &ctx) {
  if (ctx.link != Link::Pcsc) return status(st::UNSUPPORTED);
  const uint16_t id = ctx.session;
  Answer a = status(st::OK);
  // The host falls back to the default key and session ID 0 after a close,
  // so the sessionless channel does the same.
  a.after = [this, id] {
    if (id != 0) sessions_.erase(id);
    sessionless_ = Channel();
  };
  return a;
}

Device::Answer Device::cmd_reset_sessions(Context &ctx) {
  if (ctx.link != Link::Pcsc) return status(st::UNSUPPORTED);
  const uint16_t id = ctx.session;
  Answer a = status(st::OK);
  // Every device session goes except, when it came on one, the requester's
  // own channel, which would otherwise vanish under its answer.
  a.after = [this, id] {
    for (auto it = sessions_.begin(); it != sessions_.end();)
      it = it->first == id ? std::next(it) : sessions_.erase(it);
  };
  return a;
}

Device::Answer Device::cmd_login(Context &ctx, int type, const Bytes &data) {
  const bool hsm = config_.kind != DeviceKind::Token;
  if (type == kLoginUserRo && !hsm) return status(st::UNSUPPORTED);
  const bool with_partition = hsm && type != kLoginSo;
  if (data.size() != (with_partition ? 20u : 16u)) return status(st::BAD_LENGTH);
  uint32_t partition = ctx.channel.partition;
  if (with_partition) {
    partition = get_u32(data.data() + 16);
    if (partition >= partitions_.size()) return status(st::BAD_ARGUMENT);
    // Later GET_INFO answers on this channel report this partition's PIN.
    ctx.channel.partition = partition;
  }
  PinState &pin = type == kLoginSo ? so_ : partitions_[partition].user;
  if (!pin.set) return status(st::PIN_NOT_SET);
  if (pin.failures >= config_.pin_retry_limit) return status(st::PIN_LOCKED);

  Key16 a_key{}, b_key{};
  std::memcpy(a_key.data(), pin.verifier.data(), 16);
  std::memcpy(b_key.data(), pin.verifier.data() + 16, 16);
  Block16 expected = encrypted_pin_key(a_key, b_key);
  const bool match = CRYPTO_memcmp(expected.data(), data.data(), 16) == 0;
  wipe(expected.data(), expected.size());
  wipe(b_key.data(), b_key.size());
  if (!match) {
    wipe(a_key.data(), a_key.size());
    ++pin.failures;
    return status(st::PIN_INCORRECT);
  }
  pin.failures = 0;

  std::array<uint8_t, 32> r{};
  if (config_.login_answer) r = *config_.login_answer;
  else random_bytes(r.data(), r.size());
  Key16 k = aes128_encrypt(a_key, r.data());
  Block16 c = aes128_encrypt(a_key, r.data() + 16);
  wipe(a_key.data(), a_key.size());
  Answer ans{st::OK, Bytes(r.begin(), r.end()), nullptr};
  Channel *ch = &ctx.channel;
  ans.after = [ch, k, c, type]() mutable {
    ch->set_keys(k, c);
    ch->login = type;
    wipe(k.data(), k.size());
    wipe(c.data(), c.size());
  };
  return ans;
}

Device::Answer Device::cmd_logout(Context &ctx) {
  Answer a = status(st::OK);
  Channel *ch = &ctx.channel;
  // Tokens of minor firmware 0 go back to the default key; every other
  // device keeps MACing with the login key, unencrypted.
  const bool back_to_default = config_.kind == DeviceKind::Token && config_.fw_minor == 0;
  a.after = [ch, back_to_default] {
    ch->login = kLoginNone;
    if (back_to_default) ch->load_default_key();
  };
  return a;
}

Device::Answer Device::cmd_set_user_pin(Context &ctx, const Bytes &data) {
  if (data.size() != 32 && data.size() != 64) return status(st::BAD_LENGTH);
  auto apply = [&](Partition &p) {
    set_pin(p.user, data.data());
    if (data.size() == 64) std::memcpy(p.label.data(), data.data() + 32, kLabelLen);
  };
  if (config_.kind != DeviceKind::Token && config_.so_scope == HsmSoScope::AllPartitions) {
    for (auto &p : partitions_) apply(p);
  } else {
    apply(partitions_[ctx.channel.partition < partitions_.size() ? ctx.channel.partition : 0]);
  }
  return status(st::OK);
}

Device::Answer Device::cmd_change_pin(Context &ctx, const Bytes &data) {
  if (data.size() != 32) return status(st::BAD_LENGTH);
  if (ctx.channel.login == kLoginSo) {
    set_pin(so_, data.data());
  } else if (ctx.channel.login == kLoginUser || ctx.channel.login == kLoginUserRo) {
    set_pin(partitions_[ctx.channel.partition].user, data.data());
  } else {
    return status(st::ACCESS_DENIED);
  }
  return status(st::OK);
}

Device::Answer Device::cmd_send_pin_verifier(Context &ctx, const Bytes &data) {
  if (data.size() != 32) return status(st::BAD_LENGTH);
  uint32_t p = 0;
  if (const uint8_t s = named_partition(ctx, {}, &p); s != st::OK) return status(s);
  PinState &pin = partitions_[p].user;
  if (!pin.set) return status(st::PIN_NOT_SET);
  if (pin.failures >= config_.pin_retry_limit) return status(st::PIN_LOCKED);
  // A PIN check without a login: it counts like one.
  if (CRYPTO_memcmp(pin.verifier.data(), data.data(), 32) != 0) {
    ++pin.failures;
    return status(st::PIN_INCORRECT);
  }
  pin.failures = 0;
  return status(st::OK);
}

Device::Answer Device::cmd_unblock_pin(Context &ctx, const Bytes &data) {
  uint32_t p = 0;
  if (const uint8_t s = named_partition(ctx, data, &p); s != st::OK) return status(s);
  // Unblocking clears the failure count and keeps the PIN.
  partitions_[p].user.failures = 0;
  return status(st::OK);
}

Device::Answer Device::cmd_set_clock(const Bytes &data) {
  if (config_.kind != DeviceKind::Token || config_.fw_major < 7) return status(st::UNSUPPORTED);
  if (data.size() != 4) return status(st::BAD_LENGTH);
  clock_ = get_u32(data.data());
  return status(st::OK);
}

Device::Answer Device::cmd_get_random(const Bytes &data) {
  if (data.size() != 1) return status(st::BAD_LENGTH);
  Bytes out(data[0] == 0 ? 256 : data[0]);
  if (config_.random_answer && !config_.random_answer->empty()) {
    for (size_t i = 0; i < out.size(); i++) out[i] = (*config_.random_answer)[i % config_.random_answer->size()];
  } else {
    random_bytes(out.data(), out.size());
  }
  return Answer{st::OK, out, nullptr};
}

Device::Answer Device::cmd_confirm_state() {
  if (config_.model != 3000 && config_.model != 4000) return status(st::UNSUPPORTED);
  Bytes out(kConfirmStateLen, 0);
  out[0] = config_.confirm_answer;
  return Answer{st::OK, out, nullptr};
}

}  // namespace tolvex::emu
