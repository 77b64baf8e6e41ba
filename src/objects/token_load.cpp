// Token objects come into the device's cache from its files: the public
// ones at the first session of a token, the private ones after each user
// login.
#include <string.h>

#include "device/commands.h"
#include "device/device.h"
#include "device/slot_manager.h"
#include "device/transport.h"
#include "objects/object.h"
#include "objects/status_map.h"
#include "objects/store.h"

namespace {

// The private walk runs inside C_Login, which answers for it: a user who
// finds none of their keys after a successful login may make new ones. It
// ends at an object or public key the cache has no entry for, and at a read
// that dropped the device session (the login went with it, and every later
// read would fail). The session's state tells a drop, not the status: a bad
// MAC and the device's own refusal map alike. Any other failure concerns
// one file (it does not parse, or another process destroyed it after the
// directory read) and skips it.
bool ends_private_walk(const device_t *dev, CK_RV rv) {
  return rv == CKR_HOST_MEMORY || !obj_user_logged_in(dev);
}

// The link of the walk is gone: the device went away, or a read dropped
// the device session the walk began in (and the login with it). Every
// later read would fail whatever the files hold.
bool link_gone(const device_t *dev, uint16_t session_at_start) {
  return slot_is_removed(dev) || dev->session_id != session_at_start;
}

// A failed read of the public walk that tells nothing about its file: the
// answer was lost on the way, or the link went with it. The file may be
// whole, so the walk is not done. A refusal under a valid MAC (the file is
// gone, another process removed it) or a file that does not parse is the
// file's own, and the file stays skipped.
bool public_read_lost(const device_t *dev, dev_status_t st, uint16_t session_at_start) {
  return dev_answer_lost(st) || link_gone(dev, session_at_start);
}

}  // namespace

CK_RV obj_token_load_by_type(device_t *dev, uint8_t type) {
  if (dev == nullptr) return CKR_ARGUMENTS_BAD;
  dev_status_t st = dev_read_directory(dev);
  if (st != DEV_OK) return dev_status_to_ckr(dev, nullptr, st);
  // The walk works on its own copy: loading reads files, and nothing it
  // does may change which heads the walk visits.
  uint32_t words[DEV_MAX_FILES];
  const uint32_t count = dev->file_count < DEV_MAX_FILES ? dev->file_count : DEV_MAX_FILES;
  memcpy(words, dev->directory, count * sizeof words[0]);
  const bool private_walk = type == DIR_TYPE_PRIVATE;
  const uint16_t session = dev->session_id;
  CK_RV lost = CKR_OK;  // the public walk's first lost read
  for (uint32_t k = count; k-- > 0;) {
    if ((dir_type(words[k]) & 0x0F) == type && dir_chain_id(words[k]) == k) {
      dev_status_t st = DEV_OK;
      CK_RV rv = obj_load(dev, words, (uint8_t)k, &st);
      if (rv == CKR_OK) continue;
      if (private_walk) {
        if (ends_private_walk(dev, rv)) return rv;
      } else if (public_read_lost(dev, st, session)) {
        if (lost == CKR_OK) lost = rv;
        if (link_gone(dev, session)) return lost;
      }
    }
  }
  if (private_walk) {
    // Short-frame tokens have no directory: their probed key files carry no
    // chain id.
    for (uint32_t k = 0; k < count; k++) {
      if (dir_type(words[k]) == DIR_TYPE_SHORT_PROBED && dir_chain_id(words[k]) == 0xFF) {
        CK_RV rv = obj_load(dev, words, (uint8_t)k, nullptr);
        if (rv != CKR_OK && ends_private_walk(dev, rv)) return rv;
      }
    }
  }
  return lost;
}

CK_RV obj_token_public_load(device_t *dev) {
  if (dev == nullptr) return CKR_ARGUMENTS_BAD;
  if (dev->public_loaded) return CKR_OK;
  CK_RV rv = obj_token_load_by_type(dev, DIR_TYPE_PUBLIC);
  // A walk that could not read the directory, or lost the read of a file,
  // is not done: the next first session or user login loads what is
  // missing.
  if (rv == CKR_OK) dev->public_loaded = 1;
  return rv;
}

CK_RV obj_token_private_load(device_t *dev) { return obj_token_load_by_type(dev, DIR_TYPE_PRIVATE); }
