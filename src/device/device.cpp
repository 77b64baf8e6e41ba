#include "device/device.h"

#include <stdlib.h>

#include "crypto/sym/ct.h"

void dev_lock(device_t *dev) {
  if (dev != nullptr) mutex_lock(dev->mutex);
}

void dev_unlock(device_t *dev) {
  if (dev != nullptr) mutex_unlock(dev->mutex);
}

void dev_close(device_t *dev) {
  if (dev == nullptr) return;
  mutex_free(dev->mutex);
  secure_zero(dev, sizeof *dev);
  free(dev);
}
