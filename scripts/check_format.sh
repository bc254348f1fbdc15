#!/usr/bin/env bash
# Lines changed since BASE (default: the commit before HEAD) must be laid out as .clang-format says.
# Only changed lines are looked at, so older code is re-laid out when it is next touched.
# To fix: git clang-format-14 --binary clang-format-14 BASE
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-HEAD~1}
if ! git rev-parse -q --verify "$base^{commit}" >/dev/null 2>&1; then
    echo "format check: no $base to compare with; skipped"
    exit 0
fi
diff=$(git clang-format-14 --binary clang-format-14 --diff --extensions cpp,h "$base" -- src tests tools bench fuzz || true)
case "$diff" in
"" | "no modified files to format" | "clang-format did not modify any files")
    echo "format check: changed lines are laid out as .clang-format says"
    ;;
*)
    echo "$diff"
    echo "format check: the lines above are not laid out as .clang-format says (fix: git clang-format-14 --binary clang-format-14 $base)"
    exit 1
    ;;
esac
