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
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && [ -f /usr/lib/pcsc/drivers/serial/libifdvpcd.so.0.8 ]; then
  mkdir -p "$work/conf" "$work/run"
  cp /usr/lib/pcsc/drivers/serial/libifdvpcd.so.0.8 "$work/ifdvpcd-token.so"
  cat >"$work/conf/reader.conf" <<CONF
FRIENDLYNAME "VARNELTOKSIMARA TORVALE token demo"
DEVICENAME   /dev/null:41200
LIBPATH      $work/ifdvpcd-token.so
CHANNELID    41200
CONF
  unshare -m -n --propagation private sh -c \
    'ip link set lo up && mkdir -p /run/pcscd && mount --bind "$0" /run/pcscd && exec pcscd -f -c "$1"' \
    "$work/run" "$work/conf" >"$work/pcscd.log" 2>&1 &
  pcscd_pid=$!
  pids+=($pcscd_pid)
  for _ in $(seq 50); do [ -S "$work/run/pcscd.comm" ] && break; sleep 0.1; done
  nsenter --net=/proc/$pcscd_pid/ns/net "$emulator" --vpcd 127.0.0.1:41200 --kind token \
    --serial 31337 >"$work/token.log" 2>&1 &
  pids+=($!)
  export PCSCLITE_CSOCK_NAME="$work/run/pcscd.comm"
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
echo "== login with the user PIN through PyKCS11 (key agreement, then PIN login)"
/usr/bin/python3 "$here/scripts/demo_login.py" "$module" 123456
