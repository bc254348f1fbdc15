#!/usr/bin/env bash
# The track-header target takes the pairs of files pairs.sh writes.
exec bash "$(dirname "$0")/pairs.sh" "$@"
