// The emulator's cryptography, on OpenSSL's libcrypto. The channel, PINs,
// certificates and every key but the national ones never use the module's
// own code, so that a mistake shared by both sides cannot hide there. (GOST
// 28147-89 and DSTU 4145, which OpenSSL lacks, are national.h.)
#ifndef TOLVEX_EMULATOR_CRYPTO_H
#define TOLVEX_EMULATOR_CRYPTO_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tolvex::emu {

using Bytes = std::vector<uint8_t>;
using Key16 = std::array<uint8_t, 16>;
using Block16 = std::array<uint8_t, 16>;
using Mac6 = std::array<uint8_t, 6>;
using Digest32 = std::array<uint8_t, 32>;
using Digest64 = std::array<uint8_t, 64>;
using Point64 = std::array<uint8_t, 64>;  // P-256 point, X then Y, big-endian
using Sig64 = std::array<uint8_t, 64>;    // ECDSA r then s, big-endian

// Overwrites n bytes in a way the compiler keeps.
void wipe(void *p, size_t n);

// Cryptographically strong random bytes; throws on failure.
void random_bytes(uint8_t *out, size_t n);

Block16 aes128_encrypt(const Key16 &key, const uint8_t in[16]);

// The frame MAC: AES-128 CBC-MAC with a zero IV over data zero-padded to a
// whole block (no length block, no padding byte), first 6 bytes. Empty data
// give six zero bytes.
Mac6 cbc_mac6(const Key16 &key, const uint8_t *data, size_t len);

Digest32 sha256(const uint8_t *data, size_t len);
Digest64 sha512(const uint8_t *data, size_t len);

// Counter mode with one running keystream: the 16-byte counter block is
// incremented as a big-endian number after each block, and the keystream is
// consumed byte by byte across calls.
class CtrStream {
 public:
  CtrStream() = default;
  CtrStream(const Key16 &key, const Block16 &counter);
  ~CtrStream();
  CtrStream(const CtrStream &) = delete;
  CtrStream &operator=(const CtrStream &) = delete;
  CtrStream(CtrStream &&) noexcept;
  CtrStream &operator=(CtrStream &&) noexcept;

  void crypt(uint8_t *data, size_t len);
  // Keystream bytes used so far (frame logs and tests).
  uint64_t position() const { return used_; }

 private:
  Key16 key_{};
  Block16 counter_{};
  Block16 stream_{};
  size_t offset_ = 16;
  uint64_t used_ = 0;
};

// A P-256 key pair (the private half may be absent for peers).
class P256Key {
 public:
  static P256Key generate();
  static P256Key from_private(const uint8_t scalar[32]);
  static P256Key from_public(const Point64 &pub);  // throws on a bad point
  P256Key(P256Key &&) noexcept;
  P256Key &operator=(P256Key &&) noexcept;
  ~P256Key();

  Point64 public_point() const;
  // ECDSA over a 32-byte digest, r then s.
  Sig64 sign_digest(const Digest32 &digest) const;
  bool verify_digest(const Digest32 &digest, const Sig64 &sig) const;
  // ECDH without cofactor: the X coordinate of the shared point.
  Digest32 ecdh(const Point64 &peer) const;

 private:
  P256Key() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// PIN keys: D = SHA-512 applied 10000 times to the PIN; A = D[0..16),
// B = D[32..48). The verifier is A then B; the encrypted PIN key P is
// AES-128 of A under B.
struct PinKeys {
  Key16 a{};
  Key16 b{};
  ~PinKeys() { wipe(this, sizeof *this); }
};
constexpr int kPinHashRounds = 10000;
Digest64 pin_digest(std::string_view pin);
PinKeys pin_keys(std::string_view pin);
std::array<uint8_t, 32> pin_verifier(std::string_view pin);
Block16 encrypted_pin_key(const Key16 &a, const Key16 &b);

}  // namespace tolvex::emu

#endif
