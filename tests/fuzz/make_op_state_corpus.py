#!/usr/bin/env python3
"""Seed records for op_state_check_fuzz: one well-formed saved-state record
per kind of context the check knows (the fuzz target writes the instance
tag in). Layout of the 64-bit builds; run from this folder."""
import os
import struct

SIZE = 1080
HASH, RSA = 80, 504
IV, BUF, BUFFERED, MODE = 766, 830, 896, 912


def record(kind, has_key, mech, hash_id, hash_fields=(), rsa_fields=()):
    r = bytearray(SIZE)
    struct.pack_into("<IIQIIQII", r, 0, 0x51415A30, 1, 0, kind, has_key, mech, 1, hash_id)
    struct.pack_into("<I", r, HASH, hash_id)
    for off, fmt, value in hash_fields:
        struct.pack_into(fmt, r, HASH + 8 + off, value)
    for off, fmt, value in rsa_fields:
        struct.pack_into(fmt, r, RSA + off, value)
    return bytes(r)


def cipher(kind, mech, block, unit, buffered, iv=b"", buf=b"", stream=None):
    """An encryption or decryption record; stream is (segment, pos,
    ks_valid, iv_encrypted, variant) for CFB, OFB and CTR."""
    r = bytearray(record(kind, 1, mech, 0))
    r[IV:IV + len(iv)] = iv
    r[BUF:BUF + len(buf)] = buf
    struct.pack_into("<IIII", r, BUFFERED, buffered, block, unit, 1)
    if stream is not None:
        segment, pos, ks_valid, iv_encrypted, variant = stream
        r[MODE:MODE + block] = bytes(range(1, block + 1))
        if ks_valid:
            r[MODE + 64:MODE + 64 + block] = bytes(range(101, 101 + block))
        struct.pack_into("<QQQIIII", r, MODE + 128, block, segment, pos, ks_valid, iv_encrypted, variant, 0)
    return bytes(r)


seeds = {
    "sha256": record(3, 0, 0x250, 7),
    "sha1_fill": record(3, 0, 0x220, 5, [(84, "<I", 17)]),
    "sha384": record(3, 0, 0x260, 8, [(208, "<i", 1)]),
    "sha3_256": record(3, 0, 0x2B0, 11, [(408, "<H", 3), (410, "<H", 5), (412, "<H", 8)]),
    "kupyna256": record(3, 0, 0x80420022, 2, [(272, "<Q", 64), (280, "<Q", 10), (288, "<Q", 32)]),
    "gost34311": record(3, 0, 0x80420021, 1, [(128, "<I", 9)]),
    "ecdsa_sha256_sign": record(1, 1, 0x1044, 7),
    "oaep_decrypt": record(5, 1, 0x9, 0, [], [(0, "<B", 7), (4, "<H", 10)]),
    "aes_cbc_encrypt": cipher(4, 0x1082, 16, 16, 5, bytes(range(16)), b"hello"),
    "aes_ecb_decrypt": cipher(5, 0x1081, 16, 16, 3, b"", b"abc"),
    "aes_ctr_encrypt": cipher(4, 0x1086, 16, 1, 0, stream=(16, 5, 1, 1, 0)),
    "aes_cfb8_decrypt": cipher(5, 0x2106, 16, 1, 0, stream=(1, 0, 0, 0, 0)),
    "kalyna_cfb_encrypt": cipher(4, 0x80420053, 32, 32, 7, b"", b"partial", stream=(32, 0, 0, 0, 1)),
    "gost_ctr_encrypt": cipher(4, 0x80420012, 8, 1, 0, stream=(8, 0, 0, 0, 1)),
}

os.makedirs("corpus_op_state", exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join("corpus_op_state", name), "wb") as f:
        f.write(data)
