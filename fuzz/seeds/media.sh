# Sourced by the seed scripts of the MP4 targets, after they set $dest: media_tools.sh's start,
# then the small files they start from in $media: moov last, moov first with iTunes items, several
# tracks with a tx3g subtitle and a chapter track, the same with other dates and a language changed,
# sound in one long stretch, a QuickTime movie. The files are made by ffmpeg each time, so no media
# file is kept in the repository.
# shellcheck source=media_tools.sh
source "$(dirname "${BASH_SOURCE[0]}")/media_tools.sh"
media=$work/media
mkdir "$media"

ff -f lavfi -i "testsrc=size=16x16:rate=5:duration=1" -c:v libx264 -preset ultrafast -g 5 -pix_fmt yuv420p "$work/v.mp4"
ff -f lavfi -i "sine=sample_rate=8000:duration=1" -c:a aac -b:a 8k "$work/a.m4a"
printf '1\n00:00:00,100 --> 00:00:00,600\nHi\n' > "$work/s.srt"
printf ';FFMETADATA1\ntitle=T\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=A\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=B\n' > "$work/c.txt"

ff -i "$work/v.mp4" -i "$work/a.m4a" -map 0:v -map 1:a -c copy "$media/last.mp4"
ff -i "$work/v.mp4" -i "$work/a.m4a" -map 0:v -map 1:a -c copy -f ipod -movflags +faststart \
   -metadata title=P -metadata show=S -metadata media_type=10 "$media/front.m4v"
ff -i "$work/v.mp4" -i "$work/a.m4a" -i "$work/s.srt" -i "$work/c.txt" -map 0:v -map 1:a -map 2:s \
   -map_metadata 3 -map_chapters 3 -c:v copy -c:a copy -c:s mov_text -metadata creation_time=2020-01-02T03:04:05Z \
   -metadata:s:a:0 language=fre "$media/tracks.mp4"
ff -i "$media/tracks.mp4" -map 0 -c copy -map_chapters 0 -metadata creation_time=2024-05-06T07:08:09Z \
   -metadata:s:a:0 language=und -disposition:a:0 0 "$media/dated.mp4"
ff -i "$work/v.mp4" -i "$work/a.m4a" -map 0:v -map 1:a -c copy -chunk_duration 20000000 -chunk_size 100000000 \
   "$media/flat.mp4"
ff -i "$work/v.mp4" -i "$work/a.m4a" -map 0:v -map 1:a -c copy "$media/plain.mov"
