#!/usr/bin/python3
"""Extracts the RSA test data and the module's RSA self-test data.

Sources, none of them computed with our own code:
  * CAVP SigVer15, SigGen15, SigVerPSS and the PKCS #1 v2.1 pss-vect,
    oaep-vect, PKCS#1 v1.5 encryption/signature and oaep-custom files of
    Debian's python3-cryptography-vectors;
  * OpenSSL (the openssl command): keys kept under rsa_keys/ (generated once,
    re-used on later runs), signatures, ciphertexts and raw private
    operations made with `openssl pkeyutl`;
  * Python's own pow() and hashlib for the PSS self-test signature with a
    fixed salt, checked by `openssl pkeyutl -verify` before it is written.

Writes tests/crypto/pk/vectors/rsa_vectors.inc and
src/crypto/pk/rsa_selftest_data.h. Run with Debian's /usr/bin/python3 from
anywhere; needs the openssl command.
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..', '..', '..'))
VEC = '/usr/lib/python3/dist-packages/cryptography_vectors/asymmetric/RSA'
KEYDIR = os.path.join(HERE, 'rsa_keys')

HASH_IDS = {'SHA1': 5, 'SHA224': 6, 'SHA256': 7, 'SHA384': 8, 'SHA512': 9,
            'SHA3-224': 10, 'SHA3-256': 11, 'SHA3-384': 12, 'SHA3-512': 13}
OSSL_MD = {5: 'sha1', 6: 'sha224', 7: 'sha256', 8: 'sha384', 9: 'sha512',
           10: 'sha3-224', 11: 'sha3-256', 12: 'sha3-384', 13: 'sha3-512'}
PY_MD = {5: 'sha1', 6: 'sha224', 7: 'sha256', 8: 'sha384', 9: 'sha512',
         10: 'sha3_224', 11: 'sha3_256', 12: 'sha3_384', 13: 'sha3_512'}


def run(args, data=None):
    r = subprocess.run(args, input=data, capture_output=True)
    if r.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(args), r.stderr.decode()))
    return r.stdout


def hexs(b):
    return b.hex()


def ihex(v):
    h = '%x' % v
    return ('0' + h) if len(h) % 2 else h


# ---------------------------------------------------------------- keys
class Keys:
    def __init__(self):
        self.rows = []
        self.index = {}

    def add(self, n, e, d='', p='', q='', dp='', dq='', qi=''):
        n, e, d = (x.lower().lstrip('0') or '0' for x in (n, e, d))
        norm = [(x.lower().lstrip('0') or '0') if x else '' for x in (p, q, dp, dq, qi)]
        key = (n, e, d)
        if key in self.index:
            i = self.index[key]
            if norm[0] and not self.rows[i][3]:
                self.rows[i] = (n, e, d, *norm)
            return i
        self.index[key] = len(self.rows)
        self.rows.append((n, e, d, *norm))
        return self.index[key]


KEYS = Keys()


# ---------------------------------------------------------------- CAVP .rsp
def parse_rsp(path):
    """Yields dicts of one vector each, with the current group's fields."""
    group = {}
    cur = {}
    out = []
    for line in open(path):
        line = line.strip()
        if not line or line.startswith('#'):
            if cur.get('S'):
                out.append(dict(group, **cur))
                cur = {}
            continue
        if line.startswith('['):
            continue
        k, _, v = line.partition('=')
        k, v = k.strip(), v.strip()
        if k in ('n', 'p', 'q') and cur.get('S') is None and 'SHAAlg' not in cur:
            group[k] = v
            continue
        cur[k] = v
    if cur.get('S'):
        out.append(dict(group, **cur))
    return out


def cavp_rows(path, limit_per_group):
    rows = []
    seen = {}
    for v in parse_rsp(path):
        n = v['n']
        e = v.get('e', group_e(path, n))
        bits = int(n, 16).bit_length()
        h = HASH_IDS[v['SHAAlg']]
        res = v.get('Result', 'P')
        kind = res.split('(')[1].split(' ')[0] if '(' in res else 'P'
        g = (bits, h, kind)
        seen[g] = seen.get(g, 0) + 1
        if seen[g] > limit_per_group:
            continue
        ki = KEYS.add(n, e, v.get('d', ''))
        note = res if res != 'P' else 'P'
        rows.append((ki, h, v['Msg'].lower(), v['S'].lower(), 1 if res.startswith('P') else 0,
                     v.get('SaltVal', '').lower(), note.replace('"', "'")))
    return rows


