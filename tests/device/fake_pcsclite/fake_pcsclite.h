// Control surface of the test PC/SC library. The module loads the library by
// its usual name through LD_LIBRARY_PATH; a test opens the same library and
// steers it with these calls, so every wrapper path is deterministic.
#ifndef TOLVEX_TESTS_FAKE_PCSCLITE_H
#define TOLVEX_TESTS_FAKE_PCSCLITE_H

#include <stddef.h>

enum fake_pcsc_fn {
  FAKE_ESTABLISH,
  FAKE_RELEASE,
  FAKE_LIST,
  FAKE_STATUS_CHANGE,
  FAKE_CONNECT,
  FAKE_DISCONNECT,
  FAKE_STATUS,
  FAKE_BEGIN,
  FAKE_END,
  FAKE_TRANSMIT,
  FAKE_FN_COUNT
};

struct fake_pcsc_state {
  long force[FAKE_FN_COUNT];   // non-zero: the call returns this result
  int calls[FAKE_FN_COUNT];    // how often each entry ran
  char readers[4096];           // multi-string; empty: no reader at all
  size_t readers_len;          // bytes incl. the final NUL
  unsigned long protocol;      // protocol reported at connect (1 = T=0, 2 = T=1)
  int present;                 // card present in SCardStatus
  unsigned char atr[33];
  unsigned long atr_len;
  unsigned long reader_state;  // dwEventState reported by SCardGetStatusChange
  const void *last_send_pci;   // PCI given to the last SCardTransmit
  unsigned char response[300]; // answer of SCardTransmit
  unsigned long response_len;
  unsigned char last_request[300];
  unsigned long last_request_len;
};

typedef fake_pcsc_state *(*fake_pcsc_get_fn)(void);

#endif
