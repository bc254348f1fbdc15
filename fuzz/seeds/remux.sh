#!/usr/bin/env bash
# Writes the seeds of the remux fuzz target into the folder given: a first byte that picks the slice
# length, then a small file as the remux meets them: moov last, moov first with iTunes items, several
# tracks with a tx3g subtitle and a chapter track, sound in one long stretch, a QuickTime movie.
# The files are made by ffmpeg each time, so no media file is kept in the repository.
dest=${1:?usage: remux.sh OUTDIR}
# shellcheck source=media_tools.sh
source "$(dirname "${BASH_SOURCE[0]}")/media_tools.sh"

ff -f lavfi -i "testsrc=size=16x16:rate=5:duration=1" -c:v libx264 -preset ultrafast -g 5 -pix_fmt yuv420p "$work/v.mp4"
ff -f lavfi -i "sine=sample_rate=8000:duration=1" -c:a aac -b:a 8k "$work/a.m4a"
printf '1\n00:00:00,100 --> 00:00:00,600\nHi\n' > "$work/s.srt"
printf ';FFMETADATA1\ntitle=T\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=A\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=B\n' > "$work/c.txt"

ff -i "$work/v.mp4" -i "$work/a.m4a" -map 0:v -map 1:a -c copy "$work/last.mp4"
ff -i "$work/v.mp4" -i "$work/a.m4a" -map 0:v -map 1:a -c copy -f ipod -movflags +faststart \
   -metadata title=P -metadata show=S -metadata media_type=10 "$work/front.m4v"
ff -i "$work/v.mp4" -i "$work/a.m4a" -i "$work/s.srt" -i "$work/c.txt" -map 0:v -map 1:a -map 2:s \
   -map_metadata 3 -map_chapters 3 -c:v copy -c:a copy -c:s mov_text "$work/tracks.mp4"
ff -i "$work/v.mp4" -i "$work/a.m4a" -map 0:v -map 1:a -c copy -chunk_duration 20000000 -chunk_size 100000000 \
   "$work/flat.mp4"
ff -i "$work/v.mp4" -i "$work/a.m4a" -map 0:v -map 1:a -c copy "$work/plain.mov"

slice=0
for f in last.mp4 front.m4v tracks.mp4 flat.mp4 plain.mov; do
    { printf "\\$(printf '%03o' "$slice")"; cat "$work/$f"; } > "$dest/${f%.*}-${f##*.}"
    slice=$((slice + 60))
done
