/*
 * Works out what an MP4 file holds from the tags in its index box, filling gaps from file and
 * folder names. storedItems walks the metadata lists and notes where each value lies, parseTags
 * decodes four item codes from those positions, and describe merges the result with the path.
 * scanFile chains these on a real file and adds the measure; readInfo wraps it for callers that
 * want no exceptions. Positions count from the start of the index bytes, so they mean nothing
 * without that same view.
 */
#include "foundation/file_tags.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <system_error>

#include "foundation/metadata_list.h"
#include "foundation/mp4_summary.h"
#include "foundation/sound_layout.h"
#include "foundation/text.h"

namespace corvel {

namespace {

namespace fs = std::filesystem;

std::string textOf(ByteView bytes, int64_t from, int64_t to) {
    if (to <= from) return {};
    const auto span = bytes.subspan(static_cast<size_t>(from), static_cast<size_t>(to - from));
    return Text::sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(span.data()), span.size()));
}

// Only plain digits 0–9 make a number; any other numeric character (a superscript, another
// script's digit) gives none, as does a number too large for 64 bits.
std::optional<int64_t> decimal(std::string_view digits) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops quietly at the first character it can't use: "2x" yields 2 with end short
    // of the last byte, and the end comparison is what rejects it.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Every numeric character of a folder name taken together ("Season 02" → 2).
std::optional<int64_t> numberInName(const std::string& name) {
    std::string digits;
    int32_t at = 0;
    const auto length = static_cast<int32_t>(name.size());
    while (at < length) {
        const int32_t start = at;
        UChar32 c = 0;
        // U8_NEXT moves at past one whole character and gives a negative c for malformed bytes,
        // which are skipped. "Season 1 Part 2" collects "12".
        U8_NEXT(reinterpret_cast<const uint8_t*>(name.data()), at, length, c);
        if (c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE)
            digits.append(name, static_cast<size_t>(start), static_cast<size_t>(at - start));
    }
    return decimal(digits);
}

}  // namespace

std::string FileInfo::episodeLabel() const {
    if (!season || !episode) return {};
    return fmt::format("S{:02}E{:02}", *season, *episode);
}

std::string FileInfo::displayName() const {
    if (isMovie) return show;
    const std::string label = episodeLabel();
    return label.empty() ? title : label + " " + title;
}

std::vector<StoredItem> storedItems(ByteView moov) {
    std::vector<StoredItem> items;
    for (const auto& list : metadataLists(moov, 0, static_cast<int64_t>(moov.size()))) {
        if (!list.ilst) continue;
        for (const Box& item : children(moov, list.ilst->start, list.ilst->end)) {
            StoredItem stored{item.type, std::nullopt};
            // The size test keeps the four-byte read inside the box and from at or below to; a
            // payload of exactly 8 bytes gives an empty value. The mask keeps the low 24 bits of
            // the first word.
            if (const auto data = find(moov, item, {"data"}); data && data->payloadSize() >= 8)
                stored.value = StoredItem::Value{u32(moov, data->start) & 0xFFFFFF, data->start + 8, data->end};
            items.push_back(std::move(stored));
        }
    }
    return items;
}

FileTags parseTags(ByteView moov) {
    FileTags tags;
    for (const StoredItem& item : storedItems(moov)) {
        if (!item.value) continue;
        const int64_t from = item.value->from;
        const int64_t to = item.value->to;
        if (item.code == "©nam" || item.code == "tvsh") {
            (item.code == "©nam" ? tags.title : tags.show) = textOf(moov, from, to);
        } else if (item.code == "tvsn" || item.code == "tves") {
            // Big-endian, from at most the first eight bytes: 00 00 00 02 gives 2 and 01 02 gives
            // 258. An empty value gives 0, which counts as present.
            uint64_t value = 0;
            for (int64_t at = from; at < to && at < from + 8; ++at) value = (value << 8) | u8(moov, at);
            (item.code == "tvsn" ? tags.season : tags.episode) = static_cast<int64_t>(value);
        }
    }
    return tags;
}

FileInfo describe(const fs::path& path, const FileTags& tags) {
    static const Regex seasonFolder("^(Season|Series|Specials?)\\b", true);
    static const Regex quality("\\s*\\((1080p|720p|4K|SD|HD)[^)]*\\)");
    static const Regex leadingNumber("^(\\d+)[\\s.\\-]+");

    const fs::path parent = path.parent_path();
    const std::string parentName = parent.filename().string();
    const bool inSeasonFolder = seasonFolder.search(parentName);
    bool inTVShows = false;
    for (const auto& component : path)
        if (component == "TV Shows") inTVShows = true;

    FileInfo info;
    if (tags.show.empty() && !inSeasonFolder && !inTVShows) {
        info.show = tags.title.empty() ? parentName : tags.title;
        info.isMovie = true;
        info.title = "Movie";
        return info;
    }

    // For "TV Shows/Name/Season 02/05 Pilot.mp4" the parent is the season folder, so the show's
    // name is one level further up.
    const std::string showFolder = inSeasonFolder ? parent.parent_path().filename().string() : parentName;
    info.season = tags.season;
    if (!info.season && inSeasonFolder) info.season = numberInName(parentName);
    info.episode = tags.episode;

    std::string working = quality.replaceAll(path.stem().string(), "");
    // "05 - Pilot (1080p)" has become "05 - Pilot" by now; the match "05 - " gives episode 5 and
    // leaves "Pilot". The number is cut off even when a tag already supplied the episode. A bare
    // "24" has no separator after it and stays whole.
    if (const auto match = leadingNumber.firstMatch(working)) {
        if (!info.episode) info.episode = decimal(*match->group(1));
        working.erase(match->begin(), match->end() - match->begin());
    }
    info.show = tags.show.empty() ? showFolder : tags.show;
    info.title = tags.title.empty() ? working : tags.title;
    return info;
}

FileInfo scanFile(const fs::path& path) {
    const Bytes moov = loadMoov(path);
    const MP4Summary summary = parseSummary(moov, path, false);
    FileInfo info = describe(path, parseTags(moov));
    info.measure = measure(summary);
    return info;
}

std::optional<FileInfo> readInfo(const fs::path& path) {
    try {
        return scanFile(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace corvel
