#!/usr/bin/python3
"""Writes ec_vectors.h: elliptic-curve test rows from sources independent of
the module.

- Multiples k G of the base point: Debian's python3-cryptography (OpenSSL)
  for the NIST rows, Bouncy Castle (Dstu4145Vectors.java) for the DSTU 4145
  rows.
- ECDSA: NIST CAVP FIPS 186-3 SigVer.rsp and SigGen.txt from Debian's
  python3-cryptography-vectors, for the curves of the table; the hash of
  each message is computed here with hashlib.
- ECDH on prime curves: CAVP KAS ECC ZZOnly (KASValidityTest_..._init.fax),
  both directions where the vector allows.
- ECDH on binary curves: `openssl pkeyutl -derive`, with and without
  `-pkeyopt ecdh_cofactor_mode:1`, on seeded keys written by python3-cryptography;
  on the prime curves the same for the peer point (0, sqrt(b)).
- DSTU 4145: signatures by Bouncy Castle's DSTU4145Signer, signatures for a
  given nonce checked by it, and the standard's worked example; ECDH on the
  DSTU 4145 curves by BC's ECDHBasicAgreement and ECDHCBasicAgreement.

Fixed seeds; rerun with

    /usr/bin/python3 tests/crypto/pk/vectors/gen_ec_vectors.py
"""
import hashlib
import os
import random
import subprocess
import tempfile

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "ec_vectors.h")
CV = "/usr/lib/python3/dist-packages/cryptography_vectors/asymmetric"
BC = "/usr/share/java/bcprov.jar"
rng = random.Random(0xEC)

# row index, CAVP name, cryptography curve
NIST = [(1, "B-163", ec.SECT163R2()), (7, "B-283", ec.SECT283R1()), (8, "K-283", ec.SECT283K1()),
        (9, "B-409", ec.SECT409R1()), (10, "K-409", ec.SECT409K1()), (11, "B-571", ec.SECT571R1()),
        (12, "K-571", ec.SECT571K1()), (13, "P-192", ec.SECP192R1()), (14, "P-256", ec.SECP256R1()),
        (15, "P-384", ec.SECP384R1()), (16, "P-521", ec.SECP521R1())]
ROW_OF = {name: row for row, name, _ in NIST}
ORDERS = {}
HASHES = {"SHA-1": hashlib.sha1, "SHA-224": hashlib.sha224, "SHA-256": hashlib.sha256,
          "SHA-384": hashlib.sha384, "SHA-512": hashlib.sha512}


def order_of(curve):
    # The order from OpenSSL's explicit parameters.
    name = {"secp192r1": "prime192v1", "secp256r1": "prime256v1"}.get(curve.name, curve.name)
    text = subprocess.run(["openssl", "ecparam", "-name", name, "-param_enc", "explicit", "-noout", "-text"],
                          check=True, capture_output=True, text=True).stdout
    lines = text.splitlines()
    i = next(j for j, l in enumerate(lines) if l.startswith("Order:"))
    h = ""
    for l in lines[i + 1:]:
        if not l.startswith("    "):
            break
        h += l.strip().replace(":", "")
    return int(h, 16)


def x(v):
    return "%x" % v


def mul_rows():
    rows = []
    for row, name, curve in NIST:
        n = ORDERS[row] = order_of(curve)
        for k in [1, 2, 3, n - 1, n - 2] + [rng.randrange(1, n) for _ in range(3)]:
            pub = ec.derive_private_key(k, curve).public_key().public_numbers()
            rows.append((row, x(k), x(pub.x), x(pub.y)))
    return rows


def read_blocks(path):
    # Each record is yielded with the section it started in.
    section, rec, rec_section = None, {}, None
    for line in open(path):
        line = line.strip()
        if line.startswith("[") and "," in line:
            section = line[1:-1]
            continue
        if "=" in line and not line.startswith("#"):
            k, v = [s.strip() for s in line.split("=", 1)]
            if k == "Msg":
                if rec:
                    yield rec_section, rec
                rec, rec_section = {}, section
            rec[k] = v
    if rec:
        yield rec_section, rec


def sigver_rows():
    rows = []
    for section, r in read_blocks(os.path.join(CV, "ECDSA/FIPS_186-3/SigVer.rsp")):
        curve, hname = section.split(",")
        if curve not in ROW_OF:
            continue
        digest = HASHES[hname](bytes.fromhex(r["Msg"])).hexdigest()
        rows.append((ROW_OF[curve], digest, r["Qx"], r["Qy"], r["R"], r["S"], 1 if r["Result"].startswith("P") else 0))
    return rows


