// The text functions of the file-name rules: word sets, tokens, cleaning, years and folders.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "foundation/run_control.h"
#include "foundation/text.h"
#include "identify/comparison_fold.h"
#include "identify/filename_rules.h"
#include "identify/text_pieces.h"

namespace corvel::FilenameRules {

namespace {

// Entries must be lower-case, since isEditionWord lowers a word before looking it up. The list
// also feeds junkTokens, so a word added here stops counting as a title in meaningful too.
constexpr const char* editionWords[] = {"final",  "extended", "unrated",  "remastered",  "imax",
                                        "theatrical", "uncut", "directors", "director", "cut",
                                        "special", "edition", "restored", "anniversary", "version"};

// Compared with the output of tokens, which splits at anything but a-z and 0-9: ‘WEB-DL’ arrives
// as ‘web’ and ‘dl’. An entry with a hyphen, space or capital would never match.
constexpr const char* releaseWords[] = {
    "1080p", "720p",   "480p",  "576p",  "2160p", "4k",     "uhd",    "hdr",   "hdr10",  "hdr10plus", "dv",
    "hd",    "sd",     "bluray", "bdrip", "brrip", "webrip", "web",    "dl",    "webdl",  "hdtv",      "dvdrip",
    "bd",    "x264",   "x265",  "h264",  "h265",  "hevc",   "avc",    "10bit", "aac",    "ac3",       "dts",
    "ddp",   "dd",     "atmos", "truehd", "remux", "proper", "repack", "yify",  "yts",    "rarbg",     "internal",
    "multi", "dual",   "hq",    "mkv",   "mp4",   "m4v",    "mov"};

bool isEditionWord(std::string_view word) { return editionTokens().count(Text::lower(word)) > 0; }

// Trims code points matching `strip` from both ends of UTF-8 text.
template <typename Pred>
std::string trimWhere(std::string_view text, Pred strip) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c = 0;
        // Ill-formed UTF-8 gives a negative code point and ends the trimming, so broken bytes stay
        // in the result.
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !strip(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, 0, previous, c);
        if (c < 0 || !strip(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

bool isSpaceOrTab(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

// At least two words always stay: ‘Extended Cut’ is a title of its own.
std::string dropTrailingEdition(std::string_view text) {
    // Edition words go from the back while three or more words remain: ‘Night Harbour Extended
    // Cut’ loses ‘Cut’ at four words and ‘Extended’ at three, leaving ‘Night Harbour’.
    auto words = TextPieces::words(text);
    while (words.size() >= 3 && isEditionWord(words.back())) words.pop_back();
    return TextPieces::join(words, " ");
}

const Regex& bracketedYear() {
    static const Regex regex("[\\(\\[]((?:19|20)\\d{2})[\\)\\]]");
    return regex;
}

}  // namespace

const std::unordered_set<std::string>& editionTokens() {
    static const std::unordered_set<std::string> set(std::begin(editionWords), std::end(editionWords));
    return set;
}

const std::unordered_set<std::string>& junkTokens() {
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> words(std::begin(releaseWords), std::end(releaseWords));
        words.insert(std::begin(editionWords), std::end(editionWords));
        return words;
    }();
    return set;
}

std::vector<std::string> tokens(std::string_view text) {
    static const Regex episodeMarkers(
        "\\bs\\d{1,2}\\s?e\\d{1,3}\\b|\\b\\d{1,2}x\\d{2,3}\\b|\\b(?:ep|episode|e)\\s?\\d{1,3}\\b");
    static const Regex channelTags("\\b(?:dd|ddp|dts|aac|ac3|eac3|truehd|atmos)[ ._-]?[257][ ._]?[01]\\b");
    static const Regex codecNames("\\bh[ ._-]?26([45])\\b");
    static const Regex nonWord("[^a-z0-9]+");

    std::string folded = ComparisonFold::fold(text);
    folded = episodeMarkers.replaceAll(folded, " ");
    // ‘dd5.1’ goes whole, so its digits never count as numbers of the title.
    folded = channelTags.replaceAll(folded, " ");
    // Joined before nonWord runs, ‘h.264’ becomes the ‘h264’ that releaseWords lists; later it
    // would be split into ‘h’ and ‘264’.
    folded = codecNames.replaceAll(folded, "h26$1");
    folded = nonWord.replaceAll(folded, " ");
    return TextPieces::words(folded);
}

// Brackets, channel tags and underscores are dealt with first, then the text is cut from the first
// release word standing between spaces: ‘Night Harbour (2019) 1080p x264’ becomes ‘Night Harbour
// (2019)’. The year stays for splitYear to find. Text that opens with a release word can come back
// empty.
std::string clean(std::string_view text) {
    static const Regex qualityGroup(
        "[\\(\\[]\\s*(?:\\d{3,4}p|4K|UHD|HD|HDR|BluRay|WEB[- ]?DL|WEBRip|x26[45]|HEVC)[^\\)\\]]*[\\)\\]]", true);
    static const Regex channelTags("(?i)\\b(?:dd|ddp|dts|aac|ac3|eac3|truehd|atmos)[ ._-]?[257][ ._]?[01]\\b");
    static const Regex digitUnderscore("(?<=\\d)_(?=\\d)");
    static const Regex releaseTail(
        "(?i)(?:^|\\s)(?:\\d{3,4}p|4K|UHD|HDR(?:10)?|BluRay|BDRip|BRRip|WEB[- ]?DL|WEBRip|HDTV|DVDRip|x26[45]|h[ .]?26[45]|"
        "HEVC|REMUX|PROPER|REPACK)(?:\\s|$).*$");
    static const Regex spaces("\\s+");

    std::string out = qualityGroup.replaceAll(text, " ");
    out = channelTags.replaceAll(out, " ");
    // Underscores stand for punctuation only in a spaced name: ‘Part_ The Return’, ‘At 4_15’.
    if (out.find(' ') != std::string::npos) {
        // The last of these replacements turns each remaining underscore into a space, so both
        // colon cases must come before it.
        out = TextPieces::replacePlain(out, "_ ", ": ");
        out = digitUnderscore.replaceAll(out, ":");
        out = TextPieces::replacePlain(out, "_", " ");
    }
    out = releaseTail.replaceAll(out, " ");
    out = spaces.replaceAll(out, " ");
    // Removes the separator left by a cut tail: ‘Night Harbour - 1080p’ is ‘Night Harbour - ’ by
    // now.
    return trimWhere(out, [](UChar32 c) { return c == '-' || c == '.' || c == ':' || isSpaceOrTab(c); });
}

std::string cleanFolder(std::string_view folder) { return folder == "/" ? std::string() : clean(folder); }

// The pattern is compiled on each call, and one that doesn't compile counts as no match. In the
// result groups[0] is the first capture group, not the whole match, and a group that took no part
// is an empty string.
std::optional<RegexMatch> firstMatch(std::string_view expression, std::string_view text) {
    std::optional<Regex> regex;
    try {
        regex.emplace(expression);
    } catch (const MFError&) {
        return std::nullopt;
    }
    auto match = regex->firstMatch(text);
    if (!match) return std::nullopt;
    RegexMatch result{match->begin(), match->end(), {}};
    for (size_t i = 1; i < match->groups.size(); ++i) result.groups.push_back(match->group(i).value_or(""));
    return result;
}

// A bracketed year is tried first, and the text on both sides of it is joined: ‘Night Harbour
// (2019) Extended Cut’ gives ‘Night Harbour’ and 2019. A bare year counts only when nothing but
// edition words follow it.
TitleYear splitYear(std::string_view text) {
    static const Regex spaces("\\s+");
    // Stops at 2029, unlike the bracketed form, so ‘Harbour 2049’ keeps its number as part of the
    // title.
    static const Regex bareYear("^(?:19\\d\\d|20[0-2]\\d)$");

    std::string rest(text);
    if (auto match = bracketedYear().firstMatch(text)) {
        const int64_t year = TextPieces::digitsValue(*match->group(1));
        rest = std::string(text.substr(0, match->begin())) + " " + std::string(text.substr(match->end()));
        rest = Text::trim(spaces.replaceAll(rest, " "));
        if (!rest.empty()) return {dropTrailingEdition(rest), year};
    }
    const auto words = TextPieces::words(rest);
    // The first word is never the year: ‘1999 Station’ is a title.
    for (size_t i = words.size(); i-- > 1;) {
        if (bareYear.search(words[i])) {
            std::vector<std::string> before(words.begin(), words.begin() + static_cast<ptrdiff_t>(i));
            return {TextPieces::join(before, " "), TextPieces::digitsValue(words[i])};
        }
        if (!isEditionWord(words[i])) break;
    }
    return {rest, std::nullopt};
}

std::optional<int64_t> nameYear(std::string_view fileName) {
    std::string stem = std::filesystem::path(std::string(fileName)).stem().string();
    // Dots and underscores become spaces only in a name that has none, and before clean, whose
    // release tail needs whitespace: ‘Night.Harbour.2019.1080p.mkv’ becomes ‘Night Harbour 2019
    // 1080p’, then ‘Night Harbour 2019’.
    if (stem.find(' ') == std::string::npos) {
        stem = TextPieces::replacePlain(stem, "_", " ");
        stem = TextPieces::replacePlain(stem, ".", " ");
    }
    return splitYear(clean(stem)).year;
}

std::optional<int64_t> bracketYear(std::string_view text) {
    auto match = bracketedYear().firstMatch(text);
    if (!match) return std::nullopt;
    return TextPieces::digitsValue(*match->group(1));
}

std::string stripYear(std::string_view text) {
    static const Regex trailingYear("\\s*[\\(\\[]?\\b(19|20)\\d{2}\\b[\\)\\]]?\\s*$");
    const std::string stripped = trailingYear.replaceAll(text, "");
    // A title that is nothing but a year, such as ‘1999’, is handed back whole rather than
    // emptied.
    if (stripped.empty()) return std::string(text);
    return trimWhere(stripped, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::optional<int64_t> seasonNumber(std::string_view folderName) {
    // The whole name must fit: ‘Season 02’ and ‘S2’ give 2, ‘Season 2 Extras’ and ‘Season 100’
    // give none.
    static const Regex seasonFolder("(?i)^\\s*(?:season|series|s)\\s*0*(\\d{1,2})\\s*$");
    auto match = seasonFolder.firstMatch(folderName);
    if (!match) return std::nullopt;
    return TextPieces::digitsValue(*match->group(1));
}

// One token outside the junk set is enough, and the text then comes back unchanged: ‘Night 1080p’
// passes, ‘Extended 1080p’ and empty text don't.
std::optional<std::string> meaningful(std::string_view text) {
    const auto& junk = junkTokens();
    for (const auto& word : tokens(text))
        if (junk.count(word) == 0) return std::string(text);
    return std::nullopt;
}

// The folders run from the file's own folder upwards. A stored show name wins and is used without
// cleaning; otherwise fewer than two folders give an empty name.
std::string showFromFolders(const std::vector<std::string>& folders, const ExistingTags& tags) {
    if (tags.show && !tags.show->empty()) return *tags.show;
    if (folders.size() < 2) return "";
    // ‘Show/Season 2/file’: the season folder names no show, its parent does.
    if (seasonNumber(folders[0])) return cleanFolder(folders[1]);
    return cleanFolder(folders[0]);
}

}  // namespace corvel::FilenameRules
