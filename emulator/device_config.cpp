#include "device_config.h"

namespace tolvex::emu {

std::map<uint8_t, Access> DeviceConfig::default_access() {
  // Everything not listed needs no login: the information, session, login,
  // clock and random commands must work before anybody is logged in, and the
  // module unblocks a locked user PIN without a login.
  return {
      {cmd::SET_USER_PIN, Access::So},
      {cmd::CHANGE_PIN, Access::AnyLogin},
      {cmd::CHANGE_PIN_ALT, Access::AnyLogin},
  };
}

Bytes DeviceConfig::effective_atr() const {
  if (atr) return *atr;
  // T=1 ATR: TS, T0 (TD1 present, 15 historical bytes), TD1 (TD2 present,
  // T=0), TD2 (T=1), the historical bytes, TCK. The historical bytes carry
  // the firmware version; byte 11 of the ATR is the minor digit, which is
  // where the module reads it.
  static constexpr char kHistorical[] = "TLVX-F00-EMULTR";  // 15 bytes; 00 = major, minor
  std::array<uint8_t, 20> a{0x3B, 0x8F, 0x80, 0x01};
  for (size_t i = 0; i < 15; ++i) a[4 + i] = static_cast<uint8_t>(kHistorical[i]);
  a[10] = static_cast<uint8_t>('0' + fw_major % 10);
  a[11] = static_cast<uint8_t>('0' + fw_minor % 10);
  uint8_t tck = 0;
  for (size_t i = 1; i < 19; ++i) tck ^= a[i];
  a[19] = tck;
  return Bytes(a.begin(), a.end());
}

}  // namespace tolvex::emu
