#include "device/directory.h"

#include "device/cmd_internal.h"
#include "platform/plat_net.h"

uint32_t dev_free_memory(const device_t *dev) {
  uint32_t n = dev->file_count < DEV_MAX_FILES ? dev->file_count : DEV_MAX_FILES;
  uint32_t free_files = 0;
  for (uint32_t i = 0; i < n; i++) {
    if ((dir_type(dev->directory[i]) & 0x0F) == DIR_TYPE_FREE) free_files++;
  }
  return free_files == 0 ? 0 : free_files * DEV_FILE_SIZE - DEV_OBJECT_HEADER_SIZE;
}

static dev_status_t read_directory_extended(device_t *dev) {
  uint32_t n = dev->info.file_capacity < DEV_MAX_FILES_EXT ? dev->info.file_capacity
                                                           : DEV_MAX_FILES_EXT;
  dev->file_count = n;
  uint8_t buf[4 * DEV_MAX_FILES_EXT];
  size_t got = 0;
  dev_status_t st = cmd_query(dev, DEV_CMD_GET_DIRECTORY, nullptr, 0, buf, 4 * (size_t)n, &got);
  if (st != DEV_OK) return st;
  uint32_t words = (uint32_t)(got / 4);
  if (words < n) dev->file_count = words;
  for (uint32_t i = 0; i < dev->file_count; i++) dev->directory[i] = cmd_get_le32(buf + 4 * i);
  return DEV_OK;
}

/* Short-frame devices have no directory command, so the words are made
 * up. Private object headers answer only inside a user session, so only
 * then is each file probed; otherwise every file reads as free. Only the
 * device's own refusal under a valid MAC marks a file free. A file that is
 * busy (a key still being made) is probed again until it answers. Any
 * other failure ends the read with its status, and no further probe goes
 * out: a probe after which the user is no longer logged in (its answer was
 * lost and the session dropped with it) would be sent outside the session,
 * and an answer that came whole but of the wrong length tells nothing of
 * the file; either way a file read as free may hold a key, which the walk
 * would miss and a write would aim at. */
static dev_status_t probe_file(device_t *dev, uint8_t index, bool *used) {
  for (;;) {
    uint8_t header[DEV_OBJECT_HEADER_SIZE];
    size_t got = 0;
    const uint8_t in[1] = {index};
    const dev_status_t st = cmd_query(dev, DEV_CMD_READ_HEADER, in, sizeof in, header, sizeof header, &got);
    if (dev->login_state != DEV_LOGIN_USER) return st != DEV_OK ? st : DEV_ERR_EXCHANGE;
    if (st == DEV_ST_BUSY) {
      sleep_ms(DEV_KEYGEN_POLL_MS);
      continue;
    }
    if (st == DEV_OK && got != sizeof header) return DEV_ERR_BAD_RESPONSE;
    if (st != DEV_OK && dev_status_is_local(st)) return st;
    *used = st == DEV_OK;
    return DEV_OK;
  }
}

static dev_status_t read_directory_short(device_t *dev) {
  uint32_t n = dev->info.file_capacity < DEV_MAX_FILES_SHORT ? dev->info.file_capacity
                                                             : DEV_MAX_FILES_SHORT;
  dev->file_count = n;
  for (uint32_t i = 0; i < n; i++) dev->directory[i] = DIR_WORD_ALL_ONES;
  if (dev->login_state != DEV_LOGIN_USER) return DEV_OK;
  for (uint32_t i = 0; i < n; i++) {
    bool used = false;
    const dev_status_t st = probe_file(dev, (uint8_t)i, &used);
    if (st != DEV_OK) return st;
    if (used) dev->directory[i] = (DIR_WORD_ALL_ONES & ~0xFFu) | DIR_TYPE_SHORT_PROBED;
  }
  return DEV_OK;
}

dev_status_t dev_read_directory(device_t *dev) {
  if (!cmd_device_usable(dev)) return DEV_ERR_ARGUMENT;
  if (dev->frame_variant == DEV_FRAME_EXTENDED) return read_directory_extended(dev);
  return read_directory_short(dev);
}
