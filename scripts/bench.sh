#!/usr/bin/env bash
# Builds the library, velksim and velkbench optimised, as a release is built, and prints velkbench's
# table: the library's message paths against the raw transport of the same frames (see README,
# "Benchmark"). Usage: scripts/bench.sh [build-dir] [velkbench arguments...], e.g. --quick or --rounds 9.
# Run as root on a fresh Debian 12 machine (installs the build dependencies with apt-get).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
if [ $# -gt 0 ] && [[ $1 != -* ]]; then
  build=$1
  shift
fi
"$root/scripts/install-deps.sh"

. "$root/scripts/build-settings.sh"
vz_configure "$build" -DCMAKE_BUILD_TYPE=Release -DVZ_BUILD_TESTS=OFF
cmake --build "$build" -j "$jobs" --target velkbench
# The machine's other work shows in the figures: min / median / max are over the rounds.
"$build/bench/velkbench" "$@"
