#!/usr/bin/python3
"""Golden vectors of the device protocol, computed with python3-cryptography
(Debian's /usr/bin/python3), independently of the emulator and the module.

Run:  /usr/bin/python3 make_golden.py > ../golden_vectors.inc
The output is committed; the tests never run Python.
"""
import hashlib
import re
import struct
import sys
from pathlib import Path

from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives import serialization

HEADER = Path(__file__).resolve().parents[3] / "include" / "tolvex" / "device_protocol.h"


def default_key():
    text = HEADER.read_text()
    m = re.search(r"#define TOLVEX_DEFAULT_CHANNEL_KEY_BYTES\s*\\?\s*((?:0x[0-9a-fA-F]{2}\s*,?\s*\\?\s*)+)", text)
    return bytes(int(b, 16) for b in re.findall(r"0x([0-9a-fA-F]{2})", m.group(1)))


def aes_block(key, block):
    e = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return e.update(block) + e.finalize()


def mac6(key, data):
    chain = bytes(16)
    for i in range(0, len(data), 16):
        part = data[i:i + 16].ljust(16, b"\0")
        chain = aes_block(key, bytes(a ^ b for a, b in zip(chain, part)))
    return chain[:6]


class Ctr:
    """One running keystream: AES-CTR with a 128-bit big-endian counter."""

    def __init__(self, key, counter):
        self.e = Cipher(algorithms.AES(key), modes.CTR(counter)).encryptor()

    def crypt(self, data):
        return self.e.update(data)


def pin_digest(pin):
    d = hashlib.sha512(pin).digest()
    for _ in range(9999):
        d = hashlib.sha512(d).digest()
    return d


def scalar_key(hex_scalar):
    return ec.derive_private_key(int(hex_scalar, 16), ec.SECP256R1())


def point64(key):
    raw = key.public_key().public_bytes(serialization.Encoding.X962,
                                        serialization.PublicFormat.UncompressedPoint)
    return raw[1:]


def u32(v):
    return struct.pack("<I", v)


out = []


def emit(name, data):
    out.append('  {"%s", "%s"},' % (name, data.hex()))


KEY = default_key()
emit("default_key", KEY)

# Device information of the reference devices (see golden_test.cpp).
SERIAL, MODEL, FW_MAJOR, FW_MINOR, FILES, RETRIES = 0x00A1B2C3, 3000, 8, 5, 64, 5


def info(kind, partitions, failures=0, fw=(FW_MAJOR, FW_MINOR)):
    b = u32(SERIAL) + u32(MODEL) + bytes([fw[0], FILES, RETRIES, failures, fw[1], kind, partitions])
    return b.ljust(32, b"\0")


# GET_INFO under the default key.
emit("mac6_empty", mac6(KEY, b""))
emit("mac6_16_zero", mac6(KEY, bytes(16)))
emit("mac6_17_seq", mac6(KEY, bytes(range(17))))
tcp_req = b"\x10" + mac6(KEY, b"\x10")
emit("tcp_get_info_request", tcp_req)
net_info = info(3, 4)
emit("tcp_get_info_answer", b"\x00" + net_info + mac6(KEY, b"\x00" + net_info))
hdr = bytes([0xFF, 0x10, 0x00, 0x00, 0x06])
emit("pcsc_get_info_request_ext_variant", hdr + mac6(KEY, hdr) + bytes([32 + 6]))
emit("pcsc_get_info_request_short", hdr + mac6(KEY, hdr))
emit("pcsc_get_info_request_short_le", hdr + mac6(KEY, hdr) + bytes([32]))
tok_info = info(1, 1)
emit("pcsc_get_info_answer", mac6(KEY, tok_info + b"\x90\x00") + tok_info + b"\x90\x00")

# PIN digests, verifiers, encrypted PIN keys and login keys.
R = bytes(range(0xA0, 0xC0))
emit("login_r", R)
for i, pin in enumerate([b"1234", b"123456", b"87654321", b"correct horse battery staple 0123456789 abcdefghijklmnopqrstuvw"]):
    d = pin_digest(pin)
    a, b = d[0:16], d[32:48]
    emit("pin%d" % i, pin)
    emit("pin%d_digest" % i, d)
    emit("pin%d_verifier" % i, a + b)
    emit("pin%d_p" % i, aes_block(b, a))
    emit("pin%d_login_key" % i, aes_block(a, R[0:16]))
    emit("pin%d_login_ctr" % i, aes_block(a, R[16:32]))

