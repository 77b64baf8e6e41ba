/* The device file directory: one 4-byte word per device file, stored as a
 * little-endian u32 (byte 0, the type byte, is the low byte).
 */
#ifndef TOLVEX_DEVICE_DIRECTORY_H
#define TOLVEX_DEVICE_DIRECTORY_H

#include <stdint.h>

#include "device/device.h"

constexpr uint8_t DIR_TYPE_FREE = 0x0F;
constexpr uint8_t DIR_TYPE_PRIVATE = 0x03;
constexpr uint8_t DIR_TYPE_PUBLIC = 0x0C;
constexpr uint8_t DIR_TYPE_LIBRARY = 0x80;
constexpr uint8_t DIR_TYPE_CERT = 0x40;
/* Space an object's header takes in its first file. */
constexpr uint32_t DEV_OBJECT_HEADER_SIZE = 104;

inline uint8_t dir_type(uint32_t word) { return (uint8_t)(word & 0xFF); }
inline uint8_t dir_chain_id(uint32_t word) { return (uint8_t)((word >> 8) & 0xFF); }
inline uint16_t dir_length(uint32_t word) { return (uint16_t)(word >> 16); }

/* Free storage in bytes from the directory held in the record (no command):
 * free files x 2040, less one object header when any file is free. */
uint32_t dev_free_memory(const device_t *dev);

#endif
