# Sourced by the seed scripts that make media files: stop at the first error, a scratch folder
# $work removed on the way out, and ff, a quiet ffmpeg that never asks anything.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
