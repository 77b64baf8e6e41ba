#!/usr/bin/python3
"""Real PKCS#11 hosts make keys, derive, unwrap and draw random numbers
through the module on the emulated partition (started by with_devices.sh);
results are checked with OpenSSL's command line and python3-cryptography.
The *-pairs checks sign with pairs the hosts generate, and show which hosts'
key-pair templates the usage rules refuse.

    key_hosts.py pkcs11-tool|pykcs11|p11tool|pkcs11-tool-pairs|engine-pairs|nss-pairs|spy-pairs MODULE

Run with Debian's /usr/bin/python3 (PyKCS11 and cryptography are Debian
packages).
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from wait_until import wait_until  # noqa: E402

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
    ids = []

    def listed():
        nonlocal ids
        rc, out = run(["pkcs11-tool", "--module", module, "-L"])
        ids = re.findall(r"^Slot \d+ \((0x[0-9a-f]+)\)", out, re.M)
        return bool(ids)
    if not wait_until(listed):
        fail("no slot")
    return ids[0]


def partition_slot():
    """The slot of the partition, whose serial reads "<serial>:<partition>"."""
    first_slot()
    rc, out = run(["pkcs11-tool", "--module", module, "-L"])
    found = re.search(r"^Slot \d+ \((0x[0-9a-f]+)\):(?:(?!^Slot ).)*?serial num\s*:\s*\d+:\d", out, re.M | re.S)
    if not found:
        fail("no partition slot:\n" + out)
    return found.group(1)


def check_pkcs11_tool(d):
    # A partition keeps no public token secret key: --keygen needs --private
    # there.
    on_partition = ["pkcs11-tool", "--module", module, "--slot", partition_slot(), "--login", "--pin", PIN]
    rc, out = run(on_partition + ["--keygen", "--key-type", "AES:32", "--label", "host-aes-public"])
    if rc == 0 or "CKR_ATTRIBUTE_TYPE_INVALID" not in out:
        fail("keygen without --private on the partition: exit %d\n%s" % (rc, out))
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
    slots = []

    def listed():
        nonlocal slots
        slots = lib.getSlotList(tokenPresent=True)
        return bool(slots)
    wait_until(listed)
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
    out = ""

    def listed():
        nonlocal url, out
        rc, out = run(["p11tool", "--provider", module, "--list-tokens"])
        m = re.search(r"URL: (pkcs11:[^\n]*manufacturer=VARNELTOKSIMARA[^\n]*)", out)
        url = m.group(1) if m else None
        return url is not None
    if not wait_until(listed):
        fail("no partition token\n" + out)
    env = dict(os.environ, GNUTLS_PIN=PIN)
    must(["p11tool", "--provider", module, "--login", "--generate-privkey", "ECDSA", "--curve", "secp256r1",
          "--label", "p11tool-ec", url], env=env)
    out = must(["p11tool", "--provider", module, "--login", "--list-all-privkeys", url], env=env)
    if "p11tool-ec" not in out:
        fail("the new key is not listed\n" + out)
    print("p11tool: EC private key made on the device")


# ---------------------------------------------- signatures with generated pairs

HSM = ["--token-label", "NEVRA HSM"]


def ec_point_pem(tool_out, d, name):
    """The PEM of the first EC public key pkcs11-tool -O lists, from its
    CKA_EC_POINT (DER OCTET STRING around 04 X Y)."""
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.hazmat.primitives import serialization
    m = re.search(r"EC_POINT:\s+([0-9a-f]+)", tool_out)
    if not m:
        fail("no EC_POINT\n" + tool_out)
    der = bytes.fromhex(m.group(1))
    point = der[3:] if der[1] == 0x81 else der[2:]
    key = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point)
    path = "%s/%s.pem" % (d, name)
    with open(path, "wb") as f:
        f.write(key.public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
    return path


def check_pkcs11_tool_pairs(d):
    login = ["pkcs11-tool", "--module", module] + HSM + ["--login", "--pin", PIN]
    with open(d + "/doc", "wb") as f:
        f.write(os.urandom(3000))
    # pkcs11-tool asks CKA_DERIVE of both halves by default and with
    # --usage-derive; a public key cannot derive, and the module says so.
    for usage in ([], ["--usage-derive"]):
        rc, out = run(login + ["--keypairgen", "--key-type", "EC:prime256v1", "--label", "tool-ec-derive",
                               "--id", "b0"] + usage)
        if rc == 0 or "CKR_ATTRIBUTE_VALUE_INVALID" not in out:
            fail("EC pair with %s: exit %d\n%s" % (usage or "default usage", rc, out))
    # With --usage-sign alone the pair is made; its signature verifies in
    # OpenSSL under the public key's CKA_EC_POINT.
    must(login + ["--keypairgen", "--key-type", "EC:prime256v1", "--label", "tool-ec", "--id", "b1",
                  "--usage-sign"])
    pem = ec_point_pem(must(login + ["--list-objects", "--type", "pubkey", "--id", "b1"]), d, "ec")
    must(login + ["--sign", "-m", "ECDSA-SHA256", "--id", "b1", "--signature-format", "openssl",
                  "-i", d + "/doc", "-o", d + "/doc.ecsig"])
    must(["openssl", "dgst", "-sha256", "-verify", pem, "-signature", d + "/doc.ecsig", d + "/doc"])
    # RSA-2048: SHA256-RSA-PKCS, and openssl pkeyutl verifies it over the
    # digest under the PEM of CKA_MODULUS and CKA_PUBLIC_EXPONENT.
    must(login + ["--keypairgen", "--key-type", "rsa:2048", "--label", "tool-rsa", "--id", "b2",
                  "--usage-sign"])
    must(login + ["--read-object", "--type", "pubkey", "--id", "b2", "-o", d + "/rsa.der"])
    must(["openssl", "pkey", "-pubin", "-inform", "DER", "-in", d + "/rsa.der", "-out", d + "/rsa.pem"])
    must(login + ["--sign", "-m", "SHA256-RSA-PKCS", "--id", "b2", "-i", d + "/doc", "-o", d + "/doc.rsasig"])
    must(["openssl", "dgst", "-sha256", "-binary", "-out", d + "/doc.sha256", d + "/doc"])
    out = must(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", d + "/rsa.pem", "-in", d + "/doc.sha256",
                "-sigfile", d + "/doc.rsasig", "-pkeyopt", "digest:sha256"])
    if "Signature Verified Successfully" not in out:
        fail("pkeyutl -verify:\n" + out)
    # pkcs11-tool's self test over those keys. Its RSA signatures,
    # verifications and decryptions pass; its first check feeds CKM_RSA_PKCS
    # to C_SignUpdate, which a raw mechanism refuses with
    # CKR_FUNCTION_FAILED (pkcs11-tool skips only CKR_FUNCTION_NOT_SUPPORTED),
    # its one counted error. EC keys it skips.
    rc, out = run(login + ["--test"])
    errors = re.findall(r"ERR: .*", out)
    if errors != ["ERR: C_SignUpdate failed: CKR_FUNCTION_FAILED (0x6)"] or "1 errors" not in out:
        fail("--test: exit %d\n%s" % (rc, out))
    for want in ("SHA256-RSA-PKCS: OK", "RSA-PKCS-OAEP", "Digests:", "seems to be OK"):
        if want not in out:
            fail("--test lacks %r\n%s" % (want, out))
    # Its EC test makes a pair, renames it, signs and deletes it; the pair
    # needs a label (the module refuses a nameless key) and the sign-only
    # usage.
    out = must(login + ["--session-rw", "--test-ec", "--id", "b4", "--label", "tool-test-ec", "--key-type",
                        "EC:prime256v1", "--usage-sign"])
    if "==> OK" not in out:
        fail("--test-ec:\n" + out)
    print("pkcs11-tool: generated EC and RSA pairs sign as OpenSSL verifies; derive-capable pairs refused; "
          "--test: the raw C_SignUpdate refusal is its one error; --test-ec passes")


# Debian's call logger (opensc): it loads the module named by PKCS11SPY,
# hands a host its own function lists and writes every call to a log.
SPY = "/usr/lib/x86_64-linux-gnu/pkcs11/pkcs11-spy.so"


def check_spy_pairs(d):
    """pkcs11-tool through the call logger: it writes its own function list
    into the interface record the module hands out, so a record in
    read-only memory kills it in C_GetInterface. Slots, mechanisms, an EC
    pair made with a login and a signature OpenSSL verifies; the log shows
    the module's answers."""
    log = d + "/spy.log"
    env = dict(os.environ, PKCS11SPY=module, PKCS11SPY_OUTPUT=log)
    tool = ["pkcs11-tool", "--module", SPY]
    out = must(tool + ["-L"], env=env)
    if "NEVRA HSM" not in out:
        fail("-L through the logger:\n" + out)
    out = must(tool + HSM + ["-M"], env=env)
    if "ECDSA-SHA256" not in out:
        fail("-M through the logger:\n" + out)
    login = tool + HSM + ["--login", "--pin", PIN]
    must(login + ["--keypairgen", "--key-type", "EC:prime256v1", "--label", "spy-ec", "--id", "b5",
                  "--usage-sign"], env=env)
    pem = ec_point_pem(must(login + ["--list-objects", "--type", "pubkey", "--id", "b5"], env=env), d, "spy")
    with open(d + "/doc", "wb") as f:
        f.write(os.urandom(1000))
    must(login + ["--sign", "-m", "ECDSA-SHA256", "--id", "b5", "--signature-format", "openssl",
                  "-i", d + "/doc", "-o", d + "/doc.sig"], env=env)
    must(["openssl", "dgst", "-sha256", "-verify", pem, "-signature", d + "/doc.sig", d + "/doc"])
    calls = re.findall(r"^\d+: (C_\w+)\n.*?^Returned:\s+\d+ (CKR_\w+)", open(log, errors="replace").read(),
                       re.M | re.S)
    answered = {name for name, rv in calls if rv == "CKR_OK"}
    for want in ("C_GetInterface", "C_GetSlotList", "C_GetMechanismList", "C_Login", "C_GenerateKeyPair",
                 "C_SignInit", "C_Sign"):
        if want not in answered:
            fail("the log has no %s answered CKR_OK; calls: %s" % (want, calls))
    print("pkcs11-spy: slots, mechanisms, a generated P-256 pair and its signature through the logger; "
          "%d calls logged" % len(calls))


