#!/usr/bin/python3
"""Regenerates dstu_partial_vectors.h: DSTU 7624 GCM, CCM and MAC cases that
no published implementation covers as this module defines them (partial
AAD, data and payload blocks; CCM without AAD), worked from DSTU 7624:2014
by the small model below, which shares no code with the module.

The model runs over any block function. Before it writes anything it
replays every Bouncy Castle case of gost_vectors.h (whole blocks, Kalyna
as a lookup table) and must reproduce Bouncy Castle's outputs; the cases
written here then run it over the toy cipher of the tests
(block_test_util.h: out[i] = in[(i + 1) % b] ^ (0x5A + 7i)).

    /usr/bin/python3 gen_dstu_partial_vectors.py > dstu_partial_vectors.h
"""
import hashlib
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))

FIELDS = {16: (128, 7, 2, 1), 32: (256, 10, 5, 2), 64: (512, 8, 5, 2)}


def toy(b):
    def e(x):
        return bytes(x[(i + 1) % b] ^ ((0x5A + 7 * i) & 0xFF) for i in range(b))
    return e


def xor(a, c):
    return bytes(x ^ y for x, y in zip(a, c))


def gf_mul(a, c, b):
    m, k1, k2, k3 = FIELDS[b]
    x = int.from_bytes(a, "little")
    y = int.from_bytes(c, "little")
    r = 0
    while y:
        if y & 1:
            r ^= x
        y >>= 1
        x <<= 1
    poly = (1 << m) | (1 << k1) | (1 << k2) | (1 << k3) | 1
    for bit in range(r.bit_length() - 1, m - 1, -1):
        if r >> bit & 1:
            r ^= poly << (bit - m)
    return r.to_bytes(b, "little")


