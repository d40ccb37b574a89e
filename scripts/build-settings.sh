# Sourced by the build scripts, with $root set to the clone: the number of parallel jobs ($jobs), the
# compiler launcher's CMake arguments ($launcher) and vz_configure, which sets a build folder up alike for
# every script (so that one script's build serves the next).

# g++ takes up to about 1 GB a job with the Qt headers, more under the sanitizers: one job per core, as
# long as each has 1.5 GB of the memory available. VZ_JOBS=N sets it.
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
  # The libraries' precompiled headers: the cache takes the header's text, not the file's stamps. A
  # source the cache lacks is compiled once, its headers read from the compiler's dependency list, not
  # preprocessed a second time (half of a miss's cost with clang).
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime CCACHE_DEPEND=true
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# The sanitizer builds of CI, with clang (it compiles them in about half the time g++ takes): ASan+UBSan,
# which holds the fuzz targets too, and TSan for the test programs that run threads.
vz_asan_build_args=(-DCMAKE_BUILD_TYPE=CI -DVZ_TESTS_ONLY=ON -DVZ_SANITIZE=address,undefined -DVZ_FUZZ=ON
                    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
vz_tsan_build_args=(-DCMAKE_BUILD_TYPE=CI -DVZ_TESTS_ONLY=ON -DVZ_TEST_LABELS=threaded -DVZ_SANITIZE=thread
                    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)

# vz_configure BUILD-DIR [cmake args...]: Ninja, through the compiler cache; a new folder is
# RelWithDebInfo unless the arguments name another type, a folder set up before keeps its type.
vz_configure() {
  local build=$1 type=()
  shift
  [ -f "$build/CMakeCache.txt" ] || type=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  cmake -S "$root" -B "$build" -G Ninja "${type[@]}" "${launcher[@]}" "$@" >/dev/null
}
