#!/usr/bin/env bash
# Fails, naming the file and line, when a source under src/ includes a layer above its own, or when
# the core includes a Qt header. The layers, lowest first:
#   foundation; tagging and identify; sources (above identify); matching (above tagging, identify and
#   sources); convert (above tagging); app (above the whole core); screens/kit;
#   screens/review; screens/main; entry.
set -euo pipefail
cd "$(dirname "$0")/.."

core="foundation tagging identify sources matching convert"
declare -A allowed=(
    [foundation]="foundation"
    [tagging]="foundation tagging"
    [identify]="foundation identify"
    [sources]="foundation identify sources"
    [matching]="foundation tagging identify sources matching"
    [convert]="foundation tagging convert"
    [app]="$core app"
    [screens/kit]="$core app screens/kit"
    [screens/review]="$core app screens/kit screens/review"
    [screens/main]="$core app screens/kit screens/review screens/main"
    [entry]="$core app screens/kit screens/review screens/main entry"
)

layer_of() {  # a path below src/, or an include's path
    case "$1" in
        screens/*/*) echo "${1%%/*}/$(echo "$1" | cut -d/ -f2)" ;;
        */*) echo "${1%%/*}" ;;
        *) echo "" ;;
    esac
}

status=0
while IFS= read -r -d '' file; do
    rel=${file#src/}
    own=$(layer_of "$rel")
    if [ -z "${allowed[$own]+x}" ]; then
        echo "$file: folder '$own' has no place in the layer order (add it to scripts/check_layers.sh)"
        status=1
        continue
    fi
    is_core=0
    [[ " $core " == *" $own "* ]] && is_core=1
    while IFS= read -r hit; do
        line=${hit%%:*}
        text=${hit#*:}
        if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
            target=$(layer_of "${BASH_REMATCH[1]}")
            [ -z "$target" ] && continue
            if [[ " ${allowed[$own]} " != *" $target "* ]]; then
                echo "$file:$line: layer '$own' includes '${BASH_REMATCH[1]}' from layer '$target' above it"
                status=1
            fi
        elif [[ $is_core -eq 1 && "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<Q ]]; then
            echo "$file:$line: the core includes a Qt header: ${text}"
            status=1
        fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

[ $status -eq 0 ] && echo "layer check: every include points down"
exit $status
