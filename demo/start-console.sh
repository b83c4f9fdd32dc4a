#!/usr/bin/env bash
# Starts one management console of the demo system on ROOT as a vg-console web
# page: NAME is sites (the site policy manager), filemonitor (the file-monitor
# manager) or scanner (the activity scanner). Records its pid, with its start
# time, in ROOT/demo/pids and ROOT/demo/NAME.pid, and once the page is served
# puts its address in ROOT/demo/urls in place of the console's earlier one. A
# console that serves no page within 60 s is named with its reason on stderr and
# the exit status is 1. SIGTERM ends the start early, once the pid is recorded
# (stop-system.sh stops the console by it).
# Usage: start-console.sh BUILD ROOT NAME
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=demo/common.sh
. "$here/common.sh"
build="$(cd "$1" && pwd)"
root="$2"
name="$3"
case "$name" in
  sites) progid=VGRD_Sites.ManageSites ;;
  filemonitor) progid=Norvane_QMV.PathsCtrl ;;
  scanner) progid=Ostrel.Activity_Scanner ;;
  *)
    echo "usage: start-console.sh BUILD ROOT sites|filemonitor|scanner" >&2
    exit 2
    ;;
esac
state="$root/demo"
out="$state/$name.out"
mkdir -p "$state"

stopping=""
trap 'stopping=1' TERM
VEYRGUARD_SYSROOT="$root" "$build/platform/console/vg-console" --sysroot "$root" --control "$progid" \
  --web 127.0.0.1:0 > "$out" 2> "$state/$name.err" &
pid=$!
record="$pid $(start_time "$pid")"
echo "$record" >> "$state/pids"
echo "$record" > "$state/$name.pid"
# A console serves its page once its control has loaded, which takes a while on a slow machine.
address=""
for _ in $(seq 1 600); do
  [ -z "$stopping" ] || exit 143
  address="$(grep -m1 '^http://' "$out" || true)"
  if [ -n "$address" ] || ! alive "$pid"; then break; fi
  sleep 0.1
done
if [ -z "$address" ]; then
  cat "$out" >> "$state/$name.err"
  why="no page address after 60 s"
  alive "$pid" || why="it ended before it served its page"
  echo "start-console: the $name console ($progid) did not start: $why" >&2
  if [ -s "$state/$name.err" ]; then
    echo "--- the last lines of $state/$name.err:" >&2
    tail -n 15 "$state/$name.err" >&2
  fi
  exit 1
fi
set_url "$state/urls" "$name" "$address"
