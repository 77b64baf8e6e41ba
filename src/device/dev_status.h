/* Results of the device layer: the device's own status byte, or a local
 * code of the device layer. Mapped to CKR values in one place by the
 * PKCS#11 layer.
 */
#ifndef TOLVEX_DEVICE_DEV_STATUS_H
#define TOLVEX_DEVICE_DEV_STATUS_H

#include <stdint.h>

typedef uint32_t dev_status_t;

enum : dev_status_t {
  DEV_OK = 0,
  DEV_ERR_EXCHANGE = 2,          /* local: transmit/send/receive failed, answer too short */
  DEV_ERR_ARGUMENT = 5,          /* local: bad argument, nothing sent */
  DEV_ERR_BUFFER_SMALL = 6,      /* local: caller's buffer smaller than the data */
  DEV_ERR_LENGTH = 7,            /* local: request or expected answer too long */
  DEV_ERR_BAD_RESPONSE = 8,      /* local: answer of the wrong length */
  DEV_ERR_STATUS_WORD = 9,       /* local: a PC/SC answer of a bare status word, no MAC */
  DEV_ERR_CRYPTO = 23,           /* local: key pair, random or ECDH failure */
  DEV_ERR_MAC = 42,              /* local: the answer's MAC does not match */
  DEV_ST_NO_SESSION = 44,        /* device: no device session available */
  DEV_ERR_SIZE = 45,             /* local: data too long for the command, odd answer size */
  DEV_ST_PIN_INCORRECT = 48,     /* device */
  DEV_ST_PIN_LOCKED = 60,        /* device */
  DEV_ST_CANCELLED = 61,         /* device: confirmation cancelled */
  DEV_ST_PENDING = 63,           /* device: key generation still running */
  DEV_ST_BUSY = 64,              /* device */
  DEV_ERR_UNSUPPORTED = 99,      /* local: not available for this model or firmware */
  DEV_ERR_CERT = 110,            /* local: device certificate check failed */
  DEV_ERR_DEVICE_SIGNATURE = 111,/* local: key-agreement signature does not verify */
  DEV_ERR_LINK_DOWN = 251,       /* local: card absent or socket in error */
  DEV_ERR_PCSC_CONTEXT = 252,    /* local: PC/SC context unusable */
  /* local: the record is marked removed, and nothing was sent; above any
   * status byte, so that no device answer can be taken for it */
  DEV_ERR_REMOVED = 0x100,
};

/* A code of the device layer's own (the exchange, the checks of the
 * answer, local refusals), as opposed to a status the device sent. */
inline bool dev_status_is_local(dev_status_t st) {
  switch (st) {
    case DEV_ERR_EXCHANGE:
    case DEV_ERR_ARGUMENT:
    case DEV_ERR_BUFFER_SMALL:
    case DEV_ERR_LENGTH:
    case DEV_ERR_BAD_RESPONSE:
    case DEV_ERR_STATUS_WORD:
    case DEV_ERR_CRYPTO:
    case DEV_ERR_MAC:
    case DEV_ERR_SIZE:
    case DEV_ERR_UNSUPPORTED:
    case DEV_ERR_CERT:
    case DEV_ERR_DEVICE_SIGNATURE:
    case DEV_ERR_LINK_DOWN:
    case DEV_ERR_PCSC_CONTEXT:
    case DEV_ERR_REMOVED:
      return true;
    default:
      return false;
  }
}

#endif
