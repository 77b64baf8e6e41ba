/* The slot and session registries and the entry wrappers built on them.
 *
 * Slot IDs are 1..128 (index + 1) and session handles 1..2048 (index + 1);
 * the lowest free entry is always taken next. A slot entry changes only
 * under the slot-table mutex and a session entry only under the
 * session-table mutex.
 *
 * Lifetime rule for device records: a device is freed only when no session
 * refers to its slot and no PKCS#11 call is inside a body on it. Every
 * wrapped call pins the device (registry_enter_*) before it takes the slot
 * lock and unpins it (registry_leave) after the lock is released; a removal
 * requested meanwhile (registry_request_reap) is carried out by the last
 * call to leave, or by the next slot refresh, with no device mutex held.
 * Pinning takes only the pin mutex (platform/plat_mutex.h), never the table
 * mutexes, so a slot refresh that waits on a silent device stalls no call
 * on another slot. Entries are stored under the pin mutex as well as under
 * their table mutex, so either one gives a stable view; the lookups read
 * them, and the device's removed and event flags, under the pins.
 */
#ifndef TOLVEX_PKCS11_REGISTRY_H
#define TOLVEX_PKCS11_REGISTRY_H

#include "pkcs11/library.h"

struct device_t;
struct session_t;

/* CKR_SLOT_ID_INVALID for an ID outside 1..128, an empty entry or a device
 * marked removed; else CKR_OK and the device (out pointer may be null). */
CK_RV slot_lookup(CK_SLOT_ID slot_id, device_t **dev);

/* CKR_SESSION_HANDLE_INVALID for a handle outside 1..2048, an empty entry,
 * a session whose slot ID is outside 1..128 or whose slot entry is empty,
 * and, inside a wrapped call on this handle, a session other than the one
 * the wrapper pinned: another slot's, or a later one in the same entry.
 * A removed device still resolves. Out pointers may be null. */
CK_RV session_lookup(CK_SESSION_HANDLE h, device_t **dev, session_t **sess);

/* What a wrapper resolved a session handle to when it took the slot lock.
 * The body looks the handle up again; between the two the session may have
 * been closed and its handle given to a session of another slot, whose lock
 * the call does not hold (a record's address cannot tell them apart: the
 * allocator reuses it). The records of the calls a thread is inside form a
 * chain, innermost first. */
struct session_call_t {
  CK_SESSION_HANDLE handle;
  CK_SLOT_ID slot_id;
  uint64_t serial;
  const session_call_t *outer;
};
void registry_call_push(session_call_t *call);
void registry_call_pop(const session_call_t *call);

/* The session of slot_id at index, with its serial, read under the entry's
 * pin; false when the entry is empty or holds another slot's session. */
bool registry_session_of_slot(CK_ULONG index, CK_SLOT_ID slot_id, uint64_t *serial);
/* Empties the entry at index if it still holds s (under its pin); false
 * when it holds something else. The caller holds the session-table mutex. */
bool registry_take_session(CK_ULONG index, const session_t *s);

/* The session-table index of s, or P11_MAX_SESSIONS when s is not in the
 * table; each entry is read under its pin. */
CK_ULONG registry_session_index(const session_t *s);
/* f(session, arg) on the session at index, under that entry's pin, so that
 * no close frees it meanwhile; false for an empty entry or index. */
bool registry_with_session(CK_ULONG index, bool (*f)(const session_t *, void *), void *arg);

CK_ULONG slot_session_count(CK_SLOT_ID slot_id);
CK_ULONG slot_rw_session_count(CK_SLOT_ID slot_id);
int slot_has_ro_session(CK_SLOT_ID slot_id);
int slot_is_live(CK_SLOT_ID slot_id);
int session_handle_is_valid(CK_SESSION_HANDLE h);

/* Destroys every session of slot index + 1, then the device, and empties
 * the entry; true when it did. The caller holds the slot-table mutex.
 * Nothing happens (false) for an index above 127, an empty entry, or a
 * slot with a call inside a body. */
