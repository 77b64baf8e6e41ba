#!/usr/bin/python3
"""Captures the templates that real hosts send for object writes and
key-pair generation: pkcs11-tool (OpenSC) and p11tool (GnuTLS), as Debian 12
ships them, write an openssl-made certificate, data, private and public keys
and generate key pairs on a SoftHSM2 token in a temporary directory, through
template_spy.c, which logs every C_CreateObject and C_GenerateKeyPair
template byte for byte. Writes host_templates.inc beside this script.

    capture.py            (needs opensc, gnutls-bin, softhsm2, openssl, cc)

The module under capture is SoftHSM2, not ours: what a host sends does not
depend on who answers (the hosts read no token state into these templates
beyond the login).
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.normpath(os.path.join(HERE, "../../.."))
SOFTHSM = "/usr/lib/softhsm/libsofthsm2.so"
PIN = "1234"

# CK_ULONG attributes: kept as numbers so that the fixture reads the same
# where CK_ULONG has 4 bytes.
ULONG_TYPES = {0x0, 0x80, 0x87, 0x88, 0x8C, 0x100, 0x121, 0x161, 0x166, 0x500}


def sh(cmd, may_fail=False, **kw):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if p.returncode != 0 and not may_fail:
        sys.exit("%s: exit %d\n%s" % (" ".join(cmd), p.returncode, p.stdout))
    return p.stdout


def versions():
    tool = sh(["dpkg-query", "-W", "-f=${Version}", "opensc"])
    gnutls = sh(["dpkg-query", "-W", "-f=${Version}", "gnutls-bin"])
    return "pkcs11-tool (opensc %s), p11tool (gnutls-bin %s)" % (tool, gnutls)


def main():
    with tempfile.TemporaryDirectory() as d:
        spy = os.path.join(d, "template_spy.so")
        sh(["cc", "-shared", "-fPIC", "-O1", "-I", os.path.join(SRC, "include"), "-o", spy,
            os.path.join(HERE, "template_spy.c"), "-ldl"])
        os.makedirs(os.path.join(d, "tokens"))
        conf = os.path.join(d, "softhsm2.conf")
        with open(conf, "w") as f:
            f.write("directories.tokendir = %s/tokens\nobjectstore.backend = file\n" % d)
        log = os.path.join(d, "spy.log")
        env = dict(os.environ, SOFTHSM2_CONF=conf, TEMPLATE_SPY_MODULE=SOFTHSM, TEMPLATE_SPY_LOG=log,
                   GNUTLS_PIN=PIN)
        sh(["softhsm2-util", "--init-token", "--free", "--label", "capture", "--pin", PIN, "--so-pin",
            "87654321"], env=env)

        f = lambda name: os.path.join(d, name)
        sh(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", f("ec.pem")])
        sh(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", f("rsa.pem")])
        sh(["openssl", "req", "-x509", "-new", "-key", f("ec.pem"), "-subj", "/CN=host template capture",
            "-days", "3650", "-out", f("cert.pem")])
        for k in ("ec", "rsa"):
            sh(["openssl", "pkey", "-in", f(k + ".pem"), "-outform", "DER", "-out", f(k + ".der")])
            sh(["openssl", "pkey", "-in", f(k + ".pem"), "-pubout", "-out", f(k + "_pub.pem")])
            sh(["openssl", "pkey", "-in", f(k + ".pem"), "-pubout", "-outform", "DER", "-out", f(k + "_pub.der")])
        sh(["openssl", "x509", "-in", f("cert.pem"), "-outform", "DER", "-out", f("cert.der")])
        with open(f("data.bin"), "wb") as out:
            out.write(b"host data object\n")

        tool = ["pkcs11-tool", "--module", spy, "--login", "--pin", PIN]
        p11 = ["p11tool", "--provider", spy, "--login"]
        url = "pkcs11:token=capture"
        runs = [
            ("pkcs11-tool -w cert", tool + ["-w", f("cert.der"), "-y", "cert", "--label", "host cert", "--id", "01"]),
            # pkcs11-tool 0.23 asks a public certificate whatever --private says.
            ("pkcs11-tool -w cert --private", tool + ["-w", f("cert.der"), "-y", "cert", "--label", "host cert",
                                                       "--id", "01", "--private"]),
            ("pkcs11-tool -w data", tool + ["-w", f("data.bin"), "-y", "data", "--label", "host data"]),
            ("pkcs11-tool -w data --private", tool + ["-w", f("data.bin"), "-y", "data", "--label", "host data",
                                                       "--application-label", "app", "--private"]),
            ("pkcs11-tool -w privkey RSA", tool + ["-w", f("rsa.der"), "-y", "privkey", "--label", "rsa", "--id", "02"]),
            ("pkcs11-tool -w privkey EC", tool + ["-w", f("ec.der"), "-y", "privkey", "--label", "ec", "--id", "03"]),
            ("pkcs11-tool -w pubkey RSA", tool + ["-w", f("rsa_pub.der"), "-y", "pubkey", "--label", "rsa",
                                                   "--id", "02"]),
            ("pkcs11-tool -w pubkey EC", tool + ["-w", f("ec_pub.der"), "-y", "pubkey", "--label", "ec", "--id", "03"]),
            ("pkcs11-tool --keypairgen EC", tool + ["--keypairgen", "--key-type", "EC:prime256v1", "--label", "kp"]),
            ("pkcs11-tool --keypairgen EC --usage-sign", tool + ["--keypairgen", "--key-type", "EC:prime256v1",
                                                                 "--label", "kp", "--usage-sign"]),
            ("pkcs11-tool --keypairgen RSA", tool + ["--keypairgen", "--key-type", "rsa:2048", "--label", "kp"]),
            # Its self-test goes on past the key pair (and may fail on the
            # capture module); only the key-pair template counts.
            ("pkcs11-tool --test-ec", tool + ["--test-ec", "--session-rw", "--id", "0e", "--key-type",
                                              "EC:prime256v1"]),
            ("p11tool --write --load-certificate", p11 + ["--write", "--load-certificate", f("cert.pem"),
                                                          "--label", "host cert", url]),
            ("p11tool --write --load-certificate --mark-private",
             p11 + ["--write", "--load-certificate", f("cert.pem"), "--label", "host cert", "--mark-private", url]),
            ("p11tool --write --load-privkey RSA", p11 + ["--write", "--load-privkey", f("rsa.pem"), "--label", "rsa",
                                                          url]),
            ("p11tool --write --load-privkey EC", p11 + ["--write", "--load-privkey", f("ec.pem"), "--label", "ec",
                                                         url]),
            ("p11tool --write --load-pubkey RSA", p11 + ["--write", "--load-pubkey", f("rsa_pub.pem"), "--label",
                                                         "rsa", url]),
            ("p11tool --write --load-pubkey EC", p11 + ["--write", "--load-pubkey", f("ec_pub.pem"), "--label", "ec",
                                                        url]),
            ("p11tool --generate-privkey ECDSA", p11 + ["--generate-privkey", "ECDSA", "--curve", "secp256r1",
                                                        "--label", "kp", url]),
            ("p11tool --generate-privkey RSA", p11 + ["--generate-privkey", "RSA", "--bits", "2048", "--label", "kp",
                                                      url]),
        ]
        rows = []
        for name, cmd in runs:
            if os.path.exists(log):
                os.unlink(log)
            sh(cmd, may_fail="--test-ec" in cmd, env=env)
            with open(log) as lf:
                lines = [l.split() for l in lf if l.strip()]
            for i, words in enumerate(lines):
                label = name if len(lines) == 1 else "%s (call %d of %d)" % (name, i + 1, len(lines))
                rows.append((label, words))
        with open(os.path.join(HERE, "host_templates.inc"), "w") as out:
            out.write("// Generated by tests/objects/host_templates/capture.py: the templates\n")
            out.write("// %s send, byte for byte.\n" % versions())
            out.write("// {name, C_GenerateKeyPair?, its mechanism, public template, template}\n")
            for label, words in rows:
                if words[0] == "create":
                    pair, mech, pub, attrs = "false", 0, [], words[1:]
                else:
                    bar = words.index("|")
                    pair, mech, pub, attrs = "true", int(words[1], 16), words[2:bar], words[bar + 1:]
                out.write('{"%s", %s, 0x%x,\n  %s,\n  %s},\n' % (label, pair, mech, cxx_attrs(pub),
                                                                  cxx_attrs(attrs)))


def cxx_attrs(words):
    items = []
    for w in words:
        t, v = w.split(":", 1)
        t = int(t, 16)
        if v.startswith("-"):
            items.append("{0x%x, 'n', %s, \"\"}" % (t, v[1:]))
        elif v == "=":
            items.append("{0x%x, 'b', 0, \"\"}" % t)
        elif t in ULONG_TYPES and len(v) == 16:
            items.append("{0x%x, 'u', %d, \"\"}" % (t, int.from_bytes(bytes.fromhex(v), sys.byteorder)))
        else:
            items.append("{0x%x, 'b', 0, \"%s\"}" % (t, v))
    return "{" + ",\n   ".join(items) + "}"


main()
