#include "device/slot_manager.h"

#include <stdlib.h>
#include <string.h>

#include "device/hsm_list.h"
#include "device/pcsc.h"
#include "device/pcsc_context.h"
#include "pkcs11/library.h"
#include "pkcs11/registry.h"
#include "platform/plat_mutex.h"
#include "platform/plat_net.h"

namespace {
constexpr size_t READER_LIST_BUF = 2048;

bool is_pcsc_kind(const device_t *d) {
  return d->kind == DEV_KIND_TOKEN || d->kind == DEV_KIND_HSM_PCSC;
}

bool same_name(const device_t *d, const char *name) {
  return strncmp(d->name, name, DEV_NAME_MAX) == 0;
}

// Lowest empty entry, or -1 when the table is full.
int free_index(void) {
  for (CK_ULONG i = 0; i < P11_MAX_SLOTS; i++) {
    if (g_lib.slots[i] == nullptr) return (int)i;
  }
  return -1;
}

// A host that never waits for slot events never reports removals, so
// removed devices would keep their slots for ever and a device that comes
// back again and again would find no room: when the table is full, removed
// slots with no session go, pending event and all.
void reap_for_room(void) {
  for (CK_ULONG i = 0; i < P11_MAX_SLOTS; i++) {
    const device_t *d = g_lib.slots[i];
    if (d != nullptr && slot_is_removed(d) && slot_session_count(i + 1) == 0) slot_remove(i);
  }
}

// Places a new device; false (and the device destroyed) when the table is
// full.
bool place(device_t *dev, const char *name) {
  int i = free_index();
  if (i < 0) {
    reap_for_room();
    i = free_index();
  }
  if (i < 0) {
    dev_close(dev);
    return false;
  }
  strncpy(dev->name, name, DEV_NAME_MAX - 1);
  dev->name[DEV_NAME_MAX - 1] = '\0';
  dev->event = 1;
  dev->removed = 0;
  registry_set_slot((CK_ULONG)i, dev);
  return true;
}

// A live device already in the table for this reader, serial and partition.
bool live_pcsc_duplicate(const char *name, uint32_t serial, uint32_t partition) {
  for (CK_ULONG i = 0; i < P11_MAX_SLOTS; i++) {
    const device_t *d = g_lib.slots[i];
    if (d != nullptr && !slot_is_removed(d) && is_pcsc_kind(d) && same_name(d, name) &&
        d->info.serial == serial && d->partition == partition) {
      return true;
    }
  }
  return false;
}

void refresh_token_readers(void) {
  char name[DEV_NAME_MAX];
  for (uint32_t idx = 0; pcsc_reader_by_prefix(idx, 1, name) == 0; idx++) {
    device_t *dev = dev_open_token_reader(name);
    if (dev == nullptr) continue;
    if (live_pcsc_duplicate(name, dev->info.serial, 0)) {
      dev_close(dev);
      continue;
    }
    if (!place(dev, name)) return;
  }
}

// Each partition is checked on its own against the live devices, so one
// partition that went away comes back without the others being placed twice.
void refresh_hsm_readers(void) {
  char name[DEV_NAME_MAX];
  for (uint32_t idx = 0; pcsc_reader_by_prefix(idx, 2, name) == 0; idx++) {
    device_t *first = dev_open_hsm_reader(name, 0);
    if (first == nullptr) continue;
    uint32_t serial = first->info.serial;
    if (live_pcsc_duplicate(name, serial, 0)) {
      dev_close(first);
    } else if (!place(first, name)) {
      return;
    }
    for (uint32_t p = 1; p < HSM_PARTITIONS; p++) {
      if (live_pcsc_duplicate(name, serial, p)) continue;
      device_t *dev = dev_open_hsm_reader(name, p);
      if (dev == nullptr) continue;
      if (!place(dev, name)) return;
    }
  }
}

struct network_pass {
  bool table_full;
};

void refresh_network_entry(void *ctx, const char *address, uint32_t partition) {
  network_pass *pass = (network_pass *)ctx;
  if (pass->table_full) return;
  for (CK_ULONG i = 0; i < P11_MAX_SLOTS; i++) {
    const device_t *d = g_lib.slots[i];
    if (d != nullptr && !slot_is_removed(d) && d->kind == DEV_KIND_HSM_NET && d->partition == partition &&
        same_name(d, address)) {
      return;  // already present: recognised without connecting
    }
  }
  device_t *dev = dev_open_tcp(address, partition);
  if (dev == nullptr) return;
  if (!place(dev, address)) pass->table_full = true;
}

void refresh_network(void) {
  const char *path = getenv(HSM_LIST_ENV);
  if (path == nullptr) return;
  network_pass pass = {false};
  hsm_list_read(path, refresh_network_entry, &pass);
}

void refresh_locked(void) {
  // 1. A PC/SC service that stopped or restarted removes every PC/SC device.
  if (pcsc_context_check() != 0) {
    for (CK_ULONG i = 0; i < P11_MAX_SLOTS; i++) {
      device_t *d = g_lib.slots[i];
      if (d != nullptr && is_pcsc_kind(d)) slot_mark_removed(d);
    }
    pcsc_context_ensure();
  }
  // 2. Liveness.
  for (CK_ULONG i = 0; i < P11_MAX_SLOTS; i++) {
    device_t *d = g_lib.slots[i];
    if (d != nullptr && dev_is_alive(d) != 0) slot_mark_removed(d);
  }
  // 3. Reaping: removed, event reported, no session, no call inside.
  for (CK_ULONG i = 0; i < P11_MAX_SLOTS; i++) {
    device_t *d = g_lib.slots[i];
    if (d == nullptr) continue;
    if (registry_reap_pending(i) || (slot_removal_reported(d) && slot_session_count(i + 1) == 0)) {
      slot_remove(i);  // refused while a call is inside a body on the slot
    }
  }
  // 4-6. New devices.
  refresh_token_readers();
  refresh_hsm_readers();
  refresh_network();
  mutex_t *pin = registry_pin_mutex_get();
  mutex_lock(pin);
  g_lib.slots_refreshed = 1;
  mutex_unlock(pin);
}

// Consumes the event of the entry at index, under the slot-table mutex so
// that a concurrent C_Finalize cannot free the record being read.
bool take_event(CK_ULONG index) {
  device_t *d = g_lib.slots[index];
  if (d == nullptr) return false;
  mutex_t *pin = slot_pin_mutex_get((uint32_t)index);  // slot_mark_removed writes it there
  mutex_lock(pin);
  bool had = d->event != 0;
  d->event = 0;
  mutex_unlock(pin);
  return had;
}
}  // namespace

