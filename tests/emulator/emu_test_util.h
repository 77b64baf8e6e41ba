// Test-side helpers for the emulator tests: hex, golden vectors, a loopback
// address per test, a raw TCP client, and a host-side channel that builds and
// checks frames the way the module does (with OpenSSL, never the module).
#ifndef TOLVEX_TESTS_EMULATOR_EMU_TEST_UTIL_H
#define TOLVEX_TESTS_EMULATOR_EMU_TEST_UTIL_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "channel.h"
#include "crypto.h"
#include "device.h"
#include "key_agreement.h"
#include "protocol.h"
#include "wait_until.h"

namespace tolvex::emu::test {

inline Bytes hex(std::string_view h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return b;
}

inline std::string to_hex(const Bytes &b) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

template <size_t N>
Bytes bytes_of(const std::array<uint8_t, N> &a) {
  return Bytes(a.begin(), a.end());
}

template <size_t N>
std::array<uint8_t, N> array_of(const Bytes &b) {
  std::array<uint8_t, N> a{};
  EXPECT_EQ(b.size(), N);
  std::memcpy(a.data(), b.data(), std::min(N, b.size()));
  return a;
}

// Golden vectors made by vectors/make_golden.py (python3-cryptography).
inline const Bytes &golden(const std::string &name) {
  static const std::map<std::string, Bytes> table = [] {
    struct Row {
      const char *name;
      const char *hex;
    };
    static const Row rows[] = {
#include "golden_vectors.inc"
    };
    std::map<std::string, Bytes> m;
    for (const Row &r : rows) m[r.name] = hex(r.hex);
    return m;
  }();
  auto it = table.find(name);
  if (it == table.end()) throw std::runtime_error("no golden vector " + name);
  return it->second;
}

// A loopback address of its own for the running test, away from 127.0.0.x,
// so that tests run in parallel without sharing a port.
inline std::string test_loopback() {
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // A test registered twice with another library path (e.g. without the
  // PC/SC library) runs in parallel with itself: the path joins the name.
  if (const char *path = getenv("LD_LIBRARY_PATH")) name += path;
  // Two checkouts tested at once on one machine pick apart with a salt.
  if (const char *salt = getenv("TOLVEX_TEST_ADDRESS_SALT")) name += salt;
  uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return "127." + std::to_string(16 + h % 200) + "." + std::to_string((h >> 8) & 0xFF) + "." +
         std::to_string(1 + (h >> 16) % 250);
}

// Writes a network-HSM list naming the given partitions of the HSM at
// address into the test's temporary folder, points TOLVEX_NEVRA_HSM_CONFIG
// at it and returns its path (the caller removes it).
inline std::string write_hsm_list(const std::string &tag, const std::string &address,
                                  std::initializer_list<uint32_t> partitions) {
  std::string path = testing::TempDir() + tag + "-" + address + ".json";
  std::string json = "[";
  for (uint32_t p : partitions) {
    if (json.size() > 1) json += ",";
    json += "{\"address\":\"" + address + "\",\"partition\":" + std::to_string(p) + "}";
  }
  json += "]";
  FILE *fp = fopen(path.c_str(), "wb");
  EXPECT_NE(nullptr, fp) << path;
  if (fp != nullptr) {
    fputs(json.c_str(), fp);
    fclose(fp);
  }
  setenv("TOLVEX_NEVRA_HSM_CONFIG", path.c_str(), 1);
  return path;
}

// A raw TCP client with time-outs on every operation, at the event bound:
// an answer is waited for until it comes.
class RawTcp {
 public:
  static constexpr int kAnswerWaitMs = static_cast<int>(kEventBound.count() * 1000);

  RawTcp(const std::string &address, uint16_t port = TOLVEX_HSM_TCP_PORT) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{kEventBound.count(), 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
  }
  ~RawTcp() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }

  // One send, then one answer; an empty result when nothing comes within
  // `wait_ms` or the peer closed (closed() tells which).
  Bytes exchange(const Bytes &request, int wait_ms = kAnswerWaitMs) {
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
    return receive(wait_ms);
  }
  Bytes receive(int wait_ms = kAnswerWaitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) != 1) return {};
    Bytes buf(8192);
    ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
    if (n <= 0) {
      closed_ = true;
      return {};
    }
    buf.resize(static_cast<size_t>(n));
    return buf;
  }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

// The host's view of one channel, as the module keeps it.
class HostChannel {
 public:
  explicit HostChannel(bool short_frames = false) : short_frames_(short_frames) {
    tolvex_default_channel_key(key_.data());
  }
  void set_keys(const Key16 &k, const Block16 &c) {
    key_ = k;
    ctr_.emplace(k, c);
  }
  void load_default_key() { tolvex_default_channel_key(key_.data()); }
  const Key16 &key() const { return key_; }
  int login = kLoginNone;
  std::array<uint8_t, 2> session{};

  bool encrypting() const { return login != kLoginNone && ctr_ && (!short_frames_ || login > 0); }

