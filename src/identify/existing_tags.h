// What a file already says about itself in its stored tags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/record_hash.h"

namespace corvel {

// An empty optional means the tag is absent, which is different from an empty text or a 0.
struct ExistingTags {
    std::optional<std::string> title;
    std::optional<std::string> show;
    std::optional<int64_t> season;
    std::optional<int64_t> episode;
    std::optional<int64_t> year;

    bool operator==(const ExistingTags&) const = default;
};

}  // namespace corvel

// Equal tags must hash alike, so add only fields that operator== compares. A new field joins the
// comparison by itself but has to be added here by hand.
template <>
struct std::hash<corvel::ExistingTags> {
    size_t operator()(const corvel::ExistingTags& tags) const noexcept {
        size_t seed = 0;
        corvel::RecordHash::add(seed, tags.title);
        corvel::RecordHash::add(seed, tags.show);
        corvel::RecordHash::add(seed, tags.season);
        corvel::RecordHash::add(seed, tags.episode);
        corvel::RecordHash::add(seed, tags.year);
        return seed;
    }
};
