#include "device.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tolvex::emu {

namespace {

bool mac_equal(const Mac6 &a, const Mac6 &b) { return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

std::array<uint8_t, kLabelLen> pad_label(const std::string &text) {
  std::array<uint8_t, kLabelLen> l;
  l.fill(' ');
  std::memcpy(l.data(), text.data(), std::min(text.size(), l.size()));
  return l;
}

// The faults that change an answer's data before its MAC is made.
void alter_data(const Fault &post, Bytes &data) {
  if (post.kind == FaultKind::CutData && data.size() > post.bytes) data.resize(post.bytes);
  if (post.kind == FaultKind::FlipData && data.size() > post.bytes) data[post.bytes] ^= 0xFF;
  if (post.kind == FaultKind::Oversize) {
    Bytes extra(post.bytes);
    random_bytes(extra.data(), extra.size());
    data.insert(data.end(), extra.begin(), extra.end());
  }
}

}  // namespace

Device::Device(DeviceConfig config) : config_(std::move(config)) {
  device_key_ = config_.device_key ? P256Key::from_private(config_.device_key->data()) : P256Key::generate();
  partitions_.resize(config_.partitions());
  // One verifier for all partitions: the PIN digest is deliberately slow.
  const auto user = config_.user_pin.empty() ? std::array<uint8_t, 32>{} : pin_verifier(config_.user_pin);
  for (auto &p : partitions_) {
    p.label = pad_label(config_.label);
    p.files.resize(config_.file_capacity);
    if (!config_.user_pin.empty()) set_pin(p.user, user.data());
  }
  if (!config_.so_pin.empty()) set_pin(so_, pin_verifier(config_.so_pin).data());
}

// Secret keys and file contents do not outlive the device in memory.
Device::~Device() {
  for (auto &p : partitions_) {
    for (auto &f : p.files) {
      if (f.key && !f.key->secret.empty()) wipe(f.key->secret.data(), f.key->secret.size());
      if (!f.data.empty()) wipe(f.data.data(), f.data.size());
    }
  }
}

void Device::set_pin(PinState &pin, const uint8_t verifier[32]) {
  std::memcpy(pin.verifier.data(), verifier, 32);
  pin.failures = 0;
  pin.set = true;
}

bool Device::short_frames() const {
  return config_.kind != DeviceKind::HsmNet && config_.framing != Framing::Extended;
}

void Device::add_fault(const Fault &fault) {
  std::lock_guard<std::mutex> g(mu_);
  config_.faults.push_back(fault);
}

void Device::clear_faults() {
  std::lock_guard<std::mutex> g(mu_);
  config_.faults.clear();
  config_.cert_faults = CertFaults{};
  held_.clear();
  released_cv_.notify_all();
}

size_t Device::held() const {
  std::lock_guard<std::mutex> g(mu_);
  return held_.size();
}

void Device::release_held() {
  std::lock_guard<std::mutex> g(mu_);
  held_.clear();
  released_cv_.notify_all();
}

void Device::release_first_held() {
  std::lock_guard<std::mutex> g(mu_);
  if (!held_.empty()) held_.erase(held_.begin());
  released_cv_.notify_all();
}

void Device::hold(std::unique_lock<std::mutex> &lock) {
  const uint64_t ticket = next_ticket_++;
  held_.insert(ticket);
  released_cv_.wait_for(lock, std::chrono::minutes(1), [&] { return held_.count(ticket) == 0; });
  held_.erase(ticket);
}

void Device::set_cert_faults(const CertFaults &faults) {
  std::lock_guard<std::mutex> g(mu_);
  config_.cert_faults = faults;
}

void Device::set_access(uint8_t command, Access access) {
  std::lock_guard<std::mutex> g(mu_);
  config_.access[command] = access;
}

void Device::set_confirm_answer(uint8_t value) {
  std::lock_guard<std::mutex> g(mu_);
  config_.confirm_answer = value;
}

void Device::set_dstu_nonce(std::optional<Bytes> nonce) {
  std::lock_guard<std::mutex> g(mu_);
  config_.dstu_nonce = std::move(nonce);
}

void Device::set_dstu_key(std::optional<Bytes> scalar_le) {
  std::lock_guard<std::mutex> g(mu_);
  config_.dstu_key = std::move(scalar_le);
}

uint8_t Device::user_pin_failures(uint32_t partition) const {
  std::lock_guard<std::mutex> g(mu_);
  return partition < partitions_.size() ? partitions_[partition].user.failures : 0;
}

size_t Device::open_sessions() const {
  std::lock_guard<std::mutex> g(mu_);
  return sessions_.size();
}

Point64 Device::device_public_key() const {
  std::lock_guard<std::mutex> g(mu_);
  return device_key_->public_point();
}

std::array<uint8_t, kCertLen> Device::certificate() const {
  std::lock_guard<std::mutex> g(mu_);
  return make_certificate();
}

bool Device::clock_set(uint32_t *value) const {
  std::lock_guard<std::mutex> g(mu_);
  if (clock_ && value) *value = *clock_;
  return clock_.has_value();
}

std::vector<uint32_t> Device::directory(uint32_t partition) const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<uint32_t> words;
  if (partition < partitions_.size())
    for (const auto &f : partitions_[partition].files) words.push_back(f.word);
  return words;
}