_group_e = {}


def group_e(path, n):
    # SigGen files give n and e once per group.
    if path not in _group_e:
        cur_n = None
        for line in open(path):
            m = re.match(r'^(n|e) = ([0-9a-fA-F]+)', line.strip())
            if m and m.group(1) == 'n':
                cur_n = m.group(2)
            elif m:
                _group_e.setdefault(path, {})[cur_n] = m.group(2)
    return _group_e[path][n]


# ---------------------------------------------------------------- PKCS#1 text files
def parse_pkcs1_text(path):
    """(label, hex) pairs of '# Label:' headers followed by hex lines."""
    pairs = []
    label = None
    buf = []
    for raw in open(path):
        line = raw.strip()
        if line.startswith('#') or not line:
            if label is not None and buf:
                pairs.append((label, ''.join(buf)))
            buf = []
            label = None
            if line.startswith('#'):
                t = line.lstrip('#').strip()
                if t.endswith(':'):
                    label = t[:-1].strip()
                elif t.startswith('Example') or t.startswith('====='):
                    pairs.append(('NEWKEY', ''))
            continue
        if label is not None and re.fullmatch(r'[0-9a-fA-F ]+', line):
            buf.append(line.replace(' ', ''))
    if label is not None and buf:
        pairs.append((label, ''.join(buf)))
    keys = []
    cur = None
    for label, v in pairs:
        if label == 'NEWKEY':
            continue
        if label == 'Modulus':
            if cur is None or 'd' in cur:
                cur = {'n': v, 'ex': []}
                keys.append(cur)
            continue
        if cur is None:
            continue
        if label == 'Exponent':
            cur['d' if cur.get('pubexp') else 'e'] = v
        elif label == 'Public exponent':
            cur['pubexp'] = True
            cur['e'] = v
        elif label == 'Prime 1':
            cur['p'] = v
        elif label == 'Prime 2':
            cur['q'] = v
        elif label == 'Prime exponent 1':
            cur['dp'] = v
        elif label == 'Prime exponent 2':
            cur['dq'] = v
        elif label == 'Coefficient':
            cur['qi'] = v
        elif label.startswith('Message'):
            cur['ex'].append({'msg': v})
        elif label in ('Seed', 'Salt'):
            cur['ex'][-1]['seed'] = v
        elif label in ('Encryption', 'Signature'):
            cur['ex'][-1]['out'] = v
    for k in keys:
        k['idx'] = KEYS.add(k['n'], k['e'], k['d'], k['p'], k['q'], k['dp'], k['dq'], k['qi'])
    return keys


# ---------------------------------------------------------------- OpenSSL
def ossl_key(name, bits, pubexp=65537):
    path = os.path.join(KEYDIR, name + '.pem')
    if not os.path.exists(path):
        os.makedirs(KEYDIR, exist_ok=True)
        run(['openssl', 'genpkey', '-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:%d' % bits,
             '-pkeyopt', 'rsa_keygen_pubexp:%d' % pubexp, '-out', path])
    text = run(['openssl', 'rsa', '-in', path, '-text', '-noout']).decode()
    fields = {}
    curname = None
    for line in text.splitlines():
        m = re.match(r'^(\w+):\s*(.*)$', line)
        if m:
            curname = m.group(1)
            rest = m.group(2)
            if curname == 'publicExponent':
                fields['e'] = ihex(int(rest.split()[0]))
                curname = None
            else:
                fields[curname] = ''
            continue
        if curname and line.startswith(' '):
            fields[curname] += line.strip().replace(':', '')
    comp = {'n': fields['modulus'], 'e': fields['e'], 'd': fields['privateExponent'],
            'p': fields['prime1'], 'q': fields['prime2'], 'dp': fields['exponent1'],
            'dq': fields['exponent2'], 'qi': fields['coefficient']}
    comp = {k: ihex(int(v, 16)) for k, v in comp.items()}
    comp['path'] = path
    comp['bits'] = int(comp['n'], 16).bit_length()
    comp['idx'] = KEYS.add(comp['n'], comp['e'], comp['d'], comp['p'], comp['q'], comp['dp'],
                           comp['dq'], comp['qi'])
    return comp


