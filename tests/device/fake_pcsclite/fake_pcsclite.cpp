// A stand-in for the PC/SC library with the same entry points and types.
#include <string.h>
#include <winscard.h>

#include "fake_pcsclite.h"

namespace {
fake_pcsc_state g_state;

bool forced(fake_pcsc_fn fn, LONG *rv) {
  g_state.calls[fn]++;
  *rv = (LONG)g_state.force[fn];
  return *rv != 0;
}
}  // namespace

extern "C" {
__attribute__((visibility("default"))) fake_pcsc_state *fake_pcsc_get(void) { return &g_state; }

const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0,
                                                                               sizeof(SCARD_IO_REQUEST)};
#if !defined(FAKE_NO_T1PCI)
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1,
                                                                               sizeof(SCARD_IO_REQUEST)};
#endif

LONG SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT ctx) {
  LONG rv;
  if (forced(FAKE_ESTABLISH, &rv)) return rv;
  *ctx = 0x1234;
  return SCARD_S_SUCCESS;
}

LONG SCardReleaseContext(SCARDCONTEXT) {
  LONG rv;
  if (forced(FAKE_RELEASE, &rv)) return rv;
  return SCARD_S_SUCCESS;
}

LONG SCardListReaders(SCARDCONTEXT, LPCSTR, LPSTR buf, LPDWORD len) {
  LONG rv;
  if (forced(FAKE_LIST, &rv)) return rv;
  if (g_state.readers_len == 0) return SCARD_E_NO_READERS_AVAILABLE;
  if (buf == nullptr) {
    *len = g_state.readers_len;
    return SCARD_S_SUCCESS;
  }
  if (*len < g_state.readers_len) {
    *len = g_state.readers_len;
    return SCARD_E_INSUFFICIENT_BUFFER;
  }
  memcpy(buf, g_state.readers, g_state.readers_len);
  *len = g_state.readers_len;
  return SCARD_S_SUCCESS;
}

LONG SCardGetStatusChange(SCARDCONTEXT, DWORD, SCARD_READERSTATE *rs, DWORD) {
  LONG rv;
  if (forced(FAKE_STATUS_CHANGE, &rv)) return rv;
  rs->dwEventState = g_state.reader_state;
  return SCARD_S_SUCCESS;
}

LONG SCardConnect(SCARDCONTEXT, LPCSTR, DWORD, DWORD, LPSCARDHANDLE card, LPDWORD protocol) {
  LONG rv;
  if (forced(FAKE_CONNECT, &rv)) return rv;
  *card = 0x5678;
  *protocol = g_state.protocol;
  return SCARD_S_SUCCESS;
}

LONG SCardDisconnect(SCARDHANDLE, DWORD) {
  LONG rv;
  if (forced(FAKE_DISCONNECT, &rv)) return rv;
  return SCARD_S_SUCCESS;
}

LONG SCardStatus(SCARDHANDLE, LPSTR, LPDWORD, LPDWORD state, LPDWORD protocol, LPBYTE atr,
                 LPDWORD atr_len) {
  LONG rv;
  if (forced(FAKE_STATUS, &rv)) return rv;
  *state = g_state.present ? (SCARD_PRESENT | SCARD_POWERED) : SCARD_ABSENT;
  *protocol = g_state.protocol;
  if (*atr_len < g_state.atr_len) return SCARD_E_INSUFFICIENT_BUFFER;
  memcpy(atr, g_state.atr, g_state.atr_len);
  *atr_len = g_state.atr_len;
  return SCARD_S_SUCCESS;
}

LONG SCardBeginTransaction(SCARDHANDLE) {
  LONG rv;
  if (forced(FAKE_BEGIN, &rv)) return rv;
  return SCARD_S_SUCCESS;
}

LONG SCardEndTransaction(SCARDHANDLE, DWORD) {
  LONG rv;
  if (forced(FAKE_END, &rv)) return rv;
  return SCARD_S_SUCCESS;
}

LONG SCardTransmit(SCARDHANDLE, const SCARD_IO_REQUEST *send_pci, LPCBYTE req, DWORD req_len,
                   SCARD_IO_REQUEST *, LPBYTE resp, LPDWORD resp_len) {
  LONG rv;
  g_state.last_send_pci = send_pci;
  if (req_len <= sizeof g_state.last_request) {
    memcpy(g_state.last_request, req, req_len);
    g_state.last_request_len = req_len;
  }
  if (forced(FAKE_TRANSMIT, &rv)) return rv;
  if (*resp_len < g_state.response_len) {
    *resp_len = g_state.response_len;
    return SCARD_E_INSUFFICIENT_BUFFER;
  }
  memcpy(resp, g_state.response, g_state.response_len);
  *resp_len = g_state.response_len;
  return SCARD_S_SUCCESS;
}
}
