// A stand-in for winscard.dll with the entry points the module imports.
//
// Scripted: readers, states, ATR and answers come from the state that
// fake_winscard_get hands out.
//
// Bridging: with TOLVEX_FAKE_WINSCARD_BRIDGE="token@127.a.b.c:PORT,hsm@..."
// each entry is a reader that plays vpcd's side of its wire protocol on that
// loopback port, so a Linux-side `tolvex-emulator --vpcd` is the card: a
// connected card is inserted, a closed connection removed. Messages are a
// 2-byte big-endian length and the payload; one byte 0x01 powers the card
// on (no answer), 0x04 asks for the ATR; longer payloads are APDUs answered
// with the response APDU. Forced results apply in both modes.
#define WINSCARDDATA
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winscard.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fake_winscard.h"

namespace {
fake_winscard_state g_state;

bool forced(fake_winscard_fn fn, LONG *rv) {
  g_state.calls[fn]++;
  *rv = g_state.force[fn];
  return *rv != 0;
}

// ---- bridge -------------------------------------------------------------

struct BridgeReader {
  std::string name;
  SOCKET listener = INVALID_SOCKET;
  SOCKET card = INVALID_SOCKET;  // the connected emulator; none: no card
  DWORD generation = 0;          // counts insertions; handles carry it
  CRITICAL_SECTION lock;
};

std::vector<BridgeReader *> g_readers;
bool g_bridge = false;
INIT_ONCE g_bridge_once = INIT_ONCE_STATIC_INIT;

constexpr DWORD kHandleReaderBits = 8;

bool send_all(SOCKET s, const BYTE *p, int n) {
  while (n > 0) {
    int k = send(s, (const char *)p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= k;
  }
  return true;
}

bool recv_all(SOCKET s, BYTE *p, int n) {
  while (n > 0) {
    int k = recv(s, (char *)p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= k;
  }
  return true;
}

void drop_card(BridgeReader *r) {
  if (r->card != INVALID_SOCKET) closesocket(r->card);
  r->card = INVALID_SOCKET;
}

// One message to the card and its answer (none for power on/off and
// reset); false when the card went away. Under the reader's lock.
bool exchange(BridgeReader *r, const BYTE *msg, size_t len, std::vector<BYTE> *answer) {
  if (r->card == INVALID_SOCKET || len > 0xFFFF) return false;
  BYTE head[2] = {(BYTE)(len >> 8), (BYTE)len};
  if (!send_all(r->card, head, 2) || !send_all(r->card, msg, (int)len)) {
    drop_card(r);
    return false;
  }
  if (answer == nullptr) return true;
  if (!recv_all(r->card, head, 2)) {
    drop_card(r);
    return false;
  }
  answer->resize((size_t)head[0] << 8 | head[1]);
  if (!answer->empty() && !recv_all(r->card, answer->data(), (int)answer->size())) {
    drop_card(r);
    return false;
  }
  return true;
}

// A card never speaks unasked: anything readable while idle is its close.
bool card_still_there(BridgeReader *r) {
  if (r->card == INVALID_SOCKET) return false;
  fd_set rd;
  FD_ZERO(&rd);
  FD_SET(r->card, &rd);
  timeval now = {0, 0};
  if (select(0, &rd, nullptr, nullptr, &now) != 0) drop_card(r);
  return r->card != INVALID_SOCKET;
}

DWORD WINAPI accept_cards(void *) {
  for (;;) {
    fd_set rd;
    FD_ZERO(&rd);
    for (BridgeReader *r : g_readers) FD_SET(r->listener, &rd);
    timeval tick = {0, 200000};
    if (select(0, &rd, nullptr, nullptr, &tick) <= 0) continue;
    for (BridgeReader *r : g_readers) {
      if (!FD_ISSET(r->listener, &rd)) continue;
      SOCKET s = accept(r->listener, nullptr, nullptr);
      if (s == INVALID_SOCKET) continue;
      BOOL on = TRUE;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&on, sizeof on);
      DWORD ms = 10000;
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&ms, sizeof ms);
      EnterCriticalSection(&r->lock);
      drop_card(r);
      r->card = s;
      r->generation++;
      BYTE power_on = 0x01;
      exchange(r, &power_on, 1, nullptr);
      LeaveCriticalSection(&r->lock);
    }
  }
}

BOOL CALLBACK bridge_init(PINIT_ONCE, PVOID, PVOID *) {
  const char *readers_env = getenv("TOLVEX_FAKE_WINSCARD_BRIDGE");
  if (readers_env == nullptr || *readers_env == '\0') return TRUE;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return TRUE;
  std::string all = readers_env;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find(',', pos);
    if (end == std::string::npos) end = all.size();
    std::string entry = all.substr(pos, end - pos);
    pos = end + 1;
    size_t at = entry.find('@'), colon = entry.rfind(':');
    if (at == std::string::npos || colon == std::string::npos || colon < at) continue;
    std::string kind = entry.substr(0, at);
    std::string host = entry.substr(at + 1, colon - at - 1);
    if (host.compare(0, 4, "127.") != 0) continue;  // loopback only
    auto *r = new BridgeReader;
    InitializeCriticalSection(&r->lock);
    r->name = std::string(kind == "hsm" ? "VARNELTOKSIMARA TORVALE HSM " : "VARNELTOKSIMARA TORVALE token ") +
              std::to_string(g_readers.size());
    r->listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((u_short)atoi(entry.c_str() + colon + 1));
    sa.sin_addr.s_addr = inet_addr(host.c_str());
    if (r->listener == INVALID_SOCKET || bind(r->listener, (sockaddr *)&sa, sizeof sa) != 0 ||
        listen(r->listener, 4) != 0) {
      // The reader stays out of the list; the tests then miss its slots.
      if (r->listener != INVALID_SOCKET) closesocket(r->listener);
      DeleteCriticalSection(&r->lock);
      delete r;
      continue;
    }
    g_readers.push_back(r);
  }
  g_bridge = true;
  CreateThread(nullptr, 0, accept_cards, nullptr, 0, nullptr);
  return TRUE;
}

