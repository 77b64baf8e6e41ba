/* Device protocol constants that the module and the devices (and the device
 * emulator) must agree on. Both sides include this one header so that the
 * values cannot drift apart.
 */
#ifndef TOLVEX_DEVICE_PROTOCOL_H
#define TOLVEX_DEVICE_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

/* TCP port of network HSM partitions. */
#define TOLVEX_HSM_TCP_PORT 5656

/* The default channel key: the AES-128 key that MACs every frame of a fresh
 * device channel. The devices fix it; a build for other devices may override
 * it with the CMake setting TOLVEX_DEFAULT_CHANNEL_KEY, which defines this
 * macro for the module and the emulator alike. */
#ifndef TOLVEX_DEFAULT_CHANNEL_KEY_BYTES
#define TOLVEX_DEFAULT_CHANNEL_KEY_BYTES                                      \
  0x13, 0xd3, 0xc9, 0x5c, 0x39, 0x90, 0xfe, 0x0d, 0x8e, 0x85, 0x24, 0x7d,     \
      0x98, 0x72, 0x16, 0xf1
#endif

#define TOLVEX_DEFAULT_CHANNEL_KEY_LEN 16

#ifdef __cplusplus
namespace tolvex_protocol_detail {
/* The key is kept in the binary only XOR-masked, so the whole key never sits
 * in memory except in the caller's buffer while it is being loaded. */
inline constexpr uint8_t kDckMask[16] = {0x94, 0x5e, 0x1b, 0x01, 0xdd, 0x86, 0x89, 0x6a,
                                         0x20, 0xd8, 0x2b, 0x70, 0x7f, 0x7c, 0x0a, 0x20};
struct MaskedKey {
  uint8_t b[16];
};
constexpr MaskedKey mask_default_key() {
  constexpr uint8_t plain[16] = {TOLVEX_DEFAULT_CHANNEL_KEY_BYTES};
  static_assert(sizeof plain == 16, "the default channel key has 16 bytes");
  MaskedKey m{};
  for (int i = 0; i < 16; ++i) m.b[i] = static_cast<uint8_t>(plain[i] ^ kDckMask[i]);
  return m;
}
inline constexpr MaskedKey kDckMasked = mask_default_key();
}  // namespace tolvex_protocol_detail

/* Builds the default channel key into out (16 bytes, not null). The caller
 * wipes out after use. */
inline void tolvex_default_channel_key(uint8_t out[TOLVEX_DEFAULT_CHANNEL_KEY_LEN]) {
  /* The volatile read keeps the compiler from folding the key back into
   * whole immediates. */
  const volatile uint8_t *mask = tolvex_protocol_detail::kDckMask;
  for (int i = 0; i < 16; ++i)
    out[i] = static_cast<uint8_t>(tolvex_protocol_detail::kDckMasked.b[i] ^ mask[i]);
}
#endif

/* The root public key of device certificates (P-256, X then Y, big-endian),
 * compiled into the module from the build setting TOLVEX_ROOT_PUBLIC_KEY.
 * present is 0 when the build has no root key: every certificate check must
 * then fail. The development module carries the development root instead. */
#ifdef __cplusplus
extern "C" {
#endif
extern const uint8_t tolvex_root_public_key[64];
extern const uint8_t tolvex_root_public_key_present;
#ifdef __cplusplus
}
#endif

#endif
