// PC/SC Lite is loaded the first time a context is needed, so the module
// loads (and serves network devices) on machines without it, and picks it up
// when it appears later.
#include <dlfcn.h>
#include <string.h>

#include "device/pcsc_api.h"

namespace {
// Slot order of the table after its library handle.
const char *const PCSC_SYMBOLS[] = {
    "SCardEstablishContext", "SCardReleaseContext", "SCardListReaders",
    "SCardGetStatusChange",  "SCardConnect",        "SCardDisconnect",
    "SCardStatus",           "SCardBeginTransaction", "SCardEndTransaction",
    "SCardTransmit",         "g_rgSCardT0Pci",      "g_rgSCardT1Pci",
};
}  // namespace

int pcsc_bind(void) {
  if (g_pcsc.library != nullptr) return 0;
  void *lib = dlopen("libpcsclite.so.1", RTLD_NOW);
  if (lib == nullptr) lib = dlopen("libpcsclite.so", RTLD_NOW);
  if (lib == nullptr) return -1;
  void *entries[sizeof PCSC_SYMBOLS / sizeof PCSC_SYMBOLS[0]];
  for (size_t i = 0; i < sizeof PCSC_SYMBOLS / sizeof PCSC_SYMBOLS[0]; i++) {
    entries[i] = dlsym(lib, PCSC_SYMBOLS[i]);
    if (entries[i] == nullptr) {
      dlclose(lib);
      memset(&g_pcsc, 0, sizeof g_pcsc);
      return -1;
    }
  }
  static_assert(sizeof(pcsc_binding_t) == sizeof(void *) * 13, "one slot per entry");
  memcpy((char *)&g_pcsc + sizeof(void *), entries, sizeof entries);
  g_pcsc.library = lib;
  return 0;
}
