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