def pkeyutl(args, data):
    with tempfile.NamedTemporaryFile() as f:
        f.write(data)
        f.flush()
        return run(['openssl', 'pkeyutl'] + args + ['-in', f.name])


def ossl_vectors(keys):
    v15sig, pss, oaep, v15enc, der = [], [], [], [], []
    for key in keys:
        k = (key['bits'] + 7) // 8
        for h in range(5, 14):
            md = OSSL_MD[h]
            msg = ('tolvex rsa %d-bit %s' % (key['bits'], md)).encode()
            digest = hashlib.new(PY_MD[h], msg).digest()
            hlen = len(digest)
            if k >= hlen + 19 + 11:
                sig = pkeyutl(['-sign', '-inkey', key['path'], '-pkeyopt', 'digest:' + md], digest)
                v15sig.append((key['idx'], h, hexs(msg), hexs(sig)))
            for salt in ('digest', 'max', '0'):
                if 8 * k - 8 < 8 * hlen + 8 * (hlen if salt == 'digest' else 0) + 9:
                    continue
                sig = pkeyutl(['-sign', '-inkey', key['path'], '-pkeyopt', 'rsa_padding_mode:pss',
                               '-pkeyopt', 'digest:' + md, '-pkeyopt', 'rsa_mgf1_md:' + md,
                               '-pkeyopt', 'rsa_pss_saltlen:' + salt], digest)
                pss.append((key['idx'], h, hexs(msg), hexs(sig), salt))
            maxlen = k - 2 * hlen - 2
            if maxlen >= 0:
                for mlen, label in ((min(maxlen, 17), b''), (maxlen, b''), (0, b'tolvex label')):
                    m = bytes((i * 7 + h) & 0xff for i in range(mlen))
                    args = ['-encrypt', '-inkey', key['path'], '-pkeyopt', 'rsa_padding_mode:oaep',
                            '-pkeyopt', 'rsa_oaep_md:' + md, '-pkeyopt', 'rsa_mgf1_md:' + md]
                    if label:
                        args += ['-pkeyopt', 'rsa_oaep_label:' + label.hex()]
                    ct = pkeyutl(args, m)
                    oaep.append((key['idx'], h, hexs(label), hexs(m), '', hexs(ct)))
        for mlen in (0, 1, k - 11):
            m = bytes((i * 13 + 1) & 0xff for i in range(mlen))
            ct = pkeyutl(['-encrypt', '-inkey', key['path'], '-pkeyopt', 'rsa_padding_mode:pkcs1'], m)
            v15enc.append((key['idx'], hexs(m), '', hexs(ct)))
        d = run(['openssl', 'rsa', '-in', key['path'], '-RSAPublicKey_out', '-outform', 'DER'])
        der.append((key['idx'], hexs(d)))
    return v15sig, pss, oaep, v15enc, der


# ---------------------------------------------------------------- emit
def cstr(s):
    # Long hex strings are split so that no source line is huge.
    if len(s) <= 96:
        return '"%s"' % s
    parts = [s[i:i + 96] for i in range(0, len(s), 96)]
    return '\n      '.join('"%s"' % p for p in parts)


