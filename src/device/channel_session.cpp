// Device sessions and the key agreement that authenticates the device.
#include <string.h>

#include "crypto/pk/ecdh.h"
#include "crypto/pk/ecdsa.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/sha256.h"
#include "device/channel.h"
#include "device/cmd_internal.h"
#include "device/commands.h"
#include "tolvex/device_protocol.h"

namespace {

constexpr size_t SESSION_ID_LEN = 2;
constexpr size_t NONCE_LEN = 16;
constexpr size_t P256_POINT_LEN = 64;
constexpr size_t P256_SIG_LEN = 64;
constexpr size_t CERT_SIGNED_LEN = 76;  // serial, kind, version, public key

dev_status_t open_device_session(device_t *dev, int allow_reset) {
  uint8_t id[SESSION_ID_LEN];
  size_t got = 0;
  dev_status_t st = cmd_query(dev, DEV_CMD_OPEN_SESSION, nullptr, 0, id, sizeof id, &got);
  if (st == DEV_ST_NO_SESSION && allow_reset) {
    uint8_t scratch[2];
    size_t n = 0;
    st = cmd_query(dev, DEV_CMD_RESET_SESSIONS, nullptr, 0, scratch, sizeof scratch, &n);
    if (st != DEV_OK) return st;
    st = cmd_query(dev, DEV_CMD_OPEN_SESSION, nullptr, 0, id, sizeof id, &got);
  }
  if (st != DEV_OK) return st;
  if (got != SESSION_ID_LEN) {
    dev->session_id = 0;
    return DEV_ERR_BAD_RESPONSE;
  }
  // Kept as the device sent it and sent back unchanged in every frame.
  memcpy(&dev->session_id, id, SESSION_ID_LEN);
  return DEV_OK;
}

dev_status_t key_agreement(device_t *dev) {
  const ec_curve_t *p256 = ec_curve_by_code(EC_CURVE_CODE_P256);
  bn_limb_t eph[BN_LIMBS(256)];
  uint8_t req[DEV_KEY_AGREEMENT_REQ_LEN];
  uint64_t pub_len = 0;
  dev_status_t st = DEV_OK;
  if (p256 == nullptr || drbg_generate(&dev->drbg, req, NONCE_LEN * 8) != CRYPTO_OK ||
      ecdsa_keygen(eph, req + NONCE_LEN, &pub_len, p256, drbg_generate, &dev->drbg) != CRYPTO_OK ||
      pub_len != P256_POINT_LEN) {
    secure_zero(eph, sizeof eph);
    return DEV_ERR_CRYPTO;
  }
  uint8_t ans[DEV_KEY_AGREEMENT_ANS_LEN];
  size_t got = 0;
  st = cmd_query(dev, DEV_CMD_KEY_AGREEMENT, req, sizeof req, ans, sizeof ans, &got);
  if (st == DEV_OK && got != DEV_KEY_AGREEMENT_ANS_LEN) st = DEV_ERR_SIZE;
  const uint8_t *dev_eph = ans;
  const uint8_t *dev_sig = ans + P256_POINT_LEN;
  if (st == DEV_OK) {
    memcpy(dev->cert, ans + P256_POINT_LEN + P256_SIG_LEN, DEV_CERT_LEN);
    st = dev_verify_certificate(dev, dev->cert);
  }
  if (st == DEV_OK) {
    // The device signs our nonce with its ephemeral key: it holds the
    // certified key and answers this very agreement.
    uint8_t signed_data[NONCE_LEN + P256_POINT_LEN], digest[32];
    memcpy(signed_data, req, NONCE_LEN);
    memcpy(signed_data + NONCE_LEN, dev_eph, P256_POINT_LEN);
    sha256_digest(signed_data, sizeof signed_data, digest);
    if (ecdsa_verify(dev->cert + 12, P256_POINT_LEN, digest, sizeof digest, dev_sig, P256_SIG_LEN,
                     p256) != CRYPTO_OK) {
      st = DEV_ERR_DEVICE_SIGNATURE;
    }
  }
  uint8_t shared[32], k[32];
  uint64_t shared_len = 0;
  if (st == DEV_OK && (ecdh_compute_shared(shared, &shared_len, eph, dev_eph, P256_POINT_LEN, 0,
                                           p256) != CRYPTO_OK ||
                       shared_len != sizeof shared)) {
    st = DEV_ERR_CRYPTO;
  }
  secure_zero(eph, sizeof eph);
  if (st == DEV_OK) {
    sha256_digest(shared, sizeof shared, k);
    dev_lock(dev);
    aes_set_key(&dev->channel_key, k, 128);
    aes_ctr_init(&dev->channel_ctr, &dev->channel_key, k + 16);
    dev_unlock(dev);
  }
  secure_zero(shared, sizeof shared);
  secure_zero(k, sizeof k);
  return st;
}

}  // namespace

dev_status_t dev_verify_certificate(const device_t *dev, const uint8_t cert[DEV_CERT_LEN]) {
  // A build without a root key trusts no device.
  if (!tolvex_root_public_key_present) return DEV_ERR_CERT;
  if (cmd_get_le32(cert) != dev->info.serial || cmd_get_le32(cert + 4) != (uint32_t)dev->kind ||
      cmd_get_le32(cert + 8) != 1) {
    return DEV_ERR_CERT;
  }
  uint8_t digest[32];
  sha256_digest(cert, CERT_SIGNED_LEN, digest);
  const ec_curve_t *p256 = ec_curve_by_code(EC_CURVE_CODE_P256);
  if (p256 == nullptr || ecdsa_verify(tolvex_root_public_key, P256_POINT_LEN, digest, sizeof digest,
                                      cert + CERT_SIGNED_LEN, P256_SIG_LEN, p256) != CRYPTO_OK) {
    return DEV_ERR_CERT;
  }
  return DEV_OK;
}

dev_status_t dev_open_session(device_t *dev, int allow_reset) {
  if (!cmd_device_usable(dev)) return DEV_ERR_ARGUMENT;
  if (dev->kind != DEV_KIND_HSM_NET) {
    if (dev->session_id != 0) return DEV_OK;
    dev_status_t st = open_device_session(dev, allow_reset);
    if (st != DEV_OK) return st;
  }
  if (dev->info.fw_major < 8) return DEV_OK;
  // Whatever failed once the device session exists (an error status, a bad
  // MAC, an answer of the wrong length, a certificate or signature that does
  // not check), the host forgets that session: the next login must open a
  // new one and run a new agreement, and no PIN ever goes to a device that
  // has not proved itself on this channel.
  dev_status_t st = key_agreement(dev);
  if (st != DEV_OK) dev_drop_session(dev);
  return st;
}