std::optional<Device::FileContents> Device::file(uint8_t index, uint32_t partition) const {
  std::lock_guard<std::mutex> g(mu_);
  if (partition >= partitions_.size() || index >= partitions_[partition].files.size()) return std::nullopt;
  const StoredFile &f = partitions_[partition].files[index];
  return FileContents{f.word, f.data, f.key.has_value()};
}

bool Device::put_file(uint8_t index, uint32_t word, const Bytes &data, uint32_t partition) {
  std::lock_guard<std::mutex> g(mu_);
  if (partition >= partitions_.size() || index >= partitions_[partition].files.size()) return false;
  StoredFile &f = partitions_[partition].files[index];
  f = StoredFile{};
  f.word = word;
  f.data = data;
  return true;
}

bool Device::put_key_header(uint8_t index, const std::array<uint8_t, kHeaderLen> &header,
                            uint32_t partition) {
  std::lock_guard<std::mutex> g(mu_);
  if (partition >= partitions_.size() || index >= partitions_[partition].files.size()) return false;
  StoredFile &f = partitions_[partition].files[index];
  if (!f.key) return false;
  f.key->header = header;
  return true;
}

void Device::power_off() {
  std::lock_guard<std::mutex> g(mu_);
  if (config_.sessions_survive_power_off) return;
  sessions_.clear();
  sessionless_ = Channel();
  // The GOST MAC chaining value is held in RAM, like the sessions.
  for (auto &p : partitions_) p.gost_mac_chain = 0;
}

bool Device::take_fault(uint8_t command, bool before, Fault *out) {
  for (auto it = config_.faults.begin(); it != config_.faults.end(); ++it) {
    const bool is_before = it->kind == FaultKind::Busy || it->kind == FaultKind::Pending ||
                           it->kind == FaultKind::Status || it->kind == FaultKind::Drop ||
                           it->kind == FaultKind::Hold;
    if (is_before != before || it->count == 0) continue;
    if (it->command >= 0 && it->command != command) continue;
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    *out = *it;
    if (it->count > 0 && --it->count == 0) config_.faults.erase(it);
    return true;
  }
  return false;
}

bool Device::allowed(const Channel &ch, uint8_t command) const {
  auto it = config_.access.find(command);
  const Access need = it == config_.access.end() ? Access::None : it->second;
  switch (need) {
    case Access::None: return true;
    case Access::AnyLogin: return ch.login != kLoginNone;
    case Access::User: return ch.login == kLoginUser || ch.login == kLoginUserRo;
    case Access::UserRw: return ch.login == kLoginUser;
    case Access::So: return ch.login == kLoginSo;
  }
  return false;
}

// Answer sizes that a device with one-byte Le frames compares with the Le it
// receives (Le carries the low byte of the expected answer length).
std::optional<size_t> Device::fixed_answer_length(uint8_t command) {
  switch (command) {
    case cmd::GET_INFO:
    case cmd::GET_LABEL: return 32;
    case cmd::OPEN_SESSION: return 2;
    case cmd::LOGIN_USER:
    case cmd::LOGIN_USER_RO:
    case cmd::LOGIN_SO: return kLoginAnswerLen;
    case cmd::KEY_AGREEMENT: return kKeyAgreementAnswerLen;
    case cmd::CONFIRM_STATE: return kConfirmStateLen;
    default: return std::nullopt;
  }
}

