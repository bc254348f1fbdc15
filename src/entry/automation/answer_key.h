// Measuring matching on a test library: a folder of media files whose own tags and folder names say
// what each file really is. The library's root, what a file below it really is, whether its match
// and its name reading found that, and the one-line description of a match.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identify/existing_tags.h"
#include "identify/match.h"
#include "identify/resolved_file.h"

namespace corvel::Headless {

// CORVEL_TEST_LIBRARY as the process was given it, used unchanged (it normally ends in "/"), else
// "/nonexistent-test-library/".
std::string libraryRoot();

// `path` with every occurrence of `root` removed; an empty root removes nothing.
std::string withoutRoot(std::string path, std::string_view root);

// "Example Film (2001) id100"; with a season and an episode " S1E5 " and the episode title.
std::string describe(const Match& match);

struct AnswerKey {
    std::string truth;  // what the file really is
    bool matchRight = false;
    bool guessRight = false;
};

// The stored tags of a test-library file; the real one probes the file.
using TagReader = std::function<ExistingTags(const std::filesystem::path&)>;
ExistingTags probedTags(const std::filesystem::path& file);

// What the file at `realRel` below the library root really is, from the tags `readTags` finds in it
// and its folder names, and whether `resolved` got it right. Never fails: a missing file has no tags.
AnswerKey answerKey(const std::string& realRel, const ResolvedFile& resolved, const TagReader& readTags = probedTags);

// The verdict's reasons as one report column.
std::string reasonsText(const Verdict& verdict);

// How a file's verdict and match fared: "RIGHT_BUT_ASKED", "ASKED_NO_MATCH", "ASKED_WRONG_GUESS",
// "RIGHT_NO_ASK" or "WRONG_CERTAIN".
std::string_view category(const ResolvedFile& resolved, bool matchRight);

// The counts by category and the lines of a scored report or summary.
struct ScoreSheet {
    std::map<std::string, int64_t> counts;  // plain character order of the names
    std::vector<std::string> lines;

    void count(std::string_view name) { ++counts[std::string(name)]; }
    // "TOTAL " and `total`, one "NAME: count" line per counted name, a blank line, then the lines;
    // no line feed at the end.
    std::string text(size_t total) const;
};

// Writes a report atomically as it stands. A path that cannot be written, also one in a folder that
// does not exist, gets nothing, and nothing is said.
void writeQuietly(const std::string& path, std::string_view text);
// The whole of a file named on the command line, read as it comes, so that a pipe named there works;
// none when it is a folder or cannot be read.
std::optional<std::string> readGiven(const std::string& path);

}  // namespace corvel::Headless
