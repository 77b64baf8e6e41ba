#!/usr/bin/python3
"""Extracts the certificate corpus of the X.509 parser tests.

Each certificate comes from Debian's python3-cryptography-vectors (x509/);
every expected field is what `openssl x509` prints for it (-serial,
-startdate/-enddate in ISO 8601, -subject/-issuer with numeric OIDs and
DER dumps, -ext for the key identifiers, key usage and basic constraints,
-pubkey for the SubjectPublicKeyInfo, -text for the signature value) and
`openssl asn1parse -genstr` for the signature algorithm's OID.

Writes x509_vectors.inc next to this script. Run with /usr/bin/python3.
"""
import base64
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
X509 = '/usr/lib/python3/dist-packages/cryptography_vectors/x509'

# Certificates of the corpus; the parser must accept every one of them.
CORPUS = [
    'cryptography.io.pem', 'letsencryptx3.pem', 'rapidssl_sha256_ca_g3.pem',
    'ecdsa_root.pem', 'unique_identifier.pem', 'utf8-dnsname.pem', 'wildcard_san.pem',
    'scottishpower-bitstring-dn.pem', 'department-of-state-root.pem', 'verisign_md2_root.pem',
    'accvraiz1.pem', 'san_edipartyname.der', 'san_x400address.der',
    'custom/all_key_usages.pem', 'custom/authority_key_identifier.pem',
    'custom/authority_key_identifier_no_keyid.pem', 'custom/bc_path_length_zero.pem',
    'custom/basic_constraints_not_critical.pem', 'custom/unsupported_extension_critical.pem',
    'custom/extended_key_usage.pem', 'custom/post2000utctime.pem', 'custom/negative_serial.pem',
    'custom/rsa_pss.pem', 'custom/dsa_selfsigned_ca.pem',
    'custom/sia.pem', 'custom/san_dirname.pem', 'custom/utf8_common_name.pem',
    'custom/ec_no_named_curve.pem', 'custom/valid_signature_cert.pem',
    'custom/unsupported_subject_public_key_info.pem', 'custom/inhibit_any_policy_5.pem',
]
# Certificates the parser must refuse, with the reason.
REFUSED = [
    ('custom/two_basic_constraints.pem', 'basicConstraints twice'),
    ('custom/invalid_version.pem', 'version field 7'),
    ('badasn1time.pem', 'UTCTime without seconds'),
    ('e-trust.ru.der', 'NumericString attribute values (INN, OGRN)'),
    ('v1_cert.pem', 'outer signatureAlgorithm md5 differs from the TBS md5WithRSAEncryption'),
]

KU_NAMES = {'Digital Signature': 0x80, 'Non Repudiation': 0x40, 'Key Encipherment': 0x20,
            'Data Encipherment': 0x10, 'Key Agreement': 0x08, 'Certificate Sign': 0x04,
            'CRL Sign': 0x02, 'Encipher Only': 0x01, 'Decipher Only': 0x8000}


def run(args, data=None, ok_fail=False):
    r = subprocess.run(args, input=data, capture_output=True)
    if r.returncode != 0 and not ok_fail:
        sys.exit('%s: %s' % (' '.join(args), r.stderr.decode()))
    return r.stdout if r.returncode == 0 else None


def der_of(path):
    raw = open(path, 'rb').read()
    if path.endswith('.der'):
        return raw
    m = re.search(rb'-----BEGIN (?:X509 )?CERTIFICATE-----(.*?)-----END', raw, re.S)
    return base64.b64decode(m.group(1))


def x509(der, *opts):
    return run(['openssl', 'x509', '-inform', 'DER', '-noout'] + list(opts), der).decode(
        'utf-8', 'replace')


def names(der, which):
    text = x509(der, '-nameopt', 'sep_multiline,oid,dump_all,dump_der,esc_msb', '-' + which)
    lines = text.splitlines()[1:]
    out = []
    for line in lines:
        # "    2.5.4.3=#0C03..." ; " + " joins attributes of one RDN
        for j, part in enumerate(line.strip().split(' + ')):
            oid, _, val = part.partition('=#')
            out.append(('+' if j > 0 else '') + oid + '=' + val.lower())
    return ';'.join(out)


