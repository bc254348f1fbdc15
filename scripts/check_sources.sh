#!/usr/bin/env bash
# Fails, naming the file, when a source under src/ is not named in its folder's sources.cmake (and so
# would not be built), or when a name there has no file.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
while IFS= read -r -d '' list; do
    dir=$(dirname "$list")
    listed=$(sed -n 's/^[[:space:]]\{1,\}\([^[:space:]#)]*\.cpp\)[[:space:]]*$/\1/p' "$list" | sort)
    # The program's folder lists its subfolders' sources too; main.cpp is the program's own.
    depth=(-maxdepth 1)
    [ "$dir" = src/entry ] && depth=()
    present=$(cd "$dir" && find . "${depth[@]}" -name '*.cpp' ! -path './main.cpp' | sed 's|^\./||' | sort)
    while IFS= read -r name; do
        [ -n "$name" ] && { echo "$dir/$name: not named in $list, so it is not built"; status=1; }
    done < <(comm -13 <(echo "$listed") <(echo "$present"))
    while IFS= read -r name; do
        [ -n "$name" ] && { echo "$list names $name, which is not there"; status=1; }
    done < <(comm -23 <(echo "$listed") <(echo "$present"))
done < <(find src -name sources.cmake -print0 | sort -z)
while IFS= read -r -d '' dir; do
    [ -f "$dir/sources.cmake" ] || { echo "$dir holds sources but no sources.cmake"; status=1; }
done < <(find src -name '*.cpp' ! -path 'src/entry/*' -printf '%h\0' | sort -zu)

[ $status -eq 0 ] && echo "source check: every source is named in its folder's list"
exit $status
