/* Thin wrappers over PC/SC: each makes one call and turns its result into a
 * pcsc_rc_t. The codes never leave the device layer. The layer keeps no
 * state of its own besides the entry-point table; each call is bracketed by
 * pcsc_call_enter/pcsc_call_leave (see pcsc_api.h).
 */
#ifndef TOLVEX_DEVICE_PCSC_H
#define TOLVEX_DEVICE_PCSC_H

#include <stddef.h>
#include <stdint.h>

#include "device/pcsc_api.h"

enum pcsc_rc_t : int {
  PCSC_OK = 0,
  PCSC_ERR_NO_SERVICE = -1,
  PCSC_ERR_NO_READER = -2,
  PCSC_ERR_NO_CARD = -3,
  PCSC_ERR_CARD_UNSUPPORTED = -4,
  PCSC_ERR_SHARING = -5,
  PCSC_ERR_CARD_GONE = -6,
  PCSC_ERR_OTHER = -7,
  PCSC_ERR_BUFFER = -8,
  PCSC_ERR_TIMEOUT = -9,
  PCSC_ERR_INVALID_ARG = -11,
};

/* Reader-state kinds of the status-change wrappers. */
enum pcsc_reader_kind_t : int {
  PCSC_READER_UNKNOWN = 0,
  PCSC_READER_EMPTY = 1,
  PCSC_READER_MUTE = 3,
  PCSC_READER_PRESENT = 4,
};

struct pcsc_context_t {
  SCARDCONTEXT ctx;
};

constexpr size_t PCSC_ATR_MAX = 33;

struct pcsc_card_t {
  SCARDHANDLE handle;
  uint32_t protocol; /* 1 = T=0, 2 = T=1: chooses the send PCI */
  uint32_t borrowed; /* always 0 in this build: every card is ours */
  uint8_t atr[PCSC_ATR_MAX];
  uint64_t atr_len;
};

/* The one mapping from PC/SC results to pcsc_rc_t. */
pcsc_rc_t pcsc_map_result(LONG rv);

/* Binds PC/SC if needed, then establishes a system-scope context into a new
 * cell. Nothing is allocated on failure. */
pcsc_rc_t pcsc_bind_and_establish(pcsc_context_t **out);
pcsc_rc_t pcsc_establish_context(pcsc_context_t **out);
/* Null is ignored. */
void pcsc_release_context(pcsc_context_t *c);

/* Lists all readers as a multi-string. *len: capacity in, reported length
 * out. No reader at all: the empty multi-string (two NULs, length 2) when
 * the capacity allows, else PCSC_ERR_BUFFER with length 2. */
pcsc_rc_t pcsc_list_readers(pcsc_context_t *c, char *buf, size_t *len);

#if !defined(_WIN32)
/* One status change on one reader (not in the Windows build: nothing in
 * the module calls these). An unknown reader gives PCSC_OK with
 * kind PCSC_READER_UNKNOWN. A fork of the process waits while one of these
 * waits for its change, and so would a fork during a transaction begin
 * below that waits for another process: keep them off the module's paths. */
pcsc_rc_t pcsc_get_status_change(pcsc_context_t *c, const char *reader, uint32_t current_state,
                                 uint32_t timeout_ms, int *kind, uint32_t *event_state);
/* Kind of the reader now, or a negative code. */
int pcsc_reader_state(pcsc_context_t *c, const char *reader);
/* Waits until the reader's kind differs from last_kind. */
pcsc_rc_t pcsc_wait_reader_change(pcsc_context_t *c, const char *reader, int last_kind,
                                  int *new_kind, uint32_t timeout_ms);
#endif

/* Shared connection (T=0 or T=1) and its status; on any failure nothing
 * stays connected or allocated. */
pcsc_rc_t pcsc_connect(pcsc_context_t *c, const char *reader, pcsc_card_t **out);
pcsc_rc_t pcsc_card_refresh_status(pcsc_card_t *card);
/* Null is ignored. Leaves the card powered. */
void pcsc_disconnect(pcsc_card_t *card);
int pcsc_card_present(pcsc_card_t *card);
/* *len: capacity in, ATR length out (also on PCSC_ERR_BUFFER). */
pcsc_rc_t pcsc_get_atr(pcsc_card_t *card, uint8_t *buf, size_t *len);
#if !defined(_WIN32)
/* Nothing in the module calls these; the Windows build leaves them out. */
pcsc_rc_t pcsc_begin_transaction(pcsc_card_t *card);
pcsc_rc_t pcsc_end_transaction(pcsc_card_t *card);
#endif
/* *resp_len: capacity in, answer length out whatever the result. */
pcsc_rc_t pcsc_transmit(pcsc_card_t *card, const uint8_t *req, size_t req_len, uint8_t *resp,
                        size_t *resp_len);

#endif
