// Timed text subtitles: the one form every subtitle takes on its way into a converted file, read from
// Matroska text tracks (plain or ASS/SSA) and SRT, and written back out as SRT.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/mkv_file.h"

namespace corvel {

class RunControl;

// One subtitle: its lines are separated by line feeds.
struct Cue {
    int64_t startMs = 0;
    int64_t endMs = 0;
    std::string text;

    bool operator==(const Cue&) const = default;
};

namespace SubtitleText {

// Subtitle bytes of a sidecar file as UTF-8 text, decoded as TextDecoding::decode does it. NULs are
// dropped.
std::string decode(std::string_view bytes);

// The cues of a Matroska text track (plain text, or ASS/SSA by its codec ID), sorted by start; cues
// that start together keep the file's order. A cue lasts as its block says, stretched to 100 ms when
// shorter; a block without a duration lasts until the next cue, 3 s at most. Time a block does not
// state is only taken where no later cue has begun. The cues' bytes are decoded together, as
// TextDecoding::decodeAll does it, and their NULs dropped.
std::vector<Cue> cues(const MKVFile& mkv, const MKVTrack& track);

// The cues of SRT text in file order, unsorted; unreadable blocks are skipped.
std::vector<Cue> parseSRT(std::string_view text);

// SRT text of the cues, numbered from 1. A time below 0 is written as 0.
std::string writeSRT(const std::vector<Cue>& cues);
// Appends to `out` the block writeSRT writes for `cue` as the `number`-th.
void appendSRT(std::string& out, size_t number, const Cue& cue);

// Whether a cue's text shows anything once its markup is gone (tags in angle brackets, override blocks
// in braces): the text track of a new file leaves markup out, so a cue of markup alone shows nothing.
bool showsText(std::string_view text);

// What laying cues out as a text track did: how many samples it gave, and what it left out or cut.
struct ShownCues {
    size_t samples = 0;    // samples given, in time order, none overlapping
    uint64_t bytes = 0;    // of the SRT the samples make
    size_t afterEnd = 0;   // cues left out for starting at or after the film's end
    size_t cut = 0;        // cues whose own text was cut to what one sample holds
    size_t outOfView = 0;  // cues left out of a sample, wholly or in part, for the many on with them
    size_t pastBound = 0;  // cues still on where the samples would pass their bound, left out from there on
    int64_t boundMs = 0;   // where the first sample left out for the bound would have begun
};

// The most SRT text the samples of one track make together: a film's subtitles take a few MB, yet
// cues that overlap in their thousands can make a sample of 64 KiB for every stretch between their
// starts and ends.
inline constexpr uint64_t maxTrackBytes = 256ull << 20;

// `cues` (in any order) as a film that ends at `filmEndMs` (none: not known) shows them, handed to
// `show` one sample at a time, so that no more than one sample's text is held however many stretches
// there are: a cue that starts at or after the end is left out and one that runs past it is cut
// there; where cues overlap, each stretch between their starts and ends shows the texts of every cue
// then on, each text once, in the order the cues began. A cue that lasts no time shows nothing. One
// cue's text holds at most 64 KiB (a text sample counts its bytes in 16 bits), in lines of at most
// 4,095 bytes (as ffmpeg's SRT reader takes them, broken between characters): what is longer is cut,
// and counted. A stretch's sample holds no more than one cue can: the texts that don't fit are cut
// after their last whole line that does, or left out, and their cues counted as out of view, each
// once, whether or not the sample goes on from the one before. The samples, as `appendSRT` writes
// them numbered from 1, make at most `maxBytes`: the first that would pass it and every one after it
// are left out, and the cues on from its start counted. Takes time linear in the number of cues and
// the text shown, and checks `control` as it goes.
ShownCues shownOn(const std::vector<Cue>& cues, std::optional<int64_t> filmEndMs, RunControl& control,
                  const std::function<void(const Cue&)>& show, uint64_t maxBytes = maxTrackBytes);

// The plain text of one ASS/SSA event line as a Matroska block stores it (nine fields, the text last).
std::string assText(std::string_view line);

}  // namespace SubtitleText
}  // namespace corvel
