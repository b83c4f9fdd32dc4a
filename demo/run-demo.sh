#!/usr/bin/env bash
# The whole demo system, as `make run` starts it. Keeps the system root (and
# every edit made in it) from one run to the next unless VG_DEMO_FRESH=1 asks
# for a fresh one; stops what an earlier run left running on it and refuses
# ports that another program holds, before it lays or starts anything; starts
# the services and the management consoles and prints what to try (with the
# example requests of example-requests.txt) once they are up. A console that
# ends (its page's Close) starts anew at once, at a new address that it prints
# and that replaces the old one in ROOT/demo/urls. It runs until SIGINT
# (Ctrl-C), SIGTERM or SIGHUP (a closed terminal) reaches it or
# the make that runs it, or the program that started it ends; not when the
# web server stops: Disarm and Arm stop and start it. At the end it stops
# everything it started, by pid, and the root stays for inspection.
# Usage: run-demo.sh [BUILD]. Environment: VG_DEMO_ROOT (BUILD/demo-sysroot),
# VG_DEMO_PORT (8080), VG_DEMO_SECOND_PORT (the next port), VG_DEMO_FRESH=1.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=demo/common.sh
. "$here/common.sh"
build="$(cd "${1:-build}" && pwd)"
port="${VG_DEMO_PORT:-8080}"
second_port="${VG_DEMO_SECOND_PORT:-$((port + 1))}"
root="${VG_DEMO_ROOT:-$build/demo-sysroot}"
install="$root/install"
runner="$root/demo/runner.pid"
say() { echo "demo: $*"; }
refuse() {
  echo "demo: $*" >&2
  exit 1
}

# Another run on this root is refused by its pid; what an earlier run left behind is stopped.
if [ -f "$runner" ]; then
  read -r other other_start < "$runner" || true
  if [ -n "${other:-}" ] && alive "$other" && [ "$(start_time "$other")" = "${other_start:-}" ]; then
    refuse "the demo already runs on $root (run-demo.sh, pid $other): stop it with Ctrl-C in its terminal" \
      "or kill $other, or give this one another root: VG_DEMO_ROOT=DIR"
  fi
fi
if [ -d "$root" ]; then
  left="$(running_pids "$root" | tr '\n' ' ')"
  if [ -n "$left" ]; then
    say "stopping what an earlier run left running on $root (pids ${left% })"
    "$here/stop-system.sh" "$build" "$root"
    left="$(running_pids "$root" | tr '\n' ' ')"
    [ -z "$left" ] || refuse "pids ${left% } on $root do not stop; end them and start again"
  fi
fi
for p in "$port" "$second_port"; do
  holder="$(port_holder "$p")"
  [ -z "$holder" ] || refuse "port $p is held by $holder; stop it, or choose other ports:" \
    "make run VG_DEMO_PORT=9080 (the second site takes the next port)"
done

# The root: kept with its edits, laid anew when asked or when there is none yet.
if [ "${VG_DEMO_FRESH:-}" = 1 ] || [ ! -f "$root/metabase.xml" ]; then
  say "laying a fresh system root in $root"
  "$here/lay-root.sh" "$build" "$root" "$port" "$second_port"
else
  say "keeping the system root $root with its edits (make run FRESH=1 lays it anew)"
  read -r laid_port laid_second < "$root/demo/ports" 2>/dev/null || true
  if [ "${laid_port:-$port}" != "$port" ] || [ "${laid_second:-$second_port}" != "$second_port" ]; then
    say "moving the sites from ports $laid_port and $laid_second to $port and $second_port"
    sed -i -e "s|127.0.0.1:$laid_port:|127.0.0.1:$port:|" -e "s|127.0.0.1:$laid_second:|127.0.0.1:$second_port:|" \
      "$root/metabase.xml"
    "$build/platform/registry_tool/vg-registry" --sysroot "$root" set 'SOFTWARE\Norvane\CentralPolicy\Demo' \
      PolicyURI "http://127.0.0.1:$port/central/VGRD_Policy.ini"
  fi
fi
mkdir -p "$root/demo"
echo "$port $second_port" > "$root/demo/ports"
echo "$$ $(start_time $$)" > "$runner"

