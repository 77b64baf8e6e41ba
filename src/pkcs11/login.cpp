// Login, logout and PIN management. The login state belongs to the device:
// all sessions of a slot share it.
#include "pkcs11/login.h"

#include <string.h>

#include "device/channel.h"
#include "device/commands.h"
#include "device/device.h"
#include "device/slot_manager.h"
#include "objects/object.h"
#include "objects/status_map.h"
#include "ops/op_reset.h"
#include "pkcs11/registry.h"
#include "pkcs11/session.h"
#include "pkcs11/slot_info.h"

namespace {
// The user PIN that C_InitToken sets; a build setting, six decimal digits.
#ifndef TOLVEX_DEFAULT_USER_PIN
#error "TOLVEX_DEFAULT_USER_PIN must be set by the build"
#endif
constexpr char DEFAULT_USER_PIN[] = TOLVEX_DEFAULT_USER_PIN;
static_assert(sizeof DEFAULT_USER_PIN == 7, "the default user PIN has six digits");

bool pin_len_ok(CK_ULONG len) { return len >= P11_PIN_LEN_MIN && len <= P11_PIN_LEN_MAX; }

// A signature or decryption with a key that asks for the holder's
// confirmation on the device: the device tells whether it was given.
CK_RV confirm_operation(device_t *dev, session_t *s) {
  if (s->op_kind != OP_SIGN && s->op_kind != OP_DECRYPT) return CKR_OPERATION_NOT_INITIALIZED;
  object_t *key = nullptr;
  if (obj_lookup(dev, s, s->key, &key) != CKR_OK) return CKR_KEY_HANDLE_INVALID;
  if ((key->header.flags & (ATTR_FLAG_CONFIRM_1 | ATTR_FLAG_CONFIRM_2)) == 0) return CKR_OK;
  uint8_t state[DEV_CONFIRM_STATE_SIZE];
  dev_status_t st = dev_get_confirm_state(dev, state);
  if (st != DEV_OK) return dev_status_to_ckr(dev, s, st);
  return state[0] == 1 || state[0] == 2 ? CKR_OK : CKR_FUNCTION_CANCELED;
}

bool is_user_state(int state) { return state == DEV_LOGIN_USER || state == DEV_LOGIN_USER_RO; }

// A logout that the device refuses must not leave the slot logged in on
// the host: the device session is forgotten instead.
void logout_or_forget(device_t *dev) {
  if (dev_logout(dev) != DEV_OK) dev_drop_session(dev);
}

// A login that must not stand ends on both ends, with what it made visible.
void undo_login(device_t *dev) {
  logout_or_forget(dev);
  login_forget(dev);
}

// A login that a failure on the way took with it (the device session
// dropped): undone on the host as well, and answered as that failure.
CK_RV login_lost(device_t *dev) {
  undo_login(dev);
  return slot_is_removed(dev) ? CKR_DEVICE_REMOVED : CKR_DEVICE_ERROR;
}

// The device login of one role (a dev_login_state_t value), under C_Login's
// rules once the user type has been turned into it.
CK_RV login_as(device_t *dev, session_t *s, int type, CK_UTF8CHAR_PTR pin, CK_ULONG len) {
  // Nobody logs in to a removed device, whatever the old login state says.
  if (slot_is_removed(dev)) return CKR_DEVICE_REMOVED;
  // Decided before any device work: a network partition holds no device
  // session, so opening one runs a new key agreement, which would replace
  // the channel of the login in force. The user is the user whichever kind
  // of session logged them in.
  if (dev->login_state != DEV_LOGIN_NONE) {
    bool same = dev->login_state == type || (is_user_state(dev->login_state) && is_user_state(type));
    return same ? CKR_USER_ALREADY_LOGGED_IN : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
  }
  if (dev->session_id == 0) {
    dev_status_t st = dev_open_session(dev, 1);
    if (st != DEV_OK) return dev_status_to_ckr(dev, s, st);
  }
  dev_status_t st = dev_login(dev, type, pin, len);
  s->last_device_error = st;
  if (st != DEV_OK) {
    // An error with the login standing (the device information read after
    // it failed) must not leave the slot logged in: the host would take
    // its next CKR_USER_ALREADY_LOGGED_IN for success and find no key.
    const CK_RV rv = dev_status_to_ckr(dev, s, st);
    if (dev->login_state != DEV_LOGIN_NONE) undo_login(dev);
    return rv;
  }
  // The reads that follow a login after failures may drop the device
  // session although the login itself succeeded: nothing more may go out,
  // as none of it would be inside the session.
  if (dev->login_state != type) return login_lost(dev);
  // Also after C_SetPIN's re-login: its logout dropped them. A device
  // session dropped earlier in this call is forgotten first, not after the
  // new login's objects are in.
  if (is_user_state(type)) {
    registry_forget_dropped(s->slot_id);
    CK_RV rv = obj_token_private_load(dev);
    if (rv != CKR_OK) {
      // A host that finds none of its keys after a successful login may
      // make new ones: a login whose private objects are not all in is
      // undone. A read that dropped the device session took the login with
      // it, and the logout then sends nothing. No host holds the handles
      // of what was loaded; the public keys made stay, as after C_Logout.
      undo_login(dev);
      return rv;
    }
    // Public objects whose reads the first session lost come now. They are
    // not the login's: only a read that takes the login with it fails it,
    // below.
    if (dev_loads_public_objects(dev)) obj_token_public_load(dev);
  }
  // Whatever path lost the login on the way, CKR_OK means logged in.
  return dev->login_state == type ? CKR_OK : login_lost(dev);
}
}  // namespace

