#!/usr/bin/python3
"""Real PKCS#11 hosts make keys, derive, unwrap and draw random numbers
through the module on the emulated partition (started by with_devices.sh); results are
checked with OpenSSL's command line and python3-cryptography.

    key_hosts.py pkcs11-tool|pykcs11|p11tool MODULE

Run with Debian's /usr/bin/python3 (PyKCS11 and cryptography are Debian
packages).
"""
import os
import re
import subprocess
import sys
import tempfile
import time

mode, module = sys.argv[1], sys.argv[2]
PIN = "123456"


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def run(cmd, **kw):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120, **kw)
    return p.returncode, p.stdout.decode(errors="replace")


def must(cmd, **kw):
    rc, out = run(cmd, **kw)
    if rc != 0 or "error" in out.lower():
        fail("%s: exit %d\n%s" % (" ".join(cmd), rc, out))
    return out


def first_slot():
    """The first slot's id as pkcs11-tool shows it (bounded wait)."""
    for _ in range(50):
        rc, out = run(["pkcs11-tool", "--module", module, "-L"])
        ids = re.findall(r"^Slot \d+ \((0x[0-9a-f]+)\)", out, re.M)
        if ids:
            return ids[0]
        time.sleep(0.1)
    fail("no slot")


def check_pkcs11_tool(d):
    slot = first_slot()
    tool = ["pkcs11-tool", "--module", module, "--slot", slot]
    login = tool + ["--login", "--pin", PIN]
    # Random numbers: 500 bytes, not all alike.
    must(tool + ["--generate-random", "500", "--output-file", d + "/rnd.bin"])
    data = open(d + "/rnd.bin", "rb").read()
    if len(data) != 500 or len(set(data)) < 100:
        fail("random: %d bytes, %d distinct" % (len(data), len(set(data))))
    # A token AES key made by the device. The first slot may be the
    # partition, which keeps token keys only as private objects.
    out = must(login + ["--keygen", "--key-type", "AES:32", "--label", "host-aes", "--private"])
    if "AES length 32" not in out or "local" not in out:
        fail("keygen:\n" + out)
    # Key wraps, before any private key exists (pkcs11-tool looks for a
    # private unwrapping key first): RFC 3394 section 4.6 (a 256-bit key
    # under a 256-bit KEK) unwraps under a token KEK imported with the RFC's
    # value; one changed byte fails the integrity check. A token key's value
    # lives on the device and is never wrapped.
    open(d + "/kek.bin", "wb").write(bytes(range(32)))
    must(login + ["--write-object", d + "/kek.bin", "--type", "secrkey", "--key-type", "AES:32",
                  "--label", "host-kek", "--id", "b1", "--private", "--extractable"])
    wrapped = bytes.fromhex("28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21")
    open(d + "/wrapped.bin", "wb").write(wrapped)
    unwrap = login + ["--unwrap", "-m", "AES-KEY-WRAP", "--label", "host-kek", "--key-type", "AES:32",
                      "--application-id", "b2", "-i"]
    out = must(unwrap + [d + "/wrapped.bin"])
    if "Key unwrapped" not in out or "AES length 32" not in out:
        fail("unwrap:\n" + out)
    open(d + "/forged.bin", "wb").write(wrapped[:-1] + bytes([wrapped[-1] ^ 1]))
    rc, out = run(unwrap + [d + "/forged.bin"])
    if rc == 0 or "CKR_WRAPPED_KEY_INVALID" not in out:
        fail("forged unwrap: exit %d\n%s" % (rc, out))
    rc, out = run(login + ["--wrap", "-m", "AES-KEY-WRAP", "--label", "host-kek", "--application-id", "b1",
                           "-o", d + "/out.bin"])
    if rc == 0 or "CKR_KEY_NOT_WRAPPABLE" not in out:
        fail("wrap of a token key: exit %d\n%s" % (rc, out))
    # An RSA pair; its public key as OpenSSL reads it.
    must(login + ["--keypairgen", "--key-type", "rsa:2048", "--label", "host-rsa", "--id", "a1"])
    must(login + ["--read-object", "--type", "pubkey", "--id", "a1", "-o", d + "/rsa.der"])
    out = must(["openssl", "pkey", "-pubin", "-inform", "DER", "-in", d + "/rsa.der", "-text", "-noout"])
    if "2048 bit" not in out:
        fail("RSA public key:\n" + out)
    # ECDH: an imported P-256 key allowed to derive, against openssl pkeyutl -derive.
    for name in ("dev", "peer"):
        must(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
              "-out", "%s/%s.pem" % (d, name)])
        must(["openssl", "pkey", "-in", "%s/%s.pem" % (d, name), "-pubout", "-outform", "DER",
              "-out", "%s/%s-pub.der" % (d, name)])
    must(["openssl", "pkey", "-in", d + "/dev.pem", "-outform", "DER", "-out", d + "/dev.der"])
    must(login + ["--write-object", d + "/dev.der", "--type", "privkey", "--id", "a2", "--label", "host-ec",
                  "--usage-derive"])
    must(login + ["--derive", "-m", "ECDH1-DERIVE", "--id", "a2", "--input-file", d + "/peer-pub.der",
                  "--output-file", d + "/z.bin"])
    must(["openssl", "pkeyutl", "-derive", "-inkey", d + "/peer.pem", "-peerkey", d + "/dev-pub.der",
          "-peerform", "DER", "-out", d + "/want.bin"])
    z, want = open(d + "/z.bin", "rb").read(), open(d + "/want.bin", "rb").read()
    if z != want or len(z) != 32:
        fail("ECDH: %s, OpenSSL %s" % (z.hex(), want.hex()))
    print("pkcs11-tool: random, AES and RSA generation, ECDH as OpenSSL derives it, RFC 3394 unwrap")