sleeper=""
starter=""
stopped=""
finish() {
  [ -z "$stopped" ] || return 0
  stopped=1
  # The stop runs to its end: a second Ctrl-C, or a terminal that is gone, does not cut it short.
  trap '' INT TERM HUP PIPE
  set +e
  [ -n "$sleeper" ] && kill "$sleeper" 2>/dev/null
  # A console starting anew has its pid recorded before the start gives way to the stop.
  [ -n "$starter" ] && kill -TERM "$starter" 2>/dev/null && wait "$starter" 2>/dev/null
  say "stopping the demo system" 2>/dev/null
  "$here/stop-system.sh" "$build" "$root" 2>/dev/null
  rm -f "$runner"
  say "stopped; the system root stays in $root (make run keeps it; FRESH=1 lays it anew)" 2>/dev/null
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

say "starting the services and the management consoles"
if ! "$here/start-system.sh" "$build" "$root" "$port"; then
  echo "demo: the system did not start (the reason is above); stopping what did" >&2
  exit 1
fi
url="http://127.0.0.1:$port"
if [ "$(curl -s -o /dev/null -w '%{http_code}' -m 10 "$url/")" != 200 ] || [ "$(wc -l < "$root/demo/urls")" -ne 3 ]; then
  echo "demo: the system did not come up: $url/ does not answer or a console page is missing" >&2
  exit 1
fi

page() { grep "^$1 " "$root/demo/urls" | cut -d' ' -f2; }
sc="$build/platform/sc_tool/vg-sc --sysroot $root"
second_url="http://127.0.0.1:$second_port"
cat <<TEXT

Veyrguard demo
  demo site, protected by the filter:  $url
  second site, not protected:          $second_url
  system root: $root
  (make run keeps it with its edits; make run FRESH=1 lays it anew)
  services: W3SVC (webhost with the filter), the event bus, NORVANEFMON (the file monitor, not armed)
  (listed by: $sc list)

Management consoles, open in a browser:
  site policy manager:  $(page sites)
  file-monitor manager: $(page filemonitor)
  activity scanner:     $(page scanner)
  (Close on a page ends its console; the demo starts it anew and prints its new address,
  which replaces the old one in $root/demo/urls)

Try (README.md tells each step):
- In the site policy manager select the demo site, open Keywords, click Add, type a word (say EVILWORD),
  press Enter and click Apply. This request then gets 406 with a reference id:
  curl -i "$url/?q=EVILWORD"
  and the event bus's recorder shows the event with the same reference id:
  tail -n1 $root/eventbus/recorder.log
- Disarm in the tool bar restarts the web server without the filter: EVILWORD gets 200. Arm puts the filter back.
- The activity scanner shows the demo site's eight charts; vg-statgen adds a slot every 10 s.
- In the file-monitor manager press Arm: NORVANEFMON starts and reports changes in the demo site's folder
  to $root/logs/fmon-report.log, for example after:
  touch $root/site/new.htm
- Central policy: switch it on, and within half a minute curl -i "$url/?q=CENTRALWORD" gets 406:
  $build/platform/registry_tool/vg-registry --sysroot $root set 'SOFTWARE\Norvane\CentralPolicy\Demo' Enabled 1

Example requests and their answers:
$(example_requests "$url" "$second_url" | sed 's/^/  /')

The policy files are in $install/Policies. Ctrl-C stops the demo.

TEXT
say "running; Ctrl-C stops everything"
# A console that ended (its page's Close) starts anew, its dead address out of the urls file
# first. One that does not start again is named and left alone; start-console.sh, as this
# prints it, starts it by hand.
declare -A given_up=()
start_anew() {
  local name pid start
  for name in sites filemonitor scanner; do
    [ -z "${given_up[$name]:-}" ] || continue
    read -r pid start < "$root/demo/$name.pid" || continue
    alive "$pid" && [ "$(start_time "$pid")" = "$start" ] && continue
    set_url "$root/demo/urls" "$name"
    say "the $name console ended; starting it anew"
    "$here/start-console.sh" "$build" "$root" "$name" &
    starter=$!
    if wait "$starter"; then
      say "$name page: $(page "$name")"
    else
      given_up[$name]=1
      say "the $name console did not start again (the reason is above); to try again:" \
        "$here/start-console.sh $build $root $name" >&2
    fi
    starter=""
  done
}
# Only a signal, a terminal that is gone or a parent that ended or was signalled ends the demo:
# the web server may stop and start meanwhile. A closed terminal sends SIGHUP to its session's
# leader, which may be make: make then waits for this script without passing the signal on, so
# the terminal is looked at too. make passes on SIGTERM sent to its own pid, but not SIGINT or
# SIGHUP: on those it sets the signal back to its default action and waits for this script. So
# a parent make that no longer catches one of those it caught at the start has received it.
on_terminal=""
[ -t 1 ] && on_terminal=1
parent=$PPID
caught() { awk '/^SigCgt:/ { print $2 }' "/proc/$parent/status" 2>/dev/null; }
# SigCgt holds signal N at bit N - 1: SIGHUP 1, SIGINT 2, SIGTERM 15.
watched=()
if [ "$(cat "/proc/$parent/comm" 2>/dev/null)" = make ]; then
  mask=$((0x$(caught)))
  for signal in 1 2 15; do
    (((mask >> (signal - 1)) & 1)) && watched+=("$signal")
  done
fi
while :; do
  sleep 1 &
  sleeper=$!
  wait "$sleeper" || true
  if [ -n "$on_terminal" ] && [ ! -t 1 ]; then exit 129; fi
  mask="$(caught)"
  if [ -z "$mask" ] || [ "$(awk '/^PPid:/ { print $2 }' /proc/$$/status)" != "$parent" ]; then
    say "the program that started the demo (pid $parent) has ended"
    exit 129
  fi
  for signal in "${watched[@]}"; do
    if (((0x$mask >> (signal - 1)) & 1)); then continue; fi
    say "make (pid $parent) received SIG$(kill -l "$signal")"
    exit $((128 + signal))
  done
  start_anew
done
