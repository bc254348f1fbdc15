#!/usr/bin/env bash
# Installs what is missing, builds Corvel and starts it; further arguments (files to open, or
# options such as --selftest) are passed on. Without a display it runs the built-in self-test
# instead and says how to open the window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec build/bin/corvel "$@"
fi
status=0
build/bin/corvel --selftest "$@" || status=$?
echo "No display here: on a desktop session, open Corvel's window with build/bin/corvel (or bash scripts/run.sh)."
exit $status
