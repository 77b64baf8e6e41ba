/* The slot manager keeps the slot table in step with the devices that can be
 * reached: tokens behind PC/SC readers (one slot each), HSMs behind PC/SC
 * readers (four slots, partitions 0..3) and network HSM partitions from the
 * JSON list. There is no background thread: the table changes only during
 * a refresh (C_GetSlotList with a null list, each step of
 * C_WaitForSlotEvent).
 */
#ifndef TOLVEX_DEVICE_SLOT_MANAGER_H
#define TOLVEX_DEVICE_SLOT_MANAGER_H

#include <stdint.h>

#include "device/dev_status.h"
#include "device/device.h"
#include "tolvex/pkcs11.h"

constexpr const char READER_PREFIX_TOKEN[] = "VARNELTOKSIMARA TORVALE token";
constexpr const char READER_PREFIX_HSM[] = "VARNELTOKSIMARA TORVALE HSM";
constexpr uint32_t SLOT_EVENT_POLL_MS = 10;
constexpr uint32_t HSM_PARTITIONS = 4;

/* The whole refresh, under the slot-table mutex. Does nothing once the
 * library is no longer initialised. */
void slot_table_refresh(void);

/* Core of C_WaitForSlotEvent. */
CK_RV slot_wait_for_event(CK_FLAGS flags, CK_SLOT_ID *slot, const volatile uint8_t *initialized);

/* removed = 1 and event = 1, once. */
void slot_mark_removed(device_t *dev);
/* The flags read under the slot's pin, which their writers hold: the device
 * is marked removed / marked removed with its event already reported. */
bool slot_is_removed(const device_t *dev);
bool slot_removal_reported(const device_t *dev);

/* 0, or DEV_ERR_PCSC_CONTEXT when there is no usable PC/SC context (an
 * unusable one is released). */
dev_status_t pcsc_context_check(void);
/* 0 or DEV_ERR_LINK_DOWN. A dead link is closed on the spot and cleared
 * (under the device mutex, so no exchange can be using it), so that a
 * removed device whose slot waits for its event holds no socket or card. */
dev_status_t dev_is_alive(device_t *dev);

/* The index-th reader (0-based) whose name starts with the prefix of kind 1
 * (token) or 2 (HSM), cut to fit name (DEV_NAME_MAX bytes, terminated).
 * 0 found, 1 not found. */
int pcsc_reader_by_prefix(uint32_t index, int kind, char *name);

struct session_t;

/* The device's internal session record, made zero-filled on first request
 * with flags CKF_SERIAL_SESSION | CKF_RW_SESSION and the slot ID of the
 * entry that holds the device (0 when none does); null for a null device
 * or when memory runs out. The record is the device's: dev_close frees it
 * with its session objects. Nothing in the library asks for it; a caller
 * holds the slot's lock, as for any use of the device. */
session_t *slot_internal_session_get(device_t *dev);

/* Runs a refresh, then finds the first slot holding a live token (not an
 * HSM partition) with this serial: CKR_OK and the device in *out (out may
 * be null), else CKR_SLOT_ID_INVALID. The device is not pinned: it stays
 * valid only while nothing can reap the slot. Nothing in the library calls
 * it. */
CK_RV slot_find_token_by_serial(uint32_t serial, device_t **out);

#endif
