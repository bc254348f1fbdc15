// Reading what a video file is from its file and folder names and its stored tags: the release-junk
// and edition word sets, name cleaning, years, season folders and the ordered table of name patterns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "identify/existing_tags.h"
#include "identify/guess.h"

namespace corvel::FilenameRules {

// Lower-case words naming a cut or an edition.
const std::unordered_set<std::string>& editionTokens();
// Lower-case words that carry no title: release tags followed by the edition words.
const std::unordered_set<std::string>& junkTokens();

// Folded, lower-case words of a text without episode markers and audio channel tags.
std::vector<std::string> tokens(std::string_view text);
// The name without release tags, case kept.
std::string clean(std::string_view text);
// A folder's name cleaned as a title; the root folder names nothing.
std::string cleanFolder(std::string_view folder);

struct RegexMatch {
    size_t begin = 0;  // byte range of the whole match
    size_t end = 0;
    std::vector<std::string> groups;  // groups 1, 2, …; empty text for a group that took no part
};
// First match of an ICU expression; an expression that does not compile gives none.
std::optional<RegexMatch> firstMatch(std::string_view expression, std::string_view text);

struct TitleYear {
    std::string title;
    std::optional<int64_t> year;
};
// Title and year of a cleaned name; a bracketed year wins over a bare one.
TitleYear splitYear(std::string_view text);
// The year written in a file name (extension included).
std::optional<int64_t> nameYear(std::string_view fileName);
// The first year 1900–2099 in parentheses or square brackets.
std::optional<int64_t> bracketYear(std::string_view text);
// Removes a trailing year, bracketed or bare; a text that is only a year stays as it is.
std::string stripYear(std::string_view text);
// ‘Season 02’, ‘series 3’, ‘S1’; none for anything else.
std::optional<int64_t> seasonNumber(std::string_view folderName);
// The text when it has a word that is not release junk; none otherwise.
std::optional<std::string> meaningful(std::string_view text);
// The show name from the stored tags or the folders (nearest first, root last) when the file name
// gives none; empty when neither does.
std::string showFromFolders(const std::vector<std::string>& folders, const ExistingTags& tags);

struct Parse {
    std::optional<Guess> guess;
    // The name reads badly: release junk, dots or underscores, or no reading at all.
    bool messy = true;
    // The reading can be used without the on-device model's help.
    bool confident = false;
};
// Reads a file's location (never opened) and stored tags. Names are read as text the way sidecar
// text is (TextDecoding::nameText), so a name written in another code page reads by its letters.
Parse parse(const std::filesystem::path& url, const ExistingTags& tags);

}  // namespace corvel::FilenameRules