bool slot_remove(CK_ULONG index);
/* Asks for the removal of slot index + 1 as soon as no call is inside a
 * body on it; safe to call while holding the slot's lock. */
void registry_request_reap(CK_ULONG index);
/* Stores into the tables under the pin mutex; the callers hold the table
 * mutex of the entry they change (slot-table or session-table). */
void registry_set_slot(CK_ULONG index, device_t *dev);
void registry_set_session(CK_ULONG index, session_t *s);
/* 1 when the entry holds a device with no call inside a body / with a
 * removal asked for. */
int registry_slot_idle(CK_ULONG index);
int registry_reap_pending(CK_ULONG index);

/* Carries out pending removals whose slots are idle. The caller holds the
 * slot-table mutex. */
void registry_reap_locked(void);
/* Frees every session and every device (C_Finalize). */
void registry_free_all(void);

/* Pinning for the entry wrappers: resolve under the table mutexes, count
 * the call on the device, and give back the slot ID to lock. */
CK_RV registry_enter_slot(CK_SLOT_ID slot_id);
/* Like registry_enter_slot but also pins a slot whose device is marked
 * removed (closing the sessions of such a slot must still work). */
CK_RV registry_enter_present_slot(CK_SLOT_ID slot_id);
/* Fills call with the handle, its slot and the session's serial. */
CK_RV registry_enter_session(CK_SESSION_HANDLE h, session_call_t *call);
void registry_leave(CK_SLOT_ID slot_id);

/* When the device session of the slot was dropped (dev_drop_session),
 * what the login made visible goes now, as at a logout: the operations on
 * private keys and the private objects. Only a call that holds the slot's
 * lock and has pinned the device calls it, with no pin held: every other
 * call on the slot reaches those objects only under that lock. */
void registry_forget_dropped(CK_SLOT_ID slot_id);

/* The part every wrapper shares once its lookup has pinned the device:
 * the slot lock around the body (when the entry takes one), then unpin.
 * A session dropped before the call (by a slot refresh) is forgotten
 * before the body sees the slot, one dropped by the body before the lock
 * is released. */
template <class Body>
CK_RV p11_run_pinned(CK_SLOT_ID slot_id, bool take_slot_lock, Body body) {
  if (take_slot_lock) {
    p11_slot_lock(slot_id);
    registry_forget_dropped(slot_id);
  }
  CK_RV rv = body();
  if (take_slot_lock) {
    registry_forget_dropped(slot_id);
    p11_slot_unlock(slot_id);
  }
  registry_leave(slot_id);
  return rv;
}

/* Runs body as a call on the session that call names: the body's lookups
 * of that handle resolve only to that session. */
template <class Body>
CK_RV p11_run_as_call(session_call_t *call, Body body) {
  registry_call_push(call);
  CK_RV rv = body();
  registry_call_pop(call);
  return rv;
}

/* Session-based wrapper: initialised test, lookup, slot lock, body. */
template <class Body>
CK_RV p11_with_session(CK_SESSION_HANDLE h, Body body) {
  if (!p11_is_initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  session_call_t call = {};
  CK_RV rv = registry_enter_session(h, &call);
  if (rv != CKR_OK) return rv;
  return p11_run_pinned(call.slot_id, true, [&] { return p11_run_as_call(&call, body); });
}

/* Slot-based wrapper. */
template <class Body>
CK_RV p11_with_slot(CK_SLOT_ID slot_id, Body body) {
  if (!p11_is_initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  CK_RV rv = registry_enter_slot(slot_id);
  return rv != CKR_OK ? rv : p11_run_pinned(slot_id, true, body);
}

/* Initialised test and lookup, repeated by every body so that bodies can
 * also be called directly. */
inline CK_RV p11_session_check(CK_SESSION_HANDLE h, device_t **dev, session_t **sess) {
  if (!p11_is_initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return session_lookup(h, dev, sess);
}

inline CK_RV p11_slot_check(CK_SLOT_ID slot_id, device_t **dev) {
  if (!p11_is_initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return slot_lookup(slot_id, dev);
}

#endif
