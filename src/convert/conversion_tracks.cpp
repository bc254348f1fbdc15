/*
 * Settles naming and numbering for a Matroska conversion: how titles and language tags are
 * written, which picture tracks get a note instead of a place, and which stream index belongs to a
 * track number. The functions keep no state between calls, so they need no order. Their one
 * internal tie is that streamIndex looks its answer up in the list streamIndexes builds.
 */
#include "convert/conversion_tracks.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "foundation/text.h"

namespace corvel::Converter {

void removeQuietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

std::string cleanName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == ':') {
            // The space after a colon stays, so "Alien: Uncut" becomes "Alien - Uncut".
            out += " -";
        } else if (c != '"') {
            out += c;
        }
    }
    return out;
}

namespace {

bool threeLetters(std::string_view language) {
    return language.size() == 3 && std::all_of(language.begin(), language.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

bool fitsType(int64_t type, const std::string& codecID) {
    if (codecID.empty()) return false;
    switch (type) {
        case 1: return codecID[0] == 'V';
        case 2: return codecID[0] == 'A';
        case 17:
        case 33: return codecID[0] == 'S' || codecID[0] == 'D';
        default: return false;
    }
}

}  // namespace

std::string storedLanguage(std::string_view language) {
    // "ENG" is stored as "eng" but stays "ENG" in expectedLanguage; the verification lower-cases
    // before it compares, so the two still agree.
    return threeLetters(language) ? Text::lower(language) : "und";
}

std::string expectedLanguage(std::string_view language) {
    return threeLetters(language) ? std::string(language) : "und";
}

std::vector<std::string> leftOutPictures(const MKVFile& mkv, const ConvertPlanSnapshot& plan) {
    // A name is the file's word: shown on one line, and not at any length.
    constexpr size_t longestName = 200;
    std::vector<std::string> notes;
    for (const MKVTrack& track : mkv.tracks()) {
        if (track.type != 1 || track.number == plan.video) continue;
        std::string named = fmt::format("Picture track {}", track.number);
        const std::string name =
            Text::trim(Text::plainText(track.name.value_or(""), longestName, Text::LineBreaks::toSpaces));
        if (!name.empty()) named += " (" + name + ")";
        notes.push_back(named + ": a new .m4v keeps one picture track; left out");
    }
    return notes;
}

std::vector<std::optional<int64_t>> streamIndexes(const MKVFile& mkv) {
    std::vector<std::optional<int64_t>> out;
    int64_t next = 0;
    for (const MKVTrack& track : mkv.tracks()) {
        if (fitsType(track.type, track.codecID)) {
            // The counter moves only for tracks that are listed: a picture, a track of another
            // type and a sound track give 0, none and 1.
            out.push_back(next++);
        } else {
            out.push_back(std::nullopt);
        }
    }
    return out;
}

std::optional<int64_t> streamIndex(const MKVFile& mkv, int64_t trackNumber) {
    const auto indexes = streamIndexes(mkv);
    for (size_t i = 0; i < mkv.tracks().size(); ++i) {
        // None can mean an unknown number or a track that gets no index.
        if (mkv.tracks()[i].number == trackNumber) return indexes[i];
    }
    return std::nullopt;
}

}  // namespace corvel::Converter
