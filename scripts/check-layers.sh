#!/usr/bin/env bash
# Dependencies point down only. Fails listing every #include, in either form, of a layer that names a
# header of the repository the layer may not see. Usage: scripts/check-layers.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# Each line: a folder, then what its files may include besides the folder's own headers (folders, or
# single headers). A folder listed nowhere (tests, bench, ...) is not checked; of nested listed folders,
# the deepest one holds. config sees the binding through its public header, include/apigate.h.
rules='
include
platform
passthru/common    platform include
passthru/protocol  passthru/common platform include
passthru/link      passthru/protocol passthru/common platform include
passthru/device    passthru/link passthru/protocol passthru/common platform include
passthru/channels  passthru/device passthru/link passthru/protocol passthru/common platform include
passthru/api       passthru/channels passthru/device passthru/link passthru/protocol passthru/common platform include
sim                passthru/protocol passthru/common platform
binding            passthru/common platform include
config             passthru/common platform include
examples           include
'

folders=$(awk 'NF {print $1}' <<< "$rules")

# The header an include names, from the repository root: as the compiler finds it, beside the including
# file first (the quoted form only), then from the root, then from include/. Empty for a header outside
# the repository (the system's).
resolve() {
    local from_dir=$1 name=$2 form=$3 candidate beside=
    [ "$form" = '"' ] && beside="$from_dir/$name"
    for candidate in $beside "$name" "include/$name"; do
        if [ -f "$candidate" ]; then
            case $candidate in
                *..*) realpath -m --relative-to=. "$candidate" ;;
                *) echo "${candidate#./}" ;;
            esac
            return
        fi
    done
    [ "$form" = '"' ] && echo "$name"
    return 0
}

allowed() {
    local header=$1 entry
    shift
    for entry in "$@"; do
        [ "$header" = "$entry" ] && return 0
        case $header in "$entry"/*) return 0 ;; esac
    done
    return 1
}

# Files of a deeper listed folder are checked by that folder's line.
in_deeper_folder() {
    local file=$1 folder=$2 other
    for other in $folders; do
        [ ${#other} -gt ${#folder} ] || continue
        case $file in "$other"/*) return 0 ;; esac
    done
    return 1
}

include_line='^[[:space:]]*#[[:space:]]*include[[:space:]]*(["<])([^">]+)[">]'
upward=0
while read -r folder others; do
    [ -n "$folder" ] && [ -d "$folder" ] || continue
    read -r -a may <<< "$folder $others"
    while IFS=: read -r file line text; do
        in_deeper_folder "$file" "$folder" && continue
        [[ $text =~ $include_line ]] || continue
        header=$(resolve "${file%/*}" "${BASH_REMATCH[2]}" "${BASH_REMATCH[1]}")
        [ -n "$header" ] || continue
        if ! allowed "$header" "${may[@]}"; then
            echo "$file:$line: includes $header; $folder may include only ${may[*]}"
            upward=$((upward + 1))
        fi
    done < <(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' \
                 "$include_line" "$folder" | sort -t: -k1,1 -k2,2n || true)
done <<< "$rules"

if [ "$upward" -gt 0 ]; then
    echo "check-layers: $upward include(s) against the layering (see the README, For developers)" >&2
    exit 1
fi
echo "check-layers: every include points down"
