#!/usr/bin/python3
"""Real PKCS#11 hosts sign, verify, digest and decrypt with keys on an
emulated network partition (started by with_devices.sh); OpenSSL's command
line checks what they produce and produces what they check.

    check_crypto_hosts.py pkcs11-tool|p11tool|engine|pykcs11|nss|pkcs11-tool-sym|pykcs11-sym MODULE

The -sym modes encrypt, decrypt and MAC with secret keys: pkcs11-tool with
an AES key it writes to the token, against `openssl enc`; PyKCS11 with
session keys, against python3-cryptography and hmac, and against the
committed Bouncy Castle values of tests/ops/vectors/engine_bc_vectors.inc.

Run with Debian's /usr/bin/python3 (PyKCS11 is a Debian package). The key
pair comes from `openssl genrsa` and goes onto the token with
`pkcs11-tool -w`; the token then also shows its public key.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from wait_until import wait_until  # noqa: E402

mode, module = sys.argv[1], os.path.abspath(sys.argv[2])
PIN = "123456"
work = tempfile.mkdtemp()
# The network partition alone: URIs and slot choices then name one token.
os.environ["PCSCLITE_CSOCK_NAME"] = os.path.join(work, "no-pcscd.comm")


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def run(cmd, ok=True, **kw):
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       timeout=180, **kw)
    if ok and p.returncode != 0:
        fail("%s exit %d\n%s" % (" ".join(cmd), p.returncode, p.stdout))
    return p.stdout


def path(name):
    return os.path.join(work, name)


def p11(*args):
    return run(["pkcs11-tool", "--module", module, "--login", "--pin", PIN] + list(args))


def openssl(*args):
    # OpenSSL is the oracle: it never runs with the module's sanitizer
    # runtime preloaded.
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return run(["openssl"] + list(args), env=env)


def stage_keys():
    openssl("genrsa", "-out", path("rsa.pem"), "2048")
    openssl("rsa", "-in", path("rsa.pem"), "-pubout", "-out", path("rsa.pub"))
    p11("-w", path("rsa.pem"), "--type", "privkey", "--id", "01", "--label", "rsa")
    openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", path("ec.pem"))
    openssl("ec", "-in", path("ec.pem"), "-pubout", "-out", path("ec.pub"))
    p11("-w", path("ec.pem"), "--type", "privkey", "--id", "02", "--label", "ec")
    with open(path("data"), "wb") as f:
        f.write(os.urandom(1000))


def check_pkcs11_tool():
    stage_keys()
    out = run(["pkcs11-tool", "--module", module, "--login", "--pin", PIN, "--test"], ok=False)
    errors = re.findall(r"ERR: (\S+) failed", out)
    # C_SignUpdate on the single-part CKM_RSA_PKCS is refused as it must be;
    # nothing else may fail.
    if errors != ["C_SignUpdate"]:
        fail("pkcs11-tool --test errors %s\n%s" % (errors, out))
    for line in ["SHA-1: OK", "SHA256: OK", "RSA-X-509: OK", "RSA-PKCS: OK", "SHA1-RSA-PKCS: OK",
                 "SHA256-RSA-PKCS: OK"]:
        if line not in out:
            fail("pkcs11-tool --test lacks %r\n%s" % (line, out))
    if "RSA-PKCS-OAEP" not in out or "1 errors" not in out:
        fail("pkcs11-tool --test decryption\n%s" % out)
    for mech, name in [("SHA-1", "sha1"), ("SHA256", "sha256"), ("SHA384", "sha384"), ("SHA512", "sha512")]:
        run(["pkcs11-tool", "--module", module, "--hash", "-m", mech, "-i", path("data"), "-o", path("h")])
        want = openssl("dgst", "-" + name, "-r", path("data")).split()[0]
        if open(path("h"), "rb").read().hex() != want:
            fail("--hash %s" % mech)
    # Signatures of the token checked by OpenSSL, and OpenSSL's by the token.
    for mech, opts in [("SHA256-RSA-PKCS", []),
                       ("SHA256-RSA-PKCS-PSS", ["-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:32"])]:
        p11("--sign", "-m", mech, "--id", "01", "-i", path("data"), "-o", path("sig"))
        openssl("dgst", "-sha256", "-verify", path("rsa.pub"), *opts, "-signature", path("sig"), path("data"))
    openssl("dgst", "-sha256", "-sign", path("rsa.pem"), "-out", path("osig"), path("data"))
    out = p11("--verify", "-m", "SHA256-RSA-PKCS", "--id", "01", "-i", path("data"), "--signature-file", path("osig"))
    if "Signature is valid" not in out:
        fail("--verify of OpenSSL's signature\n" + out)
    p11("--sign", "-m", "ECDSA-SHA256", "--signature-format", "openssl", "--id", "02", "-i", path("data"),
        "-o", path("esig"))
    openssl("dgst", "-sha256", "-verify", path("ec.pub"), "-signature", path("esig"), path("data"))
    openssl("dgst", "-sha256", "-sign", path("ec.pem"), "-out", path("oesig"), path("data"))
    out = p11("--verify", "-m", "ECDSA-SHA256", "--signature-format", "openssl", "--id", "02", "-i", path("data"),
              "--signature-file", path("oesig"))
    if "Signature is valid" not in out:
        fail("--verify of OpenSSL's ECDSA signature\n" + out)
    # OpenSSL encrypts, the token decrypts.
    with open(path("msg"), "wb") as f:
        f.write(b"a secret of 32 bytes, not more..")
    openssl("pkeyutl", "-encrypt", "-pubin", "-inkey", path("rsa.pub"), "-in", path("msg"), "-out", path("c1"))
    p11("--decrypt", "-m", "RSA-PKCS", "--id", "01", "-i", path("c1"), "-o", path("m1"))
    openssl("pkeyutl", "-encrypt", "-pubin", "-inkey", path("rsa.pub"), "-in", path("msg"), "-out", path("c2"),
            "-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha256", "-pkeyopt", "rsa_mgf1_md:sha256")
    p11("--decrypt", "-m", "RSA-PKCS-OAEP", "--hash-algorithm", "SHA256", "--mgf", "MGF1-SHA256", "--id", "01",
        "-i", path("c2"), "-o", path("m2"))
    for m in ("m1", "m2"):
        if open(path(m), "rb").read() != open(path("msg"), "rb").read():
            fail("--decrypt %s" % m)


def check_p11tool():
    stage_keys()
    env = dict(os.environ, GNUTLS_PIN=PIN)
    # With the sanitizer runtime preloaded, p11-kit's exit handler can
    # deadlock in freelocale after the work is done: the output goes to a
    # file and is judged by its lines, also when the process had to be
    # stopped at its exit once they were all there.
    lines = ["Signing using RSA-SHA256... ok", "Verifying against public key in the token... ok"]
    preloaded = bool(os.environ.get("LD_PRELOAD"))
    with open(path("p11tool.out"), "w") as o:
        proc = subprocess.Popen(["p11tool", "--provider", module, "--login", "--test-sign",
                                 "pkcs11:object=rsa;type=private"], stdin=subprocess.DEVNULL, stdout=o,
                                stderr=subprocess.STDOUT, env=env)
        def done():
            if proc.poll() is not None:
                return True
            out = open(path("p11tool.out")).read()
            return preloaded and all(line in out for line in lines)
        wait_until(done, bound_s=120)
        rc = proc.poll()
        if rc is None:
            proc.kill()
            proc.wait()
            rc = 0 if preloaded else -1
    out = open(path("p11tool.out")).read()
    if rc != 0:
        fail("p11tool exit %d\n%s" % (rc, out))
    for line in lines:
        if line not in out:
            fail("p11tool --test-sign lacks %r\n%s" % (line, out))


def check_engine():
    stage_keys()
    env = dict(os.environ, PKCS11_MODULE_PATH=module)
    key = "pkcs11:object=rsa;type=private;pin-value=" + PIN
    eng = ["openssl", "pkeyutl", "-engine", "pkcs11", "-keyform", "engine", "-inkey", key]
    run(["openssl", "dgst", "-sha256", "-engine", "pkcs11", "-keyform", "engine", "-sign", key, "-out", path("s1"),
         path("data")], env=env)
    openssl("dgst", "-sha256", "-verify", path("rsa.pub"), "-signature", path("s1"), path("data"))
    digest = bytes.fromhex(openssl("dgst", "-sha256", "-r", path("data")).split()[0])
    with open(path("d"), "wb") as f:
        f.write(digest)
    run(eng + ["-sign", "-in", path("d"), "-out", path("s2"), "-pkeyopt", "rsa_padding_mode:pss", "-pkeyopt",
               "digest:sha256", "-pkeyopt", "rsa_pss_saltlen:digest"], env=env)
    openssl("pkeyutl", "-verify", "-pubin", "-inkey", path("rsa.pub"), "-in", path("d"), "-sigfile", path("s2"),
            "-pkeyopt", "rsa_padding_mode:pss", "-pkeyopt", "digest:sha256", "-pkeyopt", "rsa_pss_saltlen:32")
    with open(path("msg"), "wb") as f:
        f.write(b"engine secret")
    openssl("pkeyutl", "-encrypt", "-pubin", "-inkey", path("rsa.pub"), "-in", path("msg"), "-out", path("c"),
            "-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha256", "-pkeyopt", "rsa_mgf1_md:sha256")
    run(eng + ["-decrypt", "-in", path("c"), "-out", path("m"), "-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt",
               "rsa_oaep_md:sha256", "-pkeyopt", "rsa_mgf1_md:sha256"], env=env)
    if open(path("m"), "rb").read() != b"engine secret":
        fail("engine OAEP decryption")


def check_pykcs11():
    import PyKCS11
    stage_keys()
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    slot = lib.getSlotList(tokenPresent=True)[0]
    s = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
    s.login(PIN)
    data = open(path("data"), "rb").read()
    want = bytes.fromhex(openssl("dgst", "-sha384", "-r", path("data")).split()[0])
    if bytes(s.digest(data, PyKCS11.Mechanism(PyKCS11.CKM_SHA384))) != want:
        fail("PyKCS11 digest")
    priv = s.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_ID, (1,))])[0]
    pub = s.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY), (PyKCS11.CKA_ID, (1,))])[0]
    mech = PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS)
    sig = bytes(s.sign(priv, data, mech))
    with open(path("sig"), "wb") as f:
        f.write(sig)
    openssl("dgst", "-sha256", "-verify", path("rsa.pub"), "-signature", path("sig"), path("data"))
    if not s.verify(pub, data, sig, mech):
        fail("PyKCS11 verify")
    oaep = PyKCS11.RSAOAEPMechanism(PyKCS11.CKM_SHA256, PyKCS11.CKG_MGF1_SHA256)
    c = bytes(s.encrypt(pub, b"pykcs11 secret", oaep))
    with open(path("c"), "wb") as f:
        f.write(c)
    m = openssl("pkeyutl", "-decrypt", "-inkey", path("rsa.pem"), "-in", path("c"), "-pkeyopt",
                "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha256", "-pkeyopt", "rsa_mgf1_md:sha256")
    if m != "pykcs11 secret":
        fail("PyKCS11 OAEP encryption: %r" % m)
    if bytes(s.decrypt(priv, c, oaep)) != b"pykcs11 secret":
        fail("PyKCS11 OAEP decryption")
    s.logout()
    s.closeSession()


def check_nss():
    """NSS's certutil makes a certificate request with the token's key;
    OpenSSL checks its self-signature."""
    stage_keys()
    db = "sql:" + path("nssdb")
    os.mkdir(path("nssdb"))
    run(["certutil", "-N", "-d", db, "--empty-password"])
    run(["modutil", "-dbdir", db, "-add", "tolvex", "-libfile", module, "-force"])
    with open(path("pin"), "w") as f:
        f.write(PIN + "\n")
    with open(path("noise"), "wb") as f:
        f.write(os.urandom(64))
    run(["certutil", "-R", "-d", db, "-h", "NEVRA HSM", "-f", path("pin"), "-k", "01", "-s", "CN=tolvex nss",
         "-o", path("req.der"), "-z", path("noise")])
    out = openssl("req", "-inform", "der", "-in", path("req.der"), "-verify", "-noout")
    if "verify OK" not in out:
        fail("certutil's request does not verify\n" + out)


def check_pkcs11_tool_sym():
    key = os.urandom(16)
    with open(path("aes.key"), "wb") as f:
        f.write(key)
    p11("-w", path("aes.key"), "--type", "secrkey", "--key-type", "AES:16", "--id", "05", "--label", "aes",
        "--private", "--usage-decrypt")
    with open(path("plain"), "wb") as f:
        f.write(os.urandom(256))
    iv = os.urandom(16).hex()
    for mech, cipher, ivopt in [("AES-CBC", "aes-128-cbc", ["--iv", iv]), ("AES-ECB", "aes-128-ecb", [])]:
        p11("--encrypt", "-m", mech, "--id", "05", *ivopt, "-i", path("plain"), "-o", path("c"))
        oargs = ["enc", "-" + cipher, "-nopad", "-K", key.hex(), "-in", path("plain"), "-out", path("oc")]
        if ivopt:
            oargs[5:5] = ["-iv", iv]
        openssl(*oargs)
        if open(path("c"), "rb").read() != open(path("oc"), "rb").read():
            fail("pkcs11-tool --encrypt %s differs from openssl enc" % mech)
        p11("--decrypt", "-m", mech, "--id", "05", *ivopt, "-i", path("oc"), "-o", path("p"))
        if open(path("p"), "rb").read() != open(path("plain"), "rb").read():
            fail("pkcs11-tool --decrypt %s" % mech)


def bc_rows(name):
    here = os.path.dirname(os.path.abspath(__file__))
    text = open(os.path.join(here, "..", "vectors", "engine_bc_vectors.inc")).read()
    block = text.split("#define " + name, 1)[1].split("\n\n", 1)[0]
    return [re.findall(r'"([^"]*)"|(\d+)', row) for row in re.findall(r"\{([^}]*)\}", block)]


def check_pykcs11_sym():
    import hmac
    import hashlib
    import PyKCS11
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    slot = lib.getSlotList(tokenPresent=True)[0]
    s = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
    s.login(PIN)

    def key(ktype, value):
        return s.createObject([(PyKCS11.CKA_CLASS, PyKCS11.CKO_SECRET_KEY), (PyKCS11.CKA_KEY_TYPE, ktype),
                               (PyKCS11.CKA_TOKEN, False), (PyKCS11.CKA_PRIVATE, True),
                               (PyKCS11.CKA_ENCRYPT, True), (PyKCS11.CKA_DECRYPT, True),
                               (PyKCS11.CKA_SIGN, True), (PyKCS11.CKA_VERIFY, True),
                               (PyKCS11.CKA_VALUE, list(value))])

    data = os.urandom(1000)
    kv = os.urandom(32)
    aes = key(PyKCS11.CKK_AES, kv)
    iv, aad = os.urandom(12), os.urandom(20)
    gcm = PyKCS11.AES_GCM_Mechanism(iv, aad, 128)
    c = bytes(s.encrypt(aes, data, gcm))
    if c != AESGCM(kv).encrypt(iv, data, aad):
        fail("PyKCS11 AES-GCM differs from python3-cryptography")
    if bytes(s.decrypt(aes, c, gcm)) != data:
        fail("PyKCS11 AES-GCM decryption")
    forged = bytearray(c)
    forged[0] ^= 1
    try:
        s.decrypt(aes, bytes(forged), gcm)
        fail("PyKCS11 AES-GCM accepted a changed ciphertext")
    except PyKCS11.PyKCS11Error as e:
        if e.value != PyKCS11.CKR_ENCRYPTED_DATA_INVALID:
            fail("PyKCS11 AES-GCM forged: %s" % e)
    cb = os.urandom(16)
    # CK_AES_CTR_PARAMS as bytes: the counter width, then the counter block.
    ctr = PyKCS11.Mechanism(PyKCS11.CKM_AES_CTR, struct.pack("L", 128) + cb)
    c = bytes(s.encrypt(aes, data, ctr))
    enc = Cipher(algorithms.AES(kv), modes.CTR(cb)).encryptor()
    if c != enc.update(data) + enc.finalize():
        fail("PyKCS11 AES-CTR differs from python3-cryptography")
    hk = os.urandom(32)
    hkey = key(PyKCS11.CKK_GENERIC_SECRET, hk)
    mac = bytes(s.sign(hkey, data, PyKCS11.Mechanism(PyKCS11.CKM_SHA256_HMAC)))
    if mac != hmac.new(hk, data, hashlib.sha256).digest():
        fail("PyKCS11 HMAC-SHA256 differs from python hmac")
    if not s.verify(hkey, data, mac, PyKCS11.Mechanism(PyKCS11.CKM_SHA256_HMAC)):
        fail("PyKCS11 HMAC verification")
    # Kalyna-128 and GOST 28147-89: the first bytes of a zero block under
    # ECB are Bouncy Castle's check values; CTR and CFB round trips.
    types = {12: (0x80420112, 16), 15: (0x80420111, 8)}
    ecb = {12: 0x80420051, 15: 0x80420011}
    for row in bc_rows("BC_CHECK_VALUE_ROWS"):
        t = int(row[0][1])
        if t not in types:
            continue
        ktype, block = types[t]
        k = key(ktype, bytes.fromhex(row[1][0]))
        z = bytes(s.encrypt(k, bytes(block), PyKCS11.Mechanism(ecb[t], None)))
        if z[:3].hex() != row[2][0]:
            fail("PyKCS11 ECB of a zero block, key type %d: %s" % (t, z.hex()))
        if t == 12:
            m = PyKCS11.Mechanism(0x80420052, os.urandom(16))
        else:
            m = PyKCS11.Mechanism(0x80420013, os.urandom(8))
        c = bytes(s.encrypt(k, data, m))
        if bytes(s.decrypt(k, c, m)) != data or c == data:
            fail("PyKCS11 round trip, key type %d" % t)
    s.logout()
    s.closeSession()


{"pkcs11-tool": check_pkcs11_tool, "pkcs11-tool-sym": check_pkcs11_tool_sym, "pykcs11-sym": check_pykcs11_sym, "p11tool": check_p11tool, "engine": check_engine,
 "pykcs11": check_pykcs11, "nss": check_nss}[mode]()
print("OK %s" % mode)
