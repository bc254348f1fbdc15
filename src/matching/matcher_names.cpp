// The matcher's small text functions: part stems of two-part episode titles, edition hints in file
// names, catalogue thumbnails, and the length measures every resolver shares.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "foundation/text.h"
#include "identify/filename_rules.h"
#include "identify/title_match.h"
#include "matching/matcher.h"
#include "matching/matcher_detail.h"

namespace corvel {

namespace {

// Part markers are read along two paths: `partStem` lowers the title and uses the capturing
// patterns to get a normalised stem with its number, while `displayStem` runs the uncaptured twins
// over the title as given and so keeps its letters. A change to what one pattern accepts belongs
// in its twin too, or the two paths disagree about the same title. The functions here work from
// their arguments alone and keep no results between calls.
constexpr std::string_view partMarker =
    "^(.*?)[\\s,:\\-\u2013]*\\(?\\s*\\b(?:part|pt\\.?)\\s*(one|two|\\d)\\s*\\)?\\s*$";
constexpr std::string_view bracketedPart = "^(.*?)\\s*\\(\\s*(\\d)\\s*\\)\\s*$";
constexpr std::string_view partMarkerUncaptured =
    "^(.*?)[\\s,:\\-\u2013]*\\(?\\s*\\b(?:part|pt\\.?)\\s*(?:one|two|\\d)\\s*\\)?\\s*$";
constexpr std::string_view bracketedPartUncaptured = "^(.*?)\\s*\\(\\s*\\d\\s*\\)\\s*$";

}  // namespace

// “Heist, Part Two” gives {"heist", 2}. The word boundary in the pattern keeps “Rampart 2” from
// counting as a part.
std::optional<std::pair<std::string, int>> Matcher::partStem(std::string_view title) {
    const std::string lowered = Text::lower(title);
    auto match = FilenameRules::firstMatch(partMarker, lowered);
    if (!match) match = FilenameRules::firstMatch(bracketedPart, lowered);
    if (!match || match->groups.size() < 2) return std::nullopt;
    const std::string& word = match->groups[1];
    int part = 0;
    if (word == "one" || word == "1") part = 1;
    if (word == "two" || word == "2") part = 2;
    // “Part 3” matches the pattern but stops here, since only parts 1 and 2 are paired.
    if (part == 0) return std::nullopt;
    std::string stem = TitleMatch::normalise(match->groups[0]);
    // A title that is nothing but its marker, such as “Part 1”, has no stem to compare.
    if (stem.empty()) return std::nullopt;
    return std::make_pair(std::move(stem), part);
}

// Unlike `partStem`, this doesn't check the number, so “Heist (3)” still gives “Heist”.
std::optional<std::string> Matcher::displayStem(std::string_view title) {
    for (std::string_view pattern : {partMarkerUncaptured, bracketedPartUncaptured}) {
        const Regex regex(pattern, true);
        auto match = regex.firstMatch(title);
        if (!match || !match->has(1)) continue;
        std::string stem = Text::trimSpaces(*match->group(1));
        if (!stem.empty()) return stem;
    }
    return std::nullopt;
}

std::optional<std::string> Matcher::cutHint(std::string_view fileName) {
    const std::string name = Text::lower(fileName);
    auto has = [&](std::string_view word) { return name.find(word) != std::string::npos; };
    // The first hit wins, so a name with both “extended” and “director” is an extended cut.
    if (has("extended")) return "Extended cut";
    if (has("director")) return "Director's cut";
    if (has("unrated")) return "Unrated";
    if (has("special edition") || has("special.edition")) return "Special edition";
    return std::nullopt;
}

std::string MatcherDetail::thumbnail(std::string_view address) {
    // Catalogue picture addresses carry their size as ‘/1200x675bb.jpg’.
    static const Regex size("(?<=/)\\d+x\\d+(?=[A-Za-z.])");
    // The lookarounds leave the slash and suffix in place: ‘/1200x675bb.jpg’ becomes
    // ‘/300x450bb.jpg’.
    return size.replaceAll(address, "300x450");
}

namespace MatchMeasure {

std::optional<double> fileMinutes(const ScannedFile& file) {
    if (!file.duration) return std::nullopt;
    const double seconds = *file.duration;
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > 1e7) return std::nullopt;
    return seconds / 60.0;
}

int64_t roundedMinutes(double minutes) {
    // NaN would slip past both limit tests below, and converting it to an integer is undefined.
    if (std::isnan(minutes)) return 0;
    const double rounded = std::round(minutes);
    // 2^63 is exactly representable; anything at or past it would not convert.
    constexpr double limit = 9223372036854775807.0;
    if (rounded >= limit) return std::numeric_limits<int64_t>::max();
    if (rounded <= -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(rounded);
}

bool fits(double minutes, double reference, double share, double floor) {
    // With share 0.1 and floor 5, a reference of 40 allows 5 minutes either way and one of 120
    // allows 12.
    return std::fabs(minutes - reference) <= std::max(share * reference, floor);
}

bool titleAgrees(const std::optional<std::string>& fileTitle, const std::string& catalogueTitle,
                 std::string_view who, std::vector<std::string>& reasons) {
    // No reason is added here, so a false result without a new reason means there was no title to
    // compare.
    if (!fileTitle) return false;
    if (TitleMatch::similarity(*fileTitle, catalogueTitle) >= 0.6) return true;
    reasons.push_back(fmt::format("File says “{}”, {} says “{}”", *fileTitle, who, catalogueTitle));
    return false;
}

}  // namespace MatchMeasure
}  // namespace corvel
