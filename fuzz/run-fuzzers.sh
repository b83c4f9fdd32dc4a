#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and the sanitizers in a build
# folder of their own and runs each on its seed corpus for a bounded time.
# Environment: FUZZ_SECONDS (per request-path target, default 60),
# FUZZ_SHORT_SECONDS (per file-reader and property target, default 25, never
# more than FUZZ_SECONDS), FUZZ_BUILD_DIR, JOBS, FUZZ_TARGETS (a subset).
# A crashing input is kept in <build>/fuzz-artifacts/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-4}
short_seconds=${FUZZ_SHORT_SECONDS:-25}
if ((short_seconds > seconds)); then short_seconds=$seconds; fi
# The request path and the console script get the long runs; the rest are small readers, text
# conversions and a property, bounded shorter so the whole run stays short.
long_targets=(verify_rfc decode_url request_path console_script)
# Every other target is a fuzz/fuzz_<name>.cpp.
short_targets=()
for source in "$root"/fuzz/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  name=${name#fuzz_}
  [[ " ${long_targets[*]} " == *" $name "* ]] || short_targets+=("$name")
done
read -r -a targets <<<"${FUZZ_TARGETS:-${long_targets[*]} ${short_targets[*]}}"
artifacts=$build/fuzz-artifacts

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVG_FUZZ=ON -DVG_SANITIZE=ON -DVG_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

mkdir -p "$artifacts"
status=0
for target in "${targets[@]}"; do
  # New inputs go to a scratch folder; the checked-in corpus is only read.
  scratch=$(mktemp -d)
  log=$build/fuzz_$target.log
  limit=$seconds
  [[ " ${short_targets[*]} " == *" $target "* ]] && limit=$short_seconds
  echo "== fuzz_$target for ${limit}s (log: $log)"
  if "$build/fuzz/fuzz_$target" -max_total_time="$limit" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$scratch" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$log" || true
  else
    tail -n 60 "$log"
    echo "fuzz_$target failed; the input is in $artifacts"
    status=1
  fi
  rm -rf "$scratch"
done
exit $status
