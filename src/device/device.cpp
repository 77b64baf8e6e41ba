#include "device/device.h"

#include <stdlib.h>

#include "crypto/sym/ct.h"
#include "device/commands.h"
#include "device/pcsc.h"
#include "objects/object.h"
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

void dev_close(device_t *dev) {
  if (dev == nullptr) return;
  if (dev->session_id != 0 && dev->transport != nullptr &&
      dev->transport(dev, DEV_CMD_CLOSE_SESSION, nullptr, 0, nullptr, nullptr) == DEV_OK) {
    dev->login_state = DEV_LOGIN_NONE;
    dev->session_id = 0;
  }
  obj_token_cache_free(dev);
  if (dev->kind == DEV_KIND_HSM_NET) {
    plat_socket_close(dev->link);
  } else if (dev->link != 0) {
    pcsc_disconnect((pcsc_card_t *)(uintptr_t)dev->link);
  }
  mutex_free(dev->mutex);
  secure_zero(dev, sizeof *dev);
  free(dev);
}
