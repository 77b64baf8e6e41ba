#!/usr/bin/python3
"""Real PKCS#11 hosts writing, reading, changing and deleting objects through
the module on emulated devices (started by tests/ops/host/with_devices.sh):
a network HSM partition always, a token where a private pcscd can run.

    check_object_hosts.py pkcs11-tool|p11tool|pykcs11|nss|engine|pubkeys MODULE [SOURCE_DIR]

MODULE must be an absolute path (p11-kit reads relative ones against its own
folder). Run with Debian's /usr/bin/python3 (PyKCS11 is a Debian package).
Certificates and data objects on HSM partitions must be private: the hosts'
defaults are refused there and their private forms pass. pkcs11-tool 0.23
always asks a public certificate, whatever its --private says, so
certificates reach an HSM through p11tool --mark-private. HSM partitions
show no object before a login. Public keys are never stored on a device: a
token public key is taken only when a private key or certificate on the
device holds the key, and is that object's public key, under its label and
id, then and in every later process.
"""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from wait_until import wait_until  # noqa: E402

mode, module = sys.argv[1], os.path.abspath(sys.argv[2])
PIN = "123456"
HSM = "NEVRA HSM"
TOKEN = "TORVALE token"
devices = [HSM] + ([TOKEN] if os.environ.get("TOLVEX_TEST_TOKEN") == "1" else [])
work = tempfile.mkdtemp(prefix="object-hosts-")
atexit.register(shutil.rmtree, work, True)


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def run(cmd, env=None, expect_rc=0):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120,
                       env=dict(os.environ, **(env or {})))
    if expect_rc is not None and (p.returncode == 0) != (expect_rc == 0):
        fail("%s: exit %d\n%s" % (" ".join(cmd), p.returncode, p.stdout))
    return p.stdout


def path(name):
    return os.path.join(work, name)


def same_file(a, b):
    with open(a, "rb") as x, open(b, "rb") as y:
        if x.read() != y.read():
            fail("%s differs from %s" % (a, b))


def make_material():
    """An openssl-made P-256 key with its self-signed certificate, in the
    forms the hosts read, and a data file."""
    run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path("key.pem")])
    run(["openssl", "req", "-x509", "-new", "-key", path("key.pem"), "-subj", "/CN=tolvex host test", "-days", "30",
         "-out", path("cert.pem")])
    run(["openssl", "x509", "-in", path("cert.pem"), "-outform", "DER", "-out", path("cert.der")])
    run(["openssl", "pkey", "-in", path("key.pem"), "-outform", "DER", "-out", path("key.der")])
    run(["openssl", "pkey", "-in", path("key.pem"), "-pubout", "-outform", "DER", "-out", path("pub.der")])
    with open(path("data.bin"), "wb") as f:
        f.write(bytes(range(256)) * 9)  # 2304 bytes: two device files


def wait_for_devices():
    """The token joins when pcscd reports its card: wait (bounded)."""
    out = ""

    def all_there():
        nonlocal out
        out = run(["pkcs11-tool", "--module", module, "-L"], expect_rc=None)
        return all(("token label        : " + d) in out for d in devices)
    if not wait_until(all_there):
        fail("not every device appeared:\n" + out)


# ------------------------------------------------------------ pkcs11-tool

def tool(dev, *args, login=True, expect_rc=0):
    cmd = ["pkcs11-tool", "--module", module, "--token-label", dev]
    if login:
        cmd += ["--login", "--pin", PIN]
    return run(cmd + list(args), expect_rc=expect_rc)


def write_cert(dev, label, cert_id):
    """The certificate as a host can write it to the device."""
    if dev == HSM:
        p11(dev, "--write", "--load-certificate", path("cert.pem"), "--label", label, "--id", cert_id,
            "--mark-private", url(dev))
    else:
        tool(dev, "-w", path("cert.der"), "-y", "cert", "--label", label, "--id", cert_id)


