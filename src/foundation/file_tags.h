// A quick reading of what an MP4 file is from the four identifying tags (title, show, season,
// episode) and its folder names, plus its sound layout: for diagnostics and tooling, never for
// writing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/mp4_box.h"

namespace corvel {

struct FileTags {
    std::string title{};  // "" when absent
    std::string show{};
    std::optional<int64_t> season{};
    std::optional<int64_t> episode{};

    bool operator==(const FileTags&) const = default;
};

struct FileInfo {
    double measure = 0;  // sound layout in seconds; 0 until a scan fills it
    std::string show;    // the show, or for a film the film's name
    bool isMovie = false;
    std::optional<int64_t> season;
    std::optional<int64_t> episode;
    std::string title;  // the episode title; "Movie" for a film

    // "S01E02" when both numbers are present, else "".
    std::string episodeLabel() const;
    std::string displayName() const;

    bool operator==(const FileInfo&) const = default;
};

// The identifying tags of an index box's payload; the items directly in the index box win over
// those in "udta". Never fails.
FileTags parseTags(ByteView moov);

// What the file looks like from its tags and folders; `measure` stays 0.
FileInfo describe(const std::filesystem::path& path, const FileTags& tags);

// loadMoov, the summary without detail, parseTags, describe and the sound-layout measure. Throws
// what loadMoov and parseSummary throw.
FileInfo scanFile(const std::filesystem::path& path);

// scanFile with every failure giving nothing.
std::optional<FileInfo> readInfo(const std::filesystem::path& path);

}  // namespace corvel
