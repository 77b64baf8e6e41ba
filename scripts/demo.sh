#!/usr/bin/env bash
# The main job: build the module and the device emulator, start an emulated
# network HSM on loopback and an emulated token behind a private pcscd, and
# drive the module with a real PKCS#11 host (pkcs11-tool).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${TOLVEX_BUILD_ROOT:-$here/build-demo}

"$here/scripts/setup.sh"
cmake -S "$here" -B "$out" -DCMAKE_BUILD_TYPE=Release -DTOLVEX_BUILD_TESTS=OFF \
  -DTOLVEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$out" -j "$(nproc)" --target tolvex tolvex_devroot tolvex-emulator
module="$out/bin/libtolvex-devroot.so"
emulator="$out/bin/tolvex-emulator"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A network HSM partition server on a loopback address of its own.
hsm_addr=127.0.77.2
"$emulator" --tcp "$hsm_addr" --serial 700001 --model 9000 --fw 9.0 >"$work/hsm.log" 2>&1 &
pids+=($!)
cat >"$work/hsm-list.json" <<JSON
// network HSM partitions this host may use
[ { "address": "$hsm_addr", "partition": 0 },
  { "address": "$hsm_addr", "partition": 1 } ]
JSON
export TOLVEX_NEVRA_HSM_CONFIG="$work/hsm-list.json"

# A token in a vpcd reader of a private pcscd (own mount and network
# namespaces, so the machine's own PC/SC service is left alone).
token_note="(no token: a private pcscd needs root for its namespaces)"
. "$here/scripts/private_token.sh"
if start_private_token "$work" "$emulator" demo --serial 31337; then
  sleep 1
  token_note=""
fi

echo "== module: $module $token_note"
echo "== pkcs11-tool -I (library information)"
pkcs11-tool --module "$module" -I
echo "== pkcs11-tool -L (slots)"
pkcs11-tool --module "$module" -L
echo "== pkcs11-tool -T (tokens)"
pkcs11-tool --module "$module" -T
if [ -z "$token_note" ]; then
  echo "== pkcs11-tool -M (mechanisms of the emulated token)"
  pkcs11-tool --module "$module" --token-label "TORVALE token" -M
else
  echo "== pkcs11-tool -M (mechanisms of the first partition)"
  pkcs11-tool --module "$module" -M
fi
echo "== login with the user PIN through PyKCS11 (key agreement, then PIN login)"
/usr/bin/python3 "$here/scripts/demo_login.py" "$module" 123456

echo "== objects: an openssl-made certificate written, listed, read back and deleted"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/demo-key.pem" \
  -subj "/CN=tolvex demo" -days 30 -out "$work/demo-cert.pem" 2>/dev/null
openssl x509 -in "$work/demo-cert.pem" -outform DER -out "$work/demo-cert.der"
devices=("NEVRA HSM")
[ -z "$token_note" ] && devices+=("TORVALE token")
for device in "${devices[@]}"; do
  tool=(pkcs11-tool --module "$module" --token-label "$device")
  user=(--login --pin 123456)
  echo "-- $device: objects before the write, without login"
  "${tool[@]}" -O
  if [ "$device" = "NEVRA HSM" ]; then
    # HSM partitions hold certificates as private objects only, and
    # pkcs11-tool always asks a public one: it is refused, and p11tool
    # writes it with --mark-private.
    echo "-- $device: pkcs11-tool -w (a public certificate: refused)"
    "${tool[@]}" "${user[@]}" -w "$work/demo-cert.der" -y cert --label "demo certificate" --id 0d || true
    echo "-- $device: p11tool --write --mark-private"
    GNUTLS_PIN=123456 p11tool --provider "$module" --login --batch --write \
      --load-certificate "$work/demo-cert.pem" --label "demo certificate" --id 0d --mark-private \
      "pkcs11:token=NEVRA%20HSM;serial=700001%3A0"
  else
    echo "-- $device: pkcs11-tool -w"
    "${tool[@]}" "${user[@]}" -w "$work/demo-cert.der" -y cert --label "demo certificate" --id 0d
  fi
  echo "-- $device: objects without login"
  "${tool[@]}" -O
  echo "-- $device: objects after login"
  "${tool[@]}" "${user[@]}" -O
  "${tool[@]}" "${user[@]}" -r -y cert --id 0d -o "$work/read-back.der"
  cmp "$work/demo-cert.der" "$work/read-back.der"
  echo "-- $device: the certificate read back is the one written, byte for byte (cmp)"
  "${tool[@]}" "${user[@]}" -b -y cert --id 0d
  echo "-- $device: objects after the delete, logged in"
  "${tool[@]}" "${user[@]}" -O
done

echo "== signing: an openssl-made RSA key written to the HSM, a file signed with it, openssl verifies"
openssl genrsa -out "$work/sign-key.pem" 2048 2>/dev/null
openssl rsa -in "$work/sign-key.pem" -pubout -out "$work/sign-key.pub" 2>/dev/null
head -c 4096 /dev/urandom >"$work/document"
hsm=(pkcs11-tool --module "$module" --token-label "NEVRA HSM" --login --pin 123456)
"${hsm[@]}" -w "$work/sign-key.pem" -y privkey --label "demo signing key" --id 5e
"${hsm[@]}" --sign -m SHA256-RSA-PKCS --id 5e -i "$work/document" -o "$work/document.sig"
openssl dgst -sha256 -verify "$work/sign-key.pub" -signature "$work/document.sig" "$work/document"

keydev="TORVALE token"
[ -n "$token_note" ] && keydev="NEVRA HSM"
echo "== key pair: pkcs11-tool makes an EC key on the $keydev, a file is signed with it, openssl verifies, the pair is deleted"
keys=(pkcs11-tool --module "$module" --token-label "$keydev" --login --pin 123456)
# pkcs11-tool asks CKA_DERIVE of the public half too unless it is told the
# key's use; a public key cannot derive, so the pair is made for signing.
"${keys[@]}" --keypairgen --key-type EC:prime256v1 --label "demo EC key" --id e1 --usage-sign
# The public key as openssl reads it: P-256's SubjectPublicKeyInfo header,
# then the 04 X Y inside the CKA_EC_POINT that pkcs11-tool lists.
point=$("${keys[@]}" -O --type pubkey --id e1 | sed -n 's/^ *EC_POINT: *0441//p')
spki=3059301306072a8648ce3d020106082a8648ce3d030107034200$point
printf '%b' "$(sed 's/../\\x&/g' <<<"$spki")" >"$work/ec-key.der"
openssl pkey -pubin -inform DER -in "$work/ec-key.der" -out "$work/ec-key.pub"
"${keys[@]}" --sign -m ECDSA-SHA256 --signature-format openssl --id e1 -i "$work/document" -o "$work/document.ecsig"
openssl dgst -sha256 -verify "$work/ec-key.pub" -signature "$work/document.ecsig" "$work/document"
"${keys[@]}" -b -y privkey --id e1
echo "-- $keydev: objects after the delete"
"${keys[@]}" -O