def check_pkcs11_tool():
    for dev in devices:
        hsm = dev == HSM
        private = ["--private"] if hsm else []
        before = tool(dev, "-O", login=False)
        for label in ("host cert", "host data", "host priv", "host pub"):
            if label in before:
                fail("%s: %r before it was written\n%s" % (dev, label, before))
        if hsm:
            # The hosts' public certificate (--private or not) and default
            # public data object.
            out = tool(dev, "-w", path("cert.der"), "-y", "cert", "--label", "host cert", "--id", "01", "--private",
                       expect_rc=1)
            if "CKR_TEMPLATE_INCONSISTENT" not in out:
                fail("public certificate on the HSM:\n" + out)
            out = tool(dev, "-w", path("data.bin"), "-y", "data", "--label", "host data", expect_rc=1)
            if "CKR_ATTRIBUTE_TYPE_INVALID" not in out:
                fail("public data object on the HSM:\n" + out)
        write_cert(dev, "host cert", "01")
        tool(dev, "-w", path("data.bin"), "-y", "data", "--label", "host data", *private)
        tool(dev, "-w", path("key.der"), "-y", "privkey", "--label", "host priv", "--id", "02", "--usage-sign")
        tool(dev, "-w", path("pub.der"), "-y", "pubkey", "--label", "host pub", "--id", "02")

        public = tool(dev, "-O", login=False)
        everything = tool(dev, "-O")
        want_public = [] if hsm else ["host cert", "host data"]
        for label in ("host cert", "host data", "host priv"):
            if (label in public) != (label in want_public):
                fail("%s before login: %r %s\n%s" % (dev, label, "missing" if label in want_public else "shown",
                                                      public))
            if label not in everything:
                fail("%s after login: %r missing\n%s" % (dev, label, everything))

        tool(dev, "-r", "-y", "cert", "--id", "01", "-o", path("read.der"))
        same_file(path("cert.der"), path("read.der"))
        tool(dev, "-r", "-y", "data", "--label", "host data", "-o", path("read.bin"))
        same_file(path("data.bin"), path("read.bin"))
        # Public keys are read back by the engine check: pkcs11-tool 0.23's
        # EC public-key read uses the curve name after freeing it, which
        # AddressSanitizer stops inside the host.

        tool(dev, "--set-id", "0a", "-y", "cert", "--id", "01")
        tool(dev, "--set-id", "03", "-y", "privkey", "--id", "02")
        tool(dev, "-r", "-y", "cert", "--id", "0a", "-o", path("read2.der"))
        same_file(path("cert.der"), path("read2.der"))
        listed = tool(dev, "-O", "-y", "privkey")
        if "ID:         03" not in listed:
            fail("%s: private key id not changed\n%s" % (dev, listed))

        tool(dev, "-b", "-y", "cert", "--id", "0a")
        tool(dev, "-b", "-y", "data", "--label", "host data")
        tool(dev, "-b", "-y", "privkey", "--id", "03")
        after = tool(dev, "-O")
        for label in ("host cert", "host data", "host priv"):
            if label in after:
                fail("%s: %r still there after -b\n%s" % (dev, label, after))
        print("%s: pkcs11-tool -w, -O, -r, --set-id and -b as expected" % dev)


# ------------------------------------------------------------ p11tool

def p11(dev, *args, expect_rc=0):
    return run(["p11tool", "--provider", module, "--login", "--batch"] + list(args), env={"GNUTLS_PIN": PIN},
               expect_rc=expect_rc)


def url(dev, obj=None):
    u = "pkcs11:token=" + dev.replace(" ", "%20")
    return u + (";object=" + obj.replace(" ", "%20") + ";type=cert" if obj else "")


