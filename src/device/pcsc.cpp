#include "device/pcsc.h"

#include <stdlib.h>
#include <string.h>

pcsc_binding_t g_pcsc;

namespace {
// Every call into PC/SC goes through here, so that none is in progress when
// the process forks.
template <typename Fn, typename... Args>
LONG pcsc_call(Fn fn, Args... args) {
  pcsc_call_enter();
  LONG rv = fn(args...);
  pcsc_call_leave();
  return rv;
}
}  // namespace

pcsc_rc_t pcsc_map_result(LONG rv) {
  switch (rv) {
    case SCARD_S_SUCCESS:
      return PCSC_OK;
    case SCARD_E_NO_SERVICE:
    case SCARD_E_SERVICE_STOPPED:
      return PCSC_ERR_NO_SERVICE;
    case SCARD_E_UNKNOWN_READER:
    case SCARD_E_READER_UNAVAILABLE:
    case SCARD_E_NO_READERS_AVAILABLE:
      return PCSC_ERR_NO_READER;
    case SCARD_E_NO_SMARTCARD:
      return PCSC_ERR_NO_CARD;
    case SCARD_E_PROTO_MISMATCH:
    case SCARD_E_UNSUPPORTED_FEATURE:
    case SCARD_W_UNSUPPORTED_CARD:
    case SCARD_W_UNRESPONSIVE_CARD:
      return PCSC_ERR_CARD_UNSUPPORTED;
    case SCARD_E_SHARING_VIOLATION:
      return PCSC_ERR_SHARING;
    case SCARD_E_INVALID_HANDLE:
    case SCARD_W_RESET_CARD:
    case SCARD_W_REMOVED_CARD:
      return PCSC_ERR_CARD_GONE;
    case SCARD_E_INSUFFICIENT_BUFFER:
      return PCSC_ERR_BUFFER;
    case SCARD_E_TIMEOUT:
      return PCSC_ERR_TIMEOUT;
    case SCARD_E_INVALID_PARAMETER:
    case SCARD_E_INVALID_VALUE:
      return PCSC_ERR_INVALID_ARG;
    default:
      return PCSC_ERR_OTHER;
  }
}

pcsc_rc_t pcsc_establish_context(pcsc_context_t **out) {
  if (g_pcsc.library == nullptr) return PCSC_ERR_NO_SERVICE;
  pcsc_context_t *c = (pcsc_context_t *)calloc(1, sizeof(pcsc_context_t));
  if (c == nullptr) return PCSC_ERR_OTHER;
  LONG rv = pcsc_call(g_pcsc.SCardEstablishContext, SCARD_SCOPE_SYSTEM, nullptr, nullptr, &c->ctx);
  if (rv != SCARD_S_SUCCESS) {
    free(c);
    return pcsc_map_result(rv);
  }
  *out = c;
  return PCSC_OK;
}

pcsc_rc_t pcsc_bind_and_establish(pcsc_context_t **out) {
  if (pcsc_bind() != 0) return PCSC_ERR_NO_SERVICE;
  return pcsc_establish_context(out);
}

void pcsc_release_context(pcsc_context_t *c) {
  if (c == nullptr) return;
  if (g_pcsc.library != nullptr) pcsc_call(g_pcsc.SCardReleaseContext, c->ctx);
  free(c);
}

pcsc_rc_t pcsc_list_readers(pcsc_context_t *c, char *buf, size_t *len) {
  DWORD n = (DWORD)*len;
  LONG rv = pcsc_call(g_pcsc.SCardListReaders, c->ctx, nullptr, buf, &n);
  if (rv == SCARD_E_NO_READERS_AVAILABLE) {
    // Report "no readers" as an empty list, the shape callers walk anyway.
    size_t cap = *len;
    *len = 2;
    if (cap < 2) return PCSC_ERR_BUFFER;
    buf[0] = '\0';
    buf[1] = '\0';
    return PCSC_OK;
  }
  *len = n;
  return pcsc_map_result(rv);
}

// The Windows build leaves out what nothing in the module calls: the
// status-change wrappers here and the transaction wrappers below.
#if !defined(_WIN32)
pcsc_rc_t pcsc_get_status_change(pcsc_context_t *c, const char *reader, uint32_t current_state,
                                 uint32_t timeout_ms, int *kind, uint32_t *event_state) {
  SCARD_READERSTATE rs;
  memset(&rs, 0, sizeof rs);
  rs.szReader = reader;
  rs.dwCurrentState = current_state;
  LONG rv = pcsc_call(g_pcsc.SCardGetStatusChange, c->ctx, timeout_ms, &rs, 1);
  if (rv == SCARD_E_UNKNOWN_READER) {
    *kind = PCSC_READER_UNKNOWN;
    *event_state = SCARD_STATE_UNKNOWN;
    return PCSC_OK;
  }
  if (rv != SCARD_S_SUCCESS) return pcsc_map_result(rv);
  DWORD st = rs.dwEventState;
  *event_state = (uint32_t)st;
  if (st & (SCARD_STATE_IGNORE | SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE)) {
    *kind = PCSC_READER_UNKNOWN;
  } else if (st & SCARD_STATE_MUTE) {
    *kind = PCSC_READER_MUTE;
  } else if (st & SCARD_STATE_PRESENT) {
    *kind = PCSC_READER_PRESENT;
  } else {
    *kind = PCSC_READER_EMPTY;
  }
  return PCSC_OK;
}

int pcsc_reader_state(pcsc_context_t *c, const char *reader) {
  int kind = PCSC_READER_UNKNOWN;
  uint32_t ev = 0;
  pcsc_rc_t rc = pcsc_get_status_change(c, reader, 0, 0, &kind, &ev);
  return rc != PCSC_OK ? rc : kind;
}

