#!/usr/bin/env bash
# The verifier target takes the pairs of files pairs.sh writes.
exec bash "$(dirname "$0")/pairs.sh" "$@"