void Device::record(const FrameRecord &r) {
  if (trace_) trace_(r.direction, r.link, r.session, r.code, r.wire.size());
  if (config_.frame_log) log_.add(r);
}

Device::Answer Device::run(Context &ctx, uint8_t command, const Bytes &data) {
  if (!allowed(ctx.channel, command)) return status(st::ACCESS_DENIED);
  switch (command) {
    case cmd::GET_INFO: return cmd_get_info(ctx, data);
    case cmd::GET_LABEL: return cmd_get_label(ctx);
    case cmd::GET_DIRECTORY: return cmd_get_directory(ctx);
    case cmd::READ_FILE: return cmd_read_file(ctx, data);
    case cmd::WRITE_FILE: return cmd_write_file(ctx, data);
    case cmd::DELETE_FILE: return cmd_delete_file(ctx, data);
    case cmd::READ_HEADER: return cmd_read_header(ctx, data);
    case cmd::GENERATE_KEY: return cmd_generate_key(ctx, data);
    case cmd::CREATE_OBJECT: return cmd_create_object(ctx, data);
    case cmd::COPY_KEY: return cmd_copy_key(ctx, data);
    case cmd::WRITE_HEADER: return cmd_write_header(ctx, data);
    case cmd::READ_KEY_DATA: return cmd_read_key_data(ctx, data, false);
    case cmd::READ_KEY: return cmd_read_key_data(ctx, data, true);
    case cmd::PRIVATE_OP: return cmd_private_op(ctx, data);
    case cmd::ECDH: return cmd_ecdh(ctx, data, false);
    case cmd::ECDH_COFACTOR: return cmd_ecdh(ctx, data, true);
    case cmd::AES_ENCRYPT: return cmd_aes(ctx, data, true);
    case cmd::AES_DECRYPT: return cmd_aes(ctx, data, false);
    case cmd::GOST_ENCRYPT: return cmd_gost_block(ctx, data, true);
    case cmd::GOST_DECRYPT: return cmd_gost_block(ctx, data, false);
    case cmd::GOST_MAC_INIT: return cmd_gost_mac_init(ctx, data);
    case cmd::GOST_MAC_STEP: return cmd_gost_mac_step(ctx, data);
    case cmd::KEY_ATTESTATION: return cmd_key_attestation(ctx, data);
    case cmd::OPEN_SESSION: return cmd_open_session(ctx);
    case cmd::CLOSE_SESSION: return cmd_close_session(ctx);
    case cmd::RESET_SESSIONS: return cmd_reset_sessions(ctx);
    case cmd::LOGIN_SO: return cmd_login(ctx, kLoginSo, data);
    case cmd::LOGIN_USER: return cmd_login(ctx, kLoginUser, data);
    case cmd::LOGIN_USER_RO: return cmd_login(ctx, kLoginUserRo, data);
    case cmd::LOGOUT: return cmd_logout(ctx);
    case cmd::SET_USER_PIN: return cmd_set_user_pin(ctx, data);
    case cmd::CHANGE_PIN:
    case cmd::CHANGE_PIN_ALT: return cmd_change_pin(ctx, data);
    case cmd::SEND_PIN_VERIFIER: return cmd_send_pin_verifier(ctx, data);
    case cmd::UNBLOCK_PIN: return cmd_unblock_pin(ctx, data);
    case cmd::SET_CLOCK: return cmd_set_clock(data);
    case cmd::GET_RANDOM: return cmd_get_random(data);
    case cmd::CONFIRM_STATE: return cmd_confirm_state();
    case cmd::KEY_AGREEMENT: return cmd_key_agreement(ctx, data);
    case cmd::ECHO:
      if (config_.echo_command) return Answer{st::OK, data, nullptr};
      return status(st::UNKNOWN_COMMAND);
    default:
      // Kalyna keys can be stored, but this device has no cipher for them.
      if (command >= cmd::KALYNA_FIRST && command <= cmd::KALYNA_LAST) {
        return cmd_kalyna_block(ctx, data, command);
      }
      return status(st::UNKNOWN_COMMAND);
  }
}

