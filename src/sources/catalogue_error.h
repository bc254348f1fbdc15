// Why a lookup of a catalogue has no answer to go by: how the catalogues other than TMDB failed, and,
// of any catalogue, a list read only in part that lacks the one asked for.
#pragma once

#include <exception>
#include <optional>

#include "sources/result_list.h"

namespace corvel {

// Why a lookup of a list (shows, films, seasons, episodes) has no answer to go by: it is never said
// as "nothing found", which only an answer that was read can tell.
class CatalogueError : public std::exception {
public:
    enum class Kind {
        unreachable,  // no answer came
        busy,         // the catalogue asked Corvel to wait, or Corvel is waiting after such answers
        unreadable,   // the catalogue answered, but not with what was asked for
        notFound,     // the catalogue said it has nothing under the id asked for
    };

    // A list of `row`s, read only in part as `read` says, that lacks the one asked for.
    struct PartList {
        RowKind row;
        ListRead read;
    };

    explicit CatalogueError(Kind kind) : kind_(kind) {}
    // The list read only in part that lacks the one asked for: the one may be among what was not read.
    explicit CatalogueError(PartList list) : kind_(Kind::unreadable), partList_(list) {}

    Kind kind() const { return kind_; }
    const std::optional<PartList>& partList() const { return partList_; }
    const char* what() const noexcept override {
        switch (kind_) {
            case Kind::unreachable:
                return "the catalogue gave no answer";
            case Kind::busy:
                return "the catalogue was too busy to answer";
            case Kind::notFound:
                return "the catalogue has nothing under the id asked for";
            case Kind::unreadable:
                break;
        }
        return "the catalogue's answer could not be read";
    }

private:
    Kind kind_;
    std::optional<PartList> partList_;
};

}  // namespace corvel
