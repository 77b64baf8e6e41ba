# Sourced by the scripts that put an emulated device in front of a host.
#
#   wait_ready LOG PID
#   start_private_token WORK EMULATOR NAME [device options of the emulator...]

# Waits until the emulator with process ID PID has written its ready line
# to LOG. Returns 1 when it ended first or stayed silent for 60 s, a bound
# far above a start on a machine loaded with other work.
wait_ready() {
  local log=$1 pid=$2 _
  for _ in $(seq 600); do
    grep -q ' ready$' "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

#
# Starts a private pcscd (own mount and network namespaces, so the machine's
# PC/SC service and ports are left alone) with one vpcd reader named
# "VARNELTOKSIMARA TORVALE token NAME", and the emulator's token card in it,
# and returns once both serve. Appends both process IDs to the caller's
# `pids` array and exports PCSCLITE_CSOCK_NAME for the host. Returns 1,
# starting nothing, without root, unshare or the vpcd driver, and 2 (what it
# started in `pids`, the logs in WORK) when either did not come up.
start_private_token() {
  local work=$1 emulator=$2 name=$3
  shift 3
  local driver=/usr/lib/pcsc/drivers/serial/libifdvpcd.so.0.8
  if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null || [ ! -f "$driver" ]; then
    return 1
  fi
  mkdir -p "$work/conf" "$work/run"
  cp "$driver" "$work/ifdvpcd-token.so"
  cat >"$work/conf/reader.conf" <<CONF
FRIENDLYNAME "VARNELTOKSIMARA TORVALE token $name"
DEVICENAME   /dev/null:41200
LIBPATH      $work/ifdvpcd-token.so
CHANNELID    41200
CONF
  unshare -m -n --propagation private sh -c \
    'ip link set lo up && mkdir -p /run/pcscd && mount --bind "$0" /run/pcscd && exec pcscd -f -c "$1"' \
    "$work/run" "$work/conf" >"$work/pcscd.log" 2>&1 &
  local pcscd_pid=$!
  pids+=($pcscd_pid)
  local _
  for _ in $(seq 600); do
    [ -S "$work/run/pcscd.comm" ] && break
    kill -0 "$pcscd_pid" 2>/dev/null || return 2
    sleep 0.1
  done
  [ -S "$work/run/pcscd.comm" ] || return 2
  nsenter --net=/proc/$pcscd_pid/ns/net "$emulator" --vpcd 127.0.0.1:41200 --kind token "$@" \
    >"$work/token.log" 2>&1 &
  pids+=($!)
  wait_ready "$work/token.log" $! || return 2
  export PCSCLITE_CSOCK_NAME="$work/run/pcscd.comm"
}
