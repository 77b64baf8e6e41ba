#!/usr/bin/python3
"""Regenerates aes_vectors.h: AES and generic-mode test vectors.

Run with Debian's Python (it needs the python3-cryptography-vectors and
python3-pycryptodome packages, plus the openssl command):

    /usr/bin/python3 tests/crypto/sym/vectors/gen_aes_vectors.py \
        > tests/crypto/sym/vectors/aes_vectors.h

Sources, none of them the module's own code:
- NIST CAVP AESAVS response files (KAT and MMT) for ECB, CBC, CFB8, CFB128
  and OFB, and the RFC 3686 CTR vectors, as shipped in
  python3-cryptography-vectors;
- `openssl enc` for CTR runs whose 128-bit counter wraps and for the
  SP 800-38A CTR example;
- PyCryptodome for CFB with a 64-bit segment, the FIPS 197 appendix C
  blocks, the zero-padded CBC-MAC, and the DSTU 7624 counter rule and CFB
  form built from its raw AES block (those two forms are written out from
  their definitions below, on top of PyCryptodome's AES-ECB).
"""
import os
import subprocess

from Cryptodome.Cipher import AES
from Cryptodome.Util import Counter

BASE = "/usr/lib/python3/dist-packages/cryptography_vectors/ciphers/AES"


