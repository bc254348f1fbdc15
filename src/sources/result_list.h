// A list of results as a catalogue answered it, and how much of it was read: a list that lacks the
// show, film, season or episode asked for says it is not there only when it was read whole.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace corvel {

// The kinds of row a catalogue lists.
enum class RowKind { show, film, season, episode };

// How a list of results was read: the rows walked, those of them that couldn't be read and were
// left out, and whether the list went on past the rows walked (past the most that are read of one
// list, or past what the answer it came in is read to).
struct ListRead {
    size_t rows = 0;
    size_t leftOut = 0;
    bool cut = false;
    // The catalogue counts more rows than its list held: it ended before them.
    bool endedShort = false;

    // A list with rows not one of which read is no answer to go by, never one that found nothing.
    bool isAnswer() const { return rows == 0 || leftOut < rows; }
    // Whether a row missing from the list may still be in the catalogue's.
    bool isPartial() const { return leftOut > 0 || cut || endedShort; }

    ListRead& operator+=(const ListRead& other) {
        rows += other.rows;
        leftOut += other.leftOut;
        cut = cut || other.cut;
        endedShort = endedShort || other.endedShort;
        return *this;
    }
    bool operator==(const ListRead&) const = default;
};

// The rows read, as the list they are (and compared as it is, by their rows alone); `read` says how
// they were read.
template <typename T>
struct ResultList : std::vector<T> {
    using std::vector<T>::vector;
    ResultList() = default;
    ResultList(std::vector<T> rows, ListRead how = {}) : std::vector<T>(std::move(rows)), read(how) {}

    ListRead read;
};

}  // namespace corvel