void bridge_start(void) { InitOnceExecuteOnce(&g_bridge_once, bridge_init, nullptr, nullptr); }

// The reader and insertion of a handle; null when the card of that
// insertion is gone.
BridgeReader *reader_of(SCARDHANDLE h) {
  DWORD index = (DWORD)h & ((1u << kHandleReaderBits) - 1);
  DWORD generation = (DWORD)((uintptr_t)h >> kHandleReaderBits);
  if (index == 0 || index > g_readers.size()) return nullptr;
  BridgeReader *r = g_readers[index - 1];
  return r->generation == generation ? r : nullptr;
}
}  // namespace

extern "C" {
fake_winscard_state *fake_winscard_get(void) { return &g_state; }

const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};

LONG WINAPI SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT ctx) {
  bridge_start();
  LONG rv;
  if (forced(FAKE_WS_ESTABLISH, &rv)) return rv;
  *ctx = 0x1234;
  return SCARD_S_SUCCESS;
}

LONG WINAPI SCardReleaseContext(SCARDCONTEXT) {
  LONG rv;
  if (forced(FAKE_WS_RELEASE, &rv)) return rv;
  return SCARD_S_SUCCESS;
}

LONG WINAPI SCardListReadersA(SCARDCONTEXT, LPCSTR, LPSTR buf, LPDWORD len) {
  LONG rv;
  if (forced(FAKE_WS_LIST, &rv)) return rv;
  std::string list;
  if (g_bridge) {
    for (BridgeReader *r : g_readers) list.append(r->name).push_back('\0');
    if (!list.empty()) list.push_back('\0');
  } else if (g_state.readers_len != 0) {
    list.assign(g_state.readers, g_state.readers_len);
  }
  if (list.empty()) return SCARD_E_NO_READERS_AVAILABLE;
  if (buf == nullptr) {
    *len = (DWORD)list.size();
    return SCARD_S_SUCCESS;
  }
  if (*len < list.size()) {
    *len = (DWORD)list.size();
    return SCARD_E_INSUFFICIENT_BUFFER;
  }
  memcpy(buf, list.data(), list.size());
  *len = (DWORD)list.size();
  return SCARD_S_SUCCESS;
}