def parse_rsp(path):
    rows, section, cur = [], None, {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line in ("[ENCRYPT]", "[DECRYPT]"):
                section = line == "[ENCRYPT]"
                continue
            if not line or line.startswith("#"):
                if cur:
                    rows.append(cur)
                    cur = {}
                continue
            if "=" in line:
                k, v = (x.strip() for x in line.split("=", 1))
                cur[k] = v
                cur["encrypt"] = section
    if cur:
        rows.append(cur)
    return [r for r in rows if "KEY" in r]


def pick(rows, every):
    if every <= 1:
        return rows
    return [r for i, r in enumerate(rows) if i % every == 0 or i == len(rows) - 1]


def emit_rows(name, rows):
    print(f"static const aes_vector_row {name}[] = {{")
    for r in rows:
        print(f'  {{"{r["src"]}", {r["count"]}, {"true" if r["encrypt"] else "false"}, '
              f'"{r["key"].lower()}", "{r.get("iv", "").lower()}", '
              f'"{r["pt"].lower()}", "{r["ct"].lower()}"}},')
    print("};")


def cavp(mode_dir, prefix, plan):
    out = []
    for kind, every in plan:
        for bits in (128, 192, 256):
            fname = f"{prefix}{kind}{bits}.rsp"
            for r in pick(parse_rsp(os.path.join(BASE, mode_dir, fname)), every):
                out.append({"src": fname, "count": int(r["COUNT"]), "encrypt": r["encrypt"],
                            "key": r["KEY"], "iv": r.get("IV", ""), "pt": r["PLAINTEXT"],
                            "ct": r["CIPHERTEXT"]})
    return out


def openssl_ctr(key, iv, pt):
    bits = len(key) * 8
    res = subprocess.run(["openssl", "enc", f"-aes-{bits}-ctr", "-K", key.hex(), "-iv", iv.hex(),
                          "-nosalt", "-nopad"], input=pt, capture_output=True, check=True)
    return res.stdout


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def det_bytes(tag, n):
    # Fixed, reproducible test inputs (not secret, not random).
    out, i = b"", 0
    while len(out) < n:
        out += AES.new(bytes(16), AES.MODE_ECB).encrypt(
            (tag * 16)[:12].encode() + i.to_bytes(4, "big"))
        i += 1
    return out[:n]


def dstu_ctr(key, iv, pt):
    # First keystream block E(E(IV) + 1); the counter is the first 8 bytes,
    # little-endian, carry stopping at byte 7.
    e = AES.new(key, AES.MODE_ECB)
    reg = bytearray(e.encrypt(iv))
    out = b""
    for off in range(0, len(pt), 16):
        for i in range(8):
            reg[i] = (reg[i] + 1) & 0xFF
            if reg[i] != 0:
                break
        out += xor(pt[off:off + 16], e.encrypt(bytes(reg)))
    return out


def dstu_cfb_encrypt(key, iv, seg, pt, final):
    # Whole segments use the last s keystream bytes and keep the first
    # b - s bytes of E(reg); a short final segment of n bytes uses the last
    # n bytes of E(reg).
    e = AES.new(key, AES.MODE_ECB)
    reg, out = iv, b""
    for off in range(0, len(pt), seg):
        ks = e.encrypt(reg)
        c = xor(pt[off:off + seg], ks[16 - seg:])
        reg = ks[:16 - seg] + c
        out += c
    if final:
        ks = e.encrypt(reg)
        out += xor(final, ks[16 - len(final):])
    return out


def main():
    ecb = cavp("ECB", "ECB", [("GFSbox", 1), ("KeySbox", 4), ("VarKey", 16), ("VarTxt", 16),
                              ("MMT", 2)])
    cbc = cavp("CBC", "CBC", [("GFSbox", 1), ("VarTxt", 32), ("MMT", 2)])
    cfb8 = cavp("CFB", "CFB8", [("GFSbox", 1), ("VarTxt", 32), ("MMT", 2)])
    cfb128 = cavp("CFB", "CFB128", [("GFSbox", 1), ("VarTxt", 32), ("MMT", 2)])
    ofb = cavp("OFB", "OFB", [("GFSbox", 1), ("VarTxt", 32), ("MMT", 2)])

    ctr = []
    for bits in (128, 192, 256):
        fname = f"aes-{bits}-ctr.txt"
        for r in parse_rsp(os.path.join(BASE, "CTR", fname)):
            ctr.append({"src": fname, "count": int(r["COUNT"]), "encrypt": r["encrypt"],
                        "key": r["KEY"], "iv": r["IV"], "pt": r["PLAINTEXT"],
                        "ct": r["CIPHERTEXT"]})
    # SP 800-38A F.5 example inputs; the counter crosses a byte carry.
    sp_key = bytes.fromhex("2b7e151628aed2a6abf7158809cf4f3c")
    sp_iv = bytes.fromhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")
    sp_pt = bytes.fromhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                          "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710")
    sp_ct = openssl_ctr(sp_key, sp_iv, sp_pt)
    assert sp_ct[:16].hex() == "874d6191b620e3261bef6864990db6ce"
    ctr.append({"src": "sp800-38a-f51/openssl", "count": 0, "encrypt": True, "key": sp_key.hex(),
                "iv": sp_iv.hex(), "pt": sp_pt.hex(), "ct": sp_ct.hex()})
    # Counters that wrap over all 128 bits (and over the low 64 bits).
    for n, (kb, iv_hex) in enumerate([(16, "ff" * 16), (32, "ff" * 16),
                                      (16, "00" * 8 + "ff" * 8), (24, "ff" * 15 + "fe")]):
        key, iv, pt = det_bytes(f"wrapkey{n}", kb), bytes.fromhex(iv_hex), det_bytes(f"wrap{n}", 61)
        ctr.append({"src": "wrap/openssl", "count": n, "encrypt": True, "key": key.hex(),
                    "iv": iv.hex(), "pt": pt.hex(), "ct": openssl_ctr(key, iv, pt).hex()})
        c = AES.new(key, AES.MODE_CTR, counter=Counter.new(
            128, initial_value=int.from_bytes(iv, "big"), allow_wraparound=True)).encrypt(pt)
        assert c == openssl_ctr(key, iv, pt)

    cfb64 = []
    for n, (kb, ln) in enumerate([(16, 8), (16, 64), (24, 40), (32, 77), (16, 3)]):
        key, iv, pt = det_bytes(f"c64k{n}", kb), det_bytes(f"c64iv{n}", 16), det_bytes(f"c64p{n}", ln)
        ct = AES.new(key, AES.MODE_CFB, iv=iv, segment_size=64).encrypt(pt)
        cfb64.append({"src": "cfb64/pycryptodome", "count": n, "encrypt": True, "key": key.hex(),
                      "iv": iv.hex(), "pt": pt.hex(), "ct": ct.hex()})

    fips = []
    pt = bytes.fromhex("00112233445566778899aabbccddeeff")
    for kb, expect in ((16, "69c4e0d86a7b0430d8cdb78070b4c55a"),
                       (24, "dda97ca4864cdfe06eaf70a0ec0d7191"),
                       (32, "8ea2b7ca516745bfeafc49904b496089")):
        key = bytes(range(kb))
        ct = AES.new(key, AES.MODE_ECB).encrypt(pt)
        assert ct.hex() == expect
        fips.append({"src": "fips197-appendix-c", "count": kb * 8, "encrypt": True,
                     "key": key.hex(), "pt": pt.hex(), "ct": ct.hex()})

    mac6 = []
    for n, ln in enumerate([0, 1, 6, 15, 16, 17, 31, 32, 33, 100]):
        key, data = det_bytes(f"mac6k{n}", 16 if n % 2 == 0 else 32), det_bytes(f"mac6d{n}", ln)
        if ln == 0:
            tag = bytes(6)
        else:
            padded = data + bytes(-ln % 16)
            tag = AES.new(key, AES.MODE_CBC, iv=bytes(16)).encrypt(padded)[-16:][:6]
        mac6.append({"src": "cbcmac6/pycryptodome", "count": ln, "encrypt": True, "key": key.hex(),
                     "pt": data.hex(), "ct": tag.hex()})

    dstu_ctr_rows = []
    for n, (kb, iv_hex, ln) in enumerate([(16, None, 16), (16, None, 50),
                                          (32, "ff" * 7 + "fe" + "00" * 8, 64)]):
        key, pt = det_bytes(f"dctrk{n}", kb), det_bytes(f"dctrp{n}", ln)
        iv = bytes.fromhex(iv_hex) if iv_hex else det_bytes(f"dctriv{n}", 16)
        if iv_hex:
            # Pick an IV whose encryption has a counter half about to carry.
            iv = AES.new(key, AES.MODE_ECB).decrypt(bytes.fromhex(iv_hex))
        dstu_ctr_rows.append({"src": "dstu-ctr/pycryptodome-ecb", "count": n, "encrypt": True,
                              "key": key.hex(), "iv": iv.hex(), "pt": pt.hex(),
                              "ct": dstu_ctr(key, iv, pt).hex()})

    dstu_cfb_rows = []
    for n, (seg, whole, fin) in enumerate([(16, 48, 0), (8, 40, 5), (4, 16, 3), (1, 7, 1),
                                           (16, 32, 15)]):
        key, iv = det_bytes(f"dcfbk{n}", 16), det_bytes(f"dcfbiv{n}", 16)
        pt = det_bytes(f"dcfbp{n}", whole + fin)
        ct = dstu_cfb_encrypt(key, iv, seg, pt[:whole], pt[whole:])
        dstu_cfb_rows.append({"seg": seg, "whole": whole, "key": key.hex(), "iv": iv.hex(),
                              "pt": pt.hex(), "ct": ct.hex()})

    print("/* Generated by gen_aes_vectors.py in this folder; do not edit.")
    print(" * Provenance per row in .src: NIST CAVP AESAVS response files and RFC 3686")
    print(" * (python3-cryptography-vectors), openssl enc, PyCryptodome. */")
    print("#ifndef TOLVEX_TESTS_AES_VECTORS_H\n#define TOLVEX_TESTS_AES_VECTORS_H\n")
    print("struct aes_vector_row {\n  const char *src;\n  unsigned count;\n  bool encrypt;")
    print("  const char *key;\n  const char *iv;\n  const char *pt;\n  const char *ct;\n};\n")
    emit_rows("AES_FIPS197_ROWS", fips)
    emit_rows("AES_ECB_ROWS", ecb)
    emit_rows("AES_CBC_ROWS", cbc)
    emit_rows("AES_CFB8_ROWS", cfb8)
    emit_rows("AES_CFB64_ROWS", cfb64)
    emit_rows("AES_CFB128_ROWS", cfb128)
    emit_rows("AES_OFB_ROWS", ofb)
    emit_rows("AES_CTR_ROWS", ctr)
    emit_rows("AES_CBC_MAC6_ROWS", mac6)
    emit_rows("AES_DSTU_CTR_ROWS", dstu_ctr_rows)
    print("\n/* DSTU 7624 CFB on AES: `whole` bytes through cfb_encrypt, the rest of pt")
    print(" * through cfb_encrypt_final. Source: PyCryptodome AES-ECB. */")
    print("struct dstu_cfb_row {\n  unsigned segment;\n  unsigned whole;")
    print("  const char *key;\n  const char *iv;\n  const char *pt;\n  const char *ct;\n};")
    print("static const dstu_cfb_row AES_DSTU_CFB_ROWS[] = {")
    for r in dstu_cfb_rows:
        print(f'  {{{r["seg"]}, {r["whole"]}, "{r["key"]}", "{r["iv"]}", "{r["pt"]}", "{r["ct"]}"}},')
    print("};")
    print("\n#endif")


main()