class Ctr:
    """CTR with the DSTU rule: E(IV) once, then +1 on the first b/2 bytes
    little-endian before each block."""

    def __init__(self, E, b, iv):
        self.E, self.b = E, b
        self.reg = bytearray(E(iv))
        self.ks, self.pos = b"", 0

    def crypt(self, data):
        out = bytearray()
        for x in data:
            if self.pos == len(self.ks):
                for i in range(self.b // 2):
                    self.reg[i] = (self.reg[i] + 1) & 0xFF
                    if self.reg[i]:
                        break
                self.ks, self.pos = self.E(bytes(self.reg)), 0
            out.append(x ^ self.ks[self.pos])
            self.pos += 1
        return bytes(out)


def pad80(blk, b):
    return blk + b"\x80" + bytes(b - len(blk) - 1)


def gcm(E, b, iv, aad, pt, t):
    H = E(bytes(b))
    ctr = Ctr(E, b, iv)
    ct = ctr.crypt(pt)
    S = bytes(b)
    for data in (aad, ct):
        blocks = [data[i:i + b] for i in range(0, len(data), b)]
        for blk in blocks:
            if len(blk) < b:
                blk = pad80(blk, b)
            S = gf_mul(xor(S, blk), H, b)
    L = bytearray(b)
    L[0:8] = (8 * len(aad)).to_bytes(8, "little")
    L[b // 2:b // 2 + 8] = (8 * len(ct)).to_bytes(8, "little")
    return ct, E(xor(S, bytes(L)))[:t]


TAG_CODE = {8: 2, 16: 3, 32: 4, 48: 5, 64: 6}


def ccm(E, b, nonce, q, aad, pt, t):
    B0 = bytearray(nonce[:b - 1 - q])
    B0 += len(pt).to_bytes(8, "little")[:q] + bytes(max(0, q - 8))
    B0.append((0x80 if aad else 0) | TAG_CODE[t] << 4 | ((q - 1) & 0x0F))
    if aad:
        mac = E(bytes(B0))
        v = (b - ((len(aad) % b) + q) % b) % b
        stream = len(aad).to_bytes(8, "little")[:q] + bytes(max(0, q - 8)) + bytes(v) + aad
        assert len(stream) % b == 0
        for i in range(0, len(stream), b):
            mac = E(xor(mac, stream[i:i + b]))
    else:
        mac = bytes(B0)
    for i in range(0, len(pt), b):
        blk = pt[i:i + b]
        if len(blk) < b:
            blk = pad80(blk, b)
        mac = E(xor(mac, blk))
    ctr = Ctr(E, b, nonce)
    ct = ctr.crypt(pt)
    return ct, ctr.crypt(mac[:t])


def dstu_mac(E, b, msg):
    blocks = [msg[i:i + b] for i in range(0, len(msg), b)]
    state = bytes(b)
    ez = E(bytes(b))
    if not blocks:
        return E(ez)
    for blk in blocks[:-1]:
        state = E(xor(state, blk))
    last = blocks[-1]
    if len(last) < b:
        last = pad80(last, b)
    return E(xor(xor(state, last), ez))


def check_against_bouncy_castle():
    txt = open(os.path.join(HERE, "gost_vectors.h")).read()
    tables = {}
    for m in re.finditer(r"static const table_pair (kDstuBlocks\d+)\[\] = \{\n(.*?)\n\};", txt, re.S):
        tables[m.group(1)] = {bytes.fromhex(a): bytes.fromhex(c)
                              for a, c in re.findall(r'\{"(\w+)", "(\w+)"\}', m.group(2))}
    row = re.compile(r'\{(\d+), (\d+), (\d+), "(\w*)", "(\w*)", "(\w*)", "(\w*)", (kDstuBlocks\d+), \d+\}')
    checked = 0
    for name in ("kDstuGcm", "kDstuGmac", "kDstuCcm", "kDstuCmac"):
        body = re.search(name + r"\[\] = \{\n(.*?)\n\};", txt, re.S).group(1)
        for r in row.finditer(body):
            b, t, q = int(r.group(1)), int(r.group(2)), int(r.group(3))
            iv, aad, pt, out = (bytes.fromhex(r.group(i)) for i in (4, 5, 6, 7))
            E = tables[r.group(8)].__getitem__
            if name in ("kDstuGcm", "kDstuGmac"):
                ct, tag = gcm(E, b, iv, aad, pt, t)
                assert ct + tag == out, (name, r.group(0)[:60])
            elif name == "kDstuCcm":
                ct, tag = ccm(E, b, iv, q, aad, pt, t)
                assert ct + tag == out, (name, r.group(0)[:60])
            else:
                assert dstu_mac(E, b, aad) == out, (name, r.group(0)[:60])
            checked += 1
    assert checked > 50
    return checked


def fixed(tag, n):
    out, i = b"", 0
    while len(out) < n:
        out += hashlib.sha256(f"{tag}/{i}".encode()).digest()
        i += 1
    return out[:n]


def main():
    checked = check_against_bouncy_castle()
    gcm_rows, ccm_rows, mac_rows = [], [], []
    for b in (16, 32, 64):
        E = toy(b)
        iv = fixed(f"iv-{b}", b)
        for alen, plen in ((5, 0), (5, 3), (0, 7), (b, 1), (b + 1, b - 1), (0, 2 * b + 5), (3, b)):
            aad, pt = fixed(f"a-{b}-{alen}", alen), fixed(f"p-{b}-{plen}", plen)
            for t in sorted({8, b}):
                ct, tag = gcm(E, b, iv, aad, pt, t)
                gcm_rows.append((b, t, 0, iv, aad, pt, ct + tag))
        for q, alen, plen in ((4, 0, 16), (4, 0, 5), (4, 5, 20), (10, 3, b + 4), (1, b - 1, 1), (8, 0, 3 * b),
                              (2, 2 * b + 7, b - 3)):
            if q >= b:
                continue
            aad, pt = fixed(f"ca-{b}-{alen}", alen), fixed(f"cp-{b}-{plen}", plen)
            for t in sorted({8, 16, b} & {8, 16, 32, 48, 64}):
                if t > b:
                    continue
                ct, tag = ccm(E, b, iv, q, aad, pt, t)
                ccm_rows.append((b, t, q, iv, aad, pt, ct + tag))
        for n in (0, 1, b - 1, b, b + 1, 2 * b + 3):
            msg = fixed(f"m-{b}-{n}", n)
            mac_rows.append((b, b, 0, b"", msg, b"", dstu_mac(E, b, msg)))

    print("/* Generated by gen_dstu_partial_vectors.py in this folder; do not edit.")
    print(" * Source: a model of the DSTU 7624 GCM, CCM and MAC rules written in the")
    print(f" * generator, first checked against all {checked} Bouncy Castle cases of")
    print(" * gost_vectors.h, then run over the tests' toy block cipher. */")
    print("#ifndef TOLVEX_TESTS_DSTU_PARTIAL_VECTORS_H\n#define TOLVEX_TESTS_DSTU_PARTIAL_VECTORS_H\n")
    print("struct dstu_toy_case { unsigned block, tag_len, q; const char *iv, *aad, *pt, *out; };")
    for name, rows in (("kDstuGcmPartial", gcm_rows), ("kDstuCcmPartial", ccm_rows),
                       ("kDstuMacPartial", mac_rows)):
        print(f"static const dstu_toy_case {name}[] = {{")
        for r in rows:
            print("  {%d, %d, %d, \"%s\", \"%s\", \"%s\", \"%s\"}," % (r[0], r[1], r[2], *(x.hex() for x in r[3:])))
        print("};")
    print("\n#endif")


if __name__ == "__main__":
    main()
