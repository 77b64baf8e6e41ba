// The device certificate and the key agreement. The certificate is signed by
// the development root key, which the build generates into the build tree.
#include <cstring>

#include "device.h"
#include "key_agreement.h"

#include "dev_root_private.inc"

namespace tolvex::emu {

Point64 dev_root_public_key() {
  Point64 p{};
  std::memcpy(p.data(), kDevRootPublic, p.size());
  return p;
}

std::array<uint8_t, 32> dev_root_private_scalar() {
  std::array<uint8_t, 32> d{};
  std::memcpy(d.data(), kDevRootPrivate, d.size());
  return d;
}

namespace {
void put_u32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

std::array<uint8_t, kCertLen> Device::make_certificate() const {
  const CertFaults &f = config_.cert_faults;
  std::array<uint8_t, kCertLen> cert{};
  put_u32(cert.data(), f.serial.value_or(config_.serial));
  put_u32(cert.data() + 4, f.kind.value_or(static_cast<uint32_t>(config_.kind)));
  put_u32(cert.data() + 8, f.version.value_or(1));
  const Point64 pub = device_key_->public_point();
  std::memcpy(cert.data() + 12, pub.data(), pub.size());
  const Digest32 digest = sha256(cert.data(), 76);
  const P256Key root = f.rogue_root ? P256Key::generate() : P256Key::from_private(kDevRootPrivate);
  const Sig64 sig = root.sign_digest(digest);
  std::memcpy(cert.data() + 76, sig.data(), sig.size());
  return cert;
}

Device::Answer Device::cmd_key_agreement(Context &ctx, const Bytes &data) {
  if (config_.fw_major < 8) return status(st::UNSUPPORTED);
  if (data.size() != kKeyAgreementRequestLen) return status(st::BAD_LENGTH);
  Point64 host_pub{};
  std::memcpy(host_pub.data(), data.data() + 16, host_pub.size());

  const P256Key eph = config_.ephemeral_key ? P256Key::from_private(config_.ephemeral_key->data())
                                            : P256Key::generate();
  Digest32 shared{};
  try {
    shared = eph.ecdh(host_pub);
  } catch (const std::exception &) {
    return status(st::BAD_ARGUMENT);  // the host's point is not on the curve
  }
  const Point64 eph_pub = eph.public_point();

  // The device signs SHA-256(host nonce || its ephemeral public key).
  Bytes signed_bytes(data.begin(), data.begin() + 16);
  if (!config_.cert_faults.sign_nonce_only) signed_bytes.insert(signed_bytes.end(), eph_pub.begin(), eph_pub.end());
  const Sig64 sig = device_key_->sign_digest(sha256(signed_bytes.data(), signed_bytes.size()));

  Bytes answer(eph_pub.begin(), eph_pub.end());
  answer.insert(answer.end(), sig.begin(), sig.end());
  const auto cert = make_certificate();
  answer.insert(answer.end(), cert.begin(), cert.end());
  if (config_.cert_faults.truncate_answer) answer.pop_back();

  Digest32 k = sha256(shared.data(), shared.size());
  wipe(shared.data(), shared.size());
  Key16 key{};
  Block16 counter{};
  std::memcpy(key.data(), k.data(), 16);
  std::memcpy(counter.data(), k.data() + 16, 16);
  wipe(k.data(), k.size());
  Answer a{st::OK, std::move(answer), nullptr};
  Channel *ch = &ctx.channel;
  a.after = [ch, key, counter]() mutable {
    ch->set_keys(key, counter);
    ch->login = kLoginNone;
    wipe(key.data(), key.size());
    wipe(counter.data(), counter.size());
  };
  return a;
}

}  // namespace tolvex::emu