def siggen_rows():
    rows = []
    for section, r in read_blocks(os.path.join(CV, "ECDSA/FIPS_186-3/SigGen.txt")):
        curve, hname = section.split(",")
        if curve not in ROW_OF:
            continue
        digest = HASHES[hname](bytes.fromhex(r["Msg"])).hexdigest()
        rows.append((ROW_OF[curve], digest, r["d"], r["Qx"], r["Qy"], r["k"], r["R"], r["S"]))
    return rows


ECDH_MATCH, ECDH_MISMATCH, ECDH_BAD_POINT = 0, 1, 2


def kas_rows():
    rows = []
    curve_of = {"EA": "P-192", "EB": "P-224", "EC": "P-256", "ED": "P-384", "EE": "P-521"}
    section = None
    rec = {}
    recs = []
    for line in open(os.path.join(CV, "ECDH/KASValidityTest_ECCStaticUnified_NOKC_ZZOnly_init.fax")):
        line = line.strip()
        if line.startswith("[E") and " - " in line:
            section = line[1:3]
            continue
        if "=" in line and not line.startswith("#"):
            k, v = [s.strip() for s in line.split("=", 1)]
            if k == "COUNT" and rec:
                recs.append(rec)
                rec = {}
            rec[k] = v
            rec["curve"] = curve_of[section]
    recs.append(rec)
    for r in recs:
        if r["curve"] not in ROW_OF:
            continue
        row = ROW_OF[r["curve"]]
        code = int(r["Result"].split("(")[1].split()[0])
        iut = (r["dsIUT"], r["QsCAVSx"], r["QsCAVSy"])
        cavs = (r["dsCAVS"], r["QsIUTx"], r["QsIUTy"])
        if code in (0, 13):
            rows += [(row, 0) + iut + (r["Z"], ECDH_MATCH), (row, 0) + cavs + (r["Z"], ECDH_MATCH)]
        elif code in (1, 2):
            rows.append((row, 0) + iut + ("", ECDH_BAD_POINT))
        elif code in (5, 6):
            rows.append((row, 0) + cavs + ("", ECDH_BAD_POINT))
        elif code == 7:
            rows.append((row, 0) + iut + (r["Z"], ECDH_MISMATCH))
        elif code == 8:
            rows += [(row, 0) + iut + (r["Z"], ECDH_MISMATCH), (row, 0) + cavs + (r["Z"], ECDH_MISMATCH)]
    return rows


PRIME_B = {13: (2**192 - 2**64 - 1, 0x64210519e59c80e70fa7e9ab72243049feb8deecc146b9b1),
           14: (2**256 - 2**224 + 2**192 + 2**96 - 1,
                0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b),
           15: (2**384 - 2**128 - 2**96 + 2**32 - 1,
                0xb3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac656398d8a2ed19d2a85c8edd3ec2aef),
           16: (2**521 - 1, "51953eb9618e1c9a1f929a21a0b68540eea2da725b99b315f3b8b489918ef109e156193951ec7e93"
                "7b1652c0bd3bb1bf073573df883d2c34f1ef451fd46b503f00")}


def x_zero_peer(row, curve):
    # The point (0, sqrt(b)) of a prime curve (p = 3 mod 4 on all four).
    p, b = PRIME_B[row]
    b = int(b, 16) if isinstance(b, str) else b
    y = pow(b, (p + 1) // 4, p)
    assert y * y % p == b
    return ec.EllipticCurvePublicNumbers(0, y, curve).public_key()


def openssl_rows():
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for row, name, curve in NIST:
            prime = name.startswith("P")
            for i in range(1 if prime else 3):
                a = ec.derive_private_key(rng.randrange(1, ORDERS[row]), curve)
                if prime:
                    b_pub = x_zero_peer(row, curve)
                else:
                    b_pub = ec.derive_private_key(rng.randrange(1, ORDERS[row]), curve).public_key()
                pa, pb = os.path.join(tmp, "a.pem"), os.path.join(tmp, "b.pem")
                open(pa, "wb").write(a.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                     serialization.NoEncryption()))
                open(pb, "wb").write(b_pub.public_bytes(serialization.Encoding.PEM,
                                                        serialization.PublicFormat.SubjectPublicKeyInfo))
                pn = b_pub.public_numbers()
                for cof in ((0,) if prime else (0, 1)):
                    cmd = ["openssl", "pkeyutl", "-derive", "-inkey", pa, "-peerkey", pb]
                    if cof:
                        cmd += ["-pkeyopt", "ecdh_cofactor_mode:1"]
                    z = subprocess.run(cmd, check=True, capture_output=True).stdout
                    rows.append((row, cof, x(a.private_numbers().private_value), x(pn.x), x(pn.y), z.hex(),
                                 ECDH_MATCH))
    return rows


