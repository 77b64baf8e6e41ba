#ifndef TOLVEX_OBJECTS_STATUS_MAP_H
#define TOLVEX_OBJECTS_STATUS_MAP_H

#include "device/dev_status.h"
#include "tolvex/pkcs11.h"

struct device_t;
struct session_t;

/* The one mapping from device statuses to CKR values. A wrong PIN at the
 * retry limit reads as locked; an exchange failure marks the device removed
 * (when one is given); statuses without a CKR value of their own are kept as
 * the session's last device error (when one is given). */
CK_RV dev_status_to_ckr(device_t *dev, session_t *session, dev_status_t status);

#endif
