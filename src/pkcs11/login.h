#ifndef TOLVEX_PKCS11_LOGIN_H
#define TOLVEX_PKCS11_LOGIN_H

#include "tolvex/pkcs11.h"

/* Bodies of the login and PIN entries. */
CK_RV login_body(CK_SESSION_HANDLE h, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG len);
CK_RV logout_body(CK_SESSION_HANDLE h);
CK_RV init_token_body(CK_SLOT_ID slot_id, CK_UTF8CHAR_PTR pin, CK_ULONG len, CK_UTF8CHAR_PTR label);
CK_RV init_pin_body(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR pin, CK_ULONG len);
CK_RV set_pin_body(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR old_pin, CK_ULONG old_len,
                   CK_UTF8CHAR_PTR new_pin, CK_ULONG new_len);

/* At the close of a slot's last session: a logged-in device is logged out. */
void login_end_of_last_session(struct device_t *dev);
/* The end of a login on the host side: the operations on private keys end
 * and the private objects (token and session) are freed. Under the slot
 * lock. */
void login_forget(struct device_t *dev);

#endif
