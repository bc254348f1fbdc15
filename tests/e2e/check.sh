#!/usr/bin/env bash
# One end-to-end case of the corvel program through with-fakes, compared with the expected output
# checked in beside it. The library and the catalogue's pictures are copied from the home
# $E2E_MADE_HOME when set (made once for all cases), else the wrapper makes them.
# HOME and the XDG folders point at an empty stand-in for the real home, which must stay empty.
#   check.sh scan | scored | trace | virtual | missing-map | missing-folder
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
case_name=${1:?usage: check.sh CASE}

E2E_HOME=$(mktemp -d "${TMPDIR:-/tmp}/corvel-e2e-home.XXXXXX")
real_home=$(mktemp -d "${TMPDIR:-/tmp}/corvel-e2e-real.XXXXXX")
trap 'rm -rf "$E2E_HOME" "$real_home"' EXIT
export E2E_HOME HOME=$real_home XDG_DATA_HOME=$real_home/data XDG_CONFIG_HOME=$real_home/config
export XDG_CACHE_HOME=$real_home/cache XDG_RUNTIME_DIR=$real_home/runtime
if [ -n "${E2E_MADE_HOME:-}" ]; then cp -r "$E2E_MADE_HOME/lib" "$E2E_MADE_HOME/catalogue-images" "$E2E_HOME/"; fi

fail() { echo "FAIL: $*" >&2; exit 1; }
# The whole file, byte for byte.
same() { cmp -s "$1" "$2" || { diff "$1" "$2" >&2 || true; fail "$2 differs from $1"; }; }
run() { "$here/with-fakes" corvel "$@" > "$E2E_HOME/stdout" 2> "$E2E_HOME/stderr"; }

lib=$E2E_HOME/lib/
case $case_name in
    scan)
        run --scan "$lib" --report "$E2E_HOME/out.tsv" --quit --sources=tmdb --no-ai || fail "status $?"
        same "$here/expected/scan.tsv" "$E2E_HOME/out.tsv"
        ;;
    scored)
        run --scan "$lib" --report "$E2E_HOME/out.tsv" --quit --sources=tmdb --no-ai --ignore-tags || fail "status $?"
        same "$here/expected/scored.tsv" "$E2E_HOME/out.tsv"
        ;;
    trace)
        run --scan "$lib" --report "$E2E_HOME/out.tsv" --quit --sources=tmdb --no-ai --trace || fail "status $?"
        # Example Show's and Loki's first seasons and the two films.
        items=4
        for line in "headless: entered" "headless: adding 1 roots" "headless: scan done, $items items"; do
            grep -qxF "$line" "$E2E_HOME/stderr" || fail "no \"$line\" in: $(cat "$E2E_HOME/stderr")"
        done
        same "$here/expected/scan.tsv" "$E2E_HOME/out.tsv"
        ;;
    virtual)
        run --virtual "$here/library.map" --report "$E2E_HOME/s.txt" --sources=tmdb --no-ai || fail "status $?"
        same "$here/expected/virtual.txt" "$E2E_HOME/s.txt"
        printf '\n' >> "$E2E_HOME/s.txt"
        same "$E2E_HOME/s.txt" "$E2E_HOME/stdout"
        ;;
    missing-map)
        run --virtual "$E2E_HOME/no.map" --report "$E2E_HOME/s.txt" --sources=tmdb --no-ai || fail "status $?"
        [ "$(cat "$E2E_HOME/stdout")" = "can't read map" ] || fail "printed: $(cat "$E2E_HOME/stdout")"
        [ ! -e "$E2E_HOME/s.txt" ] || fail "a summary was written"
        ;;
    missing-folder)
        run --scan "$E2E_HOME/no such folder" --report "$E2E_HOME/out.tsv" --quit --sources=tmdb --no-ai ||
            fail "status $?"
        head -n 1 "$here/expected/scan.tsv" | tr -d '\n' > "$E2E_HOME/header"
        same "$E2E_HOME/header" "$E2E_HOME/out.tsv"
        ;;
    *) fail "no case named $case_name" ;;
esac
[ -z "$(ls -A "$real_home")" ] || fail "the real home was written: $(ls -A "$real_home")"
echo "PASS $case_name"
