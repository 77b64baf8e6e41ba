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