def check_engine_pairs(d):
    """OpenSSL's pkcs11 engine signs with a pair pkcs11-tool generated;
    OpenSSL verifies under the public key the engine reads."""
    login = ["pkcs11-tool", "--module", module] + HSM + ["--login", "--pin", PIN]
    must(login + ["--keypairgen", "--key-type", "EC:secp384r1", "--label", "engine-ec", "--id", "b3",
                  "--usage-sign"])
    with open(d + "/doc", "wb") as f:
        f.write(os.urandom(2000))
    env = dict(os.environ, PKCS11_MODULE_PATH=module)
    uri = "pkcs11:token=NEVRA%20HSM;object=engine-ec;pin-value=" + PIN
    must(["openssl", "dgst", "-sha384", "-engine", "pkcs11", "-keyform", "engine", "-sign", uri + ";type=private",
          "-out", d + "/doc.sig", d + "/doc"], env=env)
    must(["openssl", "pkey", "-engine", "pkcs11", "-inform", "engine", "-pubin", "-in", uri + ";type=public",
          "-pubout", "-out", d + "/pub.pem"], env=env)
    out = must(["openssl", "pkey", "-pubin", "-in", d + "/pub.pem", "-text", "-noout"])
    if "384 bit" not in out:
        fail("engine's public key:\n" + out)
    must(["openssl", "dgst", "-sha384", "-verify", d + "/pub.pem", "-signature", d + "/doc.sig", d + "/doc"])
    print("engine: a generated P-384 key signs, OpenSSL verifies")


