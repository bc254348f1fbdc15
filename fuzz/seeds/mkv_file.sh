#!/usr/bin/env bash
# Writes the seeds of the Matroska reader's fuzz target into the folder given: small files as
# ffmpeg and mkvmerge write them, with several sound and subtitle tracks, laced sound, chapters in
# two editions with a hidden and nested atoms, clusters of unknown size (ffmpeg's live mode), and
# zlib-compressed subtitle frames.
# The files are made each time, so no media file is kept in the repository.
dest=${1:?usage: mkv_file.sh OUTDIR}
# shellcheck source=media_tools.sh
source "$(dirname "${BASH_SOURCE[0]}")/media_tools.sh"

ff -f lavfi -i "testsrc=size=16x16:rate=5:duration=1" -c:v libx264 -preset ultrafast -g 5 -pix_fmt yuv420p "$work/v.mp4"
ff -f lavfi -i "sine=sample_rate=8000:duration=1" -c:a aac -b:a 8k "$work/a.m4a"
ff -f lavfi -i "sine=sample_rate=48000:duration=1" -ac 6 -c:a ac3 -b:a 96k "$work/b.ac3"
printf '1\n00:00:00,100 --> 00:00:00,600\nHi\n' > "$work/s.srt"
cat > "$work/c.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Chapters>
  <EditionEntry>
    <ChapterAtom><ChapterTimeStart>00:00:00.500000000</ChapterTimeStart>
      <ChapterDisplay><ChapterString>B</ChapterString><ChapterLanguage>eng</ChapterLanguage></ChapterDisplay></ChapterAtom>
    <ChapterAtom><ChapterTimeStart>00:00:00.000000000</ChapterTimeStart><ChapterFlagHidden>1</ChapterFlagHidden>
      <ChapterAtom><ChapterTimeStart>00:00:00.100000000</ChapterTimeStart></ChapterAtom>
      <ChapterAtom><ChapterTimeStart>00:00:00.200000000</ChapterTimeStart></ChapterAtom>
    </ChapterAtom>
  </EditionEntry>
  <EditionEntry>
    <ChapterAtom><ChapterTimeStart>00:00:00.300000000</ChapterTimeStart></ChapterAtom>
  </EditionEntry>
</Chapters>
XML

ff -i "$work/v.mp4" -i "$work/a.m4a" -i "$work/s.srt" -map 0:v -map 1:a -map 2:s -c:v copy -c:a copy -c:s srt \
   -metadata title=T "$work/ffmpeg.mkv"
ff -i "$work/v.mp4" -i "$work/a.m4a" -map 0:v -map 1:a -c copy -live 1 "$work/live.mkv"
ff -f lavfi -i "sine=sample_rate=48000:duration=1" -c:a libopus -b:a 16k "$work/opus.mka"
mkvmerge -q -o "$work/merged.mkv" --chapters "$work/c.xml" "$work/v.mp4" "$work/a.m4a" "$work/b.ac3" \
   --language 0:spa "$work/s.srt"
mkvmerge -q -o "$work/zlib.mkv" "$work/a.m4a" --compression 0:zlib "$work/s.srt"
for f in ffmpeg.mkv live.mkv opus.mka merged.mkv zlib.mkv; do cp "$work/$f" "$dest/$f"; done
