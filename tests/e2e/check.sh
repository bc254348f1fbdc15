#!/usr/bin/env bash
# One end-to-end case of the corvel program through with-fakes, compared with the expected output
# checked in beside it. The library and the catalogue's pictures are copied from the home
# $E2E_MADE_HOME when set (made once for all cases), else the wrapper makes them.
# HOME and the XDG folders point at an empty stand-in for the real home, which must stay empty.
#   check.sh scan | scored | trace | virtual | missing-map | missing-folder |
#            tag-match | tag-write | tag-film | tag-fix | tag-drop | tag-mov | tag-signal | tag-roundtrip | tag-loki |
#            tag-shots | tag-plan | tag-flac |
#            about-window | about | scan-shots | watcher | tag-shots-run | tag-website | tag-empty |
#            tag-picker | tag-picker-slow
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
case_name=${1:?usage: check.sh CASE}

E2E_HOME=$(mktemp -d "${TMPDIR:-/tmp}/corvel-e2e-home.XXXXXX")
real_home=$(mktemp -d "${TMPDIR:-/tmp}/corvel-e2e-real.XXXXXX")
trap 'rm -rf "$E2E_HOME" "$real_home"' EXIT
export E2E_HOME HOME=$real_home XDG_DATA_HOME=$real_home/data XDG_CONFIG_HOME=$real_home/config
export XDG_CACHE_HOME=$real_home/cache XDG_RUNTIME_DIR=$real_home/runtime
if [ -n "${E2E_MADE_HOME:-}" ]; then cp -r "$E2E_MADE_HOME/lib" "$E2E_MADE_HOME/catalogue-images" "$E2E_HOME/"; fi

# The last run's standard error goes with every failure, since it says why a run ended.
fail() {
    echo "FAIL: $*" >&2
    if [ -s "$E2E_HOME/stderr" ]; then
        echo "--- standard error of the last run (its end) ---" >&2
        tail -n 60 "$E2E_HOME/stderr" >&2
    fi
    exit 1
}
# The whole file, byte for byte.
same() { cmp -s "$1" "$2" || { diff "$1" "$2" >&2 || true; fail "$2 differs from $1"; }; }
run() { "$here/with-fakes" corvel "$@" > "$E2E_HOME/stdout" 2> "$E2E_HOME/stderr"; }

