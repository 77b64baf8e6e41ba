// Frame layouts as the device reads and writes them. Only bytes here: the
// MAC and the encryption are applied by the device core with the channel's
// keys.
//
// PC/SC request, short:    FF cmd sid sid Lc data MAC [Le]
// PC/SC request, extended: FF cmd sid sid 00 Lc(2) data MAC Le(2)
//   (Lc = data length + 6; the MAC covers everything before it, with the
//   data in plaintext)
// PC/SC answer:            MAC data SW1 SW2 (MAC over data and SW1 SW2)
// TCP request:             cmd data MAC (MAC over cmd and data)
// TCP answer:              status data MAC (MAC over status and data)
#ifndef TOLVEX_EMULATOR_FRAMES_H
#define TOLVEX_EMULATOR_FRAMES_H

#include <array>
#include <cstdint>
#include <optional>

#include "crypto.h"
#include "device_config.h"

namespace tolvex::emu {

struct PcscRequest {
  uint8_t command = 0;
  std::array<uint8_t, 2> session{};
  Bytes header;            // bytes before the data (5 short, 7 extended)
  Bytes data;              // as received (possibly encrypted)
  Mac6 mac{};
  bool extended = false;
  std::optional<uint32_t> le;  // decoded: short 0 -> 256, extended 0 -> 65536

  uint16_t session_value() const { return static_cast<uint16_t>(session[0] << 8 | session[1]); }
};

// Parses a command APDU for a device with the given framing. A frame the
// device cannot read gives no request and the bare ISO status word to answer
// in *sw (no MAC: the device does not know whom it talks to).
std::optional<PcscRequest> parse_pcsc_request(const Bytes &apdu, Framing framing,
                                              std::array<uint8_t, 2> *sw);

Bytes mac_input(const Bytes &header, const Bytes &plain_data);

Bytes build_pcsc_answer(const Mac6 &mac, const Bytes &wire_data, uint8_t sw1, uint8_t sw2);

struct TcpRequest {
  Bytes body;  // command byte and data, as received (possibly encrypted)
  Mac6 mac{};
};
// A TCP frame needs the command byte and the MAC: at least 7 bytes.
std::optional<TcpRequest> parse_tcp_request(const Bytes &frame);

Bytes build_tcp_answer(uint8_t status, const Bytes &wire_data, const Mac6 &mac);

}  // namespace tolvex::emu

#endif