def check_pykcs11(d):
    import PyKCS11
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.hazmat.primitives import serialization
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    for _ in range(50):
        slots = lib.getSlotList(tokenPresent=True)
        if slots:
            break
        time.sleep(0.1)
    s = lib.openSession(slots[0], PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
    s.login(PIN)
    rnd = bytes(s.generateRandom(300))
    if len(rnd) != 300 or len(set(rnd)) < 80:
        fail("random: %r" % rnd.hex())
    oid = bytes.fromhex("06082a8648ce3d030107")
    pub, priv = s.generateKeyPair(
        [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY), (PyKCS11.CKA_EC_PARAMS, oid),
         (PyKCS11.CKA_LABEL, "py-ec"), (PyKCS11.CKA_VERIFY, True)],
        [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_LABEL, "py-ec"),
         (PyKCS11.CKA_SIGN, True), (PyKCS11.CKA_DERIVE, True)],
        mecha=PyKCS11.MechanismECGENERATEKEYPAIR)
    point = bytes(s.getAttributeValue(pub, [PyKCS11.CKA_EC_POINT])[0])
    device_pub = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point[2:])
    peer = ec.generate_private_key(ec.SECP256R1())
    peer_point = peer.public_key().public_bytes(serialization.Encoding.X962,
                                                serialization.PublicFormat.UncompressedPoint)
    want = peer.exchange(ec.ECDH(), device_pub)
    params = PyKCS11.ECDH1_DERIVE_Mechanism(peer_point)
    key = s.deriveKey(priv, [(PyKCS11.CKA_CLASS, PyKCS11.CKO_SECRET_KEY),
                             (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_GENERIC_SECRET),
                             (PyKCS11.CKA_SENSITIVE, False), (PyKCS11.CKA_EXTRACTABLE, True)], params)
    z = bytes(s.getAttributeValue(key, [PyKCS11.CKA_VALUE])[0])
    if z != want:
        fail("ECDH %s, cryptography %s" % (z.hex(), want.hex()))
    aes = s.generateKey([(PyKCS11.CKA_CLASS, PyKCS11.CKO_SECRET_KEY), (PyKCS11.CKA_VALUE_LEN, 32),
                         (PyKCS11.CKA_TOKEN, False), (PyKCS11.CKA_SENSITIVE, False),
                         (PyKCS11.CKA_EXTRACTABLE, True)], PyKCS11.MechanismAESGENERATEKEY)
    if len(bytes(s.getAttributeValue(aes, [PyKCS11.CKA_VALUE])[0])) != 32:
        fail("AES session key")
    # RFC 3394 section 4.6 both ways with a session KEK of the RFC's value.
    kek = s.createObject([(PyKCS11.CKA_CLASS, PyKCS11.CKO_SECRET_KEY), (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_AES),
                          (PyKCS11.CKA_TOKEN, False), (PyKCS11.CKA_VALUE, bytes(range(32)))])
    wrapped = bytes.fromhex("28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21")
    kw = PyKCS11.Mechanism(PyKCS11.CKM_AES_KEY_WRAP, None)
    key = s.unwrapKey(kek, wrapped, [(PyKCS11.CKA_CLASS, PyKCS11.CKO_SECRET_KEY),
                                     (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_AES), (PyKCS11.CKA_TOKEN, False),
                                     (PyKCS11.CKA_SENSITIVE, False), (PyKCS11.CKA_EXTRACTABLE, True)], kw)
    value = bytes(s.getAttributeValue(key, [PyKCS11.CKA_VALUE])[0])
    if value != bytes.fromhex("00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f"):
        fail("unwrapped %s" % value.hex())
    if bytes(s.wrapKey(kek, key, kw)) != wrapped:
        fail("the RFC 3394 key does not wrap back")
    s.logout()
    print("PyKCS11: random, EC pair whose point agrees as cryptography computes, AES key, RFC 3394 both ways")


def check_p11tool(d):
    url = None
    for _ in range(50):
        rc, out = run(["p11tool", "--provider", module, "--list-tokens"])
        m = re.search(r"URL: (pkcs11:[^\n]*manufacturer=VARNELTOKSIMARA[^\n]*)", out)
        if m:
            url = m.group(1)
            break
        time.sleep(0.1)
    if url is None:
        fail("no partition token\n" + out)
    env = dict(os.environ, GNUTLS_PIN=PIN)
    must(["p11tool", "--provider", module, "--login", "--generate-privkey", "ECDSA", "--curve", "secp256r1",
          "--label", "p11tool-ec", url], env=env)
    out = must(["p11tool", "--provider", module, "--login", "--list-all-privkeys", url], env=env)
    if "p11tool-ec" not in out:
        fail("the new key is not listed\n" + out)
    print("p11tool: EC private key made on the device")


with tempfile.TemporaryDirectory() as work:
    {"pkcs11-tool": check_pkcs11_tool, "pykcs11": check_pykcs11, "p11tool": check_p11tool}[mode](work)
