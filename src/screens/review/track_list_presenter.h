// What the Tracks page shows of a file's tracks, as plain functions of the plan or track list the
// model holds: the lines of the conversion plan list (picture, sound, subtitles, footnote), the
// in-place list's footnote, which view a file gets, and the writes a click makes. A click names its
// choice by identity (sound by track number, subtitle by id, in-place track by track id), never by
// position: the plan may have been rebuilt with another length since the row was drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert_plan.h"
#include "tagging/in_place_tracks.h"

namespace corvel {

enum class Tone;

namespace TrackListPresenter {

// A section header's text: the title in upper case.
std::string sectionTitle(std::string_view title);

// "HEVC · 3840×2160 · HDR".
std::string pictureLine(const MKVTrack& video);
// The reason with its first character in upper case, then ". This file is skipped.".
std::string unsupportedLine(std::string_view reason);

// "2 more sound tracks, left out".
std::string soundGroupTitle(size_t leftOut);
// "1 other subtitle, left out".
std::string subtitleGroupTitle(size_t leftOut);

struct Line {
    std::string text;
    Tone tone;
};
// Under a sound choice: what it becomes when kept, else why it is not there.
Line soundSecondLine(const AudioChoice& choice);

// "text · shows automatically · track 4" for each choice of `subs`, in order.
std::vector<std::string> subDetails(const std::vector<SubChoice>& subs);
// Which choices of `subs` get the checking line while the file's analysis runs: those read from a
// track of the file that are picture subtitles or share their language with another choice.
std::vector<bool> checkedChoices(const std::vector<SubChoice>& subs);
// "Checking which subtitles are foreign-parts-only… 45%".
std::string checkingLine(double checking);

// "Picture quality stays exactly the same. Chapters (12), cover, …".
std::string footnote(size_t chapters);

// The plan with the sound choice of that track kept or left out, marked touched and refreshed;
// none when the plan has no such choice.
std::optional<ConvertPlan> withSound(ConvertPlan plan, int64_t trackNumber, bool keep);
// The plan with that subtitle choice kept or left out and marked touched; none when the plan has no
// such choice or the choice can't be written.
std::optional<ConvertPlan> withSubtitle(ConvertPlan plan, std::string_view id, bool keep);

// Which view of the Tracks page a file gets, by its extension in lower case.
enum class Content { inPlace, quickTime, plan };
Content contentFor(const std::filesystem::path& file);

// The in-place list's footnote for the number of tracks left out.
std::string inPlaceFootnote(size_t leftOut);
// The list with that track kept or left out; none when it has no such track.
std::optional<std::vector<InPlaceTrack>> withTrack(std::vector<InPlaceTrack> tracks, int64_t id, bool keep);

}  // namespace TrackListPresenter
}  // namespace corvel
