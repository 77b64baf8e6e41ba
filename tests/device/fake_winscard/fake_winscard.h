// Control surface of the test winscard.dll. Wine's own WinSCard has no
// service behind it; this DLL, placed beside a test program and chosen with
// WINEDLLOVERRIDES=winscard=n, stands in for it. A test finds the instance
// the module imports with GetModuleHandle and steers it through
// fake_winscard_get, so every wrapper path is deterministic.
#ifndef TOLVEX_TESTS_FAKE_WINSCARD_H
#define TOLVEX_TESTS_FAKE_WINSCARD_H

#include <windows.h>

enum fake_winscard_fn {
  FAKE_WS_ESTABLISH,
  FAKE_WS_RELEASE,
  FAKE_WS_LIST,
  FAKE_WS_CONNECT,
  FAKE_WS_DISCONNECT,
  FAKE_WS_STATUS,
  FAKE_WS_TRANSMIT,
  FAKE_WS_FN_COUNT
};

struct fake_winscard_state {
  LONG force[FAKE_WS_FN_COUNT];  // non-zero: the call returns this result
  int calls[FAKE_WS_FN_COUNT];   // how often each entry ran
  char readers[4096];            // multi-string; empty: no reader at all
  DWORD readers_len;             // bytes incl. the final NUL
  DWORD protocol;                // protocol reported at connect and status
  DWORD state;                   // state value of SCardStatusA (1 absent .. 6 specific)
  BYTE atr[33];
  DWORD atr_len;
  const void *last_send_pci;     // PCI given to the last SCardTransmit
  BYTE response[300];            // answer of SCardTransmit
  DWORD response_len;
};

typedef fake_winscard_state *(*fake_winscard_get_fn)(void);

// The state of the winscard.dll this process loaded; null when it is not
// the test DLL (wine's own stub).
inline fake_winscard_state *fake_winscard(void) {
  HMODULE m = GetModuleHandleA("winscard.dll");
  auto get = m != nullptr ? (fake_winscard_get_fn)(void *)GetProcAddress(m, "fake_winscard_get")
                          : nullptr;
  return get != nullptr ? get() : nullptr;
}

#endif
