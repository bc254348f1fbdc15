// The one place catalogue answers are read as JSON. The parser refuses a whole answer for a single
// lone UTF-16 surrogate escape or a single byte that is not UTF-8; a catalogue does send such
// things now and then, so each becomes U+FFFD first and only the text that held it is touched.
// An answer is bounded in what it holds as well as in its bytes: a few megabytes of tiny values
// would otherwise cost hundreds of megabytes once parsed.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "sources/result_list.h"

namespace corvel::AnswerJson {

// The answer with every surrogate escape that is not part of a high-then-low pair written
// "\uFFFD" and every invalid UTF-8 sequence written U+FFFD; none when there is nothing to mend.
std::optional<std::string> mended(std::string_view answer);

// No catalogue list comes near this many entries: an array keeps its first `maxElements`, and a
// whole answer its first `maxValues` values (an array or object counts as one, and so does each
// value in it). What lies beyond is read past, since it must still be JSON, but never built.
inline constexpr size_t maxElements = 10'000;
inline constexpr size_t maxValues = 200'000;

// No catalogue nests its answers anywhere near this deep. An answer that goes deeper is refused
// whole, as one that is not JSON is, so that nothing reading it later recurses once a level.
inline constexpr size_t maxDepth = 64;

// The most results the readers take of one answer, and episodes of one season: catalogues page far
// below this, so the rest of a longer list is left unread.
inline constexpr size_t maxResults = 500;

// Walks a list of results (search hits, a season's episodes, a shelf's items) row by row: `read` is
// given each of its first `limit` elements that is an object and says whether it could read it.
// An element of another kind (a text, a number, a list, null, true) is left out, as an element of a
// list of details that does not read is, so one odd row never costs the rows around it. Says how the
// list was read; one that has rows but not one of them read (ListRead::isAnswer) is no answer to go
// by, never one that found nothing.
template <typename List, typename Read>
ListRead eachRow(List& list, Read&& read, size_t limit = maxResults) {
    ListRead how;
    for (auto& element : list) {
        if (how.rows == limit) {
            how.cut = true;
            break;
        }
        ++how.rows;
        if (!element.is_object() || !read(element)) ++how.leftOut;
    }
    return how;
}

// The mended answer parsed within the limits above; a discarded value when it still is not JSON or
// nests deeper than `maxDepth`.
nlohmann::json parse(std::string_view answer);
// The same, and `cut` tells whether a value was left out for the limits above.
nlohmann::json parse(std::string_view answer, bool& cut);

}  // namespace corvel::AnswerJson
