// The Windows build reaches WinSCard directly once its platform layer is in
// place; until then it offers no PC/SC readers.
#include "device/pcsc_api.h"

int pcsc_bind(void) { return g_pcsc.library != nullptr ? 0 : -1; }
