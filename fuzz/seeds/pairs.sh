#!/usr/bin/env bash
# Writes seeds of two files each into the folder given (the form fuzz_files.h splits): a control
# byte, the first file's length as four big-endian bytes, the first file, then the second. The
# pairs are files media.sh makes: a file and its copy with other dates and a language changed, the
# same media laid out two ways, and a file against itself.
dest=${1:?usage: pairs.sh OUTDIR}
# shellcheck source=media.sh
source "$(dirname "${BASH_SOURCE[0]}")/media.sh"

pair() {
    local control=$1 first=$2 second=$3 size
    size=$(stat -c %s "$media/$first")
    { printf "\\$(printf '%03o' "$control")"
      for shift in 24 16 8 0; do printf "\\$(printf '%03o' $(((size >> shift) & 255)))"; done
      cat "$media/$first" "$media/$second"; } > "$dest/$control-${first%.*}-${second%.*}"
}
pair 0 tracks.mp4 dated.mp4
pair 9 tracks.mp4 dated.mp4
pair 2 last.mp4 front.m4v
pair 4 tracks.mp4 tracks.mp4
pair 1 flat.mp4 last.mp4
pair 3 plain.mov last.mp4
