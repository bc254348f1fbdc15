/*
 * Scores the matcher against a library whose own tags and folder names give the right answers.
 * `answerKey` reads a file's tags, splits its relative path and hands both to the film or the
 * episode scoring, which builds the expected truth and judges the resolved match and the name
 * reading separately. `category` joins the match result and the verdict into one label that a
 * `ScoreSheet` can count. The other functions serve the reports built from this: shortened paths,
 * one-line descriptions, and reading and writing files.
 */
#include "entry/automation/answer_key.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "foundation/atomic_file.h"
#include "foundation/process_env.h"
#include "identify/filename_rules.h"
#include "identify/probe.h"
#include "identify/title_match.h"

namespace corvel::Headless {

namespace {

// The pieces between "/" characters, empty ones dropped; a piece the path does not have is empty.
class PathParts {
public:
    explicit PathParts(std::string_view path) {
        size_t start = 0;
        while (start <= path.size()) {
            // Without a further "/" `find` gives npos, which `min` turns into the path's length;
            // `start` then lands one past it and ends the loop. "TV Shows/Example/Season 1/a.mkv"
            // gives four parts, with the show at index 1 and the season folder at index 2.
            const size_t end = std::min(path.find('/', start), path.size());
            if (end > start) parts_.emplace_back(path.substr(start, end - start));
            start = end + 1;
        }
    }
    std::string operator[](size_t index) const { return index < parts_.size() ? parts_[index] : std::string(); }

private:
    std::vector<std::string> parts_;
};

bool withinOneYear(int64_t a, int64_t b) { return a - b <= 1 && b - a <= 1; }

AnswerKey filmKey(const PathParts& parts, const ExistingTags& tags, const ResolvedFile& resolved) {
    const std::string folderTitle = FilenameRules::stripYear(FilenameRules::clean(parts[1]));
    const std::string expected = tags.title.value_or(folderTitle);
    AnswerKey key;
    key.truth = fmt::format("{} ({})", expected, tags.year ? fmt::format("{}", *tags.year) : "?");
    // Either name may confirm a title, so a tag worded differently from the folder doesn't fail a
    // match that fits the folder.
    const std::string candidates[] = {expected, folderTitle};

    if (const auto& match = resolved.match) {
        double best = 0;
        for (const std::string& candidate : candidates) {
            const bool prefix =
                TitleMatch::isPrefix(match->title, candidate) || TitleMatch::isPrefix(candidate, match->title);
            // A prefix in either direction counts as 0.95, which passes the 0.9 limit below even
            // when the similarity alone would not.
            best = std::max({best, TitleMatch::similarity(match->title, candidate), prefix ? 0.95 : 0.0});
        }
        // A tagged year must be confirmed, so a match without a year fails here, while a guess
        // without one passes further down. 2001 against 2002 agrees, 2001 against 2003 does not.
        const bool yearAgrees = !tags.year || (match->year && withinOneYear(*match->year, *tags.year));
        key.matchRight = best >= 0.9 && yearAgrees;
    }
    if (const auto& guess = resolved.guess; guess && guess->kind == MediaKind::movie) {
        const bool titleRight = std::any_of(std::begin(candidates), std::end(candidates), [&](const std::string& c) {
            return TitleMatch::similarity(guess->title, c) >= 0.85 || TitleMatch::isPrefix(guess->title, c);
        });
        const bool yearAgrees = !guess->year || !tags.year || withinOneYear(*guess->year, *tags.year);
        key.guessRight = titleRight && yearAgrees;
    }
    return key;
}

AnswerKey episodeKey(const PathParts& parts, const ExistingTags& tags, const std::filesystem::path& realFile,
                     const ResolvedFile& resolved) {
    const std::string show = tags.show.value_or(parts[1]);
    const int64_t season = tags.season ? *tags.season : FilenameRules::seasonNumber(parts[2]).value_or(0);
    // Parsed afresh with empty tags, so that the fallback numbers and title don't come from
    // `resolved`, the very result being judged.
    const std::optional<Guess> reading = FilenameRules::parse(realFile, ExistingTags{}).guess;
    const int64_t episode = tags.episode ? *tags.episode : reading && reading->episode ? *reading->episode : 0;
    const std::string title = tags.title                         ? *tags.title
                              : reading && reading->episodeTitle ? *reading->episodeTitle
                                                                 : std::string();
    AnswerKey key;
    key.truth = fmt::format("{} S{}E{} {}", show, season, episode, title);

    if (const auto& match = resolved.match) {
        // A season or episode the match lacks is an empty optional, which equals no number, so it
        // fails even where the expected value fell back to 0.
        key.matchRight = TitleMatch::similarity(match->title, show) >= 0.9 && match->season == season &&
                         match->episode == episode &&
                         TitleMatch::similarity(match->episodeTitle.value_or(""), title) >= 0.6;
    }
    if (const auto& guess = resolved.guess) {
        key.guessRight = guess->kind == MediaKind::tv && TitleMatch::similarity(guess->title, show) >= 0.85 &&
                         guess->season == season && guess->episode == episode;
    }
    return key;
}

}  // namespace

std::string libraryRoot() { return ProcessEnv::get("CORVEL_TEST_LIBRARY").value_or("/nonexistent-test-library/"); }

std::string withoutRoot(std::string path, std::string_view root) {
    // An empty root would be found at the same place again and again with nothing erased, and the
    // loop would never end.
    if (root.empty()) return path;
    // The search goes on at the erased place, where the next text has moved up: "/a//a/x" without
    // "/a/" becomes "/a/x" and then "x".
    for (size_t at = path.find(root); at != std::string::npos; at = path.find(root, at)) path.erase(at, root.size());
    return path;
}

std::string describe(const Match& match) {
    std::string text = fmt::format("{} ({}) id{}", match.title, match.year.value_or(0), match.tmdbID);
    if (match.season && match.episode)
        text += fmt::format(" S{}E{} {}", *match.season, *match.episode, match.episodeTitle.value_or(""));
    return text;
}

ExistingTags probedTags(const std::filesystem::path& file) { return Probe::read(file).tags; }

AnswerKey answerKey(const std::string& realRel, const ResolvedFile& resolved, const TagReader& readTags) {
    // Plain concatenation adds no separator, so the root has to bring its own "/" at the end.
    const std::filesystem::path realFile(libraryRoot() + realRel);
    const ExistingTags tags = readTags(realFile);
    const PathParts parts(realRel);
    if (realRel.starts_with("TV Shows/")) return episodeKey(parts, tags, realFile, resolved);
    return filmKey(parts, tags, resolved);
}

std::string reasonsText(const Verdict& verdict) { return fmt::format("{}", fmt::join(verdict.reasons(), "; ")); }

std::string_view category(const ResolvedFile& resolved, bool matchRight) {
    // A certain verdict without any match also counts as wrong, because `matchRight` is false
    // then.
    if (resolved.verdict.isCertain()) return matchRight ? "RIGHT_NO_ASK" : "WRONG_CERTAIN";
    if (matchRight) return "RIGHT_BUT_ASKED";
    return resolved.match ? "ASKED_WRONG_GUESS" : "ASKED_NO_MATCH";
}

// `total` is the caller's number and is not checked against the sum of the counts.
std::string ScoreSheet::text(size_t total) const {
    std::vector<std::string> countLines;
    for (const auto& [name, number] : counts) countLines.push_back(fmt::format("{}: {}", name, number));
    return fmt::format("TOTAL {}\n{}\n\n{}", total, fmt::join(countLines, "\n"), fmt::join(lines, "\n"));
}

void writeQuietly(const std::string& path, std::string_view text) {
    std::error_code ec;
    const std::filesystem::path file(path);
    // A bare file name has no parent path; "." stands in, so that the folder check looks at the
    // current folder.
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    if (path.empty() || !std::filesystem::is_directory(folder, ec)) return;
    try {
        AtomicFile::write(file, text);
    } catch (const std::exception&) {
        // A report that can't be written is simply not there.
    }
}

std::optional<std::string> readGiven(const std::string& path) {
    std::error_code ec;
    // Tested before opening, because on some platforms a stream opens a folder without complaint
    // and fails only at reading.
    if (std::filesystem::is_directory(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    // An empty file gives an empty string, not none: inserting no characters only sets the fail
    // bit on `bytes`, and `str()` still works.
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return bytes.str();
}

}  // namespace corvel::Headless
