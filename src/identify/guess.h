// One reading of what a file is: film or episode, title, year, season and episode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/media_kind.h"
#include "foundation/record_hash.h"

namespace corvel {

struct Guess {
    enum class Source { rules, ai };

    MediaKind kind = MediaKind::movie;
    std::string title;  // the film's title, or the show's name for an episode
    std::optional<int64_t> year;
    std::optional<int64_t> season;
    std::optional<int64_t> episode;
    std::optional<std::string> episodeTitle;
    Source source = Source::rules;
    // The guard's objections to a model's reading, joined with "; ".
    std::optional<std::string> conflict;
    // Season and episode came from a compact number such as 203.
    bool compact = false;
    // The same name read as a film, kept beside a compact reading.
    std::optional<std::string> movieTitle;
    std::optional<int64_t> movieYear;

    bool operator==(const Guess&) const = default;
};

inline std::string_view rawValue(Guess::Source source) { return source == Guess::Source::rules ? "rules" : "ai"; }

}  // namespace corvel

template <>
struct std::hash<corvel::Guess> {
    size_t operator()(const corvel::Guess& guess) const noexcept {
        size_t seed = 0;
        corvel::RecordHash::add(seed, std::string(corvel::rawValue(guess.kind)));
        corvel::RecordHash::add(seed, guess.title);
        corvel::RecordHash::add(seed, guess.year);
        corvel::RecordHash::add(seed, guess.season);
        corvel::RecordHash::add(seed, guess.episode);
        corvel::RecordHash::add(seed, guess.episodeTitle);
        corvel::RecordHash::add(seed, std::string(corvel::rawValue(guess.source)));
        corvel::RecordHash::add(seed, guess.conflict);
        corvel::RecordHash::add(seed, guess.compact);
        corvel::RecordHash::add(seed, guess.movieTitle);
        corvel::RecordHash::add(seed, guess.movieYear);
        return seed;
    }
};
