#include "device/directory.h"

uint32_t dev_free_memory(const device_t *dev) {
  uint32_t n = dev->file_count < DEV_MAX_FILES ? dev->file_count : DEV_MAX_FILES;
  uint32_t free_files = 0;
  for (uint32_t i = 0; i < n; i++) {
    if ((dir_type(dev->directory[i]) & 0x0F) == DIR_TYPE_FREE) free_files++;
  }
  return free_files == 0 ? 0 : free_files * DEV_FILE_SIZE - DEV_OBJECT_HEADER_SIZE;
}
