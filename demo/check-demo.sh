#!/usr/bin/env bash
# The scripted form of `make run`, for the test suite: lays the demo root in a
# temporary folder on free ports, starts the system, checks that the demo site
# answers and blocks, that the unprotected site passes, that every console
# page is served and that the bus recorded the block, then stops everything.
# Usage: check-demo.sh BUILD
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
root="$(mktemp -d)"

# A loopback port nobody answers on (curl's code 7: connection refused), below
# the kernel's range of ephemeral ports, which every other test's listeners and
# client connections draw from while this one starts.
free_port() {
  local port rc low
  read -r low _ < /proc/sys/net/ipv4/ip_local_port_range
  while true; do
    port=$((10000 + RANDOM % (low - 10000)))
    rc=0
    curl -s -o /dev/null -m 1 "http://127.0.0.1:$port/" || rc=$?
    [ "$rc" -eq 7 ] && echo "$port" && return
  done
}
port="$(free_port)"
second_port="$(free_port)"
cleanup() {
  "$here/stop-system.sh" "$build" "$root/sys"
  rm -rf "$root"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  # The services' own logs say why, and the root goes with the cleanup.
  for log in "$root"/sys/scm/logs/*.log; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

"$here/lay-root.sh" "$build" "$root/sys" "$port" "$second_port"
"$here/start-system.sh" "$build" "$root/sys" "$port"

status() { curl -s -o /dev/null -w '%{http_code}' -m 10 "$@"; }
[ "$(status "http://127.0.0.1:$port/")" = 200 ] || fail "the demo site's home page"
blocked=""
for _ in $(seq 1 100); do  # the filter reads its policies on its own thread after start
  blocked="$(status "http://127.0.0.1:$port/?q=<script>")"
  [ "$blocked" = 406 ] && break
  sleep 0.1
done
[ "$blocked" = 406 ] || fail "a keyword request got $blocked"
[ "$(status "http://127.0.0.1:$second_port/?q=<script>")" = 200 ] || fail "the unprotected site"
while read -r name address; do
  [ "$(status "$address")" = 200 ] || fail "the $name console page $address"
done < "$root/sys/demo/urls"
[ "$(wc -l < "$root/sys/demo/urls")" -eq 3 ] || fail "three console pages"
for _ in $(seq 1 100); do
  grep -q "VGRD" "$root/sys/eventbus/recorder.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "VGRD" "$root/sys/eventbus/recorder.log" || fail "the recorder log holds no event"
echo "demo system: ok"
