#include "frames.h"

#include <cstring>

namespace tolvex::emu {

namespace {
constexpr std::array<uint8_t, 2> kSwWrongLength = {0x67, 0x00};
constexpr std::array<uint8_t, 2> kSwWrongClass = {0x6E, 0x00};
}  // namespace

std::optional<PcscRequest> parse_pcsc_request(const Bytes &apdu, Framing framing,
                                              std::array<uint8_t, 2> *sw) {
  *sw = kSwWrongLength;
  if (apdu.size() < 5 + kMacLen) return std::nullopt;
  if (apdu[0] != 0xFF) {
    *sw = kSwWrongClass;
    return std::nullopt;
  }
  PcscRequest r;
  r.command = apdu[1];
  r.session = {apdu[2], apdu[3]};
  size_t lc = 0;
  size_t body = 0;
  if (apdu[4] == 0) {
    // Extended length: only devices with extended framing read it.
    if (framing != Framing::Extended || apdu.size() < 7) return std::nullopt;
    lc = static_cast<size_t>(apdu[5]) << 8 | apdu[6];
    body = 7;
    if (lc < kMacLen || apdu.size() != body + lc + 2) return std::nullopt;
    r.extended = true;
    uint32_t le = static_cast<uint32_t>(apdu[body + lc]) << 8 | apdu[body + lc + 1];
    r.le = le == 0 ? 65536 : le;
  } else {
    lc = apdu[4];
    body = 5;
    if (lc < kMacLen) return std::nullopt;
    const bool with_le = framing != Framing::Short;
    if (apdu.size() != body + lc + (with_le ? 1 : 0)) return std::nullopt;
    if (with_le) r.le = apdu[body + lc] == 0 ? 256 : apdu[body + lc];
  }
  r.header.assign(apdu.begin(), apdu.begin() + static_cast<long>(body));
  r.data.assign(apdu.begin() + static_cast<long>(body),
                apdu.begin() + static_cast<long>(body + lc - kMacLen));
  std::memcpy(r.mac.data(), apdu.data() + body + lc - kMacLen, kMacLen);
  return r;
}

Bytes mac_input(const Bytes &header, const Bytes &plain_data) {
  Bytes m(header);
  m.insert(m.end(), plain_data.begin(), plain_data.end());
  return m;
}

Bytes build_pcsc_answer(const Mac6 &mac, const Bytes &wire_data, uint8_t sw1, uint8_t sw2) {
  Bytes out(mac.begin(), mac.end());
  out.insert(out.end(), wire_data.begin(), wire_data.end());
  out.push_back(sw1);
  out.push_back(sw2);
  return out;
}

std::optional<TcpRequest> parse_tcp_request(const Bytes &frame) {
  if (frame.size() < 1 + kMacLen) return std::nullopt;
  TcpRequest r;
  r.body.assign(frame.begin(), frame.end() - static_cast<long>(kMacLen));
  std::memcpy(r.mac.data(), frame.data() + frame.size() - kMacLen, kMacLen);
  return r;
}

Bytes build_tcp_answer(uint8_t status, const Bytes &wire_data, const Mac6 &mac) {
  Bytes out;
  out.reserve(1 + wire_data.size() + kMacLen);
  out.push_back(status);
  out.insert(out.end(), wire_data.begin(), wire_data.end());
  out.insert(out.end(), mac.begin(), mac.end());
  return out;
}

}  // namespace tolvex::emu
