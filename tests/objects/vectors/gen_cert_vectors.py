#!/usr/bin/python3
"""Makes the certificates and key values of the object store tests.

Certificates are made with Debian's python3-cryptography (and one with
`openssl req`); every expected public value and key hash is taken from the
OpenSSL command line: the point or RSAPublicKey from `openssl pkey -pubout
-outform DER` / `openssl rsa -RSAPublicKey_out`, the key hash from
`openssl dgst -sha1`, the modulus size from `openssl x509 -text`.

The DSTU 4145 rows come from Bouncy Castle: this script compiles and runs
GenDstuCertVectors.java (Debian's libbcprov-java) and appends its rows.

Writes cert_vectors.inc next to this script: rows {"name", "hex"}.
Run with /usr/bin/python3 (Debian's, which has the cryptography package).
Keys are random: a new run changes every row, consistently.
"""
import datetime
import os
import re
import subprocess
import tempfile

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dsa, ec, rsa
from cryptography.x509.oid import NameOID, ObjectIdentifier

HERE = os.path.dirname(os.path.abspath(__file__))
ROWS = []


def row(name, data):
    ROWS.append((name, data.hex()))


def openssl(args, data=None):
    return subprocess.run(['openssl'] + args, input=data, capture_output=True, check=True).stdout


def der_of(pem_or_der_key, *args):
    return openssl(args, pem_or_der_key)


def make_cert(key, ski_len=None, pad=0, cn='tolvex store test'):
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
    now = datetime.datetime(2026, 1, 1)
    b = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
         .public_key(key.public_key()).serial_number(0x1234567)
         .not_valid_before(now).not_valid_after(now + datetime.timedelta(days=3650)))
    if ski_len is not None:
        b = b.add_extension(x509.SubjectKeyIdentifier(bytes(range(1, ski_len + 1))), critical=False)
    if pad:
        b = b.add_extension(x509.UnrecognizedExtension(ObjectIdentifier('1.3.6.1.4.1.55555.1'),
                                                       b'\x04' + b'\x82' + pad.to_bytes(2, 'big') + b'\xa5' * pad),
                            critical=False)
    algo = hashes.SHA256()
    return b.sign(key, algo).public_bytes(serialization.Encoding.DER)


def ec_public_point(cert_der):
    """04 X Y from OpenSSL's SubjectPublicKeyInfo of the certificate."""
    pem = openssl(['x509', '-inform', 'DER', '-pubkey', '-noout'], cert_der)
    text = openssl(['pkey', '-pubin', '-text', '-noout'], pem).decode()
    block = re.search(r'pub:\s*\n((?:\s+[0-9a-f:]+\n)+)', text).group(1)
    return bytes.fromhex(re.sub(r'[\s:]', '', block))


def octet(contents):
    n = len(contents)
    return bytes([4]) + (bytes([n]) if n < 128 else bytes([0x81, n])) + contents


def sha1_cli(data):
    out = openssl(['dgst', '-sha1', '-binary'], data)
    return out


def ec_rows(name, curve, ski_len):
    key = ec.generate_private_key(curve)
    cert = make_cert(key, ski_len)
    point = ec_public_point(cert)
    assert point[0] == 4
    row(name, cert)
    row(name + '_value', octet(point))
    row(name + '_hash', sha1_cli(point))
    # The private scalar, little-endian of the order length, as the device
    # imports EC keys.
    order_len = (key.curve.key_size + 7) // 8
    row(name + '_scalar_le', key.private_numbers().private_value.to_bytes(order_len, 'little'))
    row(name + '_xy', point[1:])


ec_rows('p256', ec.SECP256R1(), 32)
ec_rows('p521', ec.SECP521R1(), 16)

rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
rsa_cert = make_cert(rsa_key, 20)
row('rsa2048', rsa_cert)
pem = openssl(['x509', '-inform', 'DER', '-pubkey', '-noout'], rsa_cert)
rsa_pub = openssl(['rsa', '-pubin', '-RSAPublicKey_out', '-outform', 'DER'], pem)
row('rsa2048_value', rsa_pub)
row('rsa2048_hash', sha1_cli(rsa_pub))
bits = int(re.search(r'Public-Key: \((\d+) bit\)',
                     openssl(['x509', '-inform', 'DER', '-text', '-noout'], rsa_cert).decode()).group(1))
row('rsa2048_bits', bits.to_bytes(2, 'big'))

row('p256_no_ski', make_cert(ec.generate_private_key(ec.SECP256R1()), None))
row('dsa_ski20', make_cert(dsa.generate_private_key(2048), 20))

# A certificate of exactly 3000 bytes: an unknown extension pads it.
key = ec.generate_private_key(ec.SECP256R1())
pad = 2500
while True:
    der = make_cert(key, 20, pad)
    if len(der) == 3000:
        break
    pad += 3000 - len(der)
row('p256_3000', der)

# OpenSSL's own request tool: a P-384 certificate with its default
# subject key identifier (20 bytes).
with tempfile.TemporaryDirectory() as d:
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-384',
                    '-nodes', '-subj', '/CN=tolvex req', '-days', '30', '-keyout', d + '/k.pem',
                    '-outform', 'DER', '-out', d + '/c.der'], check=True, capture_output=True)
    cert = open(d + '/c.der', 'rb').read()
    point = ec_public_point(cert)
    row('p384_req', cert)
    row('p384_req_value', octet(point))
    row('p384_req_hash', sha1_cli(point))

with open(os.path.join(HERE, 'cert_vectors.inc'), 'w') as f:
    f.write('// Generated by gen_cert_vectors.py (python3-cryptography, openssl req,\n'
            '// expected values from the OpenSSL command line). Do not edit.\n')
    for name, h in ROWS:
        f.write('{"%s", "%s"},\n' % (name, h))

with tempfile.TemporaryDirectory() as d:
    bc = '/usr/share/java/bcprov.jar'
    subprocess.run(['javac', '-cp', bc, '-d', d, os.path.join(HERE, 'GenDstuCertVectors.java')], check=True)
    out = subprocess.run(['java', '-cp', bc + ':' + d, 'GenDstuCertVectors'], check=True,
                         capture_output=True).stdout
    with open(os.path.join(HERE, 'cert_vectors.inc'), 'ab') as f:
        f.write(out)
