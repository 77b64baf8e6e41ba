// Token objects come into the device's cache from its files: the public
// ones at the first session of a token, the private ones after each user
// login.
#include <string.h>

#include "device/commands.h"
#include "device/device.h"
#include "objects/object.h"
#include "objects/status_map.h"
#include "objects/store.h"

CK_RV obj_token_load_by_type(device_t *dev, uint8_t type) {
  if (dev == nullptr) return CKR_ARGUMENTS_BAD;
  dev_status_t st = dev_read_directory(dev);
  if (st != DEV_OK) return dev_status_to_ckr(dev, nullptr, st);
  // The walk works on its own copy: loading reads files, and nothing it
  // does may change which heads the walk visits.
  uint32_t words[DEV_MAX_FILES];
  const uint32_t count = dev->file_count < DEV_MAX_FILES ? dev->file_count : DEV_MAX_FILES;
  memcpy(words, dev->directory, count * sizeof words[0]);
  for (uint32_t k = count; k-- > 0;) {
    if ((dir_type(words[k]) & 0x0F) == type && dir_chain_id(words[k]) == k) {
      obj_load(dev, words, (uint8_t)k);
    }
  }
  if (type == DIR_TYPE_PRIVATE) {
    // Short-frame tokens have no directory: their probed key files carry no
    // chain id.
    for (uint32_t k = 0; k < count; k++) {
      if (dir_type(words[k]) == DIR_TYPE_SHORT_PROBED && dir_chain_id(words[k]) == 0xFF) {
        obj_load(dev, words, (uint8_t)k);
      }
    }
  }
  return CKR_OK;
}

CK_RV obj_token_public_load(device_t *dev) {
  if (dev == nullptr) return CKR_ARGUMENTS_BAD;
  if (dev->public_loaded) return CKR_OK;
  CK_RV rv = obj_token_load_by_type(dev, DIR_TYPE_PUBLIC);
  // A walk that could not read the directory loaded nothing: the next first
  // session tries again.
  if (rv == CKR_OK) dev->public_loaded = 1;
  return rv;
}

CK_RV obj_token_private_load(device_t *dev) { return obj_token_load_by_type(dev, DIR_TYPE_PRIVATE); }
