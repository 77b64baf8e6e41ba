#!/usr/bin/env python3
"""Seed records for op_state_check_fuzz: one well-formed saved-state record
per kind of context the check knows (the fuzz target writes the instance
tag in). Layout of the 64-bit builds; run from this folder."""
import os
import struct

SIZE = 1080
HASH, RSA = 80, 504


def record(kind, has_key, mech, hash_id, hash_fields=(), rsa_fields=()):
    r = bytearray(SIZE)
    struct.pack_into("<IIQIIQII", r, 0, 0x51415A30, 1, 0, kind, has_key, mech, 1, hash_id)
    struct.pack_into("<I", r, HASH, hash_id)
    for off, fmt, value in hash_fields:
        struct.pack_into(fmt, r, HASH + 8 + off, value)
    for off, fmt, value in rsa_fields:
        struct.pack_into(fmt, r, RSA + off, value)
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
}

os.makedirs("corpus_op_state", exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join("corpus_op_state", name), "wb") as f:
        f.write(data)
