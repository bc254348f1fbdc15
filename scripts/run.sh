#!/usr/bin/env bash
# Installs what is missing, builds Corvel and runs its built-in self-test; further arguments (such
# as --selftest-ai) are passed on. The application itself does not exist yet.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec build/src/corvel --selftest "$@"