def main():
    out = []
    w = out.append
    w('/* Generated by gen_rsa_vectors.py from CAVP and PKCS #1 v2.1 files of')
    w(' * python3-cryptography-vectors and from OpenSSL; do not edit. */')
    w('#pragma once')
    w('#include "tolvex/crypto_types.h"')
    w('namespace rsavec {')
    w('struct Key { const char *n, *e, *d, *p, *q, *dp, *dq, *qinv; };')
    w('/* pass: expected verdict; salt: CAVP SaltVal (PSS) or empty. */')
    w('struct SigRow { int key; hash_id_t hash; const char *msg, *sig; int pass; const char *salt, *note; };')
    w('/* A signature to reproduce exactly: salt empty for PKCS#1 v1.5. */')
    w('struct SignRow { int key; hash_id_t hash; const char *msg, *salt, *sig; };')
    w('/* seed empty when the encryption was random (decryption only). */')
    w('struct OaepRow { int key; hash_id_t hash; const char *label, *msg, *seed, *ct; };')
    w('/* ps: the padding bytes in drawing order, empty when unknown. */')
    w('struct V15EncRow { int key; const char *msg, *ps, *ct; };')
    w('struct PssRow { int key; hash_id_t hash; const char *msg, *sig, *salt_mode; };')
    w('struct DerRow { int key; const char *der; };')

    sigver15 = cavp_rows(os.path.join(VEC, 'FIPS_186-2/SigVer15_186-3.rsp'), 1)
    siggen15 = cavp_rows(os.path.join(VEC, 'FIPS_186-2/SigGen15_186-3.rsp'), 3)
    sigverpss = cavp_rows(os.path.join(VEC, 'FIPS_186-2/SigVerPSS_186-3.rsp'), 1)
    siggenpss = cavp_rows(os.path.join(VEC, 'FIPS_186-2/SigGenPSS_186-3.rsp'), 3)

    pss_vect = parse_pkcs1_text(os.path.join(VEC, 'pkcs-1v2-1d2-vec/pss-vect.txt'))
    oaep_vect = parse_pkcs1_text(os.path.join(VEC, 'pkcs-1v2-1d2-vec/oaep-vect.txt'))
    # Five of the twenty examples per key keep the data file small.
    v15c = parse_pkcs1_text(os.path.join(VEC, 'pkcs1v15crypt-vectors.txt'))
    v15s = parse_pkcs1_text(os.path.join(VEC, 'pkcs1v15sign-vectors.txt'))
    for k in v15c + v15s:
        k['ex'] = k['ex'][:5]
    custom = []
    for name in ('sha224', 'sha256', 'sha384', 'sha512'):
        ks = parse_pkcs1_text(os.path.join(VEC, 'oaep-custom/oaep-%s-%s.txt' % (name, name)))
        for k in ks:
            k['ex'] = k['ex'][:3]
        custom.append((HASH_IDS[name.upper()], ks))

    okeys = [ossl_key('k1025', 1025), ossl_key('k1088', 1088), ossl_key('k2048', 2048),
             ossl_key('k2112', 2112), ossl_key('k3072', 3072), ossl_key('k4096', 4096)]
    o_v15sig, o_pss, o_oaep, o_v15enc, o_der = ossl_vectors(okeys)

    def emit_sig(name, rows):
        w('inline const SigRow %s[] = {' % name)
        for r in rows:
            w('    {%d, %d, %s,\n     %s, %d, "%s", "%s"},' % (r[0], r[1], cstr(r[2]), cstr(r[3]), r[4], r[5], r[6]))
        w('};')

    emit_sig('kSigVer15', sigver15)
    emit_sig('kSigGen15', siggen15)
    emit_sig('kSigVerPss', sigverpss)
    emit_sig('kSigGenPss', siggenpss)

    def emit_sign(name, keys, hash_id, with_salt):
        w('inline const SignRow %s[] = {' % name)
        for k in keys:
            for ex in k['ex']:
                w('    {%d, %d, %s,\n     "%s", %s},' % (k['idx'], hash_id, cstr(ex['msg'].lower()),
                                                      ex.get('seed', '').lower() if with_salt else '',
                                                      cstr(ex['out'].lower())))
        w('};')

    emit_sign('kPssVect', pss_vect, 5, True)
    emit_sign('kV15SignVect', v15s, 5, False)
    w('inline const SignRow kOsslV15Sign[] = {')
    for r in o_v15sig:
        w('    {%d, %d, "%s", "", %s},' % (r[0], r[1], r[2], cstr(r[3])))
    w('};')

    w('inline const OaepRow kOaepVect[] = {')
    for k in oaep_vect:
        for ex in k['ex']:
            w('    {%d, 5, "", %s, "%s",\n     %s},' % (k['idx'], cstr(ex['msg'].lower()), ex['seed'].lower(), cstr(ex['out'].lower())))
    w('};')
    w('inline const OaepRow kOaepCustom[] = {')
    for h, ks in custom:
        for k in ks:
            for ex in k['ex']:
                w('    {%d, %d, "", %s, "",\n     %s},' % (k['idx'], h, cstr(ex['msg'].lower()), cstr(ex['out'].lower())))
    w('};')
    w('inline const OaepRow kOsslOaep[] = {')
    for r in o_oaep:
        w('    {%d, %d, "%s", %s, "",\n     %s},' % (r[0], r[1], r[2], cstr(r[3]), cstr(r[5])))
    w('};')

    w('inline const V15EncRow kV15Enc[] = {')
    for k in v15c:
        for ex in k['ex']:
            w('    {%d, %s, %s,\n     %s},' % (k['idx'], cstr(ex['msg'].lower()), cstr(ex['seed'].lower()), cstr(ex['out'].lower())))
    for r in o_v15enc:
        w('    {%d, %s, "",\n     %s},' % (r[0], cstr(r[1]), cstr(r[3])))
    w('};')

    w('inline const PssRow kOsslPss[] = {')
    for r in o_pss:
        w('    {%d, %d, "%s",\n     %s, "%s"},' % (r[0], r[1], r[2], cstr(r[3]), r[4]))
    w('};')
    w('inline const DerRow kOsslDer[] = {')
    for r in o_der:
        w('    {%d, %s},' % (r[0], cstr(r[1])))
    w('};')
    w('/* Indexes of the OpenSSL keys in kKeys, by name. */')
    for k in okeys:
        w('inline constexpr int kKey%s = %d;' % (os.path.basename(k['path'])[:-4].capitalize(), k['idx']))

    w('inline const Key kKeys[] = {')
    for r in KEYS.rows:
        w('    {%s},' % ',\n     '.join(cstr(x) for x in r))
    w('};')
    w('}  // namespace rsavec')
    with open(os.path.join(HERE, 'rsa_vectors.inc'), 'w') as f:
        f.write('\n'.join(out) + '\n')

    write_selftest_data(oaep_vect, sigver15)