  Bytes tcp_request(uint8_t command, const Bytes &data) {
    Bytes body(1 + data.size() + 6);
    body[0] = command;
    std::copy(data.begin(), data.end(), body.begin() + 1);
    const size_t n = 1 + data.size();
    Mac6 mac = cbc_mac6(key_, body.data(), n);
    if (encrypting()) ctr_->crypt(body.data(), n);
    std::copy(mac.begin(), mac.end(), body.begin() + static_cast<long>(n));
    return body;
  }
  // Returns false on a MAC mismatch or a frame under 7 bytes.
  bool tcp_answer(const Bytes &wire, uint8_t *status, Bytes *data) {
    if (wire.size() < 7) return false;
    Bytes d(wire.begin() + 1, wire.end() - 6);
    if (encrypting() && !d.empty()) ctr_->crypt(d.data(), d.size());
    Bytes m(1 + d.size());
    m[0] = wire[0];
    std::copy(d.begin(), d.end(), m.begin() + 1);
    Mac6 mac = cbc_mac6(key_, m.data(), m.size());
    if (!std::equal(mac.begin(), mac.end(), wire.end() - 6)) return false;
    *status = wire[0];
    *data = d;
    return true;
  }

  // PC/SC request with the extended-frame rules (variant 2) or a short
  // variant (0 without Le, 1 with the capacity's low byte as Le).
  Bytes pcsc_request(uint8_t command, const Bytes &data, size_t capacity, int variant = 2) {
    const size_t n = data.size();
    const bool extended = variant == 2 && (n + 6 >= 256 || capacity + 6 > 256);
    Bytes f{0xFF, command, session[0], session[1]};
    if (extended) {
      f.push_back(0);
      f.push_back(static_cast<uint8_t>((n + 6) >> 8));
      f.push_back(static_cast<uint8_t>(n + 6));
    } else {
      f.push_back(static_cast<uint8_t>(n + 6));
    }
    const size_t head = f.size();
    f.insert(f.end(), data.begin(), data.end());
    Mac6 mac = cbc_mac6(key_, f.data(), f.size());
    if (encrypting() && n > 0) ctr_->crypt(f.data() + head, n);
    f.insert(f.end(), mac.begin(), mac.end());
    if (variant == 2) {
      const size_t le = capacity + 6;
      if (extended) {
        f.push_back(static_cast<uint8_t>(le >> 8));
        f.push_back(static_cast<uint8_t>(le));
      } else {
        f.push_back(static_cast<uint8_t>(le));
      }
    } else if (variant == 1) {
      f.push_back(static_cast<uint8_t>(capacity));
    }
    return f;
  }
  bool pcsc_answer(const Bytes &wire, uint8_t *status, Bytes *data) {
    if (wire.size() < 8) return false;
    Bytes d(wire.begin() + 6, wire.end() - 2);
    if (encrypting() && !d.empty()) ctr_->crypt(d.data(), d.size());
    Bytes m = d;
    m.push_back(wire[wire.size() - 2]);
    m.push_back(wire[wire.size() - 1]);
    Mac6 mac = cbc_mac6(key_, m.data(), m.size());
    if (!std::equal(mac.begin(), mac.end(), wire.begin())) return false;
    *status = wire.back();
    *data = d;
    return true;
  }

 private:
  bool short_frames_;
  Key16 key_{};
  std::optional<CtrStream> ctr_;
};

// Host-side checks of a key agreement answer, with the codes the module
// gives: 45 wrong size, 110 certificate, 111 device signature; 0 and the new
// channel keys on success.
struct KaResult {
  int code = 0;
  Key16 key{};
  Block16 counter{};
};
inline KaResult check_key_agreement(const Bytes &answer, const Bytes &nonce, const P256Key &host_eph,
                                    uint32_t serial, uint32_t kind) {
  KaResult r;
  if (answer.size() != kKeyAgreementAnswerLen) {
    r.code = 45;
    return r;
  }
  auto rd32 = [&](size_t off) {
    return static_cast<uint32_t>(answer[off]) | static_cast<uint32_t>(answer[off + 1]) << 8 |
           static_cast<uint32_t>(answer[off + 2]) << 16 | static_cast<uint32_t>(answer[off + 3]) << 24;
  };
  const size_t c = 128;
  if (rd32(c + 8) != 1 || rd32(c) != serial || rd32(c + 4) != kind) {
    r.code = 110;
    return r;
  }
  Point64 cert_pub{};
  std::memcpy(cert_pub.data(), answer.data() + c + 12, 64);
  Sig64 cert_sig{};
  std::memcpy(cert_sig.data(), answer.data() + c + 76, 64);
  if (!P256Key::from_public(dev_root_public_key()).verify_digest(sha256(answer.data() + c, 76), cert_sig)) {
    r.code = 110;
    return r;
  }
  Point64 eph{};
  std::memcpy(eph.data(), answer.data(), 64);
  Sig64 sig{};
  std::memcpy(sig.data(), answer.data() + 64, 64);
  Bytes signed_bytes = nonce;
  signed_bytes.insert(signed_bytes.end(), eph.begin(), eph.end());
  if (!P256Key::from_public(cert_pub).verify_digest(sha256(signed_bytes.data(), signed_bytes.size()), sig)) {
    r.code = 111;
    return r;
  }
  Digest32 shared = host_eph.ecdh(eph);
  Digest32 k = sha256(shared.data(), shared.size());
  std::memcpy(r.key.data(), k.data(), 16);
  std::memcpy(r.counter.data(), k.data() + 16, 16);
  return r;
}

}  // namespace tolvex::emu::test

#endif
