#include "device/pcsc_context.h"

#include "pkcs11/library.h"

// Reader access is not wired up yet: the context stays empty, which is the
// same state the module is in when the PC/SC service cannot be reached.
void pcsc_context_ensure(void) {}

void pcsc_context_release(void) { g_lib.pcsc_context = nullptr; }

void pcsc_context_forget(void) { g_lib.pcsc_context = nullptr; }