def fields(der):
    f = {}
    text = x509(der, '-text')
    f['version'] = int(re.search(r'Version: (\d+)', text).group(1))
    serial = x509(der, '-serial').strip().split('=', 1)[1]
    f['serial'] = serial.lower()
    d = x509(der, '-startdate', '-enddate', '-dateopt', 'iso_8601')
    f['from'] = re.search(r'notBefore=(\S+ \S+)', d).group(1)
    f['to'] = re.search(r'notAfter=(\S+ \S+)', d).group(1)
    f['issuer'] = names(der, 'issuer')
    f['subject'] = names(der, 'subject')
    ext = x509(der, '-ext', 'subjectKeyIdentifier,authorityKeyIdentifier,keyUsage,basicConstraints')
    f['ski'] = f['aki'] = ''
    f['ku'] = -1
    f['ca'] = f['pathlen'] = -1
    lines = ext.splitlines()
    for i, line in enumerate(lines):
        nxt = lines[i + 1].strip() if i + 1 < len(lines) else ''
        if 'Subject Key Identifier' in line:
            f['ski'] = nxt.replace(':', '').lower()
        elif 'Authority Key Identifier' in line:
            m = re.search(r'(?:keyid:)?([0-9A-F]{2}(?::[0-9A-F]{2})+)$', nxt)
            f['aki'] = m.group(1).replace(':', '').lower() if m and 'DirName' not in nxt else ''
        elif 'Key Usage' in line and 'Extended' not in line:
            f['ku'] = sum(KU_NAMES[n.strip()] for n in nxt.split(','))
        elif 'Basic Constraints' in line:
            f['ca'] = 1 if 'CA:TRUE' in nxt else 0
            m = re.search(r'pathlen:(\d+)', nxt)
            f['pathlen'] = int(m.group(1)) + 1 if m else 0
    pem = run(['openssl', 'x509', '-inform', 'DER', '-noout', '-pubkey'], der, ok_fail=True)
    f['spki'] = ''
    if pem:
        b = re.search(rb'-----BEGIN PUBLIC KEY-----(.*?)-----END', pem, re.S)
        if b:
            f['spki'] = base64.b64decode(b.group(1)).hex()
    m = re.search(r'\n\s*Signature Value:\n((?:\s+[0-9a-f:]+\n?)+)', text)
    f['sig'] = re.sub(r'[\s:]', '', m.group(1)) if m else ''
    alg = re.search(r'Signature Algorithm: (\S+)', text).group(1)
    oid = run(['openssl', 'asn1parse', '-genstr', 'OID:' + alg, '-noout', '-out', '/dev/stdout'],
              ok_fail=True)
    f['sig_oid'] = oid[2:].hex() if oid else ''
    return f


def cstr(s):
    if len(s) <= 96:
        return '"%s"' % s
    return '\n      '.join('"%s"' % s[i:i + 96] for i in range(0, len(s), 96))


def main():
    out = ['/* Generated by gen_x509_vectors.py from python3-cryptography-vectors',
           ' * certificates and `openssl x509` output; do not edit. */',
           '#pragma once', 'namespace x509vec {',
           '/* Expected fields; ku, ca and pathlen -1 when the extension is absent,',
           ' * pathlen as stored (pathLenConstraint + 1). Names: one "oid=derhex" per',
           ' * attribute, ";"-separated, a leading "+" for a further attribute of the',
           ' * same RDN. Empty spki/sig_oid/sig: OpenSSL could not show it. */',
           'struct Cert { const char *file, *der; int version; const char *serial, *from, *to,',
           '  *issuer, *subject, *ski, *aki; int ku, ca, pathlen; const char *spki, *sig_oid, *sig; };',
           'inline const Cert kCorpus[] = {']
    for name in CORPUS:
        der = der_of(os.path.join(X509, name))
        f = fields(der)
        out.append('  {"%s",\n   %s,\n   %d, "%s", "%s", "%s",\n   %s,\n   %s,\n   "%s", "%s", %d, %d, %d,\n   %s,\n   "%s",\n   %s},' % (
            name, cstr(der.hex()), f['version'], f['serial'], f['from'], f['to'],
            cstr(f['issuer']), cstr(f['subject']), f['ski'], f['aki'], f['ku'], f['ca'],
            f['pathlen'], cstr(f['spki']), f['sig_oid'], cstr(f['sig'])))
    out.append('};')
    out.append('struct Refused { const char *file, *why, *der; };')
    out.append('inline const Refused kRefused[] = {')
    for name, why in REFUSED:
        der = der_of(os.path.join(X509, name))
        out.append('  {"%s", "%s",\n   %s},' % (name, why, cstr(der.hex())))
    out.append('};')
    out.append('}  // namespace x509vec')
    with open(os.path.join(HERE, 'x509_vectors.inc'), 'w') as fh:
        fh.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
