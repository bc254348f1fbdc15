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

// An item of a file's lists and the value its first "data" box holds after the box's type indicator
// and locale.
struct StoredItem {
    struct Value {
        uint32_t typeIndicator;
        int64_t from;  // the value's bytes in the index box's payload
        int64_t to;
    };
    std::string code;            // the item's type ("©nam")
    std::optional<Value> value;  // none without a "data" box of at least those 8 bytes
};

// The items of both metadata lists of an index box's payload, in reading order: "udta/meta" first,
// so a reader that keeps the last item of a code lets the list directly in the index box win.
std::vector<StoredItem> storedItems(ByteView moov);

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