Outcome Device::exchange_tcp(Channel &ch, const Bytes &frame) {
  std::unique_lock<std::mutex> g(mu_);
  const uint64_t ks_request = ch.keystream_position();
  auto req = parse_tcp_request(frame);
  if (!req) {
    // Too short to hold a command and a MAC: answered without touching the
    // keystream, MACed under the channel key.
    const uint8_t s = st::BAD_LENGTH;
    Outcome o{Outcome::Action::Reply, build_tcp_answer(s, {}, ch.mac(&s, 1))};
    {
      record({Direction::Request, Link::Tcp, 0, frame.empty() ? uint8_t{0} : frame[0], frame, {}, false, false, ks_request});
      record({Direction::Answer, Link::Tcp, 0, s, o.wire, {}, false, true, ks_request});
    }
    return o;
  }
  const bool enc = ch.encrypting(false);
  Bytes plain = req->body;
  if (enc) ch.crypt(plain.data(), plain.size());
  const bool mac_ok = mac_equal(ch.mac(plain.data(), plain.size()), req->mac);
  const uint8_t command = plain[0];
  const Bytes data(plain.begin() + 1, plain.end());
  record({Direction::Request, Link::Tcp, 0, command, frame, data, enc, mac_ok, ks_request});

  Context ctx{Link::Tcp, 0, ch};
  Answer a;
  Fault pre{};
  if (!mac_ok) {
    a = status(st::BAD_MAC);
  } else if (take_fault(command, true, &pre) && pre.kind != FaultKind::Hold) {
    if (pre.kind == FaultKind::Drop) return Outcome{Outcome::Action::Drop, {}};
    a = status(pre.kind == FaultKind::Busy ? st::BUSY : pre.kind == FaultKind::Pending ? st::PENDING : pre.status);
  } else {
    // The channel is this connection's own: nothing another link does
    // while the request waits touches it.
    if (pre.kind == FaultKind::Hold) hold(g);
    a = run(ctx, command, data);
  }
  Fault post{};
  const bool has_post = mac_ok && take_fault(command, false, &post);
  if (has_post) alter_data(post, a.data);

  Bytes mac_in;
  mac_in.push_back(a.status);
  mac_in.insert(mac_in.end(), a.data.begin(), a.data.end());
  Mac6 mac = ch.mac(mac_in.data(), mac_in.size());
  const uint64_t ks_answer = ch.keystream_position();
  Bytes wire_data = a.data;
  const bool enc_answer = enc && !wire_data.empty();
  if (enc_answer) ch.crypt(wire_data.data(), wire_data.size());
  if (has_post && post.kind == FaultKind::BadMac) mac[0] ^= 0x01;
  Outcome o{Outcome::Action::Reply, build_tcp_answer(a.status, wire_data, mac)};
  if (has_post && post.kind == FaultKind::ShortAnswer && o.wire.size() > post.bytes) o.wire.resize(post.bytes);
  if (has_post && post.kind == FaultKind::Silence) o.action = Outcome::Action::Silent;
  if (has_post && post.kind == FaultKind::Split) o.split = post.bytes;
  record({Direction::Answer, Link::Tcp, 0, a.status, o.wire, a.data, enc_answer, true, ks_answer});
  if (a.after) a.after();
  return o;
}

