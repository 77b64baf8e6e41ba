#!/bin/sh
# Checks keys generated and signatures made by our code with OpenSSL:
# `openssl rsa -check` on every generated key, `openssl pkeyutl -verify` on
# every PKCS#1 v1.5 and PSS signature. Usage: check_rsa_with_openssl.sh
# BUILD_DIR (the test program test_crypto_pk must be built there).
set -eu
build=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
TOLVEX_RSA_EXPORT_DIR=$dir "$build/bin/test_crypto_pk" --gtest_filter='RsaOpensslExport.*' >/dev/null
fail=0
for key in "$dir"/gen*.der; do
  b=${key%.der}
  openssl rsa -inform DER -in "$key" -check -noout >/dev/null 2>&1 || { echo "FAIL rsa -check $key"; fail=1; }
  openssl rsa -inform DER -in "$key" -out "$b.pem" 2>/dev/null
  for dg in "$b".*.dgst; do
    h=${dg%.dgst}; md=${h##*.}
    if [ -f "$h.v15" ]; then
      openssl pkeyutl -verify -inkey "$b.pem" -in "$dg" -sigfile "$h.v15" -pkeyopt digest:"$md" >/dev/null \
        || { echo "FAIL v1.5 $h"; fail=1; }
    fi
    if [ -f "$h.pss" ]; then
      openssl pkeyutl -verify -inkey "$b.pem" -in "$dg" -sigfile "$h.pss" -pkeyopt rsa_padding_mode:pss \
        -pkeyopt digest:"$md" -pkeyopt rsa_mgf1_md:"$md" -pkeyopt rsa_pss_saltlen:auto >/dev/null \
        || { echo "FAIL pss $h"; fail=1; }
    fi
  done
done
echo "keys: $(ls "$dir"/gen*.der | wc -l), v1.5: $(ls "$dir"/*.v15 | wc -l), pss: $(ls "$dir"/*.pss | wc -l)"
[ $fail = 0 ] && echo "all accepted by OpenSSL"
exit $fail
