/* Process-wide state of the module: zero at load, filled by C_Initialize,
 * emptied by C_Finalize. Nothing runs when the library is loaded.
 */
#ifndef TOLVEX_PKCS11_LIBRARY_H
#define TOLVEX_PKCS11_LIBRARY_H

#include <stdint.h>

#include "tolvex/pkcs11.h"

struct device_t;
struct session_t;
struct pcsc_context_t;

constexpr CK_ULONG P11_MAX_SLOTS = 128;
constexpr CK_ULONG P11_MAX_SESSIONS = 2048;

enum lock_mode_t : uint32_t {
  LOCK_NONE = 0, /* calls are not serialised by the module */
  LOCK_OS = 1,   /* the device's own recursive mutex spans each call */
  LOCK_APP = 2,  /* the host's mutex callbacks, one mutex per slot ID */
};

struct library_state_t {
  uint8_t initialized; /* 1 while initialised; any other value means not */
  int32_t init_pid;
  lock_mode_t lock_mode;
  CK_CREATEMUTEX CreateMutex;
  CK_DESTROYMUTEX DestroyMutex;
  CK_LOCKMUTEX LockMutex;
  CK_UNLOCKMUTEX UnlockMutex;
  CK_VOID_PTR app_mutex[P11_MAX_SLOTS]; /* index = slot ID - 1 */
  pcsc_context_t *pcsc_context;
  /* 1 once a slot refresh has run since C_Initialize (guarded by the
   * registry's pin mutex): hosts that size their first list with a
   * buffer must still see the devices. */
  uint8_t slots_refreshed;
  uint64_t session_serial; /* the last serial given to a session (session-table mutex) */
  device_t *slots[P11_MAX_SLOTS];          /* slot ID = index + 1 */
  session_t *sessions[P11_MAX_SESSIONS];   /* handle = index + 1 */
};

extern library_state_t g_lib;

inline bool p11_is_initialized(void) { return g_lib.initialized == 1; }

/* Per-call slot lock of the current locking mode. Outcomes are not
 * reported: a failing host callback leaves the call unlocked. */
void p11_slot_lock(CK_SLOT_ID slot_id);
void p11_slot_unlock(CK_SLOT_ID slot_id);

CK_RV p11_parse_init_args(const CK_C_INITIALIZE_ARGS *args);
void p11_locking_shutdown(void);
void p11_locking_forget(void);

#endif
