#!/usr/bin/env bash
# Runs one host command against emulated devices: a network HSM partition
# (model 9000, firmware 9.0) on the loopback address given, and, where a
# private pcscd can be started (root, unshare, the vpcd driver), a token
# (model 4000, firmware 9.0) in a vpcd reader of its own. Everything started
# here is stopped on exit.
#   with_devices.sh EMULATOR ADDRESS -- COMMAND ARGS...
# HOST_PRELOAD, when set, becomes LD_PRELOAD of COMMAND alone (the sanitizer
# runtime a sanitized module needs inside an unsanitized host).
set -euo pipefail
emulator=$1
address=$2
shift 3
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$emulator" --tcp "$address" --serial 910001 --model 9000 --fw 9.0 >"$work/hsm.log" 2>&1 &
pids+=($!)
cat >"$work/hsm-list.json" <<JSON
[ { "address": "$address", "partition": 0 } ]
JSON
export TOLVEX_NEVRA_HSM_CONFIG="$work/hsm-list.json"
# No token unless one starts below: no PC/SC service at all.
export PCSCLITE_CSOCK_NAME="$work/no-pcscd.comm"
export TOLVEX_TEST_TOKEN=0

. "$(dirname "$0")/../../../scripts/private_token.sh"
if start_private_token "$work" "$emulator" H --serial 31338 --model 4000 --fw 9.0; then
  export TOLVEX_TEST_TOKEN=1
fi
# The partition server is up once its port answers.
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/$address/5656") 2>/dev/null && break
  sleep 0.1
done

rc=0
LD_PRELOAD="${HOST_PRELOAD:-}" "$@" || rc=$?
exit $rc
