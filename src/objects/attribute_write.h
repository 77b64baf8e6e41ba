/* Attribute writing and template matching. Both read current values only
 * through obj_get_attribute, so an object answers them exactly as it
 * answers C_GetAttributeValue. They run under the caller's slot lock.
 */
#ifndef TOLVEX_OBJECTS_ATTRIBUTE_WRITE_H
#define TOLVEX_OBJECTS_ATTRIBUTE_WRITE_H

#include "objects/object.h"
#include "tolvex/pkcs11.h"

struct device_t;
struct session_t;

/* Entries equal to the current value change nothing (and need no
 * read-write session). What may change, by class:
 *   data objects   CKA_PRIVATE, CKA_LABEL, CKA_APPLICATION, CKA_VALUE,
 *                  CKA_OBJECT_ID, CKA_ID: the object is rebuilt and replaced
 *   certificates   CKA_PRIVATE, CKA_LABEL, CKA_VALUE, CKA_ID,
 *                  CKA_CERTIFICATE_CATEGORY: rebuilt and replaced
 *   keys           CKA_LABEL, CKA_ID: the header (token private and secret
 *                  keys on the device, firmware 8.5 on)
 * anything else CKR_ATTRIBUTE_READ_ONLY, as is every change to an object
 * made with CKA_MODIFIABLE FALSE; an attribute the object lacks
 * CKR_ATTRIBUTE_TYPE_INVALID. A rebuilt object passes the creation rules
 * again (placement, login). Nothing is written when a check fails. */
CK_RV obj_set_attribute_values(device_t *dev, session_t *session, CK_OBJECT_HANDLE h,
                               const CK_ATTRIBUTE *tmpl, CK_ULONG count);

/* Label and id changes of a public-key object: its header only, nothing
 * goes to the device. */
CK_RV obj_set_public_key_attributes(object_t *obj, const CK_ATTRIBUTE *const *changed,
                                    CK_ULONG count);

/* 1 when every template entry with a value equals the object's attribute
 * (length and bytes), else 0; entries with a null pValue match anything.
 * An attribute that cannot be read (missing, sensitive, device failure)
 * does not match. */
int obj_matches_template(device_t *dev, session_t *session, CK_OBJECT_HANDLE h,
                         const CK_ATTRIBUTE *tmpl, CK_ULONG count);

#endif