def bc_records():
    subprocess.run(["javac", "-cp", BC, "-d", "/tmp", os.path.join(HERE, "Dstu4145Vectors.java")], check=True)
    text = subprocess.run(["java", "-cp", BC + ":/tmp", "Dstu4145Vectors"], check=True, capture_output=True,
                          text=True).stdout
    out = []
    for line in text.splitlines():
        kind, rest = line.split(" ", 1)
        out.append((kind, dict(f.split("=") for f in rest.split())))
    return out


def q(s):
    return '"%s"' % s


def main():
    mul = mul_rows()
    bc = bc_records()
    mul += [(int(r["row"]), r["k"], r["x"], r["y"]) for k, r in bc if k == "mul"]
    mul.sort(key=lambda t: t[0])
    ver, gen = sigver_rows(), siggen_rows()
    dh = kas_rows() + openssl_rows()
    dh += [(int(r["row"]), int(r["cof"]), r["d"], r["px"], r["py"], r["z"], ECDH_MATCH) for k, r in bc if k == "dh"]
    ossl = subprocess.run(["openssl", "version"], capture_output=True, text=True).stdout.strip()
    import cryptography
    L = []
    w = L.append
    w("/* Generated by gen_ec_vectors.py; do not edit. Sources: CAVP FIPS 186-3 ECDSA SigVer/SigGen and KAS")
    w(" * ECC ZZOnly (python3-cryptography-vectors), python3-cryptography %s, %s pkeyutl -derive," %
      (cryptography.__version__, ossl))
    w(" * Bouncy Castle %s (DSTU4145Signer, ECDH agreements). Numbers are big-endian hex; DSTU 4145 byte strings are" %
      os.path.basename(os.path.realpath(BC)))
    w(" * hex in the module's (little-endian) order. */")
    w("#pragma once")
    w("namespace ecvec {")
    w("/* k G on table row `row`. */")
    w("struct MulRow { int row; const char *k, *x, *y; };")
    w("const MulRow kMul[] = {")
    for r in mul:
        w("  {%d, %s, %s, %s}," % (r[0], q(r[1]), q(r[2]), q(r[3])))
    w("};")
    w("/* CAVP SigVer: hash = digest of the message; ok = expected verdict. */")
    w("struct SigVerRow { int row; const char *hash, *qx, *qy, *r, *s; int ok; };")
    w("const SigVerRow kSigVer[] = {")
    for r in ver:
        w("  {%d, %s, %s, %s, %s, %s, %d}," % (r[0], q(r[1]), q(r[2]), q(r[3]), q(r[4]), q(r[5]), r[6]))
    w("};")
    w("/* CAVP SigGen: key, nonce and signature. */")
    w("struct SigGenRow { int row; const char *hash, *d, *qx, *qy, *k, *r, *s; };")
    w("const SigGenRow kSigGen[] = {")
    for r in gen:
        w("  {%d, %s, %s, %s, %s, %s, %s, %s}," % ((r[0],) + tuple(q(v) for v in r[1:])))
    w("};")
    w("/* ECDH: expect 0 = z matches, 1 = no match (z differs or the changed key is refused), 2 = peer")
    w(" * point refused. */")
    w("struct EcdhRow { int row; int cofactor; const char *d, *px, *py, *z; int expect; };")
    w("const EcdhRow kEcdh[] = {")
    for r in dh:
        w("  {%d, %d, %s, %s, %s, %s, %d}," % (r[0], r[1], q(r[2]), q(r[3]), q(r[4]), q(r[5]), r[6]))
    w("};")
    w("/* DSTU 4145: kind 0 = signed by DSTU4145Signer (e unknown), 1 = given nonce e, 2 = the worked")
    w(" * example. pub, hash and sig are byte strings. */")
    w("struct DstuRow { int row; int kind; const char *d, *e, *pub, *hash, *sig; };")
    w("const DstuRow kDstu[] = {")
    kinds = {"sig": 0, "nonce": 1, "example": 2}
    for k, r in bc:
        if k in ("mul", "dh"):
            continue
        w("  {%s, %d, %s, %s, %s, %s, %s}," % (r["row"], kinds[k], q(r["d"]), q(r.get("e", "")), q(r["pub"]),
                                             q(r["hash"]), q(r["sig"])))
    w("};")
    w("}  // namespace ecvec")
    open(OUT, "w").write("\n".join(L) + "\n")


main()