CK_RV login_body(CK_SESSION_HANDLE h, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG len) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(h, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (user == CKU_CONTEXT_SPECIFIC) return confirm_operation(dev, s);
  if (pin == nullptr) return CKR_ARGUMENTS_BAD;
  int type;
  if (user == CKU_USER) {
    type = dev->kind != DEV_KIND_TOKEN && !(s->flags & CKF_RW_SESSION) ? DEV_LOGIN_USER_RO
                                                                        : DEV_LOGIN_USER;
  } else if (user == CKU_SO) {
    if (!(s->flags & CKF_RW_SESSION)) return CKR_SESSION_READ_ONLY;
    if (slot_has_ro_session(s->slot_id)) return CKR_SESSION_READ_ONLY_EXISTS;
    type = DEV_LOGIN_SO;
  } else {
    return CKR_USER_TYPE_INVALID;
  }
  return login_as(dev, s, type, pin, len);
}

CK_RV logout_body(CK_SESSION_HANDLE h) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(h, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (dev->login_state == DEV_LOGIN_NONE) return CKR_USER_NOT_LOGGED_IN;
  dev_status_t st = dev_logout(dev);
  s->last_device_error = st;
  if (st == DEV_OK) login_forget(dev);
  return dev_status_to_ckr(dev, s, st);
}

void login_forget(device_t *dev) {
  // Handles of private objects end with the login, and so do the
  // operations that use them.
  op_private_key_ops_end(dev);
  obj_token_private_free(dev);
  obj_session_private_free(dev);
}

void login_end_of_last_session(device_t *dev) {
  if (slot_is_removed(dev) || dev->login_state == DEV_LOGIN_NONE) return;
  // The slot must never stay logged in for the next session, also when the
  // device refuses the logout.
  if (dev_logout(dev) != DEV_OK) {
    dev_drop_session(dev);
  } else {
    obj_token_private_free(dev);
  }
}

