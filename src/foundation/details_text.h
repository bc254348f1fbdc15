// The text helpers of the details loader that tagging shares: the short-description cut, the
// user's language and order-keeping removal of repeats; and the cleaning of catalogue text that
// the sources share. Loading details itself lives in matching/.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvel {

namespace DetailsLoader {

// The limit is in user-perceived characters and at least 1. A longer text ends at its last ".",
// "!" or "?" within the first limit − 1 characters when more than limit / 2 characters precede
// that mark, otherwise it is cut to limit − 1 characters and "…".
std::string shorten(std::string_view text, size_t limit);

// Two lower-case letters from the first of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and
// LANG that names a language; "en" when none does. Worked out on every call.
std::string userLanguage();

// Keeps the first of canonically equivalent texts, in order of first appearance.
std::vector<std::string> unique(const std::vector<std::string>& texts);

// The most names of one kind (cast, directors, writers) that details take, and that a file's items
// carry: a catalogue may credit thousands.
inline constexpr size_t namesKept = 15;
// The first namesKept names.
std::vector<std::string> firstNames(std::vector<std::string> names);

}  // namespace DetailsLoader

// Text a catalogue answers with, as the details keep it: no control character that could cut a
// field short for other readers or carry a terminal escape, and a bounded length, so that no
// answer can stall the layout of the window. Every catalogue record reader takes its titles,
// names, genres, ratings, dates and descriptions through here.
namespace CatalogueText {

// The most characters (code points) kept of a description, and of any other text.
inline constexpr size_t descriptionLimit = 4000;
inline constexpr size_t lineLimit = 500;

// One line: line breaks and tabs become spaces.
std::string line(std::string_view text);
// A description keeps its line breaks, each as "\n".
std::string description(std::string_view text);

}  // namespace CatalogueText

// Order-keeping removal of repeats for any hashable values.
template <typename T, typename Hash = std::hash<T>>
std::vector<T> uniqued(const std::vector<T>& values) {
    std::unordered_set<T, Hash> seen;
    std::vector<T> result;
    for (const auto& value : values)
        if (seen.insert(value).second) result.push_back(value);
    return result;
}

}  // namespace corvel