lib=$E2E_HOME/lib/
ep="${lib}TV Shows/Example Show/Season 1/Example Show - 01 - Pilot.mp4"
ep2="${lib}TV Shows/Example Show/Season 1/Example Show - 02 - The Second.mp4"
loki1="${lib}TV Shows/Loki/Season 1/Loki - S01E01 - Glorious Purpose.mp4"
loki2="${lib}TV Shows/Loki/Season 1/Loki - S01E02 - The Variant.mp4"
film="${lib}Movies/Example Film (2001)/Example Film (2001).mp4"
mkv="${lib}Movies/Second Film (1999)/Second Film (1999).mkv"
history_file=$E2E_HOME/.local/share/Corvel/history.json
tag() { run --tag "$@" --sources=tmdb --no-ai; }
sha() { sha256sum "$1" | cut -d' ' -f1; }
tags() { ffprobe -v error -show_entries format_tags -of json "$1"; }
# The kinds of a file's tracks, in order, joined by commas; the cover picture is no track.
streams() {
    ffprobe -v error -show_entries stream=codec_type:stream_disposition=attached_pic -of csv=p=0 "$1" |
        sed -n 's/,0$//p' | paste -sd, -
}
# The printed lines, exactly.
printed() { printf '%s\n' "$@" > "$E2E_HOME/expected"; same "$E2E_HOME/expected" "$E2E_HOME/stdout"; }
# A PNG's size as WIDTHxHEIGHT, from its header.
png_size() {
    od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, \
        $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }'
}
# A picture's mean luminance, 0 to 255.
luma() {
    ffprobe -v error -f lavfi -i "movie=$1,signalstats" -show_entries frame_tags=lavfi.signalstats.YAVG -of csv=p=0 |
        head -n 1 | cut -d. -f1
}
# Each PNG exists and has the size $1.
pictures() {
    local size=$1 file
    shift
    for file in "$@"; do
        [ -f "$file" ] || fail "no picture $file; there are: $(ls "$(dirname "$file")")"
        [ "$(png_size "$file")" = "$size" ] || fail "$file is $(png_size "$file"), not $size"
    done
}
# The dark picture of each pair is darker than the light one.
darker() {
    local base
    for base in "$@"; do
        [ "$(luma "$base-dark.png")" -lt "$(luma "$base-light.png")" ] ||
            fail "$base-dark.png is not darker than $base-light.png"
    done
}
# One line of the output that begins with $1.
has_line() { grep -qF -- "$1" "$E2E_HOME/stdout" || fail "no \"$1\" in: $(cat "$E2E_HOME/stdout")"; }
# Writes FILE through a tag run and checks the lines after its match line: one job, done.
write_one() {
    tag "$1" --confirm-all --quit || fail "status $?"
    [ "$(grep -v '^matched: ' "$E2E_HOME/stdout" | head -n 2)" = "AFTER ADD: review 0 file(s), queue waiting 1
NOTICE 1 added to the queue." ] || fail "printed: $(cat "$E2E_HOME/stdout")"
    [ "$(grep -c '^RESULT ' "$E2E_HOME/stdout")" = 1 ] && grep -q '^RESULT done: ' "$E2E_HOME/stdout" ||
        fail "printed: $(cat "$E2E_HOME/stdout")"
}

case $case_name in
    scan)
        run --scan "$lib" --report "$E2E_HOME/out.tsv" --quit --sources=tmdb --no-ai || fail "status $?"
        same "$here/expected/scan.tsv" "$E2E_HOME/out.tsv"
        ;;
    scored)
        run --scan "$lib" --report "$E2E_HOME/out.tsv" --quit --sources=tmdb --no-ai --ignore-tags || fail "status $?"
        same "$here/expected/scored.tsv" "$E2E_HOME/out.tsv"
        ;;
    trace)
        run --scan "$lib" --report "$E2E_HOME/out.tsv" --quit --sources=tmdb --no-ai --trace || fail "status $?"
        # Example Show's and Loki's first seasons and the two films.
        items=4
        for line in "headless: entered" "headless: adding 1 roots" "headless: scan done, $items items"; do
            grep -qxF "$line" "$E2E_HOME/stderr" || fail "no \"$line\" in: $(cat "$E2E_HOME/stderr")"
        done
        same "$here/expected/scan.tsv" "$E2E_HOME/out.tsv"
        ;;
    virtual)
        run --virtual "$here/library.map" --report "$E2E_HOME/s.txt" --sources=tmdb --no-ai || fail "status $?"
        same "$here/expected/virtual.txt" "$E2E_HOME/s.txt"
        printf '\n' >> "$E2E_HOME/s.txt"
        same "$E2E_HOME/s.txt" "$E2E_HOME/stdout"
        ;;
    missing-map)
        status=0
        run --virtual "$E2E_HOME/no.map" --report "$E2E_HOME/s.txt" --sources=tmdb --no-ai || status=$?
        [ "$status" = 1 ] || fail "status $status"
        [ "$(cat "$E2E_HOME/stdout")" = "can't read map" ] || fail "printed: $(cat "$E2E_HOME/stdout")"
        [ ! -e "$E2E_HOME/s.txt" ] || fail "a summary was written"
        ;;
    missing-folder)
        status=0
        run --scan "$E2E_HOME/no such folder" --report "$E2E_HOME/out.tsv" --quit --sources=tmdb --no-ai || status=$?
        [ "$status" = 1 ] || fail "status $status"
        printed "can't read $E2E_HOME/no such folder: No such file or directory"
        head -n 1 "$here/expected/scan.tsv" | tr -d '\n' > "$E2E_HOME/header"
        same "$E2E_HOME/header" "$E2E_HOME/out.tsv"
        ;;
    tag-match)
        tag "$ep" --confirm-all --match-only || fail "status $?"
        same "$here/expected/tag-match.txt" "$E2E_HOME/stdout"
        ;;
    tag-write)
        before=$(tags "$ep")
        write_one "$ep"
        [ "$(ffprobe -v error -show_entries format_tags=title,description -of csv=p=0 "$ep")" = "Pilot,The first one." ] ||
            fail "the catalogue's details are not in the file: $(tags "$ep")"
        [ "$(jq '[.[] | select(.batchID != null)] | length' "$history_file")" = 1 ] &&
            [ "$(jq length "$history_file")" = 1 ] || fail "History: $(cat "$history_file")"
        run --restore-last-batch || fail "status $?"
        grep -q '^RESTORE done: Restore original details · Example Show - 01 - Pilot.mp4 | ' "$E2E_HOME/stdout" ||
            fail "printed: $(cat "$E2E_HOME/stdout")"
        [ "$(tags "$ep")" = "$before" ] || fail "the items were not put back: $(tags "$ep")"
        ;;
    tag-film)
        # The film's details stand in udta/meta/ilst, its index box is last and has no padding: putting
        # them back gives the very bytes it had.
        original=$(sha "$film")
        write_one "$film"
        [ "$(sha "$film")" != "$original" ] || fail "nothing was written"
        run --restore-last-batch || fail "status $?"
        grep -q '^RESTORE done: Restore original details · Example Film (2001).mp4 | ' "$E2E_HOME/stdout" ||
            fail "printed: $(cat "$E2E_HOME/stdout")"
        [ "$(sha "$film")" = "$original" ] || fail "the restored film differs from the original"
        write_one "$film"
        tag "$film" --restore-original --quit || fail "status $?"
        [ "$(grep -c '^RESULT ' "$E2E_HOME/stdout")" = 1 ] &&
            grep -q '^RESULT done: Restore original details · Example Film (2001).mp4 | [^|]' "$E2E_HOME/stdout" ||
            fail "printed: $(cat "$E2E_HOME/stdout")"
        [ "$(sha "$film")" = "$original" ] || fail "the restored film differs from the original"
        ;;
    tag-roundtrip)
        run --tag "$ep" --tag "$ep2" --confirm-all --roundtrip --quit --sources=tmdb --no-ai || fail "status $?"
        [ "$(grep '^AFTER ' "$E2E_HOME/stdout")" = "AFTER ADD: review 0 file(s), queue waiting 2
AFTER REMOVE ALL: review 2 file(s), queue waiting 0
AFTER ADD AGAIN: review 0 file(s), queue waiting 2" ] || fail "printed: $(cat "$E2E_HOME/stdout")"
        [ "$(grep -c '^RESULT done: ' "$E2E_HOME/stdout")" = 2 ] || fail "printed: $(cat "$E2E_HOME/stdout")"
        ;;
    tag-fix)
        # The sound in one long stretch: Fix for Apple TV rebuilds the file through corvel-remux, found
        # beside corvel.
        ffmpeg -nostdin -v error -i "$ep" -map 0 -c copy -chunk_duration 20000000 -chunk_size 100000000 \
            "$E2E_HOME/flat.mp4"
        mv "$E2E_HOME/flat.mp4" "$ep"
        write_one "$ep"
        grep -q '^RESULT done: .* | Details written; sound layout fixed (' "$E2E_HOME/stdout" ||
            fail "printed: $(cat "$E2E_HOME/stdout")"
        [ "$(streams "$ep")" = "video,audio" ] || fail "streams: $(streams "$ep")"
        [ "$(ffprobe -v error -show_entries format_tags=title -of csv=p=0 "$ep")" = Pilot ] || fail "tags: $(tags "$ep")"
        ;;
    tag-drop)
        original=$(sha "$ep")
        tag "$ep" --confirm-all --drop=Pilot:2 --output-dir "$E2E_HOME/out" --quit || fail "status $?"
        grep -q '^RESULT done: .* | New file Example Show - 01 - Pilot.* 1 track left out' "$E2E_HOME/stdout" ||
            fail "printed: $(cat "$E2E_HOME/stdout")"
        made=("$E2E_HOME"/out/*)
        [ ${#made[@]} = 1 ] && [ "$(streams "${made[0]}")" = video ] || fail "made: ${made[*]}"
        [ "$(sha "$ep")" = "$original" ] || fail "the original was changed"
        ;;
    tag-mov)
        mov="${film%.mp4}.mov"
        ffmpeg -nostdin -v error -i "$film" -map 0 -c copy "$mov"
        rm "$film"
        tag "$mov" --confirm-all --output-dir "$E2E_HOME/out" --quit || fail "status $?"
        grep -q '^RESULT done: .* | New file Example Film (2001)\.m4v' "$E2E_HOME/stdout" ||
            fail "printed: $(cat "$E2E_HOME/stdout")"
        m4v="$E2E_HOME/out/Example Film (2001).m4v"
        [ "$(streams "$m4v")" = "video,audio" ] || fail "streams: $(streams "$m4v")"
        [ "$(ffprobe -v error -show_entries format_tags=title -of csv=p=0 "$m4v")" = "Example Film" ] ||
            fail "tags: $(tags "$m4v")"
        ;;
    tag-signal)
        # SIGTERM while the film is converted: the job ends cancelled, with its result line and its
        # History entry, and leaves no work folder. A stand-in ffmpeg holds the build until then.
        mkdir "$E2E_HOME/bin"
        real_ffmpeg=$(command -v ffmpeg)
        printf '#!/usr/bin/env bash\ncase " $* " in *" -brand "*) echo $PPID > "%s"; exec sleep 300 ;; esac\nexec "%s" "$@"\n' \
            "$E2E_HOME/converting" "$real_ffmpeg" > "$E2E_HOME/bin/ffmpeg"
        chmod +x "$E2E_HOME/bin/ffmpeg"
        PATH="$E2E_HOME/bin:$PATH" tag "$mkv" --confirm-all --quit &
        runner=$!
        # Bounds a hang only: the build starts after matching and planning.
        for _ in $(seq 1200); do
            [ -s "$E2E_HOME/converting" ] && break
            sleep 0.1
        done
        [ -s "$E2E_HOME/converting" ] || fail "the conversion never started: $(cat "$E2E_HOME/stdout")"
        kill -TERM "$(cat "$E2E_HOME/converting")"
        status=0
        wait "$runner" || status=$?
        [ "$status" = 143 ] || fail "status $status; printed: $(cat "$E2E_HOME/stdout")"
        grep -q '^RESULT cancelled: Second Film | ' "$E2E_HOME/stdout" || fail "printed: $(cat "$E2E_HOME/stdout")"
        [ "$(jq -r '.[0].result' "$history_file")" = cancelled ] || fail "History: $(cat "$history_file")"
        work=$E2E_HOME/.cache/Corvel/work
        [ -z "$(find "$work" -mindepth 1 -maxdepth 1 -type d 2> /dev/null)" ] || fail "left in $work: $(ls -A "$work")"
        ;;
    tag-loki)
        run --tag "$loki1" --tag "$loki2" --art-report --match-only --sources=tmdb --no-ai || fail "status $?"
        same "$here/expected/tag-loki.txt" "$E2E_HOME/stdout"
        ;;
    tag-shots)
        # The tour and its shots-only ending: pictures only, the file never written.
        original=$(sha "$ep")
        tag "$ep" --shots "$E2E_HOME/x" --shots-only --sample-failure || fail "status $?"
        x=$E2E_HOME/x
        window=$(png_size "$x-library-light.png")
        [ "${window%x*}" = 960 ] || fail "the main window is $window"
        pairs=("$x-library" "$x-inspector-details" "$x-inspector-tracks" "$x-inspector-artwork" "$x-queue-waiting"
            "$x-history")
        for base in "${pairs[@]}"; do pictures "$window" "$base-light.png" "$base-dark.png"; done
        for page in details tracks artwork; do
            pictures 400x780 "$x-inspector-$page-panel-light.png" "$x-inspector-$page-panel-dark.png"
        done
        [ -f "$x-settings-light.png" ] && [ -f "$x-settings-dark.png" ] || fail "no Settings pictures"
        [ "$(png_size "$x-settings-light.png")" != "$window" ] || fail "the Settings pictures show the main window"
        darker "${pairs[@]}" "$x-settings" "$x-inspector-details-panel" "$x-inspector-artwork-panel"
        [ "$(sha "$ep")" = "$original" ] || fail "the file was changed"
        [ "$(jq -r '.[0].title + " " + .[0].result' "$history_file")" = "Halloween failed" ] &&
            [ "$(jq length "$history_file")" = 1 ] || fail "History: $(cat "$history_file")"
        [ -z "$(grep -v '^matched: ' "$E2E_HOME/stdout")" ] || fail "printed: $(cat "$E2E_HOME/stdout")"
        ;;
    tag-shots-run)
        # The tour followed by the queue run and its pictures.
        tag "$ep" --confirm-all --shots "$E2E_HOME/y" --quit || fail "status $?"
        y=$E2E_HOME/y
        window=$(png_size "$y-library-light.png")
        pairs=("$y-library" "$y-inspector-details" "$y-library-nopanel" "$y-review-after-add" "$y-queue-waiting"
            "$y-queue-done" "$y-history")
        for base in "${pairs[@]}"; do pictures "$window" "$base-light.png" "$base-dark.png"; done
        darker "${pairs[@]}"
        [ ! -e "$y-settings-light.png" ] || fail "Settings pictured without --shots-only"
        [ "$(grep -c '^RESULT done: ' "$E2E_HOME/stdout")" = 1 ] || fail "printed: $(cat "$E2E_HOME/stdout")"
        ;;
    tag-website)
        # Set A, with two picks of bare line feeds; the picker demonstration given too is left out.
        printf 'Pilot|/example-film-poster.jpg\nExample Film|/example-show-poster.jpg\n' > "$E2E_HOME/picks.txt"
        original=$(sha "$ep")
        tag "$ep" --tag "$film" --confirm-all --website-shots "$E2E_HOME/w" --poster-picks "$E2E_HOME/picks.txt" \
            --select "example FILM" --picker-demo "$E2E_HOME/p" || fail "status $?"
        window=$(png_size "$E2E_HOME/w-review-light.png")
        [ "${window%x*}" = 960 ] || fail "the main window is $window"
        for base in "$E2E_HOME/w-review" "$E2E_HOME/w-queue"; do pictures "$window" "$base-light.png" "$base-dark.png"; done
        darker "$E2E_HOME/w-review" "$E2E_HOME/w-queue"
        [ -z "$(ls "$E2E_HOME" | grep '^p-')" ] || fail "the picker demonstration ran too"
        [ "$(sha "$ep")" = "$original" ] || fail "a file was written"
        [ ! -e "$history_file" ] || [ "$(jq length "$history_file")" = 0 ] || fail "History: $(cat "$history_file")"
        ;;
    tag-empty)
        tag "$ep" --empty-shots "$E2E_HOME/e" || fail "status $?"
        window=$(png_size "$E2E_HOME/e-queue-empty-light.png")
        for base in "$E2E_HOME/e-queue-empty" "$E2E_HOME/e-history-empty"; do
            pictures "$window" "$base-light.png" "$base-dark.png"
        done
        darker "$E2E_HOME/e-queue-empty" "$E2E_HOME/e-history-empty"
        ;;
    tag-flac)
        # A film ffmpeg made with mono FLAC sound: converted, its sound made into mono AAC.
        mkdir "$E2E_HOME/made" "$E2E_HOME/out"
        src="$E2E_HOME/made/Second Film (1999).mkv"
        ffmpeg -nostdin -v error -f lavfi -i "testsrc=size=160x90:rate=25:duration=2" -f lavfi \
            -i "sine=frequency=440:sample_rate=48000:duration=2" -map 0:v -map 1:a -c:v libx264 -preset ultrafast \
            -pix_fmt yuv420p -c:a flac -ac 1 -metadata title="Second Film" -metadata date=1999 \
            -metadata:s:a:0 language=eng "$src"
        original=$(sha "$src")
        tag "$src" --confirm-all --output-dir "$E2E_HOME/out" --quit || fail "status $?"
        [ "$(grep -c '^RESULT ' "$E2E_HOME/stdout")" = 1 ] && grep -q '^RESULT done: ' "$E2E_HOME/stdout" ||
            fail "printed: $(cat "$E2E_HOME/stdout")"
        made="$E2E_HOME/out/Second Film (1999).m4v"
        sound=$(ffprobe -v error -select_streams a -show_entries stream=codec_name,channels -of csv=p=0 "$made")
        [ "$sound" = "aac,1" ] || fail "the new file's sound: $sound"
        [ "$(sha "$src")" = "$original" ] || fail "the source was changed"
        ;;
    tag-plan)
        tag "$mkv" --plan-test --plan-only || fail "status $?"
        # Times vary, and so do the progress lines: the analysis of so small a file may be over
        # before the first look. Every number of seconds becomes S.
        grep -v '^PLAN progress [0-9]*% after [0-9]* s$' "$E2E_HOME/stdout" | sed -E 's/[0-9]+\.[0-9]+ s/S s/g' \
            > "$E2E_HOME/plan.txt" || true
        same "$here/expected/tag-plan.txt" "$E2E_HOME/plan.txt"
        ;;
    about-window)
        run --snapshot-about-window "$E2E_HOME/about.png" || fail "status $?"
        size=$(png_size "$E2E_HOME/about.png")
        [ "$(cat "$E2E_HOME/stdout")" = "about window snapshot written, size $size" ] ||
            fail "printed: $(cat "$E2E_HOME/stdout")"
        [ "${size%x*}" = 380 ] || fail "the About window is $size"
        ;;
    about)
        run --snapshot-about "$E2E_HOME/about.png" || fail "status $?"
        [ -z "$(cat "$E2E_HOME/stdout")" ] || fail "printed: $(cat "$E2E_HOME/stdout")"
        [ "$(png_size "$E2E_HOME/about.png" | cut -dx -f1)" = 380 ] || fail "size $(png_size "$E2E_HOME/about.png")"
        ;;
    scan-shots)
        mkdir "$E2E_HOME/shots"
        run --scan "$lib" --snapshots "$E2E_HOME/shots" --quit --sources=tmdb --no-ai || fail "status $?"
        window=$(png_size "$E2E_HOME/shots/1-drop.png")
        [ "${window%x*}" = 960 ] || fail "the main window is $window"
        pictures "$window" "$E2E_HOME/shots/1-drop.png" "$E2E_HOME/shots/2-list.png"
        ;;
    watcher)
        # A watcher of its own: it answers every request with a small picture of its own making.
        mkdir "$E2E_HOME/shots"
        ffmpeg -nostdin -v error -f lavfi -i color=c=red:s=16x16 -frames:v 1 "$E2E_HOME/watcher.png"
        (
            for _ in $(seq 600); do
                for request in "$E2E_HOME"/shots/*.req; do
                    [ -e "$request" ] && [ ! -e "${request%.req}.done" ] || continue
                    cat "$request" > "${request%.req}.id"
                    cp "$E2E_HOME/watcher.png" "${request%.req}"
                    touch "${request%.req}.done"
                done
                sleep 0.05
            done
        ) &
        watcher=$!
        CORVEL_TEST_PAUSES=1 CORVEL_SHOT_WATCHER=1 run --scan "$lib" --snapshots "$E2E_HOME/shots" --quit \
            --sources=tmdb --no-ai || fail "status $?"
        kill "$watcher" 2> /dev/null || true
        pictures 16x16 "$E2E_HOME/shots/1-drop.png" "$E2E_HOME/shots/2-list.png"
        grep -qE '^[0-9]+$' "$E2E_HOME/shots/1-drop.png.id" || fail "request: $(cat "$E2E_HOME/shots/1-drop.png.req")"
        ;;
    tag-picker | tag-picker-slow)
        # Set B on a small episode of the demonstration show; the slow case takes the real pauses,
        # which the picker's own demonstrations need to reach their states.
        mkdir "$E2E_HOME/demo"
        demo="$E2E_HOME/demo/Orbit Street - S37E16 - The Planet Beneath the Pavement.mp4"
        ffmpeg -nostdin -v error -f lavfi -i "testsrc=size=160x90:rate=25:duration=1" -c:v libx264 -preset ultrafast \
            -pix_fmt yuv420p "$demo"
        [ "$case_name" = tag-picker ] || export CORVEL_TEST_PAUSES=1
        tag "$demo" --picker-demo "$E2E_HOME/p" || fail "status $?"
        grep -q '^E16 before: ' "$E2E_HOME/stdout" || fail "printed: $(cat "$E2E_HOME/stdout")"
        grep -q '^E16 after manual: The Planet Beneath the Pavement | verdict certain: false | confirmed: false | draft: ' \
            "$E2E_HOME/stdout" || fail "printed: $(cat "$E2E_HOME/stdout")"
        p=$E2E_HOME/p
        pickers=("$p-picker-appletv" "$p-picker-itunes" "$p-picker-tmdb" "$p-picker-manual")
        for base in "${pickers[@]}"; do pictures 620x620 "$base-light.png" "$base-dark.png"; done
        window=$(png_size "$p-manual-review-light.png")
        [ "${window%x*}" = 960 ] || fail "the main window is $window"
        pictures "$window" "$p-manual-review-dark.png"
        darker "${pickers[@]}" "$p-manual-review"
        # The iTunes and Apple TV tabs searched the fake catalogue for the demonstration show.
        log=$E2E_HOME/catalogue.log
        grep -Eq '^/search[?].*entity=tv(Season|Episode).*term=Orbit' "$log" || fail "no iTunes search: $(cat "$log")"
        # With cut pauses the sheet may close while the Apple TV tab still reads its key.
        grep -Eq '^/uts/v3/(configurations[?]|search[?].*searchTerm=Orbit)' "$log" ||
            fail "no Apple TV search: $(cat "$log")"
        if [ "$case_name" = tag-picker-slow ]; then
            grep -q '^/uts/v3/search?.*searchTerm=Orbit' "$log" || fail "no Apple TV search: $(cat "$log")"
            # With the real pauses both tabs chose the show and read season 37's episodes.
            grep -q '^/lookup?.*entity=tvEpisode.*id=4560037' "$log" || fail "no iTunes episodes: $(cat "$log")"
            grep -Eq '^/uts/v3/shows/umc.cmc.orbit-street/episodes[?].*nextToken=0(%3A|:)2' "$log" ||
                fail "no Apple TV episodes: $(cat "$log")"
            for a in "${pickers[@]}"; do
                for b in "${pickers[@]}"; do
                    [ "$a" = "$b" ] || ! cmp -s "$a-light.png" "$b-light.png" || fail "$a and $b are the same picture"
                done
            done
        fi
        ;;
    *) fail "no case named $case_name" ;;
esac
[ -z "$(ls -A "$real_home")" ] || fail "the real home was written: $(ls -A "$real_home")"
echo "PASS $case_name"
