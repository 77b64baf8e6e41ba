// The key material that the device keeps in its key containers, and the
// operations it runs with it, on OpenSSL's libcrypto. Private halves never
// leave this class: the device hands out public data and results only.
#ifndef TOLVEX_EMULATOR_KEYS_H
#define TOLVEX_EMULATOR_KEYS_H

#include <cstdint>
#include <memory>

#include "crypto.h"

namespace tolvex::emu {

// Curve codes of the object header's size field that the device supports.
constexpr uint16_t kCurveP256 = 4;
constexpr uint16_t kCurveP384 = 8;
constexpr uint16_t kCurveP521 = 16;
// Byte length of the curve order (and of the field): 32, 48, 66; 0 for a
// code the device does not know.
size_t curve_order_len(uint16_t curve_code);

// An EC or RSA private key. Immutable once made, so copies of a key
// container share it.
class AsymKey {
 public:
  ~AsymKey();
  AsymKey(const AsymKey &) = delete;
  AsymKey &operator=(const AsymKey &) = delete;

  // Null when the curve code or size is not one the device makes.
  static std::shared_ptr<const AsymKey> generate_ec(uint16_t curve_code);
  static std::shared_ptr<const AsymKey> generate_rsa(unsigned bits);
  // Imports; null when the key is malformed or inconsistent.
  // EC: the private scalar, little-endian, order_len bytes, 1 <= d < order.
  static std::shared_ptr<const AsymKey> import_ec(uint16_t curve_code, const Bytes &scalar_le);
  // RSA images of 64-bit little-endian limbs: plain d (512 bytes), n (512),
  // e (512), u32 bits; CRT p, q, dP, dQ, qInv (256 each), e (512), u32 bits.
  static std::shared_ptr<const AsymKey> import_rsa_plain(const Bytes &image);
  static std::shared_ptr<const AsymKey> import_rsa_crt(const Bytes &image);

  bool is_rsa() const;
  // EC: the order length; RSA: the modulus length in bytes.
  size_t length() const;
  unsigned rsa_bits() const;
  // EC: X then Y, each of the field length, big-endian. RSA: the DER
  // RSAPublicKey (SEQUENCE of the INTEGERs n and e).
  Bytes public_data() const;

  // ECDSA over a digest: r then s, each of the order length. False on a
  // failure of the library.
  bool ecdsa_sign(const Bytes &digest, Bytes *sig) const;
  // Raw RSA private operation on exactly length() bytes below n.
  bool rsa_private(const Bytes &in, Bytes *out) const;
  // ECDH: the X coordinate of d * Q (times the cofactor when asked) for a
  // peer point given as X Y or 04 X Y. False for a point not on the curve
  // or a result at infinity.
  bool ecdh(const Bytes &peer, bool cofactor, Bytes *secret) const;

 private:
  AsymKey();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// SHA-1, for the key hash the device puts into headers of keys it makes.
Bytes sha1(const uint8_t *data, size_t len);

// AES in ECB over whole blocks with a 16-, 24- or 32-byte key.
bool aes_ecb(const Bytes &key, bool encrypt, const uint8_t *in, size_t len, uint8_t *out);

}  // namespace tolvex::emu

#endif
