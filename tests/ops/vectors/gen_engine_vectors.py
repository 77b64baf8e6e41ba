#!/usr/bin/python3
"""Expected outputs of the cipher and MAC engine for AES and HMAC.

Computed without the module: python3-cryptography (ECB, CBC, CFB8, CFB128,
OFB, CTR, GCM with truncated tags, CCM, CMAC, the CBC-MAC as the last
block of a zero-IV CBC over the zero-padded data, and CFB with a 64-bit
segment written out over its ECB), Python's hmac (HMAC with SHA-1, SHA-2 and SHA-3) and
`openssl enc -nopad` of a zero block (the AES check values).

Writes engine_vectors.inc beside this script:
  rows {mechanism, key, iv, aad, tag_len, pt, out} where out is the
  ciphertext (with the tag appended for GCM and CCM) or the MAC; iv is the
  IV, the CTR counter block or the nonce; tag_len is the GCM/CCM tag or the
  requested MAC length (0: the mechanism's full length);
  AES check values {key, check}.
Run with /usr/bin/python3 (Debian's, which has the cryptography package).
"""
import hashlib
import hmac
import os
import random
import subprocess

from cryptography.hazmat.primitives import cmac
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESCCM

HERE = os.path.dirname(os.path.abspath(__file__))
rnd = random.Random(20261212)


def rb(n):
    return bytes(rnd.getrandbits(8) for _ in range(n))


ROWS = []


def row(mech, key, iv, aad, tag_len, pt, out):
    ROWS.append('  {%s, "%s", "%s", "%s", %d, "%s", "%s"},' %
                (mech, key.hex(), iv.hex(), aad.hex(), tag_len, pt.hex(), out.hex()))


def enc(mode, key, pt):
    e = Cipher(algorithms.AES(key), mode).encryptor()
    return e.update(pt) + e.finalize()


def cfb64(key, iv, pt):
    # SP 800-38A CFB with an 8-byte segment.
    reg, out = iv, b''
    for i in range(0, len(pt), 8):
        o = enc(modes.ECB(), key, reg)
        c = bytes(a ^ b for a, b in zip(pt[i:i + 8], o))
        out += c
        reg = reg[8:] + c
    return out


for klen in (16, 24, 32):
    key = rb(klen)
    iv = rb(16)
    for n in (16, 48, 80):
        pt = rb(n)
        row('CKM_AES_ECB', key, b'', b'', 0, pt, enc(modes.ECB(), key, pt))
        row('CKM_AES_CBC', key, iv, b'', 0, pt, enc(modes.CBC(iv), key, pt))
        row('CKM_AES_CFB64', key, iv, b'', 0, pt,
            cfb64(key, iv, pt))
    for n in (1, 15, 33, 100):
        pt = rb(n)
        row('CKM_AES_CFB8', key, iv, b'', 0, pt, enc(modes.CFB8(iv), key, pt))
        row('CKM_AES_CFB128', key, iv, b'', 0, pt, enc(modes.CFB(iv), key, pt))
        row('CKM_AES_OFB', key, iv, b'', 0, pt, enc(modes.OFB(iv), key, pt))
        # A counter block near the top carries across the whole block.
        ctr = rb(8) + b'\xff' * 7 + b'\xfe'
        row('CKM_AES_CTR', key, ctr, b'', 0, pt, enc(modes.CTR(ctr), key, pt))
    for n, ivlen, aadlen, tag in ((0, 12, 16, 16), (37, 12, 0, 16), (64, 16, 20, 12),
                                  (100, 8, 3, 4), (17, 60, 33, 8)):
        pt, giv, aad = rb(n), rb(ivlen), rb(aadlen)
        e = Cipher(algorithms.AES(key), modes.GCM(giv)).encryptor()
        e.authenticate_additional_data(aad)
        ct = e.update(pt) + e.finalize()
        row('CKM_AES_GCM', key, giv, aad, tag, pt, ct + e.tag[:tag])
    for n, nlen, aadlen, tag in ((1, 7, 0, 4), (40, 13, 16, 16), (65, 11, 5, 10), (32, 8, 40, 6)):
        pt, nonce, aad = rb(n), rb(nlen), rb(aadlen)
        row('CKM_AES_CCM', key, nonce, aad, tag, pt,
            AESCCM(key, tag_length=tag).encrypt(nonce, pt, aad or None))
    for n in (0, 16, 31, 64):
        msg = rb(n)
        c = cmac.CMAC(algorithms.AES(key))
        c.update(msg)
        full = c.finalize()
        row('CKM_AES_CMAC', key, b'', b'', 0, msg, full)
        row('CKM_AES_CMAC_GENERAL', key, b'', b'', 5, msg, full[:5])
        padded = msg + bytes(-len(msg) % 16) if msg else bytes(16)
        last = enc(modes.CBC(bytes(16)), key, padded)[-16:]
        row('CKM_AES_MAC', key, b'', b'', 0, msg, last[:8])
        row('CKM_AES_MAC_GENERAL', key, b'', b'', 16, msg, last)

HMACS = [('CKM_SHA_1_HMAC', 'sha1'), ('CKM_SHA224_HMAC', 'sha224'), ('CKM_SHA256_HMAC', 'sha256'),
         ('CKM_SHA384_HMAC', 'sha384'), ('CKM_SHA512_HMAC', 'sha512'),
         ('CKM_SHA3_224_HMAC', 'sha3_224'), ('CKM_SHA3_256_HMAC', 'sha3_256'),
         ('CKM_SHA3_384_HMAC', 'sha3_384'), ('CKM_SHA3_512_HMAC', 'sha3_512')]
for mech, name in HMACS:
    for klen, n in ((1, 0), (20, 50), (64, 129), (150, 7)):
        key, msg = rb(klen), rb(n)
        mac = hmac.new(key, msg, getattr(hashlib, name)).digest()
        row(mech, key, b'', b'', 0, msg, mac)
        if not name.startswith('sha3'):
            row(mech + '_GENERAL', key, b'', b'', 7, msg, mac[:7])

CHECKS = []
for klen in (16, 24, 32):
    key = rb(klen)
    out = subprocess.run(['openssl', 'enc', '-aes-%d-ecb' % (klen * 8), '-nopad', '-K', key.hex()],
                         input=bytes(16), capture_output=True, check=True).stdout
    CHECKS.append('  {11, "%s", "%s"},' % (key.hex(), out[:3].hex()))

with open(os.path.join(HERE, 'engine_vectors.inc'), 'w') as f:
    f.write('// Generated by gen_engine_vectors.py; do not edit.\n')
    f.write('#define ENGINE_VECTOR_ROWS \\\n' + ' \\\n'.join(ROWS) + '\n')
    f.write('#define AES_CHECK_VALUE_ROWS \\\n' + ' \\\n'.join(CHECKS) + '\n')
