#!/usr/bin/python3
"""Regenerates nist_aead_vectors.h: CMAC, CCM and GCM/GMAC in their NIST
forms, from values nobody here computed with this project's code:

  * NIST SP 800-38B CMAC examples (AES and three-key TDEA) and the CAVP CCM
    (DVPT, VADT, VNT, VPT, VTT) and GCM (gcmEncryptExtIV, gcmDecrypt)
    response files, as shipped in Debian's python3-cryptography-vectors;
  * `openssl mac` (CMAC and GMAC) for further message lengths.

CMAC on an 8-byte block has no AES case: the TDEA examples are replayed
through a lookup-table block function holding `openssl enc -des-ede3` of
exactly the blocks that CMAC visits; the chain here only decides which
blocks to ask for, and the result must equal the published MAC.

The CAVP files are large; a fixed, evenly spread subset of their sections
is taken (see the strides below), every row kept whole.

    /usr/bin/python3 gen_aead_vectors.py > nist_aead_vectors.h
"""
import hashlib
import os
import re
import subprocess

VEC = "/usr/lib/python3/dist-packages/cryptography_vectors"


def rsp_records(path):
    """Yields one dict per Count, carrying file- and section-level fields."""
    state, rec = {}, None
    for line in open(path):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            if rec is not None:
                yield rec
                rec = None
            for part in line.strip("[]").split(","):
                if "=" in part:
                    k, v = part.split("=", 1)
                    state[k.strip()] = v.strip()
            continue
        if line == "FAIL":
            if rec is not None:
                rec["FAIL"] = True
            continue
        if "=" not in line:
            continue
        k, v = [x.strip() for x in line.split("=", 1)]
        if k.lower() == "count":
            if rec is not None:
                yield rec
            rec = dict(state)
            rec["_section"] = tuple(sorted((a, b) for a, b in state.items() if a[0].isupper() and a in SECTION_KEYS))
            continue
        if rec is None:
            state[k] = v
        else:
            rec[k] = v
    if rec is not None:
        yield rec


SECTION_KEYS = {"Keylen", "IVlen", "PTlen", "AADlen", "Taglen", "Alen", "Plen", "Nlen", "Tlen"}


def c(s):
    return '"' + s + '"'


def cmac_rows():
    rows = []
    for bits in (128, 192, 256):
        txt = open(f"{VEC}/CMAC/nist-800-38b-aes{bits}.txt").read()
        for m in re.finditer(r"KEY = (\w+)\nMESSAGE =\s*(\w*)\nOUTPUT = (\w+)", txt):
            rows.append((m.group(1), m.group(2), m.group(3)))
    return rows


def openssl_mac(kind, cipher, key, msg, iv=None):
    cmd = ["openssl", "mac", "-cipher", cipher, "-macopt", "hexkey:" + key]
    if iv:
        cmd += ["-macopt", "hexiv:" + iv]
    cmd.append(kind)
    out = subprocess.run(cmd, input=bytes.fromhex(msg), capture_output=True, check=True).stdout
    return out.decode().strip().lower()


def fixed(tag, n):
    out = b""
    i = 0
    while len(out) < n:
        out += hashlib.sha256(f"{tag}/{i}".encode()).digest()
        i += 1
    return out[:n].hex()


