#!/usr/bin/env bash
# Lines changed since BASE (default: the commit before HEAD) must be laid out as .clang-format says.
# Only changed lines are looked at, so older code is re-laid out when it is next touched. A file that
# was moved counts only the lines that changed in the move.
# To fix: git clang-format-14 --binary clang-format-14 BASE
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-HEAD~1}
if ! git rev-parse -q --verify "$base^{commit}" >/dev/null 2>&1; then
    echo "format check: no $base to compare with; skipped"
    exit 0
fi

# "FILE FIRST:LAST FIRST:LAST …" for each file with added lines, new names after a move.
ranges=$(git diff -M -U0 --no-color --diff-filter=ACMR "$base" -- src tests tools bench fuzz |
    awk '
        /^\+\+\+ / { file = substr($0, 7); next }
        /^@@ / {
            if (file !~ /\.(cpp|h)$/) next
            split($3, added, ",")
            first = substr(added[1], 2) + 0
            count = (2 in added) ? added[2] + 0 : 1
            if (count == 0) next
            lines[file] = lines[file] " " first ":" (first + count - 1)
        }
        END { for (f in lines) print f lines[f] }
    ')

failed=0
while read -r file spans; do
    [ -n "$file" ] || continue
    args=()
    for span in $spans; do args+=("--lines=$span"); done
    if ! out=$(clang-format-14 --dry-run --Werror "${args[@]}" "$file" 2>&1); then
        echo "$out"
        failed=1
    fi
done <<<"$ranges"

if [ "$failed" = 1 ]; then
    echo "format check: the lines above are not laid out as .clang-format says (fix: git clang-format-14 --binary clang-format-14 $base)"
    exit 1
fi
echo "format check: changed lines are laid out as .clang-format says"
