#!/usr/bin/env bash
# Runs the README's "First steps" as a new user types them, in the clone with its build in build/, and
# compares what they print with the output the README shows ("..." there stands for any text). The
# folder /tmp/vz of the README becomes a fresh temporary folder, so that runs side by side do not meet.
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

if ! command -v socat >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends socat >/dev/null
fi

work=$(mktemp -d /tmp/vz-readme-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
commands=$(block commands)
expected=$(block output)
[ -n "$commands" ] && [ -n "$expected" ] || { echo "README: no checked first steps found" >&2; exit 1; }

# Whatever the steps leave running ends with them, also when one fails.
got=$(bash -e <<< "trap 'kill \$(jobs -p) 2>/dev/null || true' EXIT
${commands//\/tmp\/vz/$work}" 2>&1) || {
  echo "README first steps failed:" >&2
  echo "$got" >&2
  exit 1
}
got=${got//$work//tmp/vz}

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
mismatch=0
mapfile -t want <<< "$expected"
mapfile -t have <<< "$got"
for i in "${!want[@]}"; do
  matches "${have[i]-}" "${want[i]}" || { mismatch=1; break; }
done
[ "${#have[@]}" -eq "${#want[@]}" ] || mismatch=1
if [ "$mismatch" -ne 0 ]; then
  echo "README first steps print other output than the README shows:" >&2
  diff <(echo "$expected") <(echo "$got") >&2 || true
  exit 1
fi
echo "README first steps: ${#want[@]} lines as shown"
