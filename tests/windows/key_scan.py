#!/usr/bin/python3
"""The development root key must never reach the shipped DLL.

  key_scan.py SHIPPED_DLL DEVROOT_DLL DEV_ROOT_DIR

Looks for any 8 consecutive bytes of the development key pair (from the
native build's dev-root folder) in the shipped DLL, and for the whole public
key in the development DLL, which shows that the search finds it.
"""
import re
import sys


def key_bytes(dev_root):
    with open(dev_root + "/dev_root_private.inc") as f:
        text = f.read()
    arrays = re.findall(r"\{([^}]*)\}", text)
    private, public = [bytes(int(x, 16) for x in a.split(",")) for a in arrays[:2]]
    assert len(private) == 32 and len(public) == 64
    return private, public


def main():
    shipped_path, devroot_path, dev_root = sys.argv[1:4]
    private, public = key_bytes(dev_root)
    shipped = open(shipped_path, "rb").read()
    devroot = open(devroot_path, "rb").read()
    failures = []
    for name, part in (("public X", public[:32]), ("public Y", public[32:]), ("private", private)):
        for i in range(len(part) - 7):
            if part[i:i + 8] in shipped:
                failures.append(f"{name} bytes {i}..{i + 7} found in {shipped_path}")
    if public not in devroot:
        failures.append(f"the public key is missing from {devroot_path}: the search does not work")
    if any(private[i:i + 8] in devroot for i in range(len(private) - 7)):
        failures.append(f"private key bytes found in {devroot_path}")
    for f in failures:
        print(f)
    print("key scan:", "failed" if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
