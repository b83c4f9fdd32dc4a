#!/usr/bin/env bash
# The scripted form of `make run`, for the test suite: make's own run recipe
# (without its build step) on a temporary root and free ports. It checks that
# a held port is refused with its holder named before anything is laid; that
# the demo's file-monitor policy lets its folder row be edited; that the
# system answers, blocks, lets the unprotected site pass, serves every console
# page, records the filter's armed event first and a block on the bus, and
# gives every example request the answer the list prints (the same list the
# README shows); that the central policy reaches the running filter through
# the site policy manager's hand-off; that stopping and starting the web
# server does not end the demo; that a second run on the same root is
# refused; that SIGTERM, SIGHUP and SIGINT, sent to make or to the demo
# script, stop every process by pid, free every port and leave no page
# address listed; that the next run keeps the root and its edits, after
# stopping what a killed run left running; and that FRESH=1 lays it anew.
# Usage: check-demo.sh BUILD
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=demo/common.sh
. "$here/common.sh"
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
root="$work/sys"
registry="$build/platform/registry_tool/vg-registry"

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
    [ "$rc" -eq 7 ] && [ -z "$(port_holder "$port")" ] && echo "$port" && return
  done
}
port="$(free_port)"
second_port="$(free_port)"
while [ "$second_port" = "$port" ]; do second_port="$(free_port)"; done
export VG_DEMO_ROOT="$root" VG_DEMO_PORT="$port" VG_DEMO_SECOND_PORT="$second_port"

