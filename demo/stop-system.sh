#!/usr/bin/env bash
# Stops the demo system on ROOT: the consoles and the statistics writer by pid,
# every running service through the service control manager stand-in (W3SVC
# even when Arm or Disarm restarted it), and then, by pid, whatever of those
# processes still runs, and empties ROOT/demo/urls. The root stays for
# inspection. Usage: stop-system.sh BUILD ROOT
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=demo/common.sh
. "$here/common.sh"
build="$(cd "$1" && pwd)"
root="$2"
started="$(running_pids "$root")"
# The consoles' pages go with them: their addresses go first.
[ -f "$root/demo/urls" ] && : > "$root/demo/urls"
if [ -f "$root/demo/pids" ]; then
  while read -r pid start; do
    [ -n "$pid" ] && alive "$pid" && [ "$(start_time "$pid")" = "${start:-$(start_time "$pid")}" ] &&
      stop_pid "$pid" 10 &
  done < "$root/demo/pids"
  wait
  : > "$root/demo/pids"
fi
sc() { "$build/platform/sc_tool/vg-sc" --sysroot "$root" "$@"; }
for service in NORVANEFMON "Norvane Event Bus" W3SVC; do
  sc stop "$service" >/dev/null 2>&1 || continue
  for _ in $(seq 1 150); do
    sc query "$service" 2>/dev/null | grep -q STOPPED && break
    sleep 0.1
  done
done
# A service that did not stop in time, or a shim left behind, ends by its pid.
for pid in $started; do
  if alive "$pid"; then
    echo "stop-system: pid $pid ($(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | cut -c1-80)) still runs; ending it" >&2
    stop_pid "$pid" 5
  fi
done
exit 0
