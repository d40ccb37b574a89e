#!/usr/bin/env bash
# Builds the fuzz targets (in build-asan/, clang's ASan+UBSan build that also runs the tests there) and runs
# each for a while from a working copy of its seeds and regression inputs, so the repository's corpus
# stays small.
# Any crash, leak, time-out or sanitizer report fails the run.
# Usage: scripts/fuzz.sh [seconds per target, default 30] [target...]   (targets: see tests/fuzz/*_fuzz.cpp)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
shift || true
build=${VZ_FUZZ_BUILD:-$root/build-asan}
"$root/scripts/install-deps.sh"

. "$root/scripts/build-settings.sh"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$root"/tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name%_fuzz}")
  done
fi
# The CI build type: -O1 with line tables, which compiles in half the time of -O2 -g and still names
# file and line in a finding.
vz_configure "$build" "${vz_asan_build_args[@]}"
cmake --build "$build" -j "$jobs" --target "${targets[@]/%/_fuzz}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# One target's run; its result line goes to $work/$target.result, a finding's report to stderr.
fuzz_one() {
  local target=$1 corpus=$work/$1 log=$work/$1.log seeds
  mkdir -p "$corpus" "$work/artifacts-$target"
  for seeds in "$root/tests/fuzz/corpus/$target" "$root/tests/fuzz/regressions/$target"; do
    [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  done
  local options=(-max_total_time="$seconds" -timeout=10 -detect_leaks=1 -rss_limit_mb=4096 -print_final_stats=1
                 -artifact_prefix="$work/artifacts-$target/")
  [ -f "$root/tests/fuzz/$target.dict" ] && options+=(-dict="$root/tests/fuzz/$target.dict")
  if "$build/tests/fuzz/${target}_fuzz" "${options[@]}" "$corpus" >"$log" 2>&1; then
    local runs cov
    runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
    cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1)
    echo "fuzz $target: ${seconds} s, ${runs:-?} runs, ${cov:-cov: ?}" >"$work/$target.result"
  else
    {
      echo "fuzz $target FAILED:"
      grep -E 'ERROR|SUMMARY|runtime error|Test unit written|#[0-9]+ 0x' "$log" | head -40 || true
      mkdir -p "$build/findings/$target"
      local artifact
      for artifact in "$work/artifacts-$target"/*; do
        [ -f "$artifact" ] && cp "$artifact" "$build/findings/$target/" &&
          echo "  input kept as $build/findings/$target/$(basename "$artifact")"
      done
    } >&2
    echo FAILED >"$work/$target.result"
  fi
}

# Each target runs on one core: as many side by side as there are build jobs.
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait
failed=()
for target in "${targets[@]}"; do
  result=$(cat "$work/$target.result" 2>/dev/null || echo FAILED)
  if [ "$result" = FAILED ]; then
    failed+=("$target")
  else
    echo "$result"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets with findings: ${failed[*]}" >&2
  exit 1
fi