void slot_mark_removed(device_t *dev) {
  if (dev == nullptr) return;
  // Under the slot's pin, which the lookups of the entry wrappers read the
  // flag under (taken last, so callers may hold any other lock).
  mutex_t *pin = slot_pin_mutex_get(dev->slot_index);
  mutex_lock(pin);
  if (dev->removed != 1) {
    dev->removed = 1;
    dev->event = 1;
  }
  mutex_unlock(pin);
}

bool slot_is_removed(const device_t *dev) {
  mutex_t *pin = slot_pin_mutex_get(dev->slot_index);
  mutex_lock(pin);
  bool removed = dev->removed != 0;
  mutex_unlock(pin);
  return removed;
}

bool slot_removal_reported(const device_t *dev) {
  mutex_t *pin = slot_pin_mutex_get(dev->slot_index);
  mutex_lock(pin);
  bool reported = dev->removed != 0 && dev->event == 0;
  mutex_unlock(pin);
  return reported;
}

dev_status_t pcsc_context_check(void) {
  if (g_lib.pcsc_context == nullptr) return DEV_ERR_PCSC_CONTEXT;
  char buf[64];
  size_t len = sizeof buf;
  pcsc_rc_t rc = pcsc_list_readers(g_lib.pcsc_context, buf, &len);
  if (rc == PCSC_OK || rc == PCSC_ERR_BUFFER) return 0;
  pcsc_context_release();
  return DEV_ERR_PCSC_CONTEXT;
}

