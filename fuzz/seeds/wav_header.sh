#!/usr/bin/env bash
# Writes the seeds of the WAV header's fuzz target into the folder given: WAV files as ffmpeg writes
# them for the sound decoder (plain with its "JUNK" and "LIST" chunks, RF64), float and 24-bit
# extensible ones. The files are made each time, so no media file is kept in the repository.
dest=${1:?usage: wav_header.sh OUTDIR}
# shellcheck source=media_tools.sh
source "$(dirname "${BASH_SOURCE[0]}")/media_tools.sh"

src="sine=sample_rate=8000:duration=0.01"
ff -f lavfi -i "$src" -ac 2 -c:a pcm_s16le -rf64 auto "$dest/stereo.wav"
ff -f lavfi -i "$src" -ac 6 -c:a pcm_s16le -rf64 always "$dest/rf64.wav"
ff -f lavfi -i "$src" -ac 1 -c:a pcm_f32le "$dest/float.wav"
ff -f lavfi -i "$src" -ac 8 -c:a pcm_s24le "$dest/extensible.wav"
