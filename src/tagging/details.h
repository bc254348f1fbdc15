// The editable details of one media file: what will be written into it as iTunes-style items.
// Stored as JSON with the field names as keys (drafts and History keep them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/media_kind.h"

namespace corvel {

struct Details {
    MediaKind kind = MediaKind::movie;
    std::string title;
    std::string description;
    // Empty means the short description stands in for it when written.
    std::string longDescription;
    std::vector<std::string> cast;
    std::vector<std::string> directors;
    std::vector<std::string> writers;
    std::string genre;
    // As the catalogue gives it ("PG-13", "TV-MA").
    std::string rating;
    // Normally year-month-day (10 characters); other forms are carried unchanged.
    std::string releaseDate;
    std::string show;
    std::optional<int64_t> season;
    std::optional<int64_t> episode;
    // Last episode of a double episode.
    std::optional<int64_t> episodeEnd;

    // "S03E07", "S01E01–E02" (en dash); none unless a TV episode with season and episode.
    std::optional<std::string> episodeLabel() const;

    bool operator==(const Details&) const = default;
};

// Every key is written except an absent season, episode or episodeEnd.
void to_json(nlohmann::json& json, const Details& details);
// Every key but those three is required: a missing key or a value of the wrong type throws the
// JSON library's error and nothing is filled in by default.
void from_json(const nlohmann::json& json, Details& details);

}  // namespace corvel
