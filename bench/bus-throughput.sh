#!/usr/bin/env bash
# Event bus throughput: a Release zephrin with the test plug-in in titles
# mode against a bare listener measured in the same run, for 1, 4, 16 and 64
# clients, per record (the event client library, a connection per event) and
# persistent (one connection per client, each reply read).
# Usage: bench/bus-throughput.sh [events per client, default 20000]
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root_dir/build-bench}
events=${1:-20000}
cmake -S "$root_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVG_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target zephrin vg_test_plugin vg-bus-load vg-registry >/dev/null

sysroot=$(mktemp -d)
trap 'rm -rf "$sysroot"' EXIT
load="$build/bench/vg-bus-load"
registry="$build/platform/registry_tool/vg-registry"
key='SOFTWARE\Norvane\EventBus\Subscribers\Bench\Titles'
"$registry" --sysroot "$sysroot" set "$key\Client Details" 'Client Type' Handler
"$registry" --sysroot "$sysroot" set "$key\Client Details" Module "$build/eventbus/libvg_test_plugin.so"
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

run() {  # server-name mode clients
  VEYRGUARD_SYSROOT="$sysroot" "$load" --sysroot "$sysroot" send "$2" "$3" "$events"
}

printf '%-10s %-8s %-10s %s\n' mode clients server result
for mode in writebus persistent; do
  for clients in 1 4 16 64; do
    start "$load" --sysroot "$sysroot" serve-bare
    bare=$(run bare "$mode" "$clients"); stop
    rm -f "$sysroot/eventbus/test_plugin.log"
    start "$build/eventbus/zephrin" --sysroot "$sysroot" --foreground
    bus=$(run zephrin "$mode" "$clients"); stop
    bare_rate=$(echo "$bare" | awk '{print $2}')
    bus_rate=$(echo "$bus" | awk '{print $2}')
    printf '%-10s %-8s %-10s %s\n' "$mode" "$clients" bare "$bare"
    printf '%-10s %-8s %-10s %s (%.0f%% of bare)\n' "$mode" "$clients" zephrin "$bus" \
      "$(awk -v a="$bus_rate" -v b="$bare_rate" 'BEGIN { print (b > 0 ? 100 * a / b : 0) }')"
  done
done
