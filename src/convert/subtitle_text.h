// Timed text subtitles: the one form every subtitle takes on its way into a converted file, read from
// Matroska text tracks (plain or ASS/SSA) and SRT, and written back out as SRT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/mkv_file.h"

namespace corvel {

// One subtitle: its lines are separated by line feeds.
struct Cue {
    int64_t startMs = 0;
    int64_t endMs = 0;
    std::string text;

    bool operator==(const Cue&) const = default;
};

namespace SubtitleText {

// Subtitle bytes, of a sidecar file or a text track's cue, as UTF-8 text: UTF-16 without a byte-order
// mark where every other byte is 0, else UTF-8, else UTF-16 after a byte-order mark, else
// Windows-1252, whose five undefined bytes each become U+FFFD. NULs are dropped.
std::string decode(std::string_view bytes);

// The cues of a Matroska text track (plain text, or ASS/SSA by its codec ID), sorted by start; cues
// that start together keep the file's order. Each cue's bytes are decoded as `decode` does.
std::vector<Cue> cues(const MKVFile& mkv, const MKVTrack& track);

// The cues of SRT text in file order, unsorted; unreadable blocks are skipped.
std::vector<Cue> parseSRT(std::string_view text);

// SRT text of the cues, numbered from 1. A time below 0 is written as 0.
std::string writeSRT(const std::vector<Cue>& cues);

// Whether a cue's text shows anything once its markup is gone (tags in angle brackets, override blocks
// in braces): the text track of a new file leaves markup out, so a cue of markup alone shows nothing.
bool showsText(std::string_view text);

// The plain text of one ASS/SSA event line as a Matroska block stores it (nine fields, the text last).
std::string assText(std::string_view line);

}  // namespace SubtitleText
}  // namespace corvel