def check_p11tool():
    for dev in devices:
        hsm = dev == HSM
        mark = ["--mark-private"] if hsm else []
        p11(dev, "--write", "--load-certificate", path("cert.pem"), "--label", "p11 cert", *mark, url(dev))
        listed = p11(dev, "--list-all", url(dev))
        if "p11 cert" not in listed:
            fail("%s: written certificate not listed\n%s" % (dev, listed))
        p11(dev, "--set-label", "p11 renamed", url(dev, "p11 cert"))
        listed = p11(dev, "--list-all", url(dev))
        if "p11 renamed" not in listed or "Label: p11 cert" in listed:
            fail("%s: label not changed\n%s" % (dev, listed))
        p11(dev, "--export", url(dev, "p11 renamed"), "--outfile", path("p11.pem"))
        run(["openssl", "x509", "-in", path("p11.pem"), "-outform", "DER", "-out", path("p11.der")])
        same_file(path("cert.der"), path("p11.der"))
        p11(dev, "--delete", url(dev, "p11 renamed"))
        listed = p11(dev, "--list-all", url(dev), expect_rc=None)  # exit 2 when nothing is left
        if "p11 renamed" in listed:
            fail("%s: deleted certificate still listed\n%s" % (dev, listed))
        print("%s: p11tool --write, --list-all, --set-label, --export and --delete as expected" % dev)


# ------------------------------------------------------------ PyKCS11

def check_pykcs11():
    import PyKCS11
    from PyKCS11.LowLevel import CKA_CLASS, CKA_LABEL, CKA_PRIVATE, CKA_TOKEN, CKA_VALUE, CKO_DATA
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    for dev in devices:
        slot = [s for s in lib.getSlotList(tokenPresent=True) if lib.getTokenInfo(s).label.strip() == dev][0]
        s = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
        s.login(PIN)
        value = bytes(range(200))
        h = s.createObject([(CKA_CLASS, CKO_DATA), (CKA_TOKEN, True), (CKA_PRIVATE, True),
                            (CKA_LABEL, "py data"), (CKA_VALUE, value)])
        found = s.findObjects([(CKA_LABEL, "py data")])
        if len(found) != 1 or bytes(s.getAttributeValue(found[0], [CKA_VALUE])[0]) != value:
            fail("%s: data object not found or value differs" % dev)
        s.setAttributeValue(h, [(CKA_LABEL, "py renamed")])
        found = s.findObjects([(CKA_LABEL, "py renamed")])
        if len(found) != 1 or s.findObjects([(CKA_LABEL, "py data")]):
            fail("%s: label not changed" % dev)
        s.destroyObject(found[0])
        if s.findObjects([(CKA_LABEL, "py renamed")]):
            fail("%s: destroyed object still found" % dev)
        s.logout()
        s.closeSession()
        print("%s: PyKCS11 create, find, read, set label and destroy as expected" % dev)


# ------------------------------------------------------------ NSS

def nss_db():
    """A new NSS database with the module added, and the PIN file beside it."""
    db = "sql:" + path("nssdb")
    os.mkdir(path("nssdb"))
    with open(path("pw"), "w") as f:
        f.write(PIN + "\n")
    run(["modutil", "-create", "-dbdir", db, "-force"])
    run(["modutil", "-add", "tolvex", "-libfile", module, "-dbdir", db, "-force"])
    return db


def check_nss():
    db = nss_db()
    for dev in devices:
        write_cert(dev, "nss cert", "05")
    out = run(["certutil", "-L", "-h", "all", "-d", db, "-f", path("pw")])
    for dev in devices:
        if "%s:nss cert" % dev not in out:
            fail("certutil -L lacks %s:nss cert\n%s" % (dev, out))
        tool(dev, "-b", "-y", "cert", "--id", "05")
    print(out)


# ------------------------------------------------------------ OpenSSL engine

def check_engine():
    want = run(["openssl", "x509", "-in", path("cert.pem"), "-pubkey", "-noout"])
    for dev in devices:
        # The public key a later host finds is the one its private key
        # implies, there once the user is logged in.
        tool(dev, "-w", path("key.der"), "-y", "privkey", "--label", "engine key", "--id", "06", "--usage-sign")
        uri = "pkcs11:token=%s;object=engine%%20key;type=public;pin-value=%s" % (dev.replace(" ", "%20"), PIN)
        got = run(["openssl", "pkey", "-engine", "pkcs11", "-inform", "engine", "-pubin", "-in", uri, "-pubout"],
                  env={"PKCS11_MODULE_PATH": module})
        got = got[got.index("-----BEGIN PUBLIC KEY-----"):]
        if got != want:
            fail("%s: engine's public key\n%s\nwant\n%s" % (dev, got, want))
        tool(dev, "-b", "-y", "privkey", "--id", "06")
        print("%s: the engine reads the public key by pkcs11: URI as openssl x509 -pubkey shows it" % dev)


