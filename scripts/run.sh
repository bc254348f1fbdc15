#!/usr/bin/env bash
# Installs what is missing, builds Corvel and runs its built-in self-test; further arguments (such
# as --selftest-ai) are passed on. The application itself does not exist yet.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
if [ ! -x build/src/corvel ]; then
    echo "The corvel application is not built yet (src/entry/ has no sources); scripts/test.sh runs what exists."
    exit 0
fi
exec build/src/corvel --selftest "$@"
