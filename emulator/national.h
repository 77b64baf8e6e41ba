// The national algorithms of the device: GOST 28147-89 (blocks and the MAC
// step) and DSTU 4145-2002 (keys and signatures), with GOST 34.311-95 for
// the key hash of DSTU 4145 keys. OpenSSL has none of them, so these run on
// the module's own code, which its known-answer tests check against
// independent implementations. Only national.cpp includes module headers;
// everything else in the emulator stays on OpenSSL, and randomness for
// these algorithms also comes from OpenSSL.
#ifndef TOLVEX_EMULATOR_NATIONAL_H
#define TOLVEX_EMULATOR_NATIONAL_H

#include <cstdint>
#include <memory>

#include "crypto.h"

namespace tolvex::emu {

// GOST 28147-89 in ECB over whole 8-byte blocks with a 32-byte key, under
// DKE No.1, the S-box of every GOST key the device holds. False for a key
// or length the cipher does not take.
bool gost_ecb(const Bytes &key, bool encrypt, const uint8_t *in, size_t len, uint8_t *out);

// One step of the GOST 28147-89 MAC: chain ^= block, then the 16-round
// cycle under the key. The chaining value (N1 in the low 32 bits) belongs
// to the caller; *mac receives N1 after the step.
bool gost_mac_step(const Bytes &key, uint64_t *chain, const uint8_t block[8], uint32_t *mac);

// Kalyna (DSTU 7624) in ECB over whole blocks of block_bytes (16, 32, 64)
// with the key as stored. False for a key or length the cipher does not
// take.
bool kalyna_ecb(const Bytes &key, size_t block_bytes, bool encrypt, const uint8_t *in, size_t len,
                uint8_t *out);

// GOST 34.311-95 under DKE No.1: 32 bytes.
Bytes gost34311_hash(const uint8_t *data, size_t len);

// Curve codes of the DSTU 4145 curves the device makes keys on.
constexpr uint16_t kCurveDstu233 = 32;
constexpr uint16_t kCurveDstu431 = 36;
// Byte length of the curve order, 0 for a code the device does not know.
size_t dstu_order_len(uint16_t curve_code);

// A DSTU 4145 private key. Byte strings are little-endian, as the standard's
// formats are. Immutable once made, so copies of a key container share it.
class DstuKey {
 public:
  ~DstuKey();
  DstuKey(const DstuKey &) = delete;
  DstuKey &operator=(const DstuKey &) = delete;

  // Null for a curve the device does not know.
  static std::shared_ptr<const DstuKey> generate(uint16_t curve_code);
  // The private value of the order length; null unless 1 <= d < n.
  static std::shared_ptr<const DstuKey> import(uint16_t curve_code, const Bytes &scalar_le);

  size_t order_len() const;
  // The compressed public point, of the field length.
  const Bytes &public_data() const { return public_; }
  // r then s, each of the order length, over a hash of any length; with a
  // fresh nonce, or with nonce (little-endian, the order length) when given.
  bool sign(const Bytes &hash, Bytes *sig, const Bytes *nonce = nullptr) const;
  // Key agreement: x of d * Q (h * d * Q with the cofactor) for a peer
  // given as a compressed point in the form of public_data(); the answer
  // has the field length, little-endian like the public data. Runs on
  // OpenSSL's GF(2^m) arithmetic over the curve's explicit parameters.
  // False for a peer that is no point of the curve or a result at infinity.
  bool agree(const Bytes &peer, bool cofactor, Bytes *secret) const;
  size_t field_len() const;

 private:
  DstuKey(uint16_t curve_code, Bytes d, Bytes pub);
  uint16_t curve_;
  Bytes d_;
  Bytes public_;
};

}  // namespace tolvex::emu

#endif