Outcome Device::exchange_pcsc(const Bytes &apdu) {
  std::lock_guard<std::mutex> g(mu_);
  std::array<uint8_t, 2> sw{};
  auto req = parse_pcsc_request(apdu, config_.framing, &sw);
  if (!req) {
    Outcome o{Outcome::Action::Reply, Bytes(sw.begin(), sw.end())};
    {
      record({Direction::Request, Link::Pcsc, 0, apdu.size() > 1 ? apdu[1] : uint8_t{0}, apdu, {}, false, false, 0});
      record({Direction::Answer, Link::Pcsc, 0, sw[1], o.wire, {}, false, false, 0});
    }
    return o;
  }
  const uint16_t sid = req->session_value();

  // One-byte Le devices check Le against the answer length before doing
  // anything, the way a card answers "wrong Le" with the right length.
  if (config_.framing == Framing::ShortLe && req->le && *req->le != 256) {
    auto expected = fixed_answer_length(req->command);
    if (expected && (*expected & 0xFF) != (*req->le & 0xFF)) {
      sw = {0x6C, static_cast<uint8_t>(*expected & 0xFF)};
      Outcome o{Outcome::Action::Reply, Bytes(sw.begin(), sw.end())};
      {
        record({Direction::Request, Link::Pcsc, sid, req->command, apdu, {}, false, false, 0});
        record({Direction::Answer, Link::Pcsc, sid, sw[1], o.wire, {}, false, false, 0});
      }
      return o;
    }
  }

  Channel unknown;  // answers to unknown sessions are MACed under the default key
  Channel *chp = &sessionless_;
  bool known = true;
  if (sid != 0) {
    auto it = sessions_.find(sid);
    if (it == sessions_.end()) {
      chp = &unknown;
      known = false;
    } else {
      chp = &it->second;
    }
  }
  Channel &ch = *chp;
  const uint64_t ks_request = ch.keystream_position();
  const bool enc = known && ch.encrypting(short_frames());
  Bytes plain = req->data;
  const bool enc_request = enc && !plain.empty();
  if (enc_request) ch.crypt(plain.data(), plain.size());
  const Bytes mac_in_req = mac_input(req->header, plain);
  const bool mac_ok = known && mac_equal(ch.mac(mac_in_req.data(), mac_in_req.size()), req->mac);
  record({Direction::Request, Link::Pcsc, sid, req->command, apdu, plain, enc_request, mac_ok, ks_request});

  Context ctx{Link::Pcsc, sid, ch};
  Answer a;
  Fault pre{};
  if (!known) {
    a = status(st::UNKNOWN_SESSION);
  } else if (!mac_ok) {
    a = status(st::BAD_MAC);
  } else if (take_fault(req->command, true, &pre) && pre.kind != FaultKind::Hold) {
    // A held card frame would only hold the other processes too: the
    // host's card transaction keeps them off the card meanwhile.
    if (pre.kind == FaultKind::Drop) return Outcome{Outcome::Action::Drop, {}};
    a = status(pre.kind == FaultKind::Busy ? st::BUSY : pre.kind == FaultKind::Pending ? st::PENDING : pre.status);
  } else {
    a = run(ctx, req->command, plain);
  }
  // Extended-frame devices honour Le: it counts the MAC too.
  if (config_.framing == Framing::Extended && req->le) {
    const size_t room = *req->le > kMacLen ? *req->le - kMacLen : 0;
    if (a.data.size() > room) a.data.resize(room);
  }
  Fault post{};
  const bool has_post = known && mac_ok && take_fault(req->command, false, &post);
  if (has_post) alter_data(post, a.data);

  const uint8_t sw1 = a.status == st::OK ? 0x90 : 0x6F;
  Bytes mac_in = a.data;
  mac_in.push_back(sw1);
  mac_in.push_back(a.status);
  Mac6 mac = ch.mac(mac_in.data(), mac_in.size());
  const uint64_t ks_answer = ch.keystream_position();
  Bytes wire_data = a.data;
  const bool enc_answer = enc && !wire_data.empty();
  if (enc_answer) ch.crypt(wire_data.data(), wire_data.size());
  if (has_post && post.kind == FaultKind::BadMac) mac[0] ^= 0x01;
  Outcome o{Outcome::Action::Reply, build_pcsc_answer(mac, wire_data, sw1, a.status)};
  if (has_post && post.kind == FaultKind::ShortAnswer && o.wire.size() > post.bytes) o.wire.resize(post.bytes);
  if (has_post && post.kind == FaultKind::Silence) o.action = Outcome::Action::Silent;
  record({Direction::Answer, Link::Pcsc, sid, a.status, o.wire, a.data, enc_answer, true, ks_answer});
  if (a.after) a.after();
  return o;
}

}  // namespace tolvex::emu
