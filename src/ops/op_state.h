/* Saved operation state and session cancel.
 *
 * The record is an external format that a host keeps and hands back:
 * every field is written and read one by one, little-endian, at fixed
 * offsets (OP_STATE_SIZE bytes; the Windows DLL's layout has 4-byte
 * mechanism and key-handle fields). It carries a tag of the loaded library
 * instance, so it restores only into the library that wrote it. A record
 * from the host is untrusted: it is taken only when every field is one the
 * saved operation could have had, and nothing in it is a pointer.
 */
#ifndef TOLVEX_OPS_OP_STATE_H
#define TOLVEX_OPS_OP_STATE_H

#include <stddef.h>
#include <stdint.h>

#include "tolvex/pkcs11.h"

constexpr uint32_t OP_STATE_MAGIC = 0x51415A30;  // the bytes "0ZAQ"
constexpr uint32_t OP_STATE_VERSION = 1;
#if defined(_WIN32)
constexpr size_t OP_STATE_SIZE = 1072;
#else
constexpr size_t OP_STATE_SIZE = 1080;
#endif

CK_RV p11_get_operation_state(CK_SESSION_HANDLE h, CK_BYTE_PTR state, CK_ULONG_PTR len);
CK_RV p11_set_operation_state(CK_SESSION_HANDLE h, CK_BYTE_PTR state, CK_ULONG len,
                              CK_OBJECT_HANDLE enc_key, CK_OBJECT_HANDLE auth_key);
CK_RV p11_session_cancel(CK_SESSION_HANDLE h, CK_FLAGS flags);

/* The record check alone (exposed for the fuzz target): CKR_OK when the
 * OP_STATE_SIZE bytes could have been written by this instance, else
 * CKR_SAVED_STATE_INVALID. Looks at nothing outside the record. */
CK_RV op_state_record_check(const uint8_t *record);
/* This instance's tag, as records carry it at offset 8 (for the fuzz
 * target, which must get past the tag to reach the other checks). */
uint64_t op_state_instance_tag(void);

#endif
