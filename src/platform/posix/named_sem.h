/* Inter-process lock over POSIX named semaphores. Names are 1 to 64
 * characters of [0-9A-Za-z_-]; the semaphore behind name N is "/tolvex.N",
 * created with mode 0600 and value 1 (one holder at a time).
 */
#ifndef TOLVEX_PLATFORM_POSIX_NAMED_SEM_H
#define TOLVEX_PLATFORM_POSIX_NAMED_SEM_H

struct named_sem_t;

/* Handle, or null for a bad name or an open failure. */
named_sem_t *named_sem_open(const char *name);
/* Null is ignored. */
void named_sem_close(named_sem_t *h);
/* 0 acquired; -1 for null or an error. Retries while interrupted. */
int named_sem_wait(named_sem_t *h);
/* 0 acquired, 2 taken by someone else, -1 null or error. */
int named_sem_trywait(named_sem_t *h);
int named_sem_post(named_sem_t *h);
/* 0 removed; -1 bad name or failure. */
int named_sem_unlink(const char *name);

#endif
