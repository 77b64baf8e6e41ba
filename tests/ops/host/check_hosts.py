#!/usr/bin/python3
"""Real PKCS#11 hosts against the module and emulated devices (started by
with_devices.sh): each must see every device's mechanisms exactly as the
hand-written table tests/ops/mech_expected.h has them.

    check_hosts.py pkcs11-tool|pykcs11|modutil MODULE SOURCE_DIR

Run with Debian's /usr/bin/python3 (PyKCS11 is a Debian package).
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from wait_until import wait_until  # noqa: E402

mode, module, src = sys.argv[1], sys.argv[2], sys.argv[3]
# Every emulated device is a full one (model 4000 or 9000, firmware 9.0).
devices = 2 if os.environ.get("TOLVEX_TEST_TOKEN") == "1" else 1

CKF_BITS = {
    "hw": 0x1, "encrypt": 0x100, "decrypt": 0x200, "digest": 0x400, "sign": 0x800,
    "sign_recover": 0x1000, "verify": 0x2000, "verify_recover": 0x4000, "generate": 0x8000,
    "generate_key_pair": 0x10000, "wrap": 0x20000, "unwrap": 0x40000, "derive": 0x80000,
    "EC F_P": 0x100000, "EC F_2M": 0x200000, "EC parameters": 0x400000, "EC OID": 0x800000,
    "EC uncompressed": 0x1000000, "EC compressed": 0x2000000, "EC curve name": 0x4000000,
}


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def expected_table():
    """(value, name, min, max, flags) of the 134 rows, in full-list order."""
    defines = {}
    for h in ("include/tolvex/pkcs11_constants.h", "include/tolvex/pkcs11_vendor.h"):
        for m in re.finditer(r"#define (CK\w+) (0x[0-9A-Fa-f]+)UL", open(os.path.join(src, h)).read()):
            defines[m.group(1)] = int(m.group(2), 16)
    text = open(os.path.join(src, "tests/ops/mech_expected.h")).read()
    block = text[text.index("catalogue[N_ALL] = {"):text.index("struct desc_row")]
    rows = []
    for m in re.finditer(r'\{(\w+), "(\w+)", (\d+), (\d+), (0x[0-9A-F]+),', block):
        value = int(m.group(1)[:-2], 16) if m.group(1).startswith("0x") else defines[m.group(1)]
        rows.append((value, m.group(2), int(m.group(3)), int(m.group(4)), int(m.group(5), 16)))
    if len(rows) != 134:
        fail("table has %d rows" % len(rows))
    return rows


EXPECTED = expected_table()


def run(cmd):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    return p.returncode, p.stdout


def wait_for_slots(count_slots):
    """The token joins when pcscd reports its card: wait (bounded)."""
    n = 0

    def all_there():
        nonlocal n
        n = count_slots()
        return n >= devices
    if not wait_until(all_there):
        fail("%d of %d devices appeared" % (n, devices))


def check_pkcs11_tool():
    def slot_ids():
        rc, out = run(["pkcs11-tool", "--module", module, "-L"])
        return re.findall(r"^Slot \d+ \((0x[0-9a-f]+)\)", out, re.M)
    wait_for_slots(lambda: len(slot_ids()))
    for slot in slot_ids():
        rc, out = run(["pkcs11-tool", "--module", module, "--slot", slot, "-M"])
        if rc != 0:
            fail("pkcs11-tool -M exit %d\n%s" % (rc, out))
        lines = [l.strip() for l in out.split("Supported mechanisms:")[1].splitlines() if l.strip()]
        if len(lines) != len(EXPECTED):
            fail("slot %s: %d mechanisms\n%s" % (slot, len(lines), out))
        for line, (value, name, lo, hi, flags) in zip(lines, EXPECTED):
            parts = [p.strip() for p in line.split(",")]
            # keySize={a,b} was split by the comma too
            head, rest = parts[0], parts[1:]
            size = (0, 0)
            if rest and rest[0].startswith("keySize={"):
                size = (int(rest[0][9:]), int(rest[1].rstrip("}")))
                rest = rest[2:]
            got = 0
            for word in rest:
                if word.startswith("other flags="):
                    got |= int(word.split("=")[1], 16)
                elif word in CKF_BITS:
                    got |= CKF_BITS[word]
                else:
                    fail("unknown flag word %r in %r" % (word, line))
            if head.startswith("mechtype-") and int(head[9:], 16) != value:
                fail("slot %s: %r where %s belongs" % (slot, line, name))
            if value >> 16 == 0x8042 and head != "mechtype-0x%08X" % value:
                fail("vendor mechanism %s not shown by its value: %r" % (name, line))
            if size != (lo, hi) or got != flags:
                fail("slot %s %s: %r, want keySize %d..%d flags 0x%x" % (slot, name, line, lo, hi, flags))
        print("slot %s: %d mechanisms as listed" % (slot, len(lines)))


def check_pykcs11():
    import PyKCS11
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    wait_for_slots(lambda: len(lib.getSlotList(tokenPresent=True)))
    for slot in lib.getSlotList(tokenPresent=True):
        # Names of unknown (vendor) numbers are registered by the list call.
        names = lib.getMechanismList(slot)
        values = [PyKCS11.CKM[n] for n in names]
        if values != [v for v, *_ in EXPECTED]:
            fail("slot %d list: %r" % (slot, names))
        for n, (value, name, lo, hi, flags) in zip(names, EXPECTED):
            info = lib.getMechanismInfo(slot, n)
            if (info.ulMinKeySize, info.ulMaxKeySize, info.flags) != (lo, hi, flags):
                fail("slot %d %s: %d..%d 0x%x" % (slot, name, info.ulMinKeySize, info.ulMaxKeySize,
                                                  info.flags))
        print("slot %d: list and information as in the table" % slot)


def check_modutil():
    with tempfile.TemporaryDirectory() as d:
        db = "sql:" + d
        for cmd in (["modutil", "-create", "-dbdir", db, "-force"],
                    ["modutil", "-add", "tolvex", "-libfile", module, "-dbdir", db, "-force"]):
            rc, out = run(cmd)
            if rc != 0 or "ERROR" in out.upper():
                fail("%s: exit %d\n%s" % (" ".join(cmd), rc, out))
        rc, out = 0, ""

        def all_listed():
            nonlocal rc, out
            rc, out = run(["modutil", "-list", "-dbdir", db])
            return out.count("token: ") - out.count("token: NSS") >= devices
        wait_until(all_listed)
        if rc != 0 or "ERROR" in out.upper():
            fail("modutil -list: exit %d\n%s" % (rc, out))
        want = ["tolvex", "NEVRA HSM"] + (["TORVALE token"] if devices == 2 else [])
        for w in want:
            if w not in out:
                fail("modutil -list lacks %r\n%s" % (w, out))
        print(out)


{"pkcs11-tool": check_pkcs11_tool, "pykcs11": check_pykcs11,
 "modutil": check_modutil}[mode]()