# ---------------------------------------------------------------- module self-test data
def carr(name, b):
    lines = []
    for i in range(0, len(b), 16):
        lines.append('    ' + ', '.join('0x%02x' % x for x in b[i:i + 16]) + ',')
    return 'inline constexpr uint8_t %s[%d] = {\n%s\n};\n' % (name, len(b), '\n'.join(lines))


def i2b(v, n):
    return v.to_bytes(n, 'big')


def write_selftest_data(oaep_vect, sigver15_rows):
    parts = []
    # Raw operation: an OpenSSL 1024-bit key and OpenSSL's raw private operation
    # (pkeyutl refuses raw blocks longer than a digest).
    raw = ossl_key('selftest_raw1024', 1024)
    n = int(raw['n'], 16)
    inp = bytes((0x5a ^ (i * 29)) & 0xff for i in range(128))
    inp = b'\x00' + inp[1:]
    with tempfile.NamedTemporaryFile() as f:
        f.write(inp)
        f.flush()
        out = run(['openssl', 'rsautl', '-sign', '-raw', '-inkey', raw['path'], '-in', f.name])
    assert int.from_bytes(out, 'big') == pow(int.from_bytes(inp, 'big'), int(raw['d'], 16), n)
    parts += [carr('rsa_selftest_raw_n', i2b(n, 128)),
              carr('rsa_selftest_raw_e', bytes.fromhex(raw['e'])),
              carr('rsa_selftest_raw_d', i2b(int(raw['d'], 16), 128)),
              carr('rsa_selftest_raw_in', inp), carr('rsa_selftest_raw_out', out)]

    # PKCS#1 v1.5: the first passing CAVP SigVer15 vector of 2048 bits with SHA-224.
    row = next(r for r in sigver15_rows if r[1] == 6 and r[4] == 1 and
               int(KEYS.rows[r[0]][0], 16).bit_length() == 2048)
    kn, ke, kd = (int(x, 16) for x in KEYS.rows[row[0]][:3])
    assert ke.bit_length() > 16 and ke.bit_length() <= 24
    parts += [carr('rsa_selftest_v15_n', i2b(kn, 256)), carr('rsa_selftest_v15_e', i2b(ke, 3)),
              carr('rsa_selftest_v15_d', i2b(kd, 256)),
              carr('rsa_selftest_v15_msg', bytes.fromhex(row[2])),
              carr('rsa_selftest_v15_sig', i2b(int(row[3], 16), 256))]
    assert len(bytes.fromhex(row[2])) == 128

    # PSS: an OpenSSL key with e = 3, signed here with pow() and a fixed salt,
    # then checked by OpenSSL.
    key = ossl_key('selftest_pss1024_e3', 1024, 3)
    n, d = int(key['n'], 16), int(key['d'], 16)
    assert int(key['e'], 16) == 3
    msg = bytes.fromhex(pss_example_message())[:114]
    salt = bytes.fromhex(pss_example_salt())
    mhash = hashlib.sha1(msg).digest()
    h = hashlib.sha1(b'\0' * 8 + mhash + salt).digest()
    em_bits = n.bit_length() - 1
    em_len = (em_bits + 7) // 8
    db = b'\0' * (em_len - len(salt) - 20 - 2) + b'\x01' + salt
    mask = b''
    c = 0
    while len(mask) < len(db):
        mask += hashlib.sha1(h + c.to_bytes(4, 'big')).digest()
        c += 1
    db = bytes(a ^ b for a, b in zip(db, mask))
    db = bytes([db[0] & (0xff >> (8 * em_len - em_bits))]) + db[1:]
    em = db + h + b'\xbc'
    sig = i2b(pow(int.from_bytes(em, 'big'), d, n), 128)
    with tempfile.NamedTemporaryFile() as sf:
        sf.write(sig)
        sf.flush()
        res = pkeyutl(['-verify', '-inkey', key['path'], '-sigfile', sf.name, '-pkeyopt',
                       'rsa_padding_mode:pss', '-pkeyopt', 'digest:sha1', '-pkeyopt',
                       'rsa_pss_saltlen:20'], mhash)
        assert b'Success' in res, res
    parts += [carr('rsa_selftest_pss_n', i2b(n, 128)), carr('rsa_selftest_pss_e', b'\x03'),
              carr('rsa_selftest_pss_d', i2b(d, 128)), carr('rsa_selftest_pss_msg', msg),
              carr('rsa_selftest_pss_salt', salt), carr('rsa_selftest_pss_sig', sig)]

    # OAEP: Example 1.1 of the published PKCS #1 v2.1 vectors.
    k1 = oaep_vect[0]
    ex = k1['ex'][0]
    parts += [carr('rsa_selftest_oaep_n', i2b(int(k1['n'], 16), 128)),
              carr('rsa_selftest_oaep_e', bytes.fromhex(k1['e'])),
              carr('rsa_selftest_oaep_d', i2b(int(k1['d'], 16), 128)),
              carr('rsa_selftest_oaep_msg', bytes.fromhex(ex['msg'])),
              carr('rsa_selftest_oaep_seed', bytes.fromhex(ex['seed'])),
              carr('rsa_selftest_oaep_ct', bytes.fromhex(ex['out']))]

    text = ('/* Known-answer data of the RSA self-tests. Generated by\n'
            ' * tests/crypto/pk/vectors/gen_rsa_vectors.py; do not edit.\n'
            ' * The private exponents are test material, not secrets. */\n'
            '#ifndef TOLVEX_CRYPTO_PK_RSA_SELFTEST_DATA_H\n#define TOLVEX_CRYPTO_PK_RSA_SELFTEST_DATA_H\n\n'
            '#include <stdint.h>\n\n' + '\n'.join(parts) + '\n#endif\n')
    with open(os.path.join(ROOT, 'src/crypto/pk/rsa_selftest_data.h'), 'w') as f:
        f.write(text)


def pss_example_message():
    ks = parse_pkcs1_text(os.path.join(VEC, 'pkcs-1v2-1d2-vec/pss-vect.txt'))
    return ks[0]['ex'][0]['msg']


def pss_example_salt():
    ks = parse_pkcs1_text(os.path.join(VEC, 'pkcs-1v2-1d2-vec/pss-vect.txt'))
    return ks[0]['ex'][0]['seed']


if __name__ == '__main__':
    main()
