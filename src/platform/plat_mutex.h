/* The module's only synchronisation: recursive mutexes (a thread may lock a
 * mutex again while it holds it; each lock needs its own unlock), small
 * wrappers that allocate them and treat a null mutex as "no mutex", and the
 * two table mutexes made once per process (a forked child makes its own
 * anew) and never destroyed.
 *
 * plat_* functions return 0 on success and -1 on any platform failure.
 */
#ifndef TOLVEX_PLATFORM_PLAT_MUTEX_H
#define TOLVEX_PLATFORM_PLAT_MUTEX_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>
typedef CRITICAL_SECTION plat_mutex_t;
#else
#include <pthread.h>
typedef pthread_mutex_t plat_mutex_t;
#endif

/* Mutex record: a zero-filled heap cell holding one platform mutex. */
struct mutex_t {
  plat_mutex_t m;
};

int plat_mutex_init_recursive(plat_mutex_t *m);
int plat_mutex_lock(plat_mutex_t *m);
int plat_mutex_unlock(plat_mutex_t *m);
/* 0 when the mutex was free (or already the caller's) and is now held,
 * -1 when another thread holds it; never waits. */
int plat_mutex_trylock(plat_mutex_t *m);
int plat_mutex_destroy(plat_mutex_t *m);

/* New recursive mutex record, or null when allocation or initialisation
 * fails. A null record is accepted (and ignored) by the three below. */
mutex_t *mutex_create(void);
void mutex_free(mutex_t *m);
void mutex_lock(mutex_t *m);
void mutex_unlock(mutex_t *m);
/* 1 and the mutex held, or 0 when another thread holds it. A null record
 * counts as taken: whoever asks must not touch what it would guard. */
int mutex_trylock(mutex_t *m);

/* The process-wide mutexes, all made together on the first request by any
 * thread and never destroyed; null when making one failed (what it guards
 * then runs unguarded). */
constexpr int GLOBAL_SLOT_PINS = 128;   /* one per slot index */
constexpr int GLOBAL_SESSION_PINS = 64; /* session index modulo 64 */
enum global_mutex_id_t : int {
  GLOBAL_MUTEX_SLOT_TABLE,
  GLOBAL_MUTEX_SESSION_TABLE,
  GLOBAL_MUTEX_REGISTRY_PIN,
  GLOBAL_MUTEX_LIFECYCLE,
  GLOBAL_MUTEX_APP_MAKING,
  GLOBAL_MUTEX_SLOT_PIN0,
  GLOBAL_MUTEX_SESSION_PIN0 = GLOBAL_MUTEX_SLOT_PIN0 + GLOBAL_SLOT_PINS,
  GLOBAL_MUTEX_COUNT = GLOBAL_MUTEX_SESSION_PIN0 + GLOBAL_SESSION_PINS
};
mutex_t *global_mutex_get(int id);
/* In a process made by fork from the one that made the global mutexes,
 * makes every one of them anew: a parent thread may have held any of them
 * at the fork, and no thread of the child will ever unlock it. Does nothing
 * in the process that made them, and on Windows (no fork). Call it while
 * the child has one thread: its first C_Initialize. */
void global_mutexes_renew_after_fork(void);

mutex_t *slot_table_mutex_get(void);
mutex_t *session_table_mutex_get(void);
/* The registry's pin mutexes, held only for a few loads and stores: never
 * across device I/O or a host callback. A slot's pin guards its entry and
 * the bookkeeping of the device in it; a session stripe guards the session
 * entries of its indexes; a session stripe may be held while a slot pin is
 * taken, never the other way round, and nothing else is taken under
 * either. registry_pin_mutex_get guards the few registry fields that
 * belong to no slot. */
mutex_t *registry_pin_mutex_get(void);
mutex_t *slot_pin_mutex_get(uint32_t index);
mutex_t *session_pin_mutex_get(uint32_t index);
/* Serialises C_Initialize and C_Finalize against each other. */
mutex_t *lifecycle_mutex_get(void);
/* Held only while a host mutex callback makes the mutex of a slot ID. */
mutex_t *app_mutex_making_mutex_get(void);

#endif
