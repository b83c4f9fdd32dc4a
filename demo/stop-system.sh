#!/usr/bin/env bash
# Stops what start-system.sh started: the consoles and the statistics writer
# by pid, then every running service through the service control manager
# stand-in. The root stays for inspection. Usage: stop-system.sh BUILD ROOT
set -uo pipefail
build="$(cd "$1" && pwd)"
root="$2"
if [ -f "$root/demo/pids" ]; then
  while read -r pid; do kill "$pid" 2>/dev/null; done < "$root/demo/pids"
  while read -r pid; do
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done < "$root/demo/pids"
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
