#!/usr/bin/env bash
# Builds everything and runs the tests. Usage: scripts/test.sh [build-dir] [extra cmake args...]
# VZ_JOBS=N sets the number of parallel jobs; VZ_CTEST_ARGS adds arguments to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
"$root/scripts/install-deps.sh"

. "$root/scripts/build-settings.sh"

vz_configure "$build" "$@"

# A source compiled twice alike in one build costs its time twice: a second target links the first
# instead. (The same source compiled with other definitions is another object.)
twice=$(ninja -C "$build" -t commands all | grep -E ' -c [^ ]+' | sed -E 's/ -(o|MT|MF) [^ ]+//g' | sort |
        uniq -d | grep -oE ' -c [^ ]+' | sed 's/^ -c /  /' || true)
if [ -n "$twice" ]; then
  echo "compiled more than once in $build:" >&2
  echo "$twice" >&2
  exit 1
fi

cache_counts() {
  command -v ccache >/dev/null || return 0
  ccache --print-stats | awk '$1 ~ /^(direct|preprocessed)_cache_hit$/ {hits += $2} $1 == "cache_miss" {misses += $2}
                              END {print hits + 0, misses + 0}'
}
read -r hits_before misses_before <<< "$(cache_counts)"
cmake --build "$build" -j "$jobs"
if [ ${#launcher[@]} -gt 0 ]; then
  read -r hits misses <<< "$(cache_counts)"
  echo "ccache: $((hits - hits_before)) objects from the cache, $((misses - misses_before)) compiled"
fi
export QT_QPA_PLATFORM=offscreen
# The tests mostly wait on threads and processes of their own: 4 at a time, also on fewer cores (they
# hold under that load), more gains little.
test_jobs=4
ctest --test-dir "$build" --output-on-failure -j "$test_jobs" ${VZ_CTEST_ARGS:-}
