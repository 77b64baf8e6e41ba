// The three constructors of device records and their shared steps.
#include <stdlib.h>
#include <string.h>

#include "crypto/sym/ct.h"
#include "device/commands.h"
#include "device/device.h"
#include "device/pcsc.h"
#include "device/pcsc_context.h"
#include "device/transport.h"
#include "pkcs11/library.h"
#include "platform/plat_entropy.h"
#include "platform/plat_net.h"
#include "tolvex/device_protocol.h"

namespace {

// A zero-filled record with its mutex and a seeded random generator.
device_t *record_new(dev_kind_t kind, uint32_t partition) {
  device_t *dev = (device_t *)calloc(1, sizeof(device_t));
  if (dev == nullptr) return nullptr;
  dev->mutex = mutex_create();
  if (dev->mutex == nullptr ||
      drbg_instantiate(&dev->drbg, DEV_ENTROPY_SOURCE, nullptr, nullptr, 0) != CRYPTO_OK) {
    mutex_free(dev->mutex);
    secure_zero(dev, sizeof *dev);
    free(dev);
    return nullptr;
  }
  dev->kind = kind;
  dev->partition = partition;
  dev->session_id = 0;
  dev->login_state = DEV_LOGIN_NONE;
  dev->frame_variant = DEV_FRAME_EXTENDED;
  dev->link = kind == DEV_KIND_HSM_NET ? PLAT_SOCKET_NONE : 0;
  dev_set_default_key(dev);
  return dev;
}

// Frees a record whose link the caller keeps (the PC/SC card stays
// connected; the caller disconnects it).
void record_free_keep_link(device_t *dev) {
  dev->link = dev->kind == DEV_KIND_HSM_NET ? PLAT_SOCKET_NONE : 0;
  dev_close(dev);
}

// GET_INFO over the framing the device speaks: extended first, then short
// frames without and with Le, stopping at the first that answers.
bool probe_framing(device_t *dev) {
  struct {
    dev_transport_fn fn;
    dev_frame_variant_t variant;
  } tries[] = {
      {dev_transport_pcsc_ext, DEV_FRAME_EXTENDED},
      {dev_transport_pcsc_short, DEV_FRAME_SHORT},
      {dev_transport_pcsc_short, DEV_FRAME_SHORT_LE},
  };
  for (auto &t : tries) {
    dev->transport = t.fn;
    dev->frame_variant = t.variant;
    if (dev_read_info(dev) == DEV_OK) return true;
  }
  return false;
}

}  // namespace

device_t *dev_open_pcsc(pcsc_card_t *card, dev_kind_t kind, uint32_t partition) {
  device_t *dev = record_new(kind, partition);
  if (dev == nullptr) return nullptr;
  dev->link = (uint64_t)(uintptr_t)card;
  size_t atr_len = DEV_ATR_MAX;
  if (pcsc_get_atr(card, dev->atr, &atr_len) != PCSC_OK) {
    record_free_keep_link(dev);
    return nullptr;
  }
  dev->atr_len = atr_len;
  // Newer firmware tells its minor version in the ATR, as a digit.
  dev->fw_minor = atr_len >= 12 ? (uint32_t)(uint8_t)(dev->atr[11] - '0') : 0;
  if (!probe_framing(dev)) {
    record_free_keep_link(dev);
    return nullptr;
  }
  dev_read_label(dev);
  if (kind != DEV_KIND_TOKEN) {
    dev->file_count = 12;
    return dev;
  }
  if (dev_read_directory(dev) != DEV_OK) {
    record_free_keep_link(dev);
    return nullptr;
  }
  dev_sync_clock(dev);
  return dev;
}

namespace {
device_t *open_reader(const char *reader, dev_kind_t kind, uint32_t partition) {
  if (g_lib.pcsc_context == nullptr) pcsc_context_ensure();
  if (g_lib.pcsc_context == nullptr) return nullptr;
  pcsc_card_t *card = nullptr;
  if (pcsc_connect(g_lib.pcsc_context, reader, &card) != PCSC_OK) return nullptr;
  device_t *dev = dev_open_pcsc(card, kind, partition);
  if (dev == nullptr) pcsc_disconnect(card);
  return dev;
}
}  // namespace

device_t *dev_open_token_reader(const char *reader) {
  return open_reader(reader, DEV_KIND_TOKEN, 0);
}

device_t *dev_open_hsm_reader(const char *reader, uint32_t partition) {
  return open_reader(reader, DEV_KIND_HSM_PCSC, partition);
}

device_t *dev_open_tcp(const char *address, uint32_t partition) {
  device_t *dev = record_new(DEV_KIND_HSM_NET, partition);
  if (dev == nullptr) return nullptr;
  dev->transport = dev_transport_tcp;
  if (plat_tcp_connect(address, TOLVEX_HSM_TCP_PORT, DEV_IO_TIMEOUT_MS, &dev->link) != 0 ||
      dev_read_info(dev) != DEV_OK) {
    dev_close(dev);
    return nullptr;
  }
  dev_read_label(dev);
  dev->file_count = 12;
  return dev;
}
