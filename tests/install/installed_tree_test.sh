#!/usr/bin/env bash
# The installed tree on its own: `cmake --install` into a temporary prefix, then velksim, the sample host
# (built from its source against the installed header), the installed library that it loads, and
# Dialtuner (offscreen) run from there, and none of them loads a file of the build folder or names it in
# its run path.
# Usage: installed_tree_test.sh BUILD_DIR SOURCE_DIR C_COMPILER BINDIR LIBDIR INCLUDEDIR DATADIR
set -euo pipefail
build=$(cd "$1" && pwd) source=$2 cc=$3 bindir=$4 libdir=$5 includedir=$6 datadir=$7

work=$(mktemp -d /tmp/vz-installed-XXXXXX)
velksim_pid=
finish() {
  if [ -n "$velksim_pid" ]; then
    kill "$velksim_pid" 2>/dev/null || true
    wait "$velksim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "installed tree: $*" >&2
  exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.txt" || { cat "$work/install.txt" >&2; fail "cmake --install failed"; }

programs=("$bindir/Dialtuner" "$bindir/velksim")
libraries=("$libdir/libapigate.so" "$libdir/libvzdialogs_qt.so" "$libdir/velkordrive/libvelkqx32.so"
           "$libdir/velkordrive/libvelkqx32_lp64.so" "$libdir/velkordrive/libvzdialogs_qt.so")
for file in "${programs[@]}" "${libraries[@]}" "$libdir/velkordrive/libpthread.so.0" "$includedir/velkqx32.h" \
            "$includedir/apigate.h" "$datadir/velkordrive/registry/machine.reg" "$datadir/velkordrive/registry/user.reg"; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
for file in "${programs[@]}" "${libraries[@]}"; do
  if readelf -d "$prefix/$file" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$file names the build folder in its run path: $(readelf -d "$prefix/$file" | grep -E 'R(UN)?PATH')"
  fi
done

# The installed registration files, with the debug log on: FunctionLibrary names the installed library.
export VZ_REGISTRY_DIR=$work/registry VZ_DEVICE_DIR=$work/devices VZ_LOG_DIR=$work/logs
mkdir -p "$VZ_REGISTRY_DIR" "$VZ_DEVICE_DIR" "$VZ_LOG_DIR" "$work/loaded"
cp "$prefix/$datadir/velkordrive/registry/machine.reg" "$VZ_REGISTRY_DIR/"
sed 's/"DebugEnable"=dword:00000000/"DebugEnable"=dword:00000001/' \
  "$prefix/$datadir/velkordrive/registry/user.reg" >"$VZ_REGISTRY_DIR/user.reg"
grep -qF "\"FunctionLibrary\"=\"$prefix/$libdir/velkordrive/libvelkqx32.so\"" "$VZ_REGISTRY_DIR/machine.reg" ||
  fail "machine.reg does not name the installed library"

grep -qF ";\"FunctionLibrary\"=\"$prefix/$libdir/velkordrive/libvelkqx32_lp64.so\"" "$VZ_REGISTRY_DIR/machine.reg" ||
  fail "machine.reg does not show where the LP64 library is"

"$cc" -std=c99 -I"$prefix/$includedir" -o "$work/can_session" "$source/examples/can_session.c" -ldl ||
  fail "the sample host does not build against the installed header"
"$cc" -std=c99 -DVZ_J2534_LP64 -I"$prefix/$includedir" -o "$work/can_session_lp64" "$source/examples/can_session.c" -ldl ||
  fail "the sample host does not build in the LP64 form against the installed header"

# Every object each program loads, as the dynamic loader reports it; nothing but the programs' run paths
# chooses where their libraries come from.
unset LD_LIBRARY_PATH
exec 3< <(exec env LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loaded/velksim" "$prefix/$bindir/velksim" --dir "$VZ_DEVICE_DIR" --ecu uds:can6-14)
velksim_pid=$!
read -r -t 10 -u 3 served || fail "velksim serves no device"

timeout 30 env LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loaded/can_session" "$work/can_session" >"$work/session.txt" 2>&1 ||
  { cat "$work/session.txt" >&2; fail "the sample host's session failed"; }
grep -q '^VIN: 1VKDTSM00PA000017$' "$work/session.txt" || { cat "$work/session.txt" >&2; fail "the sample host read no VIN"; }

# The LP64 host, registered with the LP64 library, which binds the same threads-library link.
mkdir -p "$work/registry_lp64"
sed -e '/^"FunctionLibrary"=/d' -e 's/^;"FunctionLibrary"=/"FunctionLibrary"=/' "$VZ_REGISTRY_DIR/machine.reg" \
  >"$work/registry_lp64/machine.reg"
cp "$VZ_REGISTRY_DIR/user.reg" "$work/registry_lp64/"
timeout 30 env VZ_REGISTRY_DIR="$work/registry_lp64" LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loaded/can_session_lp64" \
  "$work/can_session_lp64" >"$work/session_lp64.txt" 2>&1 ||
  { cat "$work/session_lp64.txt" >&2; fail "the LP64 sample host's session failed"; }
grep -q '^VIN: 1VKDTSM00PA000017$' "$work/session_lp64.txt" ||
  { cat "$work/session_lp64.txt" >&2; fail "the LP64 sample host read no VIN"; }
grep -h "file=.*libvelkqx32_lp64.so" "$work"/loaded/can_session_lp64.* | grep -qF "$prefix/$libdir/velkordrive/" ||
  fail "the LP64 sample host did not load the installed LP64 library"

# Dialtuner binds the installed library and lists the devices; with nobody to see its window it ends.
rm -f "$VZ_LOG_DIR"/*
status=0
timeout 30 env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen LD_DEBUG=files \
  LD_DEBUG_OUTPUT="$work/loaded/Dialtuner" "$prefix/$bindir/Dialtuner" 2>"$work/dialtuner.txt" || status=$?
[ "$status" = 0 ] || { cat "$work/dialtuner.txt" >&2; fail "Dialtuner ended with $status"; }
if grep -q "Dialogs cannot be shown" "$work/dialtuner.txt"; then
  cat "$work/dialtuner.txt" >&2
  fail "Dialtuner finds no dialogs' plugin"
fi
cat "$VZ_LOG_DIR"/* 2>/dev/null | grep -q "PTGetNextNorvex" || fail "Dialtuner did not list the devices through the installed library"
grep -h "file=.*libvzdialogs_qt.so" "$work"/loaded/Dialtuner.* | grep -qF "$prefix/$libdir/libvzdialogs_qt.so" ||
  fail "Dialtuner did not load the installed dialogs' plugin"

if grep -h "file=" "$work"/loaded/* | grep -F "$build/"; then
  fail "a file of the build folder was loaded"
fi
echo "installed tree: velksim, the sample host, the library and Dialtuner ran from $prefix"
