#!/usr/bin/env bash
# Runs the README's "First steps" as a new user types them, in the clone with its build in build/, and
# compares what they print with the output the README shows ("..." there stands for any text). The
# folder /tmp/vz of the README becomes a fresh temporary folder, so that runs side by side do not meet.
# Then the steps run again where a user may meet them: after a velksim that was killed left its nodes
# in the folder (they print the same), and twice at once in one folder (both end).
# First, the README's list of the simulated control units is the one `velksim --help` prints.
# Usage: scripts/check-readme.sh   (after scripts/test.sh; installs socat when it is missing, as root)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The indented block after the line `<!-- check: NAME -->`, without its indentation.
block() {
  awk -v marker="<!-- check: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^    / { sub(/^    /, ""); print; started = 1; next }
    found && /^$/ { if (started) blank = blank "\n"; next }
    found && started { exit }
  ' README.md
}

# The control units' part of `velksim --help`: from its --ecu flag to the flag after it.
ecu_help=$(build/sim/velksim --help | awk '/^  --ecu /{ on = 1 } /^  --help/{ on = 0 } on')
if [ -z "$ecu_help" ] || [ "$(block 'velksim --ecu')" != "$ecu_help" ]; then
  echo "README: the control units' list is not the one velksim --help prints:" >&2
  diff <(block 'velksim --ecu') <(echo "$ecu_help") >&2 || true
  exit 1
fi

if ! command -v socat >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends socat >/dev/null
fi

work=$(mktemp -d /tmp/vz-readme-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
commands=$(block commands)
expected=$(block output)
[ -n "$commands" ] && [ -n "$expected" ] || { echo "README: no checked first steps found" >&2; exit 1; }

# Every wait in the steps is bounded: steps that take longer than this hang.
steps_bound=40

# The steps with `dir` in place of /tmp/vz, printing what they print; whatever they leave running ends
# with them, also when one fails. Status 124: they did not end within the bound.
run_steps() {
  local dir=$1
  timeout --kill-after=5 "$steps_bound" bash -e <<< "trap 'kill \$(jobs -p) 2>/dev/null || true' EXIT
${commands//\/tmp\/vz/$dir}" 2>&1
}

# Line by line: a line of the README matches when its text around each "..." is there in that order.
matches() {
  local line=$1 rest=$2 pieces=() middle
  while [[ $rest == *...* ]]; do
    pieces+=("${rest%%...*}")
    rest=${rest#*...}
  done
  [ ${#pieces[@]} -eq 0 ] && { [[ $line == "$rest" ]]; return; }
  [[ $line == "${pieces[0]}"* ]] || return 1
  line=${line:${#pieces[0]}}
  for middle in "${pieces[@]:1}"; do
    [[ $line == *"$middle"* ]] || return 1
    line=${line#*"$middle"}
  done
  [[ $line == *"$rest" ]]
}

# The steps in `dir` print what the README shows; `what` says where they ran.
check_steps() {
  local dir=$1 what=$2 got status=0 mismatch=0 want have i
  got=$(run_steps "$dir") || status=$?
  if [ "$status" -ne 0 ]; then
    [ "$status" -ne 124 ] || what="$what, did not end within $steps_bound s"
    echo "README first steps failed ($what):" >&2
    echo "$got" >&2
    exit 1
  fi
  got=${got//$dir//tmp/vz}
  mapfile -t want <<< "$expected"
  mapfile -t have <<< "$got"
  for i in "${!want[@]}"; do
    matches "${have[i]-}" "${want[i]}" || { mismatch=1; break; }
  done
  [ "${#have[@]}" -eq "${#want[@]}" ] || mismatch=1
  if [ "$mismatch" -ne 0 ]; then
    echo "README first steps print other output than the README shows ($what):" >&2
    diff <(echo "$expected") <(echo "$got") >&2 || true
    exit 1
  fi
}

check_steps "$work/fresh" "in a fresh folder"

# A velksim killed as a crash would end it leaves its device node and its bus console behind.
mkdir -p "$work/killed/devices"
# (In a subshell that waits for it, so that its end is not reported as a job killed.)
(build/sim/velksim --dir "$work/killed/devices" --bus "$work/killed/bus" >"$work/killed.txt" 2>&1 &
 echo $! >"$work/killed.pid"
 wait) 2>/dev/null &
runner=$!
for i in $(seq 100); do grep -qs 'bus console' "$work/killed.txt" && break; sleep 0.1; done
kill -KILL "$(cat "$work/killed.pid")"
wait "$runner" || true
[ -S "$work/killed/bus" ] || { echo "the killed velksim left no node:" >&2; cat "$work/killed.txt" >&2; exit 1; }
check_steps "$work/killed" "after a velksim that was killed"

# Two runs at once in one folder: one velksim finds the folder served by the other and says so.
run_steps "$work/twice" >"$work/twice-1.txt" &
first=$!
run_steps "$work/twice" >"$work/twice-2.txt" &
second=$!
for run in "$first:1" "$second:2"; do
  status=0
  wait "${run%%:*}" || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "README first steps did not end within $steps_bound s when run twice at once:" >&2
    cat "$work/twice-${run#*:}.txt" >&2
    exit 1
  fi
done
echo "README first steps: $(wc -l <<< "$expected") lines as shown, also after a killed velksim; two runs at once end;"
echo "README control units: as velksim --help lists them"