def openssl_cmac_rows():
    rows = []
    for bits in (128, 192, 256):
        key = fixed(f"cmac-key-{bits}", bits // 8)
        for n in (1, 15, 17, 31, 33, 47, 48, 63, 65, 100, 255):
            msg = fixed(f"cmac-msg-{bits}-{n}", n)
            rows.append((key, msg, openssl_mac("CMAC", f"AES-{bits}-CBC", key, msg)))
    return rows


def openssl_gmac_rows():
    rows = []
    for bits in (128, 256):
        key = fixed(f"gmac-key-{bits}", bits // 8)
        for ivn in (12, 8, 16, 60):
            iv = fixed(f"gmac-iv-{bits}-{ivn}", ivn)
            for n in (0, 1, 16, 20, 64, 100):
                msg = fixed(f"gmac-msg-{bits}-{ivn}-{n}", n)
                rows.append((key, iv, msg, openssl_mac("GMAC", f"AES-{bits}-GCM", key, msg, iv)))
    return rows


def des3(key, block):
    out = subprocess.run(["openssl", "enc", "-des-ede3", "-K", key, "-nopad"], input=block,
                         capture_output=True, check=True).stdout
    return out[:8]


def tdea_cmac_cases():
    txt = open(f"{VEC}/CMAC/nist-800-38b-3des.txt").read()
    cases = []
    pat = r"KEY1 = (\w+)\nKEY2 = (\w+)\nKEY3 = (\w+)\nMESSAGE =\s*(\w*)\nOUTPUT = (\w+)"
    for m in re.finditer(pat, txt):
        key = m.group(1) + m.group(2) + m.group(3)
        msg = bytes.fromhex(m.group(4))
        pairs = {}

        def E(b):
            o = des3(key, b)
            pairs[b.hex()] = o.hex()
            return o

        def dbl(x):
            v = (int.from_bytes(x, "big") << 1)
            if v >> 64:
                v = (v ^ 0x1B) & ((1 << 64) - 1)
            return v.to_bytes(8, "big")

        k1 = dbl(E(bytes(8)))
        k2 = dbl(k1)
        blocks = [msg[i:i + 8] for i in range(0, len(msg), 8)] or [b""]
        last = blocks[-1]
        if len(last) == 8:
            last = bytes(a ^ b for a, b in zip(last, k1))
        else:
            last = last + b"\x80" + bytes(7 - len(last))
            last = bytes(a ^ b for a, b in zip(last, k2))
        state = bytes(8)
        for blk in blocks[:-1] + [last]:
            state = E(bytes(a ^ b for a, b in zip(state, blk)))
        assert state.hex() == m.group(5), (key, m.group(4))
        cases.append((m.group(4), m.group(5), sorted(pairs.items())))
    return cases


def ccm_rows():
    rows = []
    d = f"{VEC}/ciphers/AES/CCM"
    for kind in ("DVPT", "VADT", "VNT", "VPT", "VTT"):
        for bits in (128, 192, 256):
            seen = {}
            for r in rsp_records(f"{d}/{kind}{bits}.rsp"):
                sec = r["_section"]
                seen.setdefault(sec, [])
                # DVPT: two passing rows and one failing row per section;
                # the others: the first two rows per section.
                taken = seen[sec]
                ok = r.get("Result", "Pass") == "Pass"
                if kind == "DVPT":
                    if (ok and sum(1 for t in taken if t) >= 2) or (not ok and any(not t for t in taken)):
                        continue
                elif len(taken) >= 2:
                    continue
                taken.append(ok)
                alen, plen = int(r["Alen"]), int(r["Plen"])
                tlen = int(r["Tlen"])
                aad = r["Adata"][:2 * alen]
                pt = r.get("Payload", "")[:2 * plen] if ok else ""
                rows.append((r["Key"], r["Nonce"], aad, pt, r["CT"], tlen, 1 if ok else 0, plen))
    return rows


def gcm_rows(kind, bits, stride, per_section):
    rows = []
    seen = {}
    sections = []
    for r in rsp_records(f"{VEC}/ciphers/AES/GCM/{kind}{bits}.rsp"):
        sec = r["_section"]
        if sec not in seen:
            seen[sec] = []
            sections.append(sec)
        if (len(sections) - 1) % stride != 0:
            continue
        ok = not r.get("FAIL", False)
        taken = seen[sec]
        if kind == "gcmDecrypt":
            # one authentic and one forged row where the section has both
            if (ok and any(taken)) or (not ok and any(not t for t in taken)):
                continue
        elif len(taken) >= per_section:
            continue
        taken.append(ok)
        rows.append((r["Key"], r["IV"], r.get("PT", ""), r["AAD"], r["CT"], r["Tag"], 1 if ok else 0))
    return rows


def main():
    print("/* Generated by gen_aead_vectors.py in this folder; do not edit.")
    print(" * Sources: NIST SP 800-38B examples and CAVP CCM/GCM response files from")
    print(" * Debian python3-cryptography-vectors; openssl mac (CMAC, GMAC); openssl enc")
    print(" * -des-ede3 as the lookup-table block function of the TDEA CMAC examples. */")
    print("#ifndef TOLVEX_TESTS_NIST_AEAD_VECTORS_H\n#define TOLVEX_TESTS_NIST_AEAD_VECTORS_H\n")
    print("struct cmac_vector { const char *key, *msg, *mac; };")
    print("static const cmac_vector kCmacSp800_38b[] = {")
    for r in cmac_rows():
        print("  {" + ", ".join(c(x) for x in r) + "},")
    print("};")
    print("static const cmac_vector kCmacOpenssl[] = {")
    for r in openssl_cmac_rows():
        print("  {" + ", ".join(c(x) for x in r) + "},")
    print("};\n")
    print("#ifndef TOLVEX_TESTS_TABLE_PAIR\n#define TOLVEX_TESTS_TABLE_PAIR")
    print("struct table_pair { const char *in, *out; };\n#endif")
    print("struct cmac8_case { const char *msg, *mac; const table_pair *blocks; unsigned count; };")
    cases = tdea_cmac_cases()
    for i, (msg, mac, pairs) in enumerate(cases):
        print(f"static const table_pair kTdeaBlocks{i}[] = {{")
        for a, b in pairs:
            print(f"  {{{c(a)}, {c(b)}}},")
        print("};")
    print("static const cmac8_case kCmacTdea[] = {")
    for i, (msg, mac, pairs) in enumerate(cases):
        print(f"  {{{c(msg)}, {c(mac)}, kTdeaBlocks{i}, {len(pairs)}}},")
    print("};\n")
    print("struct ccm_vector { const char *key, *nonce, *aad, *payload, *ct; unsigned tag_len, pass, plen; };")
    print("static const ccm_vector kCcmCavp[] = {")
    for r in ccm_rows():
        print("  {" + ", ".join(c(x) if isinstance(x, str) else str(x) for x in r) + "},")
    print("};\n")
    print("struct gcm_vector { const char *key, *iv, *pt, *aad, *ct, *tag; unsigned pass; };")
    print("static const gcm_vector kGcmEncrypt[] = {")
    for bits, stride in ((128, 2), (192, 7), (256, 7)):
        for r in gcm_rows("gcmEncryptExtIV", bits, stride, 1):
            print("  {" + ", ".join(c(x) if isinstance(x, str) else str(x) for x in r) + "},")
    print("};")
    print("static const gcm_vector kGcmDecrypt[] = {")
    for bits, stride in ((128, 5), (192, 21), (256, 21)):
        for r in gcm_rows("gcmDecrypt", bits, stride, 2):
            print("  {" + ", ".join(c(x) if isinstance(x, str) else str(x) for x in r) + "},")
    print("};\n")
    print("struct gmac_vector { const char *key, *iv, *msg, *tag; };")
    print("static const gmac_vector kGmacOpenssl[] = {")
    for r in openssl_gmac_rows():
        print("  {" + ", ".join(c(x) for x in r) + "},")
    print("};\n")
    print("#endif")


if __name__ == "__main__":
    main()
