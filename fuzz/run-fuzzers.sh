#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and the sanitizers in a build
# folder of their own and runs each on its seed corpus for a bounded time,
# JOBS targets side by side.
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
# One target runs alone; the targets run side by side, JOBS at a time (each fuzzer is one
# process on one core), the long ones first so the short ones fill in after them.
fuzz_one() {
  local target=$1 limit=$2 log=$build/fuzz_$1.log scratch status=0
  # New inputs go to a scratch folder; the checked-in corpus is only read.
  scratch=$(mktemp -d)
  "$build/fuzz/fuzz_$target" -max_total_time="$limit" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$scratch" "$root/fuzz/corpus/$target" >"$log" 2>&1 ||
    status=$?
  rm -rf "$scratch"
  return $status
}

# The outcome of one finished target, printed whole so side-by-side runs do not interleave.
report() {
  local target=$1 status=$2 log=$build/fuzz_$1.log
  if ((status == 0)); then
    echo "== fuzz_$target passed (log: $log)"
    grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$log" || true
  else
    echo "== fuzz_$target FAILED with status $status (log: $log)"
    tail -n 60 "$log"
    echo "fuzz_$target failed; the input is in $artifacts"
    failed+=("$target")
  fi
}

declare -A running=()
failed=()
# Waits for any one running target and reports it.
reap_one() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  report "${running[$pid]}" "$status"
  unset "running[$pid]"
}

for target in "${targets[@]}"; do
  limit=$seconds
  [[ " ${short_targets[*]} " == *" $target "* ]] && limit=$short_seconds
  while ((${#running[@]} >= jobs)); do reap_one; done
  echo "== fuzz_$target started for ${limit}s"
  fuzz_one "$target" "$limit" &
  running[$!]=$target
done
while ((${#running[@]} > 0)); do reap_one; done

if ((${#failed[@]} > 0)); then
  echo "fuzz: ${#failed[@]} of ${#targets[@]} target(s) failed: ${failed[*]}"
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets passed"
