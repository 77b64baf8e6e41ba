/* The module's only synchronisation: recursive mutexes (a thread may lock a
 * mutex again while it holds it; each lock needs its own unlock), small
 * wrappers that allocate them and treat a null mutex as "no mutex", and the
 * two table mutexes made once per process and never destroyed.
 *
 * plat_* functions return 0 on success and -1 on any platform failure.
 */
#ifndef TOLVEX_PLATFORM_PLAT_MUTEX_H
#define TOLVEX_PLATFORM_PLAT_MUTEX_H

#include <stddef.h>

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
int plat_mutex_destroy(plat_mutex_t *m);

/* New recursive mutex record, or null when allocation or initialisation
 * fails. A null record is accepted (and ignored) by the three below. */
mutex_t *mutex_create(void);
void mutex_free(mutex_t *m);
void mutex_lock(mutex_t *m);
void mutex_unlock(mutex_t *m);

/* The table mutexes, made on first request by any thread; null when their
 * making failed (the table then runs unguarded). */
mutex_t *slot_table_mutex_get(void);
mutex_t *session_table_mutex_get(void);

#endif
