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
hsm_pid=$!
pids+=($hsm_pid)
cat >"$work/hsm-list.json" <<JSON
[ { "address": "$address", "partition": 0 } ]
JSON
export TOLVEX_NEVRA_HSM_CONFIG="$work/hsm-list.json"
# No token unless one starts below: no PC/SC service at all.
export PCSCLITE_CSOCK_NAME="$work/no-pcscd.comm"
export TOLVEX_TEST_TOKEN=0

# The host scripts import a helper from the source tree: no bytecode there.
export PYTHONDONTWRITEBYTECODE=1

. "$(dirname "$0")/../../../scripts/private_token.sh"
token=0
start_private_token "$work" "$emulator" H --serial 31338 --model 4000 --fw 9.0 || token=$?
case $token in
  0) export TOLVEX_TEST_TOKEN=1 ;;
  1) ;;  # no private pcscd possible here: the partition alone
  *)
    echo "the private token did not start:" >&2
    cat "$work/pcscd.log" "$work/token.log" >&2 2>/dev/null || true
    exit 1
    ;;
esac
if ! wait_ready "$work/hsm.log" "$hsm_pid"; then
  echo "the partition server did not start:" >&2
  cat "$work/hsm.log" >&2
  exit 1
fi

rc=0
LD_PRELOAD="${HOST_PRELOAD:-}" "$@" || rc=$?
exit $rc