demo_pid=""
holder_pid=""
cleanup() {
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null
  [ -n "$demo_pid" ] && kill -TERM "$demo_pid" 2>/dev/null && wait "$demo_pid" 2>/dev/null
  [ -d "$root" ] && "$here/stop-system.sh" "$build" "$root" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/run*.out "$root"/scm/logs/*.log "$root"/demo/*.err; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}
status() { curl -s -o /dev/null -w '%{http_code}' -m 10 "$@" || true; }
answers() { [ "$(status "$1")" = "$2" ]; } # URL STATUS
held() { [ -n "$(port_holder "$1")" ]; }
# Waits up to SECONDS for a command to succeed.
within() {
  local limit="$1"
  shift
  for _ in $(seq 1 $((limit * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# `make run` as a person types it, less its build step (-o build-demo: the programs of BUILD
# are built); make's variables (FRESH=1) as arguments. Run in the background, where the job's
# pid ($!) is make's own (exec). A background job starts with SIGINT ignored, which a script
# cannot trap: make starts with it at its default, as in a terminal.
make_run() {
  exec env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS --default-signal=INT \
    make -C "$here/.." --no-print-directory -o build-demo run BUILD_DIR="$build" "$@"
}

# Starts make run in the background, its output in $work/runN.out; waits until the demo runs.
runs=0
start_demo() {
  runs=$((runs + 1))
  out="$work/run$runs.out"
  make_run "$@" > "$out" 2>&1 &
  demo_pid=$!
  within 240 grep -q '^demo: running' "$out" || fail "run $runs did not come up"
}
# The pid of the demo script that make runs.
script_pid() {
  local pid
  read -r pid _ < "$root/demo/runner.pid"
  echo "$pid"
}
# SIGNAL sent to make's pid or to the demo script's (TARGET make or script): make and the
# script end, no process the demo started lives on, and every port it listened on is free.
stop_demo() {
  local signal="$1" target="$2" pids pid script ports
  pids="$(running_pids "$root")"
  [ -n "$pids" ] || fail "no running process is recorded for the root"
  script="$(script_pid)"
  ports="$port $second_port $(sed 's|^[^ ]* http://127.0.0.1:\([0-9]*\).*|\1|' "$root/demo/urls")"
  if [ "$target" = make ]; then kill -"$signal" "$demo_pid"; else kill -"$signal" "$script"; fi
  within 120 eval '! alive "$demo_pid" && ! alive "$script"' ||
    fail "SIG$signal to the $target: make or the demo script still runs"
  wait "$demo_pid" 2>/dev/null || true
  demo_pid=""
  for pid in $pids; do
    alive "$pid" && fail "pid $pid ($(tr '\0' ' ' < "/proc/$pid/cmdline")) outlived SIG$signal to the $target"
  done
  for p in $ports; do
    held "$p" && fail "port $p is still held after SIG$signal to the $target: $(port_holder "$p")"
  done
  grep -q "^demo: stopped; the system root stays in $root" "$out" || fail "run $runs did not say it stopped"
  [ ! -s "$root/demo/urls" ] || fail "the urls file still lists the stopped pages: $(cat "$root/demo/urls")"
}

# A held port: refused, its holder named, nothing laid, no try-list.
node -e "require('net').createServer().listen($port, '127.0.0.1'); setTimeout(() => process.exit(0), 600000)" &
holder_pid=$!
within 10 held "$port" || fail "the port holder did not listen"
make_run > "$work/refused.out" 2>&1 &
refused_pid=$!
within 120 grep -q "port $port is held by pid $holder_pid" "$work/refused.out" ||
  fail "the holder is not named: $(cat "$work/refused.out")"
rc=0
wait "$refused_pid" || rc=$?
[ "$rc" -ne 0 ] || fail "a held port was not refused"
grep -q "Management consoles" "$work/refused.out" && fail "a try-list was printed for a system that is not up"
[ ! -e "$root" ] || fail "the root was laid although the port was held"
kill "$holder_pid"
wait "$holder_pid" 2>/dev/null || true
holder_pid=""

# The demo's file-monitor policy as laid: its folder row takes an edit (the watched file does
# not lie in the watched folder, which the rules refuse), here the Recursive box.
laid="$work/laid"
"$here/lay-root.sh" "$build" "$laid" "$port" "$second_port" > /dev/null
qmv="$laid/Program Files/Norvane/QMV/qmv.ini"
printf 'row 1\ntoggle 3\ncommit\n' > "$work/qmv.steps"
VEYRGUARD_SYSROOT="$laid" timeout 120 "$build/platform/console/vg-console" --sysroot "$laid" \
  --control Norvane_QMV.PathsCtrl --script "$work/qmv.steps" > "$work/qmv.out" 2>&1 ||
  fail "the file-monitor manager's script run failed: $(cat "$work/qmv.out")"
grep -q "^$laid/site=11111"$'\r'"\$" "$qmv" || fail "the demo site's folder row was not edited: $(cat "$qmv")"

# The system as make run starts it.
start_demo
grep -q "laying a fresh system root in $root" "$out" || fail "the first run did not say it lays the root"
grep -q "site policy manager:  http://" "$out" || fail "the try-list names no console page"
[ "$(status "http://127.0.0.1:$port/")" = 200 ] || fail "the demo site's home page"
blocked=""
for _ in $(seq 1 100); do # the filter reads its policies on its own thread after start
  blocked="$(status "http://127.0.0.1:$port/?q=<script>")"
  [ "$blocked" = 406 ] && break
  sleep 0.1
done
[ "$blocked" = 406 ] || fail "a keyword request got $blocked"
[ "$(status "http://127.0.0.1:$second_port/?q=<script>")" = 200 ] || fail "the unprotected site"
[ "$(wc -l < "$root/demo/urls")" -eq 3 ] || fail "three console pages"
while read -r name address; do
  [ "$(status "$address")" = 200 ] || fail "the $name console page $address"
done < "$root/demo/urls"
# The bus runs before the web server: the filter's first event, armed, is the first recorded.
# (The recorder's own start lines come before any event.)
first_event() { grep -m 1 '"name":' "$root/eventbus/recorder.log" 2>/dev/null; }
armed_first() { [[ "$(first_event)" == *'"name":"VGRD-FLT-900"'* ]]; }
within 30 armed_first ||
  fail "the first recorded event is not the filter's armed event: $(first_event)"
within 10 grep -q "VGRD" "$root/eventbus/recorder.log" || fail "the recorder log holds no event"

# The example requests: make run printed each, the README shows each with the default ports,
# and each gets the answer its line names (the first number after "# ").
while IFS= read -r line; do
  grep -qxF "  $line" "$out" || fail "make run did not print the example request: $line"
  command="${line%%  #*}"
  want="$(sed 's/.*# \([0-9]*\).*/\1/' <<< "$line")"
  got="$(eval "curl -s -o /dev/null -w '%{http_code}' -m 10 ${command#curl -i }" || true)"
  [ "$got" = "$want" ] || fail "the example request got $got: $line"
done < <(example_requests "http://127.0.0.1:$port" "http://127.0.0.1:$second_port")
while IFS= read -r line; do
  grep -qxF "$line" "$here/../README.md" || fail "the README does not show the example request: $line"
done < <(example_requests "http://127.0.0.1:8080" "http://127.0.0.1:8081")

# A second run on the same root is refused by the first one's pid.
rc=0
"$here/run-demo.sh" "$build" > "$work/second.out" 2>&1 || rc=$?
[ "$rc" -ne 0 ] && grep -q "the demo already runs on $root (run-demo.sh, pid $(script_pid))" "$work/second.out" ||
  fail "a second run on the root was not refused: $(cat "$work/second.out")"

# The web server stopped and started again (as Disarm and Arm do) does not end the demo.
"$build/platform/sc_tool/vg-sc" --sysroot "$root" stop W3SVC > /dev/null
within 15 answers "http://127.0.0.1:$port/" 000 || fail "W3SVC did not stop"
sleep 2
alive "$demo_pid" || fail "the demo ended when the web server stopped"
"$build/platform/sc_tool/vg-sc" --sysroot "$root" start W3SVC > /dev/null
within 30 answers "http://127.0.0.1:$port/?q=<script>" 406 || fail "W3SVC did not come back"

# The central policy: switched on, the bus fetches it from the demo site, drops it as the
# hand-off file and starts the console with /ufn, which merges it and makes the filter reload.
[ "$(status "http://127.0.0.1:$port/?q=CENTRALWORD")" = 200 ] || fail "CENTRALWORD is blocked before the hand-off"
"$registry" --sysroot "$root" set 'SOFTWARE\Norvane\CentralPolicy\Demo' Enabled 1
within 90 answers "http://127.0.0.1:$port/?q=CENTRALWORD" 406 ||
  fail "the central policy did not reach the filter; $(tail -n 5 "$root/console/debug.log" 2>/dev/null)"
within 10 test ! -e "$root/install/VGRD_Policy.ini" || fail "the hand-off file was left behind"
grep -q "CENTRALWORD" "$root/install/Policies/web0.ini" || fail "the global policy lacks the central keyword"
"$registry" --sysroot "$root" set 'SOFTWARE\Norvane\CentralPolicy\Demo' Enabled 0

# An edit made in the root, then SIGTERM to make: everything stops by pid.
"$registry" --sysroot "$root" set 'SOFTWARE\Norvane\Demo' Edited yes
stop_demo TERM make

# The next run keeps the root and its edits.
start_demo
grep -q "keeping the system root $root" "$out" || fail "the second run did not say it keeps the root"
[ "$("$registry" --sysroot "$root" get 'SOFTWARE\Norvane\Demo' Edited)" = yes ] || fail "the edit was lost"
[ "$(status "http://127.0.0.1:$port/?q=CENTRALWORD")" = 406 ] || fail "the merged policy was lost"

# A demo script killed outright leaves its services running; the next run stops them first.
kill -KILL "$(script_pid)"
wait "$demo_pid" 2>/dev/null || true
demo_pid=""
[ "$(status "http://127.0.0.1:$port/")" = 200 ] || fail "the killed run's web server is gone already"
start_demo
grep -q "stopping what an earlier run left running on $root" "$out" || fail "the leftovers were not named"
[ "$(status "http://127.0.0.1:$port/")" = 200 ] || fail "the demo site after the leftovers were stopped"
stop_demo HUP make

# FRESH lays the root anew.
start_demo FRESH=1
grep -q "laying a fresh system root in $root" "$out" || fail "FRESH=1 did not lay the root anew"
rc=0
"$registry" --sysroot "$root" get 'SOFTWARE\Norvane\Demo' Edited > /dev/null 2>&1 || rc=$?
[ "$rc" -ne 0 ] || fail "the fresh root kept the edit"
stop_demo INT make

# The same signals to the demo script itself.
for signal in TERM HUP INT; do
  start_demo
  stop_demo "$signal" script
done
echo "demo system: ok"
