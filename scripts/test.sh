#!/usr/bin/env bash
# Builds everything and runs the tests. Usage: scripts/test.sh [build-dir] [extra cmake args...]
# VZ_JOBS=N sets the number of parallel jobs; VZ_CTEST_ARGS adds arguments to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
"$root/scripts/install-deps.sh"

# g++ takes up to about 1 GB a job with the Qt headers, more under the sanitizers: one job per core, as
# long as each has 1.5 GB of the memory available.
jobs=${VZ_JOBS:-}
if [ -z "$jobs" ]; then
  jobs=$(nproc)
  memory_jobs=$(awk '/^MemAvailable:/ {print int($2 / (1536 * 1024))}' /proc/meminfo)
  [ "$memory_jobs" -lt "$jobs" ] && jobs=$memory_jobs
  [ "$jobs" -ge 1 ] || jobs=1
fi

# One compiler cache for every clone on this machine, outside the clone (CI's is fresh each run). Paths
# are hashed relative to the clone, so a clone in another folder hits the same entries.
launcher=()
if command -v ccache >/dev/null; then
  if [ -z "${CCACHE_DIR:-}" ] && [ -w /var/cache ]; then
    export CCACHE_DIR=/var/cache/velkordrive-ccache
  fi
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null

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
# The tests wait on threads and processes of their own: more than 4 at a time gains little.
test_jobs=$(( jobs < 4 ? jobs : 4 ))
ctest --test-dir "$build" --output-on-failure -j "$test_jobs" ${VZ_CTEST_ARGS:-}
