#!/usr/bin/env bash
# Installs what is missing, builds Corvel and runs it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
if [ ! -x build/src/corvel ]; then
    echo "The corvel application is not built yet (src/entry/ has no sources); scripts/test.sh runs what exists."
    exit 0
fi
exec build/src/corvel "$@"
