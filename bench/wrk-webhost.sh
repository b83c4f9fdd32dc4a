#!/bin/sh
# Measures the webhost program under wrk: a small GET, first without any
# filter, then with the Veyrguard filter loaded (no policy: every request
# passes through the whole dispatcher). Usage: bench/wrk-webhost.sh [BUILD_DIR]
# Environment: WRK_ARGS (default "-t2 -c50 -d10s"), PORT (default 18080).
set -eu
BUILD_DIR=${1:-build}
WEBHOST=$BUILD_DIR/platform/webhost/webhost
FILTER=$(cd "$BUILD_DIR/filter" && pwd)/libVeyrguard.so
WRK_ARGS=${WRK_ARGS:-"-t2 -c50 -d10s"}
PORT=${PORT:-18080}
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)" >&2; exit 1; }
[ -x "$WEBHOST" ] && [ -f "$FILTER" ] || { echo "build $WEBHOST and $FILTER first" >&2; exit 1; }

ROOT=$(mktemp -d)
PID=
cleanup() {
  [ -n "$PID" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null
  rm -rf "$ROOT"
}
trap cleanup EXIT INT TERM
mkdir -p "$ROOT/wwwroot"
printf '<html><body>small page</body></html>\n' > "$ROOT/wwwroot/index.htm"

write_metabase() { # $1: FilterLoadOrder ("" or "Veyrguard2")
  cat > "$ROOT/metabase.xml" <<EOF
<Metabase>
  <Key Name="LM">
    <Key Name="W3SVC" KeyType="IIsWebService">
      <Key Name="Filters" KeyType="IIsFilters" FilterLoadOrder="$1">
        <Key Name="Veyrguard2" KeyType="IIsFilter" FilterPath="$FILTER" FilterDescription="Veyrguard v 2.0"/>
      </Key>
      <Key Name="1" KeyType="IIsWebServer" ServerComment="Bench" ServerBindings="127.0.0.1:$PORT:">
        <Key Name="Root" KeyType="IIsWebVirtualDir" Path="$ROOT/wwwroot"/>
      </Key>
    </Key>
  </Key>
</Metabase>
EOF
}

run() { # $1: label, $2: load order
  write_metabase "$2"
  "$WEBHOST" --sysroot "$ROOT" > "$ROOT/webhost.out" 2>&1 &
  PID=$!
  for _ in $(seq 100); do grep -q '^ready$' "$ROOT/webhost.out" && break; sleep 0.1; done
  grep -q '^ready$' "$ROOT/webhost.out" || { cat "$ROOT/webhost.out"; exit 1; }
  echo "== $1"
  # shellcheck disable=SC2086
  wrk $WRK_ARGS "http://127.0.0.1:$PORT/index.htm"
  kill -TERM "$PID"
  wait "$PID"
  PID=
}

run "webhost without a filter" ""
run "webhost with the Veyrguard filter" "Veyrguard2"
