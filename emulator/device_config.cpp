#include "device_config.h"

namespace tolvex::emu {

std::map<uint8_t, Access> DeviceConfig::default_access() {
  // Everything not listed needs no login: the information, session, login,
  // clock and random commands must work before anybody is logged in, and the
  // module unblocks a locked user PIN without a login.
  return {
      {cmd::SET_USER_PIN, Access::So},
      {cmd::CHANGE_PIN, Access::AnyLogin},
  };
}

Bytes DeviceConfig::effective_atr() const {
  if (atr) return *atr;
  // T=1 ATR: TS, T0 (TD1 present, 15 historical bytes), TD1 (TD2 present,
  // T=0), TD2 (T=1), the historical bytes, TCK. The historical bytes carry
  // the firmware version; byte 11 of the ATR is the minor digit, which is
  // where the module reads it.
  Bytes a = {0x3B, 0x8F, 0x80, 0x01};
  const char hist_head[] = "TLVX-F";
  a.insert(a.end(), hist_head, hist_head + 6);
  a.push_back(static_cast<uint8_t>('0' + fw_major % 10));
  a.push_back(static_cast<uint8_t>('0' + fw_minor % 10));
  const char hist_tail[] = "-EMULTR";
  a.insert(a.end(), hist_tail, hist_tail + 7);
  uint8_t tck = 0;
  for (size_t i = 1; i < a.size(); ++i) tck ^= a[i];
  a.push_back(tck);
  return a;
}

}  // namespace tolvex::emu
