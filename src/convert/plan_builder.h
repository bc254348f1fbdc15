// Makes a Matroska file's conversion plan and keeps it consistent while the user edits it: picks the
// sound tracks to keep by the user's languages and by quality, recognises subtitles of foreign parts
// only, finds ".srt" files beside the file and carries the user's own switches into rebuilt plans.
// Everything here is deterministic: the same file, languages and counts give the same plan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert_plan.h"
#include "convert/mkv_file.h"

namespace corvel::PlanBuilder {

// Frames and bytes per track number, as `MKVFile::blockStats` answers them.
using TrackStats = std::map<int64_t, MKVTrackStats>;

// What of an opened file a plan is made from.
struct Contents {
    std::optional<double> duration;  // the film's length by its picture and sound, in seconds
    std::vector<MKVTrack> tracks;
    std::vector<MKVChapter> chapters;
    bool endsEarly = false;  // the file is cut short: nothing of it can be converted
    bool isOrdered = false;  // its chapters choose the parts that play: the timeline is not the film
};

struct SidecarInfo {
    std::string lang;
    bool forced = false;

    bool operator==(const SidecarInfo&) const = default;
};

// Empty `stats` skips the recognition of foreign-parts subtitles by their line counts.
ConvertPlan make(const std::filesystem::path& source, const MKVFile& mkv, const std::vector<std::string>& keepLanguages,
                 const std::vector<std::filesystem::path>& sidecars, const TrackStats& stats);
ConvertPlan make(const std::filesystem::path& source, const Contents& contents,
                 const std::vector<std::string>& keepLanguages, const std::vector<std::filesystem::path>& sidecars,
                 const TrackStats& stats);

// Derives what every sound track becomes and which one is the default sound.
void refresh(ConvertPlan& plan);
// Carries the switches the user set by hand in `touched` into `into`, then refreshes it.
void merge(const ConvertPlan& touched, ConvertPlan& into);

// Reads every picture-subtitle track once for forced lines: a track of forced lines only is marked, one
// with some gets a choice of its own for them, appended after every other subtitle choice. `progress`
// gets the share of all walks done, and its answer ends the current walk, which keeps its counts so far.
void applyPGS(ConvertPlan& plan, const MKVFile& mkv, const MKVFile::Progress& progress);

// The ".srt" files beside `source` whose names begin with its base name, in plain name order.
std::vector<std::filesystem::path> findSidecars(const std::filesystem::path& source);
// A sidecar file's language and forced mark, read from the words of its name after `base`.
SidecarInfo sidecarInfo(const std::filesystem::path& file, std::string_view base, std::string_view audioLang);

// The short display name of a Matroska sound codec ID.
std::string codecName(std::string_view codecID);

}  // namespace corvel::PlanBuilder
