// The catalogue identity chosen for a file, with details typed by hand or taken from a catalogue
// other than TMDB.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/media_kind.h"
#include "foundation/record_hash.h"

namespace corvel {

struct ManualDetails {
    std::string title;
    std::string description;
    std::string releaseDate;
    std::vector<std::string> cast;
    std::vector<std::string> directors;
    std::vector<std::string> writers;
    // The catalogue the details came from; absent when the user typed them.
    std::optional<SourceID> source;
    std::string genre;
    std::string rating;
    std::vector<std::string> wide;  // artwork addresses
    std::vector<std::string> tall;
    // What the catalogue couldn't give and why, one sentence each: said with the file's result.
    std::vector<std::string> notes;
    // Why the catalogue couldn't give the film's details at all, said as the reason the file isn't
    // written; empty when it gave them.
    std::string failure;

    bool operator==(const ManualDetails&) const = default;
};

struct Match {
    // TMDB id; negative for an entry of another catalogue.
    int64_t tmdbID = 0;
    MediaKind kind = MediaKind::movie;
    std::string title;
    std::optional<int64_t> year;
    std::optional<int64_t> season;
    std::optional<int64_t> episode;
    // Last episode when the file holds several consecutive ones.
    std::optional<int64_t> episodeEnd;
    std::optional<std::string> episodeTitle;
    std::optional<int64_t> runtimeMinutes;
    // A TMDB image path, or a full address for other catalogues.
    std::optional<std::string> posterPath;
    std::optional<std::string> cut;
    std::optional<ManualDetails> manual;

    SourceID sourceID() const { return manual && manual->source ? *manual->source : SourceID::tmdb; }
    bool byHand() const { return manual && !manual->source; }

    bool operator==(const Match&) const = default;
};

}  // namespace corvel

template <>
struct std::hash<corvel::ManualDetails> {
    size_t operator()(const corvel::ManualDetails& details) const noexcept {
        size_t seed = 0;
        corvel::RecordHash::add(seed, details.title);
        corvel::RecordHash::add(seed, details.description);
        corvel::RecordHash::add(seed, details.releaseDate);
        corvel::RecordHash::add(seed, details.cast);
        corvel::RecordHash::add(seed, details.directors);
        corvel::RecordHash::add(seed, details.writers);
        std::optional<std::string> source;
        if (details.source) source = std::string(corvel::rawValue(*details.source));
        corvel::RecordHash::add(seed, source);
        corvel::RecordHash::add(seed, details.genre);
        corvel::RecordHash::add(seed, details.rating);
        corvel::RecordHash::add(seed, details.wide);
        corvel::RecordHash::add(seed, details.tall);
        corvel::RecordHash::add(seed, details.notes);
        corvel::RecordHash::add(seed, details.failure);
        return seed;
    }
};
