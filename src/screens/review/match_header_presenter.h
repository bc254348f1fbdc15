// What the match header says about one file, as plain functions of the file and whether the user
// confirmed it: which match is shown, whether the file is settled, the title, subtitle and status
// word, where the details come from, and the sound-layout line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "identify/match.h"
#include "identify/resolved_file.h"

namespace corvel {

enum class Tone;

namespace MatchHeaderPresenter {

// None for an ambiguous file, whose match is only one of several that fitted; else its match.
const Match* shownMatch(const ResolvedFile& file);
// Certain, or confirmed by the user.
bool settled(const ResolvedFile& file, bool confirmed);

// The match's title; without one the file name (without extension) of an ambiguous file, else
// "Not matched yet".
std::string title(const ResolvedFile& file);
// "S01E03–E04 · Title · 44 min", "1999 · 136 min"; the file name with extension when nothing is
// shown.
std::string subtitle(const Match* shown, const ResolvedFile& file);

struct Status {
    std::string word;
    bool good = false;  // green when settled and taken, else orange
};
// `skipped` is why the queue will refuse the file, as the Review row says it.
Status status(const ResolvedFile& file, bool settled, const std::optional<std::string>& skipped = {});
// Whether "Yes, this is right" is offered: not while the file's details couldn't be loaded
// (`unloaded`), since nothing could be written for it however right its match.
bool offersConfirm(const ResolvedFile& file, bool settled, bool unloaded = false);
// The reasons shown under the header: the verdict's, while the file is not settled, then why the
// queue will skip it, its first letter in upper case.
std::vector<std::string> reasons(const ResolvedFile& file, bool settled,
                                 const std::optional<std::string>& skipped = {});

struct SourceText {
    std::string text;
    std::string symbol;
    std::string tooltip;  // empty for none
    bool operator==(const SourceText&) const = default;
};
// "Tagged by hand", "Source: TMDB", "Source: Apple TV · from Apple".
SourceText source(const Match& match);

struct LayoutLine {
    std::string text;
    std::string symbol;
    Tone symbolTone;
    Tone textTone;
};
LayoutLine layoutLine(const ScannedFile::LayoutNote& note);
// The sound-layout line of a file; none for a file the queue will skip, which is neither written
// nor converted.
std::optional<LayoutLine> layoutLine(const ResolvedFile& file, const std::optional<std::string>& skipped);

}  // namespace MatchHeaderPresenter
}  // namespace corvel
