#include "device/device.h"

// The transports that make a device usable are not wired up yet: no reader
// or network partition can be opened, so none is placed in the slot table.
device_t *dev_open_token_reader(const char *) { return nullptr; }
device_t *dev_open_hsm_reader(const char *, uint32_t) { return nullptr; }
device_t *dev_open_tcp(const char *, uint32_t) { return nullptr; }