pcsc_rc_t pcsc_wait_reader_change(pcsc_context_t *c, const char *reader, int last_kind,
                                  int *new_kind, uint32_t timeout_ms) {
  int kind = PCSC_READER_UNKNOWN;
  uint32_t ev = 0;
  pcsc_rc_t rc = pcsc_get_status_change(c, reader, 0, 0, &kind, &ev);
  if (rc != PCSC_OK && rc != PCSC_ERR_TIMEOUT) return rc;
  if (rc == PCSC_OK && kind != last_kind) {
    *new_kind = kind;
    return PCSC_OK;
  }
  for (;;) {
    rc = pcsc_get_status_change(c, reader, ev & ~(uint32_t)SCARD_STATE_CHANGED, timeout_ms,
                                &kind, &ev);
    if (rc != PCSC_OK) return rc;
    if (kind != last_kind) {
      *new_kind = kind;
      return PCSC_OK;
    }
  }
}

#endif

namespace {
// WinSCard reports one state value, from SCARD_ABSENT (1) to SCARD_SPECIFIC
// (6), where PC/SC Lite sets bits: a powered or negotiable card is present
// although its value lacks the SCARD_PRESENT bit.
bool state_has_card(DWORD state) {
#if defined(_WIN32)
  return state >= SCARD_PRESENT && state <= SCARD_SPECIFIC;
#else
  return (state & SCARD_PRESENT) != 0;
#endif
}

// SCardStatus into full-size buffers; the state in *state.
LONG card_status(pcsc_card_t *card, DWORD *state, DWORD *protocol, BYTE *atr, DWORD *atr_len) {
  char reader[256];
  DWORD reader_len = sizeof reader;
  *atr_len = PCSC_ATR_MAX;
  return pcsc_call(g_pcsc.SCardStatus, card->handle, reader, &reader_len, state, protocol, atr,
                   atr_len);
}
}  // namespace

pcsc_rc_t pcsc_card_refresh_status(pcsc_card_t *card) {
  DWORD state = 0, protocol = 0, atr_len = 0;
  BYTE atr[PCSC_ATR_MAX];
  LONG rv = card_status(card, &state, &protocol, atr, &atr_len);
  if (rv != SCARD_S_SUCCESS) return pcsc_map_result(rv);
  if (!state_has_card(state)) return PCSC_ERR_CARD_GONE;
  if (atr_len > PCSC_ATR_MAX) atr_len = PCSC_ATR_MAX;
  memcpy(card->atr, atr, atr_len);
  card->atr_len = atr_len;
  if (protocol != 0) card->protocol = (uint32_t)protocol;
  return PCSC_OK;
}

pcsc_rc_t pcsc_connect(pcsc_context_t *c, const char *reader, pcsc_card_t **out) {
  pcsc_card_t *card = (pcsc_card_t *)calloc(1, sizeof(pcsc_card_t));
  if (card == nullptr) return PCSC_ERR_OTHER;
  DWORD protocol = 0;
  LONG rv = pcsc_call(g_pcsc.SCardConnect, c->ctx, reader, SCARD_SHARE_SHARED,
                                SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card->handle, &protocol);
  if (rv != SCARD_S_SUCCESS) {
    free(card);
    return pcsc_map_result(rv);
  }
  card->protocol = (uint32_t)protocol;
  pcsc_rc_t rc = pcsc_card_refresh_status(card);
  if (rc != PCSC_OK) {
    pcsc_call(g_pcsc.SCardDisconnect, card->handle, SCARD_LEAVE_CARD);
    free(card);
    return rc;
  }
  *out = card;
  return PCSC_OK;
}

void pcsc_disconnect(pcsc_card_t *card) {
  if (card == nullptr) return;
  if (!card->borrowed) pcsc_call(g_pcsc.SCardDisconnect, card->handle, SCARD_LEAVE_CARD);
  free(card);
}

int pcsc_card_present(pcsc_card_t *card) {
  DWORD state = 0, protocol = 0, atr_len = 0;
  BYTE atr[PCSC_ATR_MAX];
  LONG rv = card_status(card, &state, &protocol, atr, &atr_len);
  return rv == SCARD_S_SUCCESS && state_has_card(state) ? 1 : 0;
}

pcsc_rc_t pcsc_get_atr(pcsc_card_t *card, uint8_t *buf, size_t *len) {
  size_t cap = *len;
  *len = card->atr_len;
  if (cap < card->atr_len) return PCSC_ERR_BUFFER;
  memcpy(buf, card->atr, card->atr_len);
  return PCSC_OK;
}

#if !defined(_WIN32)
pcsc_rc_t pcsc_begin_transaction(pcsc_card_t *card) {
  if (card->borrowed) return PCSC_OK;
  return pcsc_map_result(pcsc_call(g_pcsc.SCardBeginTransaction, card->handle));
}

pcsc_rc_t pcsc_end_transaction(pcsc_card_t *card) {
  if (card->borrowed) return PCSC_OK;
  return pcsc_map_result(pcsc_call(g_pcsc.SCardEndTransaction, card->handle, SCARD_LEAVE_CARD));
}

#endif

pcsc_rc_t pcsc_transmit(pcsc_card_t *card, const uint8_t *req, size_t req_len, uint8_t *resp,
                        size_t *resp_len) {
  const SCARD_IO_REQUEST *pci =
      card->protocol == SCARD_PROTOCOL_T1 ? g_pcsc.g_rgSCardT1Pci : g_pcsc.g_rgSCardT0Pci;
  DWORD n = (DWORD)*resp_len;
  LONG rv =
      pcsc_call(g_pcsc.SCardTransmit, card->handle, pci, req, (DWORD)req_len, nullptr, resp, &n);
  *resp_len = n;
  return pcsc_map_result(rv);
}
