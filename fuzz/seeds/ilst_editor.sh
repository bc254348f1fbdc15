#!/usr/bin/env bash
# Writes the seeds of the metadata-list editor's fuzz target into the folder given: a byte that
# picks how the new list is made, two bytes giving the length of its content, one of the files
# media.sh makes, then the content (short or long enough to need more room).
dest=${1:?usage: ilst_editor.sh OUTDIR}
# shellcheck source=media.sh
source "$(dirname "${BASH_SOURCE[0]}")/media.sh"

mode=0
for f in last.mp4 front.m4v tracks.mp4 flat.mp4 plain.mov; do
    for length in 5 3000; do
        { printf "\\$(printf '%03o' "$mode")\\$(printf '%03o' $((length >> 8)))\\$(printf '%03o' $((length & 255)))"
          cat "$media/$f"; head -c "$length" /dev/zero | tr '\0' 'T'; } > "$dest/${f%.*}-${f##*.}-$length"
        mode=$(((mode + 1) % 3))
    done
done
