#!/bin/sh
# Measures the webhost program under wrk, side by side in one run: a clean
# GET on keep-alive connections without and with the Veyrguard filter (demo
# policy set), the host alone answering each request on a new connection (the
# floor of a blocked request), and a blocked request with the filter. After
# each run it prints the web host's minor page faults and CPU time per request,
# counted after a warm-up run of WARMUP seconds (first touches of memory that
# then serves every later request are not counted). Each of RUNS rounds does
# the four runs in turn and prints its ratios (clean GET with / without the
# filter, blocked GET / the closing host alone); the last lines give their
# medians over the rounds.
# Usage: bench/wrk-webhost.sh [BUILD_DIR]
# Environment: WRK_ARGS (default "-t2 -c32 -d10s"), WARMUP (default 2, 0: none),
# RUNS (default 1), PORT (default 18080).
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=$(cd "${1:-build}" && pwd)
WEBHOST=$BUILD_DIR/platform/webhost/webhost
REGISTRY=$BUILD_DIR/platform/registry_tool/vg-registry
FILTER=$BUILD_DIR/filter/libVeyrguard.so
WRK_ARGS=${WRK_ARGS:-"-t2 -c32 -d10s"}
WARMUP=${WARMUP:-2}
RUNS=${RUNS:-1}
PORT=${PORT:-18080}
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)" >&2; exit 1; }
[ -x "$WEBHOST" ] && [ -x "$REGISTRY" ] && [ -f "$FILTER" ] ||
  { echo "build $WEBHOST, $REGISTRY and $FILTER first" >&2; exit 1; }

ROOT=$(mktemp -d)
PID=
cleanup() {
  [ -n "$PID" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null
  rm -rf "$ROOT"
}
trap cleanup EXIT INT TERM
mkdir -p "$ROOT/install/Policies" "$ROOT/site"
cp -R "$HERE/../demo/site/." "$ROOT/site/"
for f in "$HERE"/../demo/policies/*.ini; do
  sed "s|@SITEROOT@|$ROOT/site|g" "$f" > "$ROOT/install/Policies/$(basename "$f")"
done
"$REGISTRY" --sysroot "$ROOT" set 'SOFTWARE\Norvane\Veyrguard2' Path "$ROOT/install"

write_metabase() { # $1: FilterLoadOrder ("" or "Veyrguard2")
  cat > "$ROOT/metabase.xml" <<EOF
<Metabase>
  <Key Name="LM">
    <Key Name="W3SVC" KeyType="IIsWebService">
      <Key Name="Filters" KeyType="IIsFilters" FilterLoadOrder="$1">
        <Key Name="Veyrguard2" KeyType="IIsFilter" FilterPath="$FILTER" FilterDescription="Veyrguard v 2.0"/>
      </Key>
      <Key Name="1" KeyType="IIsWebServer" ServerComment="Bench" ServerBindings="127.0.0.1:$PORT:">
        <Key Name="Root" KeyType="IIsWebVirtualDir" Path="$ROOT/site"/>
      </Key>
    </Key>
  </Key>
</Metabase>
EOF
}

# Minor page faults and CPU clock ticks (user + system) of a process so far.
minor_faults() { awk '{print $10}' "/proc/$1/stat"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

run() { # $1: label, $2: load order, $3: path, $4...: extra wrk arguments
  label=$1 order=$2 path=$3
  shift 3
  write_metabase "$order"
  "$WEBHOST" --sysroot "$ROOT" > "$ROOT/webhost.out" 2>&1 &
  PID=$!
  for _ in $(seq 100); do grep -q '^ready$' "$ROOT/webhost.out" && break; sleep 0.1; done
  grep -q '^ready$' "$ROOT/webhost.out" || { cat "$ROOT/webhost.out"; exit 1; }
  sleep 0.5 # the filter's worker loads the policies
  echo "== $label"
  if [ "$WARMUP" -gt 0 ]; then
    # shellcheck disable=SC2086
    wrk -t2 -c32 -d"${WARMUP}s" "$@" "http://127.0.0.1:$PORT$path" > /dev/null
  fi
  before=$(minor_faults "$PID") ticksBefore=$(cpu_ticks "$PID")
  # shellcheck disable=SC2086
  wrk $WRK_ARGS "$@" "http://127.0.0.1:$PORT$path" | tee "$ROOT/wrk.out"
  after=$(minor_faults "$PID") ticksAfter=$(cpu_ticks "$PID")
  requests=$(awk '/requests in/ {print $1}' "$ROOT/wrk.out")
  rate=$(awk '/^Requests\/sec:/ {print $2}' "$ROOT/wrk.out")
  awk -v f=$((after - before)) -v t=$((ticksAfter - ticksBefore)) -v hz="$(getconf CLK_TCK)" -v r="$requests" \
    'BEGIN { printf "page faults per request: %.4f\nweb host CPU per request: %.1f us\n", f / r, t / hz / r * 1e6 }'
  kill -TERM "$PID"
  wait "$PID"
  PID=
}

# The middle value of the numbers in a file, one a line.
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

for round in $(seq "$RUNS"); do
  [ "$RUNS" -gt 1 ] && echo "==== round $round of $RUNS"
  run "webhost alone, clean GET" "" /hello.txt
  hostAlone=$rate
  run "webhost + filter, clean GET" "Veyrguard2" /hello.txt
  clean=$(ratio "$rate" "$hostAlone")
  run "webhost alone, clean GET, Connection: close" "" /hello.txt -H "Connection: close"
  floor=$rate
  run "webhost + filter, blocked GET" "Veyrguard2" "/?q=%3Cscript%3E"
  blocked=$(ratio "$rate" "$floor")
  echo "round $round: clean GET ratio (run 2 / run 1) $clean, blocked ratio (run 4 / run 3) $blocked"
  echo "$clean" >> "$ROOT/clean.ratios"
  echo "$blocked" >> "$ROOT/blocked.ratios"
done
echo "clean GET ratios: $(paste -sd' ' "$ROOT/clean.ratios"), median $(median "$ROOT/clean.ratios")"
echo "blocked ratios: $(paste -sd' ' "$ROOT/blocked.ratios"), median $(median "$ROOT/blocked.ratios")"
