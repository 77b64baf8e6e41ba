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
/* High nibble 3: a key container, set by the device only. */
constexpr uint8_t DIR_TYPE_KEY = 0x30;
/* Word of a free file as short-frame devices are shown. */
constexpr uint32_t DIR_WORD_ALL_ONES = 0xFFFFFFFFu;
/* Type given to a short-frame file that answers a header probe: a private
 * key container (chain id stays 0xFF). */
constexpr uint8_t DIR_TYPE_SHORT_PROBED = DIR_TYPE_KEY | DIR_TYPE_PRIVATE;
/* Space an object's header takes in its first file. */
constexpr uint32_t DEV_OBJECT_HEADER_SIZE = 104;

inline uint8_t dir_type(uint32_t word) { return (uint8_t)(word & 0xFF); }
inline uint8_t dir_chain_id(uint32_t word) { return (uint8_t)((word >> 8) & 0xFF); }
inline uint16_t dir_length(uint32_t word) { return (uint16_t)(word >> 16); }

/* Free storage in bytes from the directory held in the record (no command):
 * free files x 2040, less one object header when any file is free. */
uint32_t dev_free_memory(const device_t *dev);

/* dev_read_directory (the command that fills the words) is declared with
 * the other builders in device/commands.h. */

#endif
