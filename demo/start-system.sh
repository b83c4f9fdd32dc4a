#!/usr/bin/env bash
# Starts the demo system on a root laid by lay-root.sh: W3SVC (the web host
# with the filter) and the event bus as services under the service control
# manager stand-in, the file monitor registered but not armed, the statistics
# writer, and one vg-console web page per management control. Writes the
# pages' addresses to ROOT/demo/urls and the pids it started to ROOT/demo/pids.
# Usage: start-system.sh BUILD ROOT PORT
set -euo pipefail
build="$(cd "$1" && pwd)"
root="$2"
port="$3"
state="$root/demo"
mkdir -p "$state"
: > "$state/pids"
: > "$state/urls"
sc() { "$build/platform/sc_tool/vg-sc" --sysroot "$root" "$@"; }

# Waits up to ten seconds for a command to succeed.
wait_for() {
  for _ in $(seq 1 100); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

sc create W3SVC --bin "\"$build/platform/webhost/webhost\" --sysroot \"$root\"" --start auto >/dev/null
sc start W3SVC >/dev/null
if ! wait_for curl -s -o /dev/null -m 1 "http://127.0.0.1:$port/"; then
  echo "the web host did not start; its log:" >&2
  cat "$root/scm/logs/w3svc.log" >&2 || true
  exit 1
fi

# The bus installs itself as a service and starts; it listens once a connect
# to its socket succeeds (curl's code 7 is a refused or missing socket).
"$build/eventbus/zephrin" --sysroot "$root" -i >/dev/null
bus_listens() {
  local rc=0
  curl -s -m 1 --unix-socket "$root/eventbus/isam" http://bus/ -o /dev/null || rc=$?
  [ "$rc" -ne 7 ]
}
if ! wait_for bus_listens; then
  echo "the event bus did not start; its log:" >&2
  cat "$root/scm/logs/norvane event bus.log" >&2 || true
  exit 1
fi

# The file monitor: registered, started on demand; the file-monitor manager arms it.
sc create NORVANEFMON --bin "\"$build/filemonitor/vg-fmon\"" --start demand >/dev/null

"$build/scanner/vg-statgen" --root "$root/install" --site 1 --follow 10 >/dev/null 2>&1 &
echo "$!" >> "$state/pids"

start_console() {  # NAME PROGID
  local out="$state/$1.out"
  VEYRGUARD_SYSROOT="$root" "$build/platform/console/vg-console" --sysroot "$root" --control "$2" \
    --web 127.0.0.1:0 > "$out" 2> "$state/$1.err" &
  echo "$!" >> "$state/pids"
  if ! wait_for grep -q '^http://' "$out"; then
    echo "the $1 console did not start:" >&2
    cat "$state/$1.err" >&2
    exit 1
  fi
  echo "$1 $(grep -m1 '^http://' "$out")" >> "$state/urls"
}
start_console sites VGRD_Sites.ManageSites
start_console filemonitor Norvane_QMV.PathsCtrl
start_console scanner Ostrel.Activity_Scanner
