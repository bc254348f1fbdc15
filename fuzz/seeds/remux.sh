#!/usr/bin/env bash
# Writes the seeds of the remux fuzz target into the folder given: a first byte that picks the slice
# length, then one of the small files media.sh makes.
dest=${1:?usage: remux.sh OUTDIR}
# shellcheck source=media.sh
source "$(dirname "${BASH_SOURCE[0]}")/media.sh"

slice=0
for f in last.mp4 front.m4v tracks.mp4 flat.mp4 plain.mov; do
    { printf "\\$(printf '%03o' "$slice")"; cat "$media/$f"; } > "$dest/${f%.*}-${f##*.}"
    slice=$((slice + 60))
done