# ------------------------------------------------------------ public keys

def public_keys(dev):
    """Labels and ids of the token public keys a fresh process shows once the
    user is logged in."""
    out = tool(dev, "-O", "-y", "pubkey")
    found = []
    label = None
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("label:"):
            label = line.split(":", 1)[1].strip()
        elif line.startswith("ID:") and label is not None:
            found.append((label, line.split(":", 1)[1].strip()))
            label = None
    return found


def delete_all(dev, label):
    for kind in ("privkey", "cert"):
        tool(dev, "-b", "-y", kind, "--label", label, expect_rc=None)


def check_pubkeys():
    """How the hosts write a key and its public key: each flow that worked
    before still does, and a later process finds the public key once, under
    the private key's label and id. p11tool's --load-pubkey asks a private
    public key, which every device refuses (and p11tool then hangs), so only
    its private-key write is here; pk12util -i is reported, not required:
    NSS stops at the certificate on a token and at the key on a partition."""
    import PyKCS11
    from PyKCS11.LowLevel import (CKA_CERTIFICATE_TYPE, CKA_CLASS, CKA_EC_PARAMS, CKA_EC_POINT, CKA_ID,
                                  CKA_KEY_TYPE, CKA_LABEL, CKA_PRIVATE, CKA_SIGN, CKA_TOKEN, CKA_VALUE, CKC_X_509,
                                  CKK_EC, CKO_CERTIFICATE, CKO_DATA, CKO_PRIVATE_KEY, CKO_PUBLIC_KEY)
    from cryptography.hazmat.primitives import serialization
    with open(path("key.pem"), "rb") as f:
        key = serialization.load_pem_private_key(f.read(), None)
    scalar = key.private_numbers().private_value.to_bytes(32, "big")
    point = key.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    p256 = bytes.fromhex("06082a8648ce3d030107")
    run(["openssl", "pkcs12", "-export", "-in", path("cert.pem"), "-inkey", path("key.pem"), "-name", "nss key",
         "-passout", "pass:p12", "-out", path("key.p12")])
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)

    for dev in devices:
        mark = ["--mark-private"] if dev == HSM else []
        # pkcs11-tool: the private key, then its public key.
        tool(dev, "-w", path("key.der"), "-y", "privkey", "--label", "pt key", "--id", "21", "--usage-sign")
        tool(dev, "-w", path("pub.der"), "-y", "pubkey", "--label", "pt pub", "--id", "21")
        if public_keys(dev) != [("pt key", "21")]:
            fail("%s: pkcs11-tool -w: public keys %r" % (dev, public_keys(dev)))
        delete_all(dev, "pt key")
        # p11tool: the private key.
        p11(dev, "--write", "--load-privkey", path("key.pem"), "--label", "p11 key", "--id", "22", *mark, url(dev))
        if public_keys(dev) != [("p11 key", "22")]:
            fail("%s: p11tool --write: public keys %r" % (dev, public_keys(dev)))
        delete_all(dev, "p11 key")
        # PyKCS11: the private key, then its public key.
        slot = [s for s in lib.getSlotList(tokenPresent=True) if lib.getTokenInfo(s).label.strip() == dev][0]
        s = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
        s.login(PIN)
        s.createObject([(CKA_CLASS, CKO_PRIVATE_KEY), (CKA_KEY_TYPE, CKK_EC), (CKA_TOKEN, True),
                        (CKA_PRIVATE, True), (CKA_LABEL, "py key"), (CKA_ID, (0x23,)), (CKA_SIGN, True),
                        (CKA_EC_PARAMS, p256), (CKA_VALUE, scalar)])
        s.createObject([(CKA_CLASS, CKO_PUBLIC_KEY), (CKA_KEY_TYPE, CKK_EC), (CKA_TOKEN, True),
                        (CKA_LABEL, "py pub"), (CKA_ID, (0x23,)), (CKA_EC_PARAMS, p256),
                        (CKA_EC_POINT, bytes([4, len(point)]) + point)])
        s.logout()
        s.closeSession()
        if public_keys(dev) != [("py key", "23")]:
            fail("%s: PyKCS11: public keys %r" % (dev, public_keys(dev)))
        delete_all(dev, "py key")
        if public_keys(dev):
            fail("%s: public keys left: %r" % (dev, public_keys(dev)))
        print("%s: pkcs11-tool, p11tool and PyKCS11 write keys whose public keys a later process finds" % dev)

        # PyKCS11: a certificate's public key outlives the certificate, and
        # its handle names no other object: the data objects written after
        # the certificate's end are still on the device after the host
        # destroyed that public key.
        with open(path("cert.der"), "rb") as f:
            der = f.read()
        s = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
        s.login(PIN)
        cert = s.createObject([(CKA_CLASS, CKO_CERTIFICATE), (CKA_CERTIFICATE_TYPE, CKC_X_509), (CKA_TOKEN, True),
                               (CKA_PRIVATE, True), (CKA_LABEL, "py cert"), (CKA_ID, (0x24,)), (CKA_VALUE, der)])
        pubs = s.findObjects([(CKA_CLASS, CKO_PUBLIC_KEY), (CKA_LABEL, "py cert")])
        if len(pubs) != 1:
            fail("%s: PyKCS11: %d public keys of the certificate" % (dev, len(pubs)))
        s.destroyObject(cert)
        data_labels = ("py first data", "py second data")
        for label in data_labels:
            s.createObject([(CKA_CLASS, CKO_DATA), (CKA_TOKEN, True), (CKA_PRIVATE, True), (CKA_LABEL, label),
                            (CKA_VALUE, bytes(range(100)))])
        cls = s.getAttributeValue(pubs[0], [CKA_CLASS])[0]
        if cls != CKO_PUBLIC_KEY:
            fail("%s: PyKCS11: the certificate's public key handle now names class %d" % (dev, cls))
        s.destroyObject(pubs[0])
        s.logout()
        s.closeSession()
        listed = tool(dev, "-O", "-y", "data")
        for label in data_labels:
            if label not in listed:
                fail("%s: PyKCS11: %r gone with the public key's destroy\n%s" % (dev, label, listed))
            tool(dev, "-b", "-y", "data", "--label", label)
        # pkcs11-tool's EC self test makes a pair, signs, and destroys both
        # halves (the private one first).
        out = tool(dev, "--session-rw", "--test-ec", "--id", "b5", "--label", "test-ec", "--key-type",
                   "EC:prime256v1", "--usage-sign")
        if "==> OK" not in out or "error" in out.lower():
            fail("%s: --test-ec:\n%s" % (dev, out))
        print("%s: a certificate's public key outlives it and its destroy takes no other object; --test-ec passes"
              % dev)

    db = nss_db()
    for dev in devices:
        out = run(["pk12util", "-i", path("key.p12"), "-d", db, "-h", dev, "-W", "p12", "-k", path("pw")],
                  expect_rc=None)
        print("%s: pk12util -i: %s" % (dev, out.strip().splitlines()[-1] if out.strip() else ""))
        if "PKCS12 IMPORT SUCCESSFUL" in out and len(public_keys(dev)) != 1:
            fail("%s: pk12util -i: public keys %r\n%s" % (dev, public_keys(dev), out))


make_material()
wait_for_devices()
{"pkcs11-tool": check_pkcs11_tool, "p11tool": check_p11tool, "pykcs11": check_pykcs11, "nss": check_nss,
 "engine": check_engine, "pubkeys": check_pubkeys}[mode]()
