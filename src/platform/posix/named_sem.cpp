#include "platform/posix/named_sem.h"

#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <stdlib.h>
#include <string.h>

struct named_sem_t {
  sem_t *sem;
};

namespace {
constexpr size_t NAMED_SEM_NAME_MAX = 64;
constexpr char NAMED_SEM_PREFIX[] = "/tolvex.";

// The name becomes part of a path-like system name, so only a fixed
// character set is let through: nothing can walk out of the prefix.
bool named_sem_full_name(const char *name, char *full, size_t full_size) {
  if (name == nullptr) return false;
  size_t n = 0;
  for (; name[n] != '\0'; n++) {
    if (n >= NAMED_SEM_NAME_MAX) return false;
    char c = name[n];
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  if (n == 0) return false;
  size_t plen = sizeof(NAMED_SEM_PREFIX) - 1;
  if (plen + n + 1 > full_size) return false;
  memcpy(full, NAMED_SEM_PREFIX, plen);
  memcpy(full + plen, name, n + 1);
  return true;
}
}  // namespace

named_sem_t *named_sem_open(const char *name) {
  char full[sizeof(NAMED_SEM_PREFIX) + NAMED_SEM_NAME_MAX];
  if (!named_sem_full_name(name, full, sizeof full)) return nullptr;
  named_sem_t *h = (named_sem_t *)calloc(1, sizeof(named_sem_t));
  if (h == nullptr) return nullptr;
  h->sem = sem_open(full, O_CREAT, 0600, 1);
  if (h->sem == SEM_FAILED) {
    free(h);
    return nullptr;
  }
  return h;
}

void named_sem_close(named_sem_t *h) {
  if (h == nullptr) return;
  sem_close(h->sem);
  free(h);
}

int named_sem_wait(named_sem_t *h) {
  if (h == nullptr) return -1;
  for (;;) {
    if (sem_wait(h->sem) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int named_sem_trywait(named_sem_t *h) {
  if (h == nullptr) return -1;
  for (;;) {
    if (sem_trywait(h->sem) == 0) return 0;
    if (errno == EAGAIN) return 2;
    if (errno != EINTR) return -1;
  }
}

int named_sem_post(named_sem_t *h) {
  if (h == nullptr) return -1;
  return sem_post(h->sem) == 0 ? 0 : -1;
}

int named_sem_unlink(const char *name) {
  char full[sizeof(NAMED_SEM_PREFIX) + NAMED_SEM_NAME_MAX];
  if (!named_sem_full_name(name, full, sizeof full)) return -1;
  return sem_unlink(full) == 0 ? 0 : -1;
}
