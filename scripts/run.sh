#!/usr/bin/env bash
# Installs what is missing, builds Corvel and runs it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec build/src/corvel "$@"
