/*
 * Measures how well the matcher does on substitute file names. virtualRun reads the map, pairs
 * each name with its real file, and only then has a matcher made and run. virtualSummary looks up
 * each entry's result by path, judges it against the answer key of the real file, and gathers
 * counts and lines on one score sheet, whose text is the outcome. runVirtual wraps this for the
 * automation with virtualMatcher as the source of the matcher, and tells failure by comparing the
 * text.
 */
#include "entry/automation/virtual_run.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <map>

#include "entry/automation/automation.h"
#include "entry/automation/headless.h"
#include "foundation/file_key.h"
#include "foundation/key_store.h"
#include "matching/matcher.h"
#include "sources/tmdb_client.h"

namespace corvel::Headless {

namespace {

// Gives one piece more than there are separators, empty ones included: "a\t\tb" split at tabs
// gives "a", "" and "b", and an empty text one empty piece. The pieces are views, so the text must
// outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

bool isUTF8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t at = 0; at < length;) {
        UChar32 c = 0;
        // U8_NEXT itself moves the position past the character, which is why the loop has no step,
        // and gives a negative value for an ill-formed sequence.
        U8_NEXT(bytes, at, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string_view readingCategory(const ResolvedFile& result, const AnswerKey& key) {
    if (!result.guess) return "READ_NONE";
    return key.guessRight ? "READ_OK" : "READ_WRONG";
}

// For an entry that should be asked about, only the certainty counts: a certain verdict is wrong
// even when its match is right.
std::string_view verdictCategory(const MapEntry& entry, const ResolvedFile& result, const AnswerKey& key) {
    if (!entry.expectAsk) return category(result, key.matchRight);
    return result.verdict.isCertain() ? "WRONG_CERTAIN(should ask)" : "ASKED_CORRECTLY";
}

std::string virtualLine(std::string_view verdict, std::string_view reading, const MapEntry& entry,
                        const ResolvedFile& result, const AnswerKey& key) {
    // Without a slash rfind gives npos, and adding 1 wraps it to 0, so the whole name is kept;
    // "a/b.mkv" gives "b.mkv".
    const std::string_view name = std::string_view(entry.fake).substr(entry.fake.rfind('/') + 1);
    const auto& guess = result.guess;
    return fmt::format("{}\t{}\t{}\t[{}] {}\ttruth: {}\tgot: {}\t{}", verdict, reading, oneLine(std::string(name)),
                       guess ? rawValue(guess->source) : "-", guess ? oneLine(guess->title) : "", oneLine(key.truth),
                       result.match ? oneLine(describe(*result.match)) : "-", oneLine(reasonsText(result.verdict)));
}

}  // namespace

std::vector<MapEntry> readMap(std::string_view text) {
    std::vector<MapEntry> entries;
    for (const std::string_view line : split(text, '\n')) {
        if (line.empty()) continue;
        const auto fields = split(line, '\t');
        if (fields.size() < 2 || fields[0].starts_with("#")) continue;
        entries.push_back({std::string(fields[0]), std::string(fields[1]), fields.size() > 2 && fields[2] == "1"});
    }
    return entries;
}

std::string virtualSummary(const std::vector<MapEntry>& entries, const std::vector<ResolvedFile>& results,
                           const TagReader& readTags) {
    // A path named twice keeps its first result; every entry with that name is scored against it.
    std::map<std::string, const ResolvedFile*> byPath;
    for (const ResolvedFile& result : results) byPath.emplace(result.file.url.string(), &result);

    ScoreSheet sheet;
    for (const MapEntry& entry : entries) {
        const auto found = byPath.find(entry.fake);
        if (found == byPath.end()) continue;
        const ResolvedFile& result = *found->second;
        // The result was found under the substitute name, but the truth comes from the real file's
        // path.
        const AnswerKey key = answerKey(entry.real, result, readTags);
        const std::string_view reading = entry.expectAsk ? "n/a" : readingCategory(result, key);
        // Entries that should be asked about show "n/a" and stay out of the reading counts. The
        // two AI counts below still include them, and one result can raise both.
        if (!entry.expectAsk) sheet.count(reading);
        if (result.guess && result.guess->conflict) sheet.count("AI_GUARD_FLAGGED");
        if (result.guess && result.guess->source == Guess::Source::ai) sheet.count("AI_READING_USED");
        const std::string_view verdict = verdictCategory(entry, result, key);
        sheet.count(verdict);
        sheet.lines.push_back(virtualLine(verdict, reading, entry, result, key));
    }
    return sheet.text(entries.size());
}

Matcher virtualMatcher() {
    Matcher::Options options;
    options.useAI = true;
    options.progress = [](int, int, const std::string&) {};
    options.ignoreTags = false;
    return Matcher(TMDBClient::make(KeyStore::builtIn(), false), std::move(options));
}

std::string virtualRun(const std::string& mapFile, const std::optional<std::string>& report,
                       const std::function<Matcher()>& makeMatcher) {
    const std::optional<std::string> text = readGiven(mapFile);
    if (!text || !isUTF8(*text)) return cantReadMap;
    const std::vector<MapEntry> entries = readMap(*text);

    const std::string root = libraryRoot();
    std::vector<Matcher::VirtualFile> files;
    files.reserve(entries.size());
    // The matcher sees each name as the file key makes it; a name that this changes is not found
    // again among the results.
    for (const MapEntry& entry : entries) files.push_back({standardized(entry.fake), root + entry.real});
    const std::vector<ResolvedFile> results = makeMatcher().runVirtual(files);

    std::string summary = virtualSummary(entries, results);
    if (report) writeQuietly(*report, summary);
    return summary;
}

void runVirtual(Automation& automation, const std::string& mapFile, const std::optional<std::string>& report) {
    const std::string summary = virtualRun(mapFile, report, virtualMatcher);
    // Printed a line at a time: a line break inside a printed line is shown escaped.
    for (const std::string_view line : split(summary, '\n')) automation.print(line);
    // The comparison is of the text, not the pointer, and comes after the printing, so the message
    // is shown before the run fails.
    if (summary == cantReadMap) automation.fail();
}

}  // namespace corvel::Headless
