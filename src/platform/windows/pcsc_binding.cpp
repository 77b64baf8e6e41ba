// WinSCard is part of every Windows system, so the module links it and the
// table is filled from the import table, with its ANSI entry points. The
// status-change and transaction slots stay empty: nothing in this build
// reaches them.
#include "device/pcsc_api.h"

int pcsc_bind(void) {
  if (g_pcsc.library != nullptr) return 0;
  g_pcsc.SCardEstablishContext = SCardEstablishContext;
  g_pcsc.SCardReleaseContext = SCardReleaseContext;
  g_pcsc.SCardListReaders = SCardListReadersA;
  g_pcsc.SCardConnect = SCardConnectA;
  g_pcsc.SCardDisconnect = SCardDisconnect;
  g_pcsc.SCardStatus = SCardStatusA;
  g_pcsc.SCardTransmit = SCardTransmit;
  g_pcsc.g_rgSCardT0Pci = &g_rgSCardT0Pci;
  g_pcsc.g_rgSCardT1Pci = &g_rgSCardT1Pci;
  // Nothing is loaded at run time; a non-null mark says the table is full.
  g_pcsc.library = &g_pcsc;
  return 0;
}

void pcsc_call_enter(void) {}
void pcsc_call_leave(void) {}