LONG WINAPI SCardConnectA(SCARDCONTEXT, LPCSTR reader, DWORD, DWORD, LPSCARDHANDLE card,
                          LPDWORD protocol) {
  LONG rv;
  if (forced(FAKE_WS_CONNECT, &rv)) return rv;
  if (!g_bridge) {
    *card = 0x5678;
    *protocol = g_state.protocol;
    return SCARD_S_SUCCESS;
  }
  for (size_t i = 0; i < g_readers.size(); i++) {
    BridgeReader *r = g_readers[i];
    if (r->name != reader) continue;
    EnterCriticalSection(&r->lock);
    bool there = card_still_there(r);
    DWORD generation = r->generation;
    LeaveCriticalSection(&r->lock);
    if (!there) return SCARD_E_NO_SMARTCARD;
    *card = (SCARDHANDLE)((uintptr_t)generation << kHandleReaderBits | (i + 1));
    *protocol = SCARD_PROTOCOL_T1;
    return SCARD_S_SUCCESS;
  }
  return SCARD_E_UNKNOWN_READER;
}

LONG WINAPI SCardDisconnect(SCARDHANDLE, DWORD) {
  LONG rv;
  if (forced(FAKE_WS_DISCONNECT, &rv)) return rv;
  return SCARD_S_SUCCESS;
}

LONG WINAPI SCardStatusA(SCARDHANDLE h, LPSTR, LPDWORD, LPDWORD state, LPDWORD protocol,
                         LPBYTE atr, LPDWORD atr_len) {
  LONG rv;
  if (forced(FAKE_WS_STATUS, &rv)) return rv;
  if (!g_bridge) {
    *state = g_state.state;
    *protocol = g_state.protocol;
    if (*atr_len < g_state.atr_len) return SCARD_E_INSUFFICIENT_BUFFER;
    memcpy(atr, g_state.atr, g_state.atr_len);
    *atr_len = g_state.atr_len;
    return SCARD_S_SUCCESS;
  }
  BridgeReader *r = reader_of(h);
  if (r == nullptr) return SCARD_W_REMOVED_CARD;
  EnterCriticalSection(&r->lock);
  std::vector<BYTE> answer;
  BYTE get_atr = 0x04;
  bool ok = reader_of(h) == r && card_still_there(r) && exchange(r, &get_atr, 1, &answer);
  LeaveCriticalSection(&r->lock);
  if (!ok) return SCARD_W_REMOVED_CARD;
  if (*atr_len < answer.size()) return SCARD_E_INSUFFICIENT_BUFFER;
  memcpy(atr, answer.data(), answer.size());
  *atr_len = (DWORD)answer.size();
  // A negotiated card: the value that a bit test against SCARD_PRESENT
  // would take for absent.
  *state = SCARD_SPECIFIC;
  *protocol = SCARD_PROTOCOL_T1;
  return SCARD_S_SUCCESS;
}

LONG WINAPI SCardTransmit(SCARDHANDLE h, LPCSCARD_IO_REQUEST send_pci, LPCBYTE req, DWORD req_len,
                          LPSCARD_IO_REQUEST, LPBYTE resp, LPDWORD resp_len) {
  LONG rv;
  g_state.last_send_pci = send_pci;
  if (forced(FAKE_WS_TRANSMIT, &rv)) return rv;
  if (!g_bridge) {
    if (*resp_len < g_state.response_len) {
      *resp_len = g_state.response_len;
      return SCARD_E_INSUFFICIENT_BUFFER;
    }
    memcpy(resp, g_state.response, g_state.response_len);
    *resp_len = g_state.response_len;
    return SCARD_S_SUCCESS;
  }
  BridgeReader *r = reader_of(h);
  if (r == nullptr) return SCARD_W_REMOVED_CARD;
  EnterCriticalSection(&r->lock);
  std::vector<BYTE> answer;
  bool ok = reader_of(h) == r && exchange(r, req, req_len, &answer);
  LeaveCriticalSection(&r->lock);
  if (!ok) return SCARD_W_REMOVED_CARD;
  if (*resp_len < answer.size()) {
    *resp_len = (DWORD)answer.size();
    return SCARD_E_INSUFFICIENT_BUFFER;
  }
  memcpy(resp, answer.data(), answer.size());
  *resp_len = (DWORD)answer.size();
  return SCARD_S_SUCCESS;
}
}
