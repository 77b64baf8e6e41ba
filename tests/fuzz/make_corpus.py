#!/usr/bin/python3
"""Seeds corpus_x509/ with the DER certificates of the parser's test corpus
(tests/crypto/pk/vectors/x509_vectors.inc)."""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
inc = open(os.path.join(HERE, '..', 'crypto', 'pk', 'vectors', 'x509_vectors.inc')).read()
out = os.path.join(HERE, 'corpus_x509')
os.makedirs(out, exist_ok=True)
for i, m in enumerate(re.finditer(r'\{"([^"]+)",\s*(?:"[^"]*",\s*)?((?:"[0-9a-f]+"\s*)+)', inc)):
    der = bytes.fromhex(''.join(re.findall(r'"([0-9a-f]+)"', m.group(2))))
    name = re.sub(r'[^A-Za-z0-9]+', '_', m.group(1))
    with open(os.path.join(out, name + '.der'), 'wb') as f:
        f.write(der)
