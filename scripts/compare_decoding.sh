#!/usr/bin/env bash
# Reads one generated corpus (scripts/compare_decoding.cpp) through an earlier commit's text decoding
# and through this tree's, and names every item the two read differently, with both readings.
# Only the decoding's sources are built, with a small driver, in a folder of their own.
# Usage: scripts/compare_decoding.sh [earlier commit, cccd1e7 unless named]
set -euo pipefail
cd "$(dirname "$0")/.."

earlier=${1:-cccd1e7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sources="src/foundation/text_decoding.h src/foundation/text_decoding.cpp src/foundation/text.h
    src/foundation/text.cpp src/foundation/run_control.h src/foundation/run_control.cpp"
mkdir -p "$work/earlier" "$work/now"
# shellcheck disable=SC2086
git archive "$earlier" $sources | tar -x -C "$work/earlier"
# shellcheck disable=SC2086
tar -c $sources | tar -x -C "$work/now"

build() {
    g++ -std=c++20 -O2 -I"$1/src" scripts/compare_decoding.cpp "$1/src/foundation/text_decoding.cpp" \
        "$1/src/foundation/text.cpp" "$1/src/foundation/run_control.cpp" \
        $(pkg-config --cflags --libs icu-uc icu-i18n) -lfmt -o "$1/driver"
}
build "$work/earlier" &
build "$work/now"
wait $!

"$work/earlier/driver" > "$work/earlier.txt"
"$work/now/driver" > "$work/now.txt"
if ! cmp -s <(cut -f1 "$work/earlier.txt") <(cut -f1 "$work/now.txt"); then
    echo "the two drivers listed different items" >&2
    exit 2
fi

paste "$work/earlier.txt" "$work/now.txt" | awk -F'\t' -v earlier="$earlier" '
    {
        group = $1; sub(/ .*/, "", group)
        items[group]++
        if ($2 != $4) {
            differ[group]++
            print $1
            print "  " earlier ": " $2
            print "  now:     " $4
        }
    }
    END {
        total = 0
        for (g in items) {
            printf "%s: %d items, %d read differently\n", g, items[g], differ[g] + 0
            total += differ[g]
        }
        exit total > 0 ? 1 : 0
    }'
