// One Review entry: one season of one show, or one film, with its files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/media_kind.h"
#include "identify/resolved_file.h"

namespace corvel {

struct LibraryItem {
    std::string id;  // unique within one Review list
    MediaKind kind = MediaKind::movie;
    std::string title;
    std::optional<int64_t> year;
    std::optional<int64_t> season;
    std::optional<std::string> posterPath;  // in the form of Match::posterPath
    std::vector<ResolvedFile> files;
};

}  // namespace corvel
