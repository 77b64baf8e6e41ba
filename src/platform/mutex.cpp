#include <stdlib.h>

#include "platform/plat_mutex.h"

mutex_t *mutex_create(void) {
  mutex_t *m = (mutex_t *)calloc(1, sizeof(mutex_t));
  if (m == nullptr) return nullptr;
  if (plat_mutex_init_recursive(&m->m) != 0) {
    free(m);
    return nullptr;
  }
  return m;
}

void mutex_free(mutex_t *m) {
  if (m == nullptr) return;
  plat_mutex_destroy(&m->m);
  free(m);
}

void mutex_lock(mutex_t *m) {
  if (m != nullptr) plat_mutex_lock(&m->m);
}

void mutex_unlock(mutex_t *m) {
  if (m != nullptr) plat_mutex_unlock(&m->m);
}

int mutex_trylock(mutex_t *m) { return m != nullptr && plat_mutex_trylock(&m->m) == 0 ? 1 : 0; }

mutex_t *slot_table_mutex_get(void) { return global_mutex_get(GLOBAL_MUTEX_SLOT_TABLE); }
mutex_t *session_table_mutex_get(void) { return global_mutex_get(GLOBAL_MUTEX_SESSION_TABLE); }
mutex_t *registry_pin_mutex_get(void) { return global_mutex_get(GLOBAL_MUTEX_REGISTRY_PIN); }
mutex_t *slot_pin_mutex_get(uint32_t index) {
  return global_mutex_get(GLOBAL_MUTEX_SLOT_PIN0 + (int)(index % GLOBAL_SLOT_PINS));
}
mutex_t *session_pin_mutex_get(uint32_t index) {
  return global_mutex_get(GLOBAL_MUTEX_SESSION_PIN0 + (int)(index % GLOBAL_SESSION_PINS));
}
mutex_t *lifecycle_mutex_get(void) { return global_mutex_get(GLOBAL_MUTEX_LIFECYCLE); }
mutex_t *app_mutex_making_mutex_get(void) { return global_mutex_get(GLOBAL_MUTEX_APP_MAKING); }
