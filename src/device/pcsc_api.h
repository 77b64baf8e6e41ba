/* The platform's PC/SC types and constants, and the table of entry points
 * through which the module reaches PC/SC. The Linux build fills the table
 * at run time from PC/SC Lite and never links against it; the headers are
 * used for types and constants only.
 */
#ifndef TOLVEX_DEVICE_PCSC_API_H
#define TOLVEX_DEVICE_PCSC_API_H

#if defined(_WIN32)
#include <windows.h>
#include <winscard.h>
#define PCSC_CALL WINAPI
#else
#include <winscard.h>
#define PCSC_CALL
#endif

typedef LONG(PCSC_CALL *pcsc_establish_context_fn)(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT);
typedef LONG(PCSC_CALL *pcsc_release_context_fn)(SCARDCONTEXT);
typedef LONG(PCSC_CALL *pcsc_list_readers_fn)(SCARDCONTEXT, LPCSTR, LPSTR, LPDWORD);
typedef LONG(PCSC_CALL *pcsc_get_status_change_fn)(SCARDCONTEXT, DWORD, SCARD_READERSTATE *,
                                                   DWORD);
typedef LONG(PCSC_CALL *pcsc_connect_fn)(SCARDCONTEXT, LPCSTR, DWORD, DWORD, LPSCARDHANDLE,
                                         LPDWORD);
typedef LONG(PCSC_CALL *pcsc_disconnect_fn)(SCARDHANDLE, DWORD);
typedef LONG(PCSC_CALL *pcsc_status_fn)(SCARDHANDLE, LPSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE,
                                        LPDWORD);
typedef LONG(PCSC_CALL *pcsc_begin_transaction_fn)(SCARDHANDLE);
typedef LONG(PCSC_CALL *pcsc_end_transaction_fn)(SCARDHANDLE, DWORD);
typedef LONG(PCSC_CALL *pcsc_transmit_fn)(SCARDHANDLE, const SCARD_IO_REQUEST *, LPCBYTE, DWORD,
                                          SCARD_IO_REQUEST *, LPBYTE, LPDWORD);

/* Either wholly filled (library not null) or wholly null. */
struct pcsc_binding_t {
  void *library;
  pcsc_establish_context_fn SCardEstablishContext;
  pcsc_release_context_fn SCardReleaseContext;
  pcsc_list_readers_fn SCardListReaders;
  pcsc_get_status_change_fn SCardGetStatusChange;
  pcsc_connect_fn SCardConnect;
  pcsc_disconnect_fn SCardDisconnect;
  pcsc_status_fn SCardStatus;
  pcsc_begin_transaction_fn SCardBeginTransaction;
  pcsc_end_transaction_fn SCardEndTransaction;
  pcsc_transmit_fn SCardTransmit;
  const SCARD_IO_REQUEST *g_rgSCardT0Pci;
  const SCARD_IO_REQUEST *g_rgSCardT1Pci;
};

extern pcsc_binding_t g_pcsc;

/* Fills g_pcsc if it is empty. 0 when bound, -1 when the PC/SC library or
 * one of its entry points is missing (the table then stays empty and the
 * next request tries again). */
int pcsc_bind(void);

/* Bracket each call through g_pcsc, one call at a time (never nested), and
 * take nothing else in between: a waiting fork holds up new calls, and the
 * caller may hold any other lock. The PC/SC library keeps process-wide
 * locks that a fork copies in whatever state a thread of the parent left
 * them; on Linux a fork therefore waits until no call of the module is in
 * progress (calls still overlap each other). Nothing on Windows, which has
 * no fork. */
void pcsc_call_enter(void);
void pcsc_call_leave(void);

#endif
