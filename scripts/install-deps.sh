#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (run as root).
set -euo pipefail
packages=(g++ cmake ninja-build ccache pkg-config libgtest-dev libgmock-dev libboost-dev qt6-base-dev libgl-dev)
# The sanitizer builds and the fuzz targets: clang, its run-time libraries (libFuzzer among them) and lld.
packages+=(clang libclang-rt-14-dev lld)
# The Python host of the tests (ctypes).
packages+=(python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
