#include "device/device.h"

#include <stdlib.h>

#include "crypto/sym/ct.h"
#include "device/commands.h"
#include "device/pcsc.h"
#include "device/transport.h"
#include "objects/object.h"
#include "pkcs11/session.h"
#include "platform/plat_net.h"

void dev_lock(device_t *dev) {
  if (dev != nullptr) mutex_lock(dev->mutex);
}

void dev_unlock(device_t *dev) {
  if (dev != nullptr) mutex_unlock(dev->mutex);
}

int dev_trylock(device_t *dev) { return dev != nullptr && mutex_trylock(dev->mutex) ? 1 : 0; }

void dev_mark_forget_pending(device_t *dev) {
  if (dev == nullptr) return;
  mutex_t *pin = slot_pin_mutex_get(dev->slot_index);
  mutex_lock(pin);
  dev->forget_pending = 1;
  mutex_unlock(pin);
}

dev_status_t dev_close_session(device_t *dev) {
  if (dev == nullptr || dev->transport == nullptr) return DEV_ERR_ARGUMENT;
  dev_status_t st = dev->transport(dev, DEV_CMD_CLOSE_SESSION, nullptr, 0, nullptr, nullptr);
  if (st != DEV_OK) return st;
  dev_lock(dev);
  dev->login_state = DEV_LOGIN_NONE;
  dev->session_id = 0;
  if (dev->kind != DEV_KIND_HSM_NET) dev_set_default_key(dev);
  dev_unlock(dev);
  return DEV_OK;
}

#if !defined(_WIN32)
dev_status_t dev_begin_transaction(device_t *dev) {
  if (dev == nullptr || dev->kind == DEV_KIND_HSM_NET) return DEV_OK;
  pcsc_card_t *card = (pcsc_card_t *)(uintptr_t)dev->link;
  if (card == nullptr || pcsc_begin_transaction(card) != PCSC_OK) return DEV_ST_BUSY;
  return DEV_OK;
}

void dev_end_transaction(device_t *dev) {
  if (dev == nullptr || dev->kind == DEV_KIND_HSM_NET) return;
  pcsc_card_t *card = (pcsc_card_t *)(uintptr_t)dev->link;
  if (card != nullptr) (void)pcsc_end_transaction(card);
}
#endif

const device_info_t *dev_get_info(const device_t *dev) {
  return dev != nullptr ? &dev->info : nullptr;
}

const char *dev_get_label(const device_t *dev) { return dev != nullptr ? dev->label : nullptr; }

dev_login_state_t dev_get_login_state(const device_t *dev) {
  return dev != nullptr ? dev->login_state : DEV_LOGIN_NONE;
}

uint32_t dev_get_file_count(const device_t *dev) { return dev != nullptr ? dev->file_count : 0; }

void dev_close(device_t *dev) {
  if (dev == nullptr) return;
  if (dev->session_id != 0 && dev->transport != nullptr) (void)dev_close_session(dev);
  obj_token_cache_free(dev);
  if (dev->internal_session != nullptr) {
    obj_session_objects_free_all(dev->internal_session);
    secure_zero(dev->internal_session, sizeof *dev->internal_session);
    free(dev->internal_session);
    dev->internal_session = nullptr;
  }
  if (dev->kind == DEV_KIND_HSM_NET) {
    plat_socket_close(dev->link);
  } else if (dev->link != 0) {
    pcsc_disconnect((pcsc_card_t *)(uintptr_t)dev->link);
  }
  mutex_free(dev->mutex);
  secure_zero(dev, sizeof *dev);
  free(dev);
}
