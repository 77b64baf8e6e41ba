#!/usr/bin/python3
"""Logs in to every slot of the module through PyKCS11 and prints the
session state before and after: the host side of the demo."""
import sys

import PyKCS11

STATES = {
    PyKCS11.CKS_RO_PUBLIC_SESSION: "read-only public",
    PyKCS11.CKS_RO_USER_FUNCTIONS: "read-only user",
    PyKCS11.CKS_RW_PUBLIC_SESSION: "read-write public",
    PyKCS11.CKS_RW_USER_FUNCTIONS: "read-write user",
    PyKCS11.CKS_RW_SO_FUNCTIONS: "read-write security officer",
}


def main(module: str, pin: str) -> int:
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    failed = 0
    for slot in lib.getSlotList(tokenPresent=True):
        token = lib.getTokenInfo(slot)
        name = f"slot {slot} ({token.model.strip()} {token.serialNumber.strip()})"
        session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
        before = STATES.get(session.getSessionInfo().state, "?")
        try:
            session.login(pin)
            after = STATES.get(session.getSessionInfo().state, "?")
            print(f"{name}: {before} -> login -> {after}")
            session.logout()
        except PyKCS11.PyKCS11Error as e:
            print(f"{name}: login failed: {e}")
            failed += 1
        session.closeSession()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