CK_RV init_token_body(CK_SLOT_ID slot_id, CK_UTF8CHAR_PTR pin, CK_ULONG len, CK_UTF8CHAR_PTR label) {
  device_t *dev = nullptr;
  CK_RV rv = p11_slot_check(slot_id, &dev);
  if (rv != CKR_OK) return rv;
  if (slot_session_count(slot_id) != 0) return CKR_SESSION_EXISTS;
  if (pin == nullptr) return CKR_ARGUMENTS_BAD;
  // As for C_Login: the SO PIN goes only to a device that proved itself.
  dev_status_t st = DEV_OK;
  if (dev->session_id == 0) st = dev_open_session(dev, 1);
  if (st != DEV_OK) return CKR_DEVICE_ERROR;
  st = dev_login(dev, DEV_LOGIN_SO, pin, len);
  if (st != DEV_OK) {
    // A login that stands although the information read after it failed
    // would keep the SO logged in: no read-only session could open.
    if (dev->login_state != DEV_LOGIN_NONE) logout_or_forget(dev);
    return st == DEV_ST_PIN_INCORRECT ? CKR_PIN_INCORRECT : CKR_DEVICE_ERROR;
  }
  // A read after the login that dropped the device session: the new PIN
  // must not go out outside it.
  if (dev->login_state != DEV_LOGIN_SO) return CKR_DEVICE_ERROR;
  // The host's label is blank-padded to 32 bytes, not terminated.
  char label_text[33];
  if (label != nullptr) {
    memcpy(label_text, label, 32);
    label_text[32] = '\0';
  }
  st = dev_set_user_pin(dev, (const uint8_t *)DEFAULT_USER_PIN, sizeof DEFAULT_USER_PIN - 1,
                        label != nullptr ? label_text : nullptr);
  if (st != DEV_OK) {
    logout_or_forget(dev);
    return CKR_DEVICE_ERROR;
  }
  if (label != nullptr) memcpy(dev->label, label, sizeof dev->label);
  logout_or_forget(dev);
  return CKR_OK;
}

CK_RV init_pin_body(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR pin, CK_ULONG len) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(h, &dev, &s);
  if (rv != CKR_OK) return rv;
  // As for a login: whoever the old record shows logged in, the device is
  // gone.
  if (slot_is_removed(dev)) return CKR_DEVICE_REMOVED;
  dev_status_t st;
  if (pin != nullptr && len != 0) {
    if (!pin_len_ok(len)) return CKR_PIN_LEN_RANGE;
    if (dev->login_state != DEV_LOGIN_SO) return CKR_USER_NOT_LOGGED_IN;
    char label_text[33];
    memcpy(label_text, dev->label, 32);
    label_text[32] = '\0';
    st = dev_set_user_pin(dev, pin, len, label_text);
  } else {
    // Without a PIN: unblock a locked user PIN, nothing else, and only for
    // the security officer, as every C_InitPIN.
    if (dev->login_state != DEV_LOGIN_SO) return CKR_USER_NOT_LOGGED_IN;
    if (dev->info.pin_failures != dev->info.pin_retry_limit) return CKR_PIN_INVALID;
    st = dev_unblock_pin(dev);
  }
  s->last_device_error = st;
  return dev_status_to_ckr(dev, s, st);
}

CK_RV set_pin_body(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR old_pin, CK_ULONG old_len,
                   CK_UTF8CHAR_PTR new_pin, CK_ULONG new_len) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(h, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (!(s->flags & CKF_RW_SESSION)) return CKR_SESSION_READ_ONLY;
  // Every argument is checked before the re-login below changes anything.
  if (new_pin == nullptr || old_pin == nullptr) return CKR_ARGUMENTS_BAD;
  if (!pin_len_ok(new_len) || !pin_len_ok(old_len)) return CKR_PIN_LEN_RANGE;
  // The old PIN is always proven: a role already logged in logs out and in
  // again with it, as the same role (a read-only user of an HSM stays
  // read-only), under C_Login's rules.
  int role = DEV_LOGIN_USER;
  if (dev->login_state != DEV_LOGIN_NONE) {
    role = dev->login_state;
    rv = logout_body(h);
    if (rv != CKR_OK) return rv;
  }
  rv = login_as(dev, s, role, old_pin, old_len);
  if (rv != CKR_OK) return rv;
  dev_status_t st = dev_change_pin(dev, new_pin, new_len);
  s->last_device_error = st;
  return dev_status_to_ckr(dev, s, st);
}