# Key agreement with fixed host and device ephemeral keys.
HOST_EPH = "1f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a7988"
DEV_EPH = "0badc0de0badc0de0badc0de0badc0de0badc0de0badc0de0badc0de0badc0de"
DEV_LONG = "5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed"
NONCE = bytes(range(0x30, 0x40))
host = scalar_key(HOST_EPH)
dev = scalar_key(DEV_EPH)
longterm = scalar_key(DEV_LONG)
emit("ka_host_scalar", bytes.fromhex(HOST_EPH))
emit("ka_device_scalar", bytes.fromhex(DEV_EPH))
emit("device_long_scalar", bytes.fromhex(DEV_LONG))
emit("device_long_public", point64(longterm))
emit("ka_nonce", NONCE)
emit("ka_host_public", point64(host))
emit("ka_device_public", point64(dev))
shared = host.exchange(ec.ECDH(), dev.public_key())
emit("ka_shared", shared)
k = hashlib.sha256(shared).digest()
emit("ka_channel_key", k[:16])
emit("ka_channel_ctr", k[16:])
emit("ka_signed_digest", hashlib.sha256(NONCE + point64(dev)).digest())
emit("cert_body_net", u32(SERIAL) + u32(3) + u32(1) + point64(longterm))

# One TCP channel of a network HSM, from the first frame: key agreement,
# user login to partition 2 with PIN "123456" and the fixed R, then two
# GET_INFO exchanges on one running keystream.
ka_data = NONCE + point64(host)
emit("chain_ka_request", b"\xF0" + ka_data + mac6(KEY, b"\xF0" + ka_data))
ck = k[:16]
ka_answer_prefix = b"\x00" + point64(dev)
emit("chain_ka_answer_prefix", ka_answer_prefix)
d = pin_digest(b"123456")
a, b = d[0:16], d[32:48]
login_data = aes_block(b, a) + u32(2)
emit("chain_login_request", b"\x26" + login_data + mac6(ck, b"\x26" + login_data))
emit("chain_login_answer", b"\x00" + R + mac6(ck, b"\x00" + R))
lk, lc = aes_block(a, R[0:16]), aes_block(a, R[16:32])
ctr = Ctr(lk, lc)
p2_info = info(3, 4)
for n in (1, 2):
    emit("chain_get_info%d_request" % n, ctr.crypt(b"\x10") + mac6(lk, b"\x10"))
    emit("chain_get_info%d_answer" % n, b"\x00" + ctr.crypt(p2_info) + mac6(lk, b"\x00" + p2_info))

# One PC/SC device session of a token with firmware 7.0 (no key agreement,
# so the login runs under the default key): open the session, user login with
# PIN "1234" and the fixed R, then an ECHO of 11 bytes and a GET_INFO, whose
# data (and only the data) are encrypted on one running keystream.
def pcsc_req(key, cmd, sid, data, capacity, ctr=None):
    head = bytes([0xFF, cmd]) + sid + bytes([len(data) + 6])
    mac = mac6(key, head + data)
    wire = ctr.crypt(data) if (ctr and data) else data
    return head + wire + mac + bytes([(capacity + 6) & 0xFF])


def pcsc_ans(key, data, sw1, status, ctr=None):
    mac = mac6(key, data + bytes([sw1, status]))
    wire = ctr.crypt(data) if (ctr and data) else data
    return mac + wire + bytes([sw1, status])


SID = bytes([0x5A, 0x01])
emit("pchain_open_request", pcsc_req(KEY, 0x20, b"\0\0", b"", 2))
emit("pchain_open_answer", pcsc_ans(KEY, SID, 0x90, 0))
d = pin_digest(b"1234")
a, b = d[0:16], d[32:48]
emit("pchain_login_request", pcsc_req(KEY, 0x26, SID, aes_block(b, a), 32))
emit("pchain_login_answer", pcsc_ans(KEY, R, 0x90, 0))
lk, lc = aes_block(a, R[0:16]), aes_block(a, R[16:32])
ctr = Ctr(lk, lc)
hello = b"hello world"
emit("pchain_echo_request", pcsc_req(lk, 0xEE, SID, hello, len(hello), ctr))
emit("pchain_echo_answer", pcsc_ans(lk, hello, 0x90, 0, ctr))
emit("pchain_info_request", pcsc_req(lk, 0x10, SID, b"", 32, ctr))
emit("pchain_info_answer", pcsc_ans(lk, info(1, 1, fw=(7, 0)), 0x90, 0, ctr))

sys.stdout.write("// Generated by vectors/make_golden.py with python3-cryptography; do not edit.\n")
sys.stdout.write("// Each row: name, hex bytes.\n")
sys.stdout.write("\n".join(out) + "\n")