dev_status_t dev_is_alive(device_t *dev) {
  // A device whose mutex another thread holds is in use, and the use will
  // tell whether it is gone. The test never waits for it: in LOCK_OS the
  // device mutex is the slot lock, held across whole calls whose bodies
  // take the slot-table mutex that the refresh holds here.
  if (!dev_trylock(dev)) return DEV_OK;
  bool alive;
  if (dev->kind == DEV_KIND_HSM_NET) {
    alive = plat_socket_alive(dev->link) != 0;
    if (!alive && dev->link != PLAT_SOCKET_NONE) {
      plat_socket_close(dev->link);
      dev->link = PLAT_SOCKET_NONE;
    }
  } else {
    pcsc_card_t *card = (pcsc_card_t *)(uintptr_t)dev->link;
    alive = card != nullptr && pcsc_card_present(card);
    if (!alive && card != nullptr) {
      pcsc_disconnect(card);
      dev->link = 0;
    }
  }
  dev_unlock(dev);
  return alive ? DEV_OK : DEV_ERR_LINK_DOWN;
}

int pcsc_reader_by_prefix(uint32_t index, int kind, char *name) {
  if (g_lib.pcsc_context == nullptr) pcsc_context_ensure();
  if (g_lib.pcsc_context == nullptr) return 1;
  const char *prefix = kind == 1 ? READER_PREFIX_TOKEN : READER_PREFIX_HSM;
  size_t plen = strlen(prefix);
  char stack_buf[READER_LIST_BUF];
  char *buf = stack_buf;
  char *heap = nullptr;
  size_t len = sizeof stack_buf;
  pcsc_rc_t rc = pcsc_list_readers(g_lib.pcsc_context, buf, &len);
  if (rc == PCSC_ERR_BUFFER && len > 0) {
    heap = (char *)calloc(1, len);
    if (heap == nullptr) return 1;
    buf = heap;
    rc = pcsc_list_readers(g_lib.pcsc_context, buf, &len);
  }
  int found = 1;
  if (rc == PCSC_OK && len >= 2) {
    // Walk the multi-string without trusting it to be terminated.
    size_t pos = 0;
    while (pos < len && buf[pos] != '\0') {
      size_t n = strnlen(buf + pos, len - pos);
      if (n >= plen && memcmp(buf + pos, prefix, plen) == 0) {
        if (index == 0) {
          size_t copy = n < DEV_NAME_MAX - 1 ? n : DEV_NAME_MAX - 1;
          memcpy(name, buf + pos, copy);
          name[copy] = '\0';
          found = 0;
          break;
        }
        index--;
      }
      pos += n + 1;
    }
  }
  free(heap);
  return found;
}

void slot_table_refresh(void) {
  mutex_t *m = slot_table_mutex_get();
  mutex_lock(m);
  // C_Finalize may have run since the caller's own test.
  if (p11_is_initialized()) refresh_locked();
  mutex_unlock(m);
}

CK_RV slot_wait_for_event(CK_FLAGS flags, CK_SLOT_ID *slot, const volatile uint8_t *initialized) {
  mutex_t *m = slot_table_mutex_get();
  if (flags & CKF_DONT_BLOCK) {
    slot_table_refresh();
    mutex_lock(m);
    CK_RV rv = *initialized == 1 ? CKR_NO_EVENT : CKR_CRYPTOKI_NOT_INITIALIZED;
    for (CK_ULONG i = 0; i < P11_MAX_SLOTS && rv == CKR_NO_EVENT; i++) {
      if (take_event(i)) {
        *slot = i + 1;
        rv = CKR_OK;
      }
    }
    mutex_unlock(m);
    return rv;
  }
  for (CK_ULONG i = 0;; i = (i + 1) % P11_MAX_SLOTS) {
    // The flag is read under the slot-table mutex, which C_Finalize holds
    // when it clears it: a waiter in another thread sees the change.
    mutex_lock(m);
    bool live = *initialized == 1;
    mutex_unlock(m);
    if (!live) return CKR_CRYPTOKI_NOT_INITIALIZED;
    slot_table_refresh();
    mutex_lock(m);
    live = *initialized == 1;
    bool got = live && take_event(i);
    mutex_unlock(m);
    if (!live) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (got) {
      *slot = i + 1;
      return CKR_OK;
    }
    sleep_ms(SLOT_EVENT_POLL_MS);
  }
}
