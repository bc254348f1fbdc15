#!/usr/bin/env bash
# Runs a program on a virtual X screen and saves a picture of that screen after SECONDS:
#   tools/xvfb-shot.sh OUT.png SECONDS -- COMMAND [ARGUMENTS...]
# The screen is grabbed by corvel-gallery --grab-screen: the command's own program when it is the
# gallery, else $CORVEL_GALLERY, else corvel-gallery on PATH. Both processes are stopped by their
# own process ids. The screen is 1280x800 unless CORVEL_SHOT_SCREEN names another size
# (as "1280x720x24").
set -euo pipefail
if [ $# -lt 4 ] || [ "$3" != "--" ]; then
    echo "usage: $0 OUT.png SECONDS -- COMMAND [ARGUMENTS...]" >&2
    exit 2
fi
out=$1
seconds=$2
shift 3
grabber=${CORVEL_GALLERY:-}
if [ -z "$grabber" ]; then
    if [ "$(basename "$1")" = corvel-gallery ]; then
        grabber=$1
    else
        grabber=$(command -v corvel-gallery || true)
    fi
fi
if [ -z "$grabber" ]; then
    echo "$0: no corvel-gallery to grab the screen with (set CORVEL_GALLERY)" >&2
    exit 2
fi

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to the descriptor it is given.
Xvfb -displayfd 3 -screen 0 "${CORVEL_SHOT_SCREEN:-1280x800x24}" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
if [ ! -s "$work/display" ]; then
    echo "$0: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
display=":$(tr -d '[:space:]' <"$work/display")"

export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$work}
DISPLAY=$display QT_QPA_PLATFORM=xcb "$@" &
app_pid=$!
sleep "$seconds"
if ! kill -0 "$app_pid" 2>/dev/null; then
    echo "$0: the command ended before the picture was taken" >&2
    app_pid=""
    exit 1
fi
DISPLAY=$display QT_QPA_PLATFORM=xcb "$grabber" --grab-screen "$out"
echo "$out"
