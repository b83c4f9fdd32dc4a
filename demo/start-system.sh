#!/usr/bin/env bash
# Starts the demo system on a root laid by lay-root.sh: the event bus and
# W3SVC (the web host with the filter) as services under the service control
# manager stand-in, the file monitor registered but not armed, the statistics
# writer, and one vg-console web page per management control
# (start-console.sh). Writes the pages' addresses to ROOT/demo/urls and the
# pids it started, each with its start time, to ROOT/demo/pids. A part that
# does not start is named with its reason on stderr and the exit status is 1;
# what did start keeps running (stop-system.sh stops it).
# Usage: start-system.sh BUILD ROOT PORT
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=demo/common.sh
. "$here/common.sh"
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
not_started() {  # WHAT REASON [LOG]
  echo "start-system: $1 did not start: $2" >&2
  if [ -n "${3:-}" ] && [ -s "$3" ]; then
    echo "--- the last lines of $3:" >&2
    tail -n 15 "$3" >&2
  fi
  exit 1
}
remember() { echo "$1 $(start_time "$1")" >> "$state/pids"; }

# Every port the metabase binds must be free: the web host cannot share one.
for bound in $(grep -o 'ServerBindings="[^"]*"' "$root/metabase.xml" | cut -d'"' -f2 | cut -d: -f2); do
  holder="$(port_holder "$bound")"
  [ -z "$holder" ] || not_started "W3SVC (the web host)" "port $bound is held by $holder"
done
# A kept root has its services registered from an earlier run.
registered() { sc query "$1" >/dev/null 2>&1; }

# The event bus first, so that the filter's first event (armed) reaches it. The
# bus installs itself as a service and starts; it listens once a connect to its
# socket succeeds (curl's code 7 is a refused or missing socket).
if registered "Norvane Event Bus"; then
  sc start "Norvane Event Bus" >/dev/null ||
    not_started "the event bus" "vg-sc start failed" "$root/scm/logs/norvane event bus.log"
else
  "$build/eventbus/zephrin" --sysroot "$root" -i >/dev/null ||
    not_started "the event bus" "zephrin -i could not install and start it" "$root/scm/logs/norvane event bus.log"
fi
bus_listens() {
  local rc=0
  curl -s -m 1 --unix-socket "$root/eventbus/isam" http://bus/ -o /dev/null || rc=$?
  [ "$rc" -ne 7 ]
}
if ! wait_for bus_listens; then
  not_started "the event bus" "nothing answers on $root/eventbus/isam after 10 s" \
    "$root/scm/logs/norvane event bus.log"
fi

# The web server with the filter.
registered W3SVC ||
  sc create W3SVC --bin "\"$build/platform/webhost/webhost\" --sysroot \"$root\"" --start auto >/dev/null
sc start W3SVC >/dev/null || not_started "W3SVC (the web host)" "vg-sc start W3SVC failed" "$root/scm/logs/w3svc.log"
if ! wait_for curl -s -o /dev/null -m 1 "http://127.0.0.1:$port/"; then
  not_started "W3SVC (the web host)" "nothing answers on http://127.0.0.1:$port/ after 10 s" \
    "$root/scm/logs/w3svc.log"
fi

# The file monitor: registered, started on demand; the file-monitor manager arms it.
registered NORVANEFMON || sc create NORVANEFMON --bin "\"$build/filemonitor/vg-fmon\"" --start demand >/dev/null

"$build/scanner/vg-statgen" --root "$root/install" --site 1 --follow 10 >/dev/null 2>&1 &
remember "$!"

for console in sites filemonitor scanner; do
  "$here/start-console.sh" "$build" "$root" "$console" || exit 1
done
