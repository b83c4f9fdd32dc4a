#!/usr/bin/env bash
# Event bus throughput: a Release zephrin with the test plug-in in titles
# mode against a bare listener measured in the same run, for 1, 4, 16 and 64
# clients, per record (the event client library, a connection per event) and
# persistent (one connection per client, each reply read), then a paced row:
# 16 persistent clients sending PACED_RATE events/s together, for its p50/p99.
# Each row is run ROUNDS times with the servers taking turns; the medians are shown.
# Usage: bench/bus-throughput.sh [events per client, default 5000]
#   ROUNDS=3          runs per row
#   CLIENTS="1 4 16 64" the client counts of the unpaced rows (" ": the paced row alone)
#   MODES="writebus persistent" the unpaced rows' paths
#   BASE_BUILD_DIR=d  a Release build of another commit (built beforehand, e.g.
#                     of main in a second worktree), measured in the same turns as "base"
#   PACED_RATE=5000   events/s of the paced row, PACED_SECONDS=4 its length
#   PERF_STAT=1       also the server's CPU time, context switches and system calls
#                     per event (`perf stat -e task-clock,context-switches,
#                     raw_syscalls:sys_enter` on its process)
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root_dir/build-bench}
base=${BASE_BUILD_DIR:-}
events=${1:-5000}
rounds=${ROUNDS:-3}
paced_rate=${PACED_RATE:-5000}
paced_seconds=${PACED_SECONDS:-4}
targets=(zephrin vg_test_plugin vg-bus-load vg-registry)
cmake -S "$root_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVG_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target "${targets[@]}" >/dev/null
# The base build is only read: it may be a shared folder that must not change.
if [ -n "$base" ] && [ ! -x "$base/eventbus/zephrin" ]; then echo "no zephrin in $base"; exit 1; fi

sysroot=$(mktemp -d)
trap 'rm -rf "$sysroot"' EXIT
load="$build/bench/vg-bus-load"
registry="$build/platform/registry_tool/vg-registry"
key='SOFTWARE\Norvane\EventBus\Subscribers\Bench\Titles'
"$registry" --sysroot "$sysroot" set "$key\Client Details" 'Client Type' Handler
"$registry" --sysroot "$sysroot" set "$key\Subscriptions\All" Workgroup '*'
mkdir -p "$sysroot/eventbus"
printf 'Mode=titles\n' > "$sysroot/eventbus/test_plugin.ini"

# Starts a server and waits for its "ready" line; its pid in $server.
start() {
  "$@" > "$sysroot/server.out" 2>&1 &
  server=$!
  for _ in $(seq 1 200); do grep -qx ready "$sysroot/server.out" && return 0; sleep 0.05; done
  echo "server did not start: $*"; cat "$sysroot/server.out"; exit 1
}
stop() { kill -TERM "$server"; wait "$server" 2>/dev/null || true; }

# One run: server (bare, zephrin or base), mode, clients, events per client[, rate].
# Appends "rate failed p50 p99 cpu_us switches syscalls lost" (per event; lost: answered
# events missing from the plug-in's log, summed) to $sysroot/<server>.runs.
run() {
  local name=$1; shift
  if [ "$name" = bare ]; then
    start "$load" --sysroot "$sysroot" serve-bare
  else
    local dir=$build; [ "$name" = base ] && dir=$base
    # Each service with its own build's plug-in.
    "$registry" --sysroot "$sysroot" set "$key\Client Details" Module "$dir/eventbus/libvg_test_plugin.so"
    rm -f "$sysroot/eventbus/test_plugin.log"
    start "$dir/eventbus/zephrin" --sysroot "$sysroot" --foreground
  fi
  local perf=""
  if [ -n "${PERF_STAT:-}" ]; then
    perf stat -x, -e task-clock,context-switches,raw_syscalls:sys_enter -p "$server" -o "$sysroot/perf.out" &
    perf=$!
    sleep 0.5  # attached to every thread before the load starts
  fi
  local result; result=$(VEYRGUARD_SYSROOT="$sysroot" "$load" --sysroot "$sysroot" send "$@")
  local cpu=- switches=- calls=-
  if [ -n "$perf" ]; then
    kill -INT "$perf"; wait "$perf" 2>/dev/null || true
    local total=$(($2 * $3))
    cpu=$(awk -F, -v n="$total" '$3 == "task-clock" { printf "%.1f", $1 * 1000 / n }' "$sysroot/perf.out")
    switches=$(awk -F, -v n="$total" '$3 == "context-switches" { printf "%.2f", $1 / n }' "$sysroot/perf.out")
    calls=$(awk -F, -v n="$total" '$3 == "raw_syscalls:sys_enter" { printf "%.2f", $1 / n }' "$sysroot/perf.out")
  fi
  stop
  # Events answered but not in the plug-in's log (the bare listener has none).
  local lost=0
  if [ "$name" != bare ]; then
    local logged; logged=$(grep -c '"call":"MessageProc"' "$sysroot/eventbus/test_plugin.log" || true)
    lost=$(echo "$result" | awk -v n="$(($2 * $3))" -v logged="$logged" '{ print n - $4 - logged }')
  fi
  echo "$result" | awk -v cpu="$cpu" -v sw="$switches" -v calls="$calls" -v lost="$lost" \
    '{ print $2, $4, ($6 == "" ? "-" : $6), ($8 == "" ? "-" : $8), cpu, sw, calls, lost }' >> "$sysroot/$name.runs"
}

# Median of one column of a server's runs.
median() {
  awk -v c="$2" '{ print $c }' "$sysroot/$1.runs" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR == 0 ? "-" : v[int((NR + 1) / 2)]) }'
}
failed() { awk -v c="${2:-2}" '{ s += $c } END { print s + 0 }' "$sysroot/$1.runs"; }

servers=(bare zephrin); [ -n "$base" ] && servers=(bare base zephrin)

row() {  # label, then the send arguments
  local label=$1; shift
  rm -f "$sysroot"/*.runs
  for _ in $(seq 1 "$rounds"); do
    for name in "${servers[@]}"; do run "$name" "$@"; done
  done
  local bare_rate; bare_rate=$(median bare 1)
  for name in "${servers[@]}"; do
    local rate; rate=$(median "$name" 1)
    printf '%-22s %-8s %9.0f %7s %7s %7s %5s %6.0f%% %7s %6s %7s\n' "$label" "$name" "$rate" \
      "$(median "$name" 3)" "$(median "$name" 4)" "$(failed "$name")" "$(failed "$name" 8)" \
      "$(awk -v a="$rate" -v b="$bare_rate" 'BEGIN { print (b > 0 ? 100 * a / b : 0) }')" \
      "$(median "$name" 5)" "$(median "$name" 6)" "$(median "$name" 7)"
  done
}

printf '%-22s %-8s %9s %7s %7s %7s %5s %7s %7s %6s %7s\n' row server events/s p50_us p99_us failed lost \
  'of bare' cpu_us switch calls
for mode in ${MODES:-writebus persistent}; do
  for clients in ${CLIENTS:-1 4 16 64}; do row "$mode $clients" "$mode" "$clients" "$events"; done
done
row "paced 16 at $paced_rate/s" persistent 16 $((paced_rate * paced_seconds / 16)) "$paced_rate"
