#!/usr/bin/env bash
# Runs `corvel --selftest` with HOME, the XDG folders and TMPDIR in a fresh temporary folder, shows
# its output, and fails unless all 106 cases passed and it left nothing behind in the temporary
# folder or the home folder (its restore point for a made-up path is removed again, with the
# folders it needed). The runtime folder is one of its own outside both, as a desktop session's is:
# without one, Qt's windows would make "runtime-$USER" in the temporary folder.
set -euo pipefail
corvel=${1:?usage: run_selftest.sh PATH-TO-CORVEL}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/tmp" "$root/runtime"
chmod 700 "$root/runtime"
status=0
env -u CORVEL_TMDB_TOKEN HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" \
    XDG_DATA_HOME="$root/home/.local/share" XDG_CACHE_HOME="$root/home/.cache" \
    XDG_STATE_HOME="$root/home/.local/state" TMPDIR="$root/tmp" XDG_RUNTIME_DIR="$root/runtime" \
    "$corvel" --selftest > "$root/out.txt" || status=$?
cat "$root/out.txt"
[ "$status" -eq 0 ] || { echo "corvel --selftest exited with $status"; exit 1; }
[ "$(tail -n 1 "$root/out.txt")" = "ALL PASSED" ] || { echo "the last line is not ALL PASSED"; exit 1; }
if grep -q '^FAIL ' "$root/out.txt"; then echo "a case failed"; exit 1; fi
# Every case of the thirteen areas reports once.
passed=$(grep -c '^PASS ' "$root/out.txt" || true)
[ "$passed" -eq 106 ] || { echo "$passed PASS lines, not 106"; exit 1; }
leftover=$(ls -A "$root/tmp")
[ -z "$leftover" ] || { echo "left behind in the temporary folder: $leftover"; exit 1; }
leftover=$(cd "$root/home" && find . -mindepth 1)
[ -z "$leftover" ] || { echo "left behind in the home folder: $leftover"; exit 1; }
