#include "device/pcsc_context.h"

#include "device/pcsc.h"
#include "pkcs11/library.h"
#include "platform/plat_net.h"

void pcsc_context_ensure(void) {
  // Sockets are started here too, whatever PC/SC does, so that network
  // partitions work on machines without a smart-card service.
  (void)plat_net_start();
  if (g_lib.pcsc_context != nullptr) return;
  pcsc_context_t *c = nullptr;
  if (pcsc_bind_and_establish(&c) == PCSC_OK) g_lib.pcsc_context = c;
}

void pcsc_context_release(void) {
  pcsc_release_context(g_lib.pcsc_context);
  g_lib.pcsc_context = nullptr;
}

void pcsc_context_forget(void) { g_lib.pcsc_context = nullptr; }