def check_nss_pairs(d):
    """NSS certutil -G asks CKA_DERIVE TRUE of an EC public key and CKA_DERIVE
    (FALSE) of an RSA private key; the usage rules refuse both, which NSS's
    PKCS#11 log shows with the module's return value."""
    db = "sql:" + d + "/nssdb"
    os.mkdir(d + "/nssdb")
    with open(d + "/pw", "w") as f:
        f.write(PIN + "\n")
    with open(d + "/noise", "wb") as f:
        f.write(os.urandom(64))
    must(["modutil", "-create", "-dbdir", db, "-force"])
    must(["modutil", "-add", "tolvex", "-libfile", module, "-dbdir", db, "-force"])
    cases = [(["-k", "ec", "-q", "nistp256"], "CKR_ATTRIBUTE_VALUE_INVALID", "CKA_DERIVE = CK_TRUE"),
             (["-k", "rsa", "-g", "2048"], "CKR_TEMPLATE_INCONSISTENT", "CKA_DERIVE = CK_FALSE")]
    for i, (kind, want_rv, want_attr) in enumerate(cases):
        log = "%s/nss%d.log" % (d, i)
        env = dict(os.environ, NSS_DEBUG_PKCS11_MODULE="tolvex", NSPR_LOG_MODULES="nss_mod_log:4",
                   NSPR_LOG_FILE=log)
        rc, out = run(["certutil", "-G", "-d", db, "-h", "NEVRA HSM", "-f", d + "/pw", "-z", d + "/noise"] + kind,
                      env=env)
        if rc == 0 or "unable to generate key" not in out:
            fail("certutil -G %s: exit %d\n%s" % (kind, rc, out))
        text = open(log, errors="replace").read()
        call = text[text.find("C_GenerateKeyPair"):]
        if "C_GenerateKeyPair" not in text or want_attr not in call:
            fail("certutil -G %s: no key-pair call with %s in the log" % (kind, want_attr))
        got = re.search(r"rv = (CKR_\w+)", call)
        if not got or got.group(1) != want_rv:
            fail("certutil -G %s: %s, want %s" % (kind, got.group(1) if got else "no rv", want_rv))
    print("NSS: certutil -G refused by the usage rules (EC: CKR_ATTRIBUTE_VALUE_INVALID, "
          "RSA: CKR_TEMPLATE_INCONSISTENT)")


CHECKS = {"pkcs11-tool": check_pkcs11_tool, "pykcs11": check_pykcs11, "p11tool": check_p11tool}
CHECKS.update({"pkcs11-tool-pairs": check_pkcs11_tool_pairs, "engine-pairs": check_engine_pairs,
               "nss-pairs": check_nss_pairs, "spy-pairs": check_spy_pairs})

with tempfile.TemporaryDirectory() as work:
    CHECKS[mode](work)
